// Device-code sign-in, the start-up refresh and the Xbox Live / Minecraft chain,
// against the loopback stand-ins.
#include <ctime>

#include "account_fixture.h"
#include "net/web.h"
#include "skins/skin_picture.h"

using standin::RefreshAnswer;

namespace {

// The web client's own sentence for a refused connection to this address.
std::string refusedSentence(const std::string& url) {
  // The sentence is asked of the client itself, so the tests don't keep a copy of its wording.
  // Nothing may be listening at the address: status 0 stands for a request that got no answer at
  // all.
  WebResponse r = webRequest("GET", url, {}, "", kWebMiB, nullptr, {});
  EXPECT_EQ(r.status, 0);
  return r.error;
}

}  // namespace

// Follows one sign-in from the code on the screen to the files on disk. The polls are held back
// first, so that the state with the code can be looked at before approve() lets the chain go on.
TEST_F(AccountTest, DeviceCodeSignInWalksTheWholeChain) {
  std::string skin = standin::skinPng(7);
  std::string skinUrl = services.setActiveSkin(skin, "SLIM");
  services.holdPolls();
  Account& account = make();
  // Taken before the job starts, to give the code's deadline a lower bound.
  int64_t before = int64_t(std::time(nullptr));
  account.signInNew();
  // Busy is already true when signInNew returns, whether or not the job has got anywhere yet.
  EXPECT_TRUE(account.isBusy());

  ASSERT_TRUE(waitForState(account, AccountState::ShowingCode));
  AccountStatus showing = account.status();
  EXPECT_EQ(showing.code, "QMTE5T42");
  EXPECT_EQ(showing.verificationUri, "https://www.microsoft.com/link");
  EXPECT_EQ(showing.message, "");
  // The code lives 900 seconds from a moment between the two clock readings, so the deadline is
  // checked as a range; an exact value would fail whenever the clock ticked in between.
  EXPECT_GE(showing.codeDeadline, before + 900);
  EXPECT_LE(showing.codeDeadline, int64_t(std::time(nullptr)) + 900);
  // A second poll proves that the pending answer to the first was taken as a reason to go on.
  ASSERT_TRUE(waitFor([&] { return services.pollCount() >= 2; }));
  EXPECT_EQ(account.status().state, AccountState::ShowingCode) << "pending polls keep the code up";

  services.approve();
  ASSERT_TRUE(waitForState(account, AccountState::SignedIn));
  // SignedIn is published once the profile is saved, while the skin is still to come. The picture
  // and the files can be checked only after the job has ended.
  ASSERT_TRUE(settle(account));
  AccountStatus done = account.status();
  EXPECT_EQ(done.name, "Quill_Tester");
  EXPECT_FALSE(done.offline);
  EXPECT_EQ(done.message, "");
  EXPECT_EQ(done.code, "") << "the code is never shown once the state leaves ShowingCode";
  EXPECT_EQ(account.profileUuid(), "0f1e2d3c4b5a49788796a5b4c3d2e1f0");
  EXPECT_TRUE(account.hasStoredAccount());

  // The active skin came from the texture server, which speaks only https: the
  // profile's http:// address was fetched over https.
  EXPECT_TRUE(holdsSkin(account, skin, true));
  EXPECT_EQ(dir.read("prefs/skin.png"), skin);
  ASSERT_EQ(skinUrl.rfind("http://", 0), 0u);
  // The texture server counts by path, so the scheme and host are cut off: what is left begins at
  // "/texture/".
  EXPECT_EQ(services.textures().requestCount(skinUrl.substr(skinUrl.find("/texture/"))), 1);

  // account.dat: the newest refresh token, sealed; never in the clear.
  std::string text = dir.read("prefs/account.dat");
#ifndef _WIN32
  // Read and write for the owner, nothing for the group or others.
  EXPECT_EQ(fileMode(prefs() + "account.dat"), 0600);  // Windows keeps access lists, not modes
#endif
  for (const std::string& secret : services.secretsIssued()) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // The sealed text is opened again and must hold the last token issued; an earlier one in the
  // file would mean that a save was missed.
  EXPECT_EQ(storedToken(), services.refreshTokensIssued().back());
  nlohmann::json file = nlohmann::json::parse(text);
  EXPECT_EQ(file["name"], "Quill_Tester");
  EXPECT_EQ(file["skinUrl"], skinUrl);
  EXPECT_EQ(file["skinSlim"], true);
  EXPECT_EQ(file["v"], 1);
}

// Each slow_down adds 5 seconds, and the longer wait stays for the polls that follow: 2 becomes 7
// and is still 7 after a pending answer. Intervals below 1 are raised to 1, and a missing one
// counts as 5.
TEST_F(AccountTest, PollIntervalFollowsTheAnswerAndSlowDown) {
  struct Case {
    nlohmann::json interval;  // null: left out of the answer
    std::vector<std::string> polls;
    std::vector<int> waits;
  } cases[] = {
      {5, {"slow_down", "slow_down"}, {5, 10, 15}},
      {0, {}, {1}},
      {-3, {"authorization_pending"}, {1, 1}},
      {nullptr, {}, {5}},
      {2, {"slow_down", "authorization_pending"}, {2, 7, 7}},
  };
  for (const Case& c : cases) {
    services.setCodeFields({{"interval", c.interval}});
    // When the script runs out, the next poll succeeds. As a wait comes before every poll, the
    // first one included, there is one more wait than there are scripted answers.
    services.scriptPolls(c.polls);
    WaitLog log;
    AccountSetup s = setup();
    // The hook reports the waits the job chose, so the test needn't measure time.
    s.onPollWait = log.hook();
    Account& account = make(s);
    account.signInNew();
    ASSERT_TRUE(settle(account));
    EXPECT_EQ(account.status().state, AccountState::SignedIn) << account.status().message;
    EXPECT_EQ(log.get(), c.waits) << "interval " << c.interval.dump();
  }
}

// Covers the three places where a device-code sign-in can end early: asking for the code, polling,
// and the chain behind the token. All of them lead to Failed, and the sentence tells the user what
// to do next.
TEST_F(AccountTest, DeviceCodeFailuresEndInFailedWithTheirSentence) {
  struct Case {
    const char* what;
    std::function<void(standin::AccountStandIns&)> arrange;
    const char* message;
  } cases[] = {
      {"declined",
       [](auto& s) {
         // The pending answer comes first, so the refusal arrives in the middle of polling and not
         // on the first try.
         s.scriptPolls({"authorization_pending", "authorization_declined"});
       },
       "The sign-in was turned down on the Microsoft page."},
      {"expired", [](auto& s) { s.scriptPolls({"expired_token"}); },
       "The code ran out before it was used. Try again for a new one."},
      {"unknown error", [](auto& s) { s.scriptPolls({"invalid_client"}); },
       "Microsoft didn't accept the sign-in. Try again."},
      {"no refresh token", [](auto& s) { s.scriptPolls({"no_refresh_token"}); },
       "Microsoft didn't accept the sign-in. Try again."},
      {"poll 503", [](auto& s) { s.server().scriptStatuses(standin::kTokenPath, {503}); },
       "Microsoft didn't accept the sign-in. Try again."},
      {"code 400", [](auto& s) { s.server().scriptStatuses(standin::kDeviceCodePath, {400}); },
       "Microsoft didn't give a sign-in code. Try again."},
      {"code 502", [](auto& s) { s.server().scriptStatuses(standin::kDeviceCodePath, {502}); },
       "Microsoft isn't answering right now. Try again in a little while."},
      {"no user code",
       [](auto& s) {
         // The answer itself succeeds but lacks the code to show, which leaves the user nothing to
         // type in; it is treated like a refusal.
         s.setCodeFields({{"user_code", nullptr}});
       },
       "Microsoft didn't give a sign-in code. Try again."},
      {"xsts refused",
       [](auto& s) {
         // The refusal carries its reason as a number in the body, and that picks the sentence.
         s.server().script(standin::kXstsPath, {{401, R"({"XErr":2148916238})"}});
       },
       "This is a child account: an adult has to add it to a Microsoft family first."},
      // A device-code sign-in fails on a transient trouble too: there is no stored profile to fall back on.
      {"login 429", [](auto& s) { s.server().scriptStatuses(standin::kLoginPath, {429}); },
       "Minecraft's servers are busy. Wait a minute and try again."},
  };
  for (const Case& c : cases) {
    c.arrange(services);
    Account& account = make();
    account.signInNew();
    ASSERT_TRUE(settle(account)) << c.what;
    AccountStatus status = account.status();
    EXPECT_EQ(status.state, AccountState::Failed) << c.what;
    EXPECT_EQ(status.message, c.message) << c.what;
    // The code has to go on failure as well, or the window could go on showing one that no longer
    // works.
    EXPECT_EQ(status.code, "") << c.what;
    services.setCodeFields({{"user_code", "QMTE5T42"}});
    services.scriptPolls({});
  }
}

TEST_F(AccountTest, UnreachableIdentityPlatformGivesTheWebClientsSentence) {
  AccountSetup s = setup();
  // Started only to be given a port, then stopped, so that the address is well formed but nobody
  // listens there.
  HttpServer gone;
  std::string base = gone.baseUrl();
  gone.stop();
  s.services.identityHost = base;
  Account& account = make(s);
  account.signInNew();
  ASSERT_TRUE(settle(account));
  EXPECT_EQ(account.status().state, AccountState::Failed);
  std::string sentence = refusedSentence(base + "/");
  // Two empty sentences would be equal too, and the comparison below would then pass without
  // showing anything.
  EXPECT_FALSE(sentence.empty());
  EXPECT_EQ(account.status().message, sentence);
}

TEST_F(AccountTest, NetworkTroubleWhilePollingIsQuietUntilTheCodeRunsOut) {
  // One second of life keeps the test short; it ends when the code does.
  services.setCodeFields({{"expires_in", 1}});
  // Far more dropped connections than fit into that second. If the script ran out first, the next
  // poll would succeed and the account would be signed in.
  services.scriptPolls(std::vector<std::string>(100000, "drop"));
  Account& account = make();
  account.signInNew();
  ASSERT_TRUE(waitForState(account, AccountState::ShowingCode));
  // Each dropped poll is retried without a word while the code is up.
  while (account.isBusy()) {
    // State and message are read from one copy. Two calls could fall on either side of a change
    // and pair the old state with the failure's sentence.
    AccountStatus now = account.status();
    if (now.state == AccountState::ShowingCode) {
      ASSERT_EQ(now.message, "");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(settle(account));
  // Several polls must have been made, which shows that a dropped connection didn't end the loop.
  EXPECT_GT(services.pollCount(), 2);
  EXPECT_EQ(account.status().state, AccountState::Failed);
  EXPECT_EQ(account.status().message, "The code ran out before it was used. Try again for a new one.");
}

TEST_F(AccountTest, CancelWhileTheCodeIsShownWithoutAStoredAccount) {
  services.holdPolls();
  AccountSetup s = setup();
  s.waitStepMs = 100;  // the real step: the job must notice within one
  Account& account = make(s);
  account.signInNew();
  ASSERT_TRUE(waitForState(account, AccountState::ShowingCode));
  // The status changes within the call, though the job may still be running; that is why it is
  // read before settle.
  account.cancel();
  AccountStatus status = account.status();
  EXPECT_EQ(status.state, AccountState::SignedOut);
  EXPECT_EQ(status.code, "");
  EXPECT_EQ(status.message, "");
  ASSERT_TRUE(settle(account));
  // Counted after the job has ended, so a poll that was under way at the moment of cancelling is
  // already included.
  int polls = services.pollCount();
  EXPECT_EQ(account.status().state, AccountState::SignedOut);
  EXPECT_EQ(account.status().message, "") << "a cancelled job ends silently";
  EXPECT_EQ(services.pollCount(), polls);
  // Polling hadn't brought a token yet, so there was nothing to save.
  EXPECT_FALSE(fileExists(prefs() + "account.dat"));
}

TEST_F(AccountTest, CancelWhileTheCodeIsShownKeepsTheStoredAccountOffline) {
  storeAccount("Stored_Name");
  services.setProfile("Stored_Name", "stored-uuid");
  Account& account = make();
  account.loadStored();
  ASSERT_TRUE(settle(account));
  ASSERT_EQ(account.status().state, AccountState::SignedIn);
  // Kept to compare the whole text later, sealed token included.
  std::string fileBefore = dir.read("prefs/account.dat");

  services.holdPolls();
  account.signInNew();
  ASSERT_TRUE(waitForState(account, AccountState::ShowingCode));
  account.cancel();
  ASSERT_TRUE(settle(account));
  AccountStatus status = account.status();
  EXPECT_EQ(status.state, AccountState::SignedIn);
  // The earlier refresh had the account online, but after a cancelled sign-in it comes back marked
  // offline: the stored profile is in use again without a new answer from the services.
  EXPECT_TRUE(status.offline);
  EXPECT_EQ(status.name, "Stored_Name");
  EXPECT_EQ(dir.read("prefs/account.dat"), fileBefore);
}

// The token answer may or may not bring a new refresh token. With rotate the new one must replace
// the stored one; with keep the old one must survive, because an empty token in the file would end
// the account at the next start.
TEST_F(AccountTest, StartUpRefreshSignsInAndKeepsTheNewestToken) {
  struct Case {
    RefreshAnswer answer;
    bool newToken;
  } cases[] = {{RefreshAnswer::rotate, true}, {RefreshAnswer::keep, false}};
  for (const Case& c : cases) {
    // The returned token is the plain one, for comparing with what storedToken() opens from the
    // file afterwards.
    std::string old = storeAccount("Old_Name");
    services.setRefreshAnswer(c.answer);
    services.setProfile("New_Name", "new-uuid");
    services.server().setDelay(standin::kTokenPath, 100);  // so the first look comes before the answer
    Account& account = make();
    account.loadStored();
    AccountStatus first = account.status();
    EXPECT_EQ(first.state, AccountState::Refreshing);
    EXPECT_EQ(first.name, "Old_Name") << "the stored name shows while the refresh runs";
    ASSERT_TRUE(settle(account));
    AccountStatus status = account.status();
    EXPECT_EQ(status.state, AccountState::SignedIn) << status.message;
    EXPECT_FALSE(status.offline);
    EXPECT_EQ(status.name, "New_Name");
    // The name and the id both come from the fresh profile, replacing those loaded from the file.
    EXPECT_EQ(account.profileUuid(), "new-uuid");
    std::string kept = storedToken();
    if (c.newToken) {
      EXPECT_EQ(kept, services.refreshTokensIssued().back());
      // Being the last token issued isn't enough: it must also differ from the one stored at the
      // start, or no rotation has taken place.
      EXPECT_NE(kept, old);
    } else {
      EXPECT_EQ(kept, old);
    }
  }
}

// A refused refresh token is the one failure at start-up that removes the file, since it would be
// refused again next time. Trouble further along the chain leaves the file in place.
TEST_F(AccountTest, RefusedRefreshDeletesTheAccountFile) {
  storeAccount("Stored_Name", "", false);
  services.setRefreshAnswer(RefreshAnswer::refuse);
  Account& account = make();
  account.loadStored();
  ASSERT_TRUE(settle(account));
  AccountStatus status = account.status();
  EXPECT_EQ(status.state, AccountState::SignedOut);
  EXPECT_EQ(status.message, "Your sign-in ran out. Please sign in again.");
  EXPECT_EQ(status.name, "Stored_Name") << "kept in memory until the next sign-in or sign-out";
  EXPECT_FALSE(account.hasStoredAccount());
  EXPECT_FALSE(fileExists(prefs() + "account.dat"));
}

TEST_F(AccountTest, NetworkGoneAtStartUpKeepsTheStoredAccountOffline) {
  std::string skin = standin::skinPng(3);
  // The skin's address points at a port where no connection is expected, so the picture checked
  // below can only have come from the disk.
  storeAccount("Stored_Name", "http://127.0.0.1:1/texture/x", true, skin);
  std::string fileBefore = dir.read("prefs/account.dat");
  // The settings take the server's address while it is still running; it is stopped afterwards, so
  // the account asks at a port that no longer answers.
  AccountSetup s = setup();
  std::string base = services.baseUrl();
  services.server().stop();
  Account& account = make(s);
  account.loadStored();
  ASSERT_TRUE(settle(account));
  AccountStatus status = account.status();
  EXPECT_EQ(status.state, AccountState::SignedIn);
  EXPECT_TRUE(status.offline);
  EXPECT_EQ(status.name, "Stored_Name");
  // A message goes along with SignedIn here: the account can be used, and the sentence says why it
  // is offline.
  EXPECT_EQ(status.message, refusedSentence(base + "/"));
  EXPECT_TRUE(account.skinStatus().hasSkin);
  EXPECT_TRUE(account.skinStatus().slim);
  EXPECT_EQ(account.skinPicture(), skin);
  // The refresh got no answer, so there is no newer token or profile to save and the file must be
  // unchanged.
  EXPECT_EQ(dir.read("prefs/account.dat"), fileBefore);
}

// Two outcomes are told apart. Answers of 429 and from 500 up are passing trouble: SignedIn,
// offline, with the stored profile. A clear refusal, or a 200 without the value the next step
// needs, gives Failed. The file is kept both times.
TEST_F(AccountTest, RefreshFailuresAlongTheChain) {
  struct Case {
    const char* what;
    std::function<void(standin::AccountStandIns&)> arrange;
    AccountState state;
    bool offline;
    std::string message;
  } cases[] = {
      {"token 503", [](auto& s) { s.server().scriptStatuses(standin::kTokenPath, {503}); }, AccountState::SignedIn,
       true, "Microsoft isn't answering right now. Try again in a little while."},
      // Too many requests is passing trouble too, not a refused token.
      {"token 429", [](auto& s) { s.server().scriptStatuses(standin::kTokenPath, {429}); }, AccountState::SignedIn,
       true, "Microsoft isn't answering right now. Try again in a little while."},
      {"token 599", [](auto& s) { s.server().scriptStatuses(standin::kTokenPath, {599}); }, AccountState::SignedIn,
       true, "Microsoft isn't answering right now. Try again in a little while."},
      {"user auth 500", [](auto& s) { s.server().scriptStatuses(standin::kUserAuthPath, {500}); },
       AccountState::SignedIn, true, "Xbox Live isn't answering right now. Try again in a little while."},
      {"login 429", [](auto& s) { s.server().scriptStatuses(standin::kLoginPath, {429}); }, AccountState::SignedIn,
       true, "Minecraft's servers are busy. Wait a minute and try again."},
      {"profile 503", [](auto& s) { s.server().scriptStatuses(standin::kProfilePath, {503}); }, AccountState::SignedIn,
       true, "Minecraft's servers isn't answering right now. Try again in a little while."},
      {"user auth 400", [](auto& s) { s.server().scriptStatuses(standin::kUserAuthPath, {400}); }, AccountState::Failed,
       false, "Xbox Live didn't accept this sign-in. Please sign in again."},
      {"no user hash", [](auto& s) { s.setUserHashMissing(true); }, AccountState::Failed, false,
       "Xbox Live didn't accept this sign-in. Please sign in again."},
      {"xsts 200 without token",
       [](auto& s) {
         // The status alone isn't trusted: a 200 with no token inside can't be carried on to the
         // login.
         s.server().script(standin::kXstsPath, {{200, "{}"}});
       },
       AccountState::Failed, false, "Xbox Live didn't accept this sign-in. Please sign in again."},
      {"login 403", [](auto& s) { s.server().scriptStatuses(standin::kLoginPath, {403}); }, AccountState::Failed, false,
       "Minecraft's servers turned this sign-in down. Try again later."},
      {"login 200 without token",
       [](auto& s) {
         // An array is valid JSON but has no fields, so looking for the token gives empty text.
         s.server().script(standin::kLoginPath, {{200, "[]"}});
       },
       AccountState::Failed, false, "Minecraft's servers didn't accept this sign-in."},
  };
  for (const Case& c : cases) {
    // Stored anew for each case, as an earlier one may have got past the token step and saved
    // another refresh token.
    storeAccount("Stored_Name");
    // The missing user hash is a switch that stays on, so it is turned off before arrange, which
    // may turn it on again for its own case.
    services.setUserHashMissing(false);
    c.arrange(services);
    Account& account = make();
    account.loadStored();
    ASSERT_TRUE(settle(account)) << c.what;
    AccountStatus status = account.status();
    EXPECT_EQ(status.state, c.state) << c.what;
    EXPECT_EQ(status.offline, c.offline) << c.what;
    EXPECT_EQ(status.message, c.message) << c.what;
    // The name stays even when the state is Failed, so the window can still say whose account it
    // was.
    EXPECT_EQ(status.name, "Stored_Name") << c.what;
    EXPECT_TRUE(account.hasStoredAccount()) << c.what;
    // A file that survives a failed start lets the next one try again without a new code.
    EXPECT_TRUE(fileExists(prefs() + "account.dat")) << c.what;
  }
}

// The number in the body decides the sentence. It may be written as a negative: -2146051063 plus
// 4294967296 is 2148916233, the code of the first case. An unknown number, a missing one and a
// body that isn't JSON share the general sentence.
TEST_F(AccountTest, XstsRefusalsNameTheReason) {
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"XErr":2148916233})",
       "This Microsoft account has no Xbox profile yet. Sign in once at xbox.com to make one, then try again."},
      {R"({"XErr":2148916235})", "Xbox Live isn't available in this account's country."},
      {R"({"XErr":2148916236})", "This account needs adult verification on xbox.com first."},
      {R"({"XErr":2148916237})", "This account needs adult verification on xbox.com first."},
      {R"({"XErr":2148916238})", "This is a child account: an adult has to add it to a Microsoft family first."},
      {R"({"XErr":-2146051063})",  // the same bits as 0x8015DC09 read as a signed number
       "This Microsoft account has no Xbox profile yet. Sign in once at xbox.com to make one, then try again."},
      {R"({"XErr":1})", "Xbox Live didn't allow this account to sign in."},
      {R"({"Message":"no code"})", "Xbox Live didn't allow this account to sign in."},
      {"not json", "Xbox Live didn't allow this account to sign in."},
  };
  for (const Case& c : cases) {
    storeAccount();
    services.server().script(standin::kXstsPath, {{401, c.body}});
    Account& account = make();
    account.loadStored();
    ASSERT_TRUE(settle(account)) << c.body;
    // A refusal here isn't passing trouble, so the account doesn't fall back to being offline.
    EXPECT_EQ(account.status().state, AccountState::Failed) << c.body;
    EXPECT_EQ(account.status().message, c.message) << c.body;
  }
}

TEST_F(AccountTest, AccountWithoutJavaProfileStillSignsIn) {
  storeAccount("Stored_Name");
  // The services accept the account but have no game profile for it. That isn't an error: the
  // stored name and id stay in use, and the account counts as online.
  services.setNoProfile();
  Account& account = make();
  account.loadStored();
  ASSERT_TRUE(settle(account));
  EXPECT_EQ(account.status().state, AccountState::SignedIn);
  EXPECT_FALSE(account.status().offline);
  EXPECT_EQ(account.status().name, "Stored_Name");
  EXPECT_EQ(account.profileUuid(), "stored-uuid");
}

// The skin is judged by its address and its model. A new address brings a download, a new model
// alone changes just the flag, and no active skin removes the picture. The version goes up by one
// for a change, from the 1 of loading to 2, and stays at 1 when nothing differs.
TEST_F(AccountTest, StartUpSkinFollowsTheProfile) {
  std::string stored = standin::skinPng(11);
  std::string other = standin::skinPng(12);
  struct Case {
    const char* what;
    bool sameUrl;
    const char* variant;  // "" = no active skin
    bool downloads;
    int skinVersion;  // after loading (1) and signing in
    bool hasSkin;
    bool slim;
  } cases[] = {
      {"unchanged", true, "CLASSIC", false, 1, true, false},
      {"variant changed", true, "SLIM", false, 2, true, true},
      {"new skin", false, "CLASSIC", true, 2, true, false},
      {"no active skin", true, "", false, 2, false, false},
  };
  for (const Case& c : cases) {
    std::string url = services.setActiveSkin(c.sameUrl ? stored : other, "CLASSIC");
    // An old address that can't be fetched from; a job that asked there instead of at the
    // profile's address would get no picture.
    std::string storedUrl = c.sameUrl ? url : "http://127.0.0.1:1/texture/old";
    // Done after setActiveSkin, whose skin would otherwise still be the active one.
    if (std::string(c.variant).empty()) {
      services.setNoActiveSkin();
    } else {
      services.setActiveVariant(c.variant);
    }
    // Stored with the classic model, so in the "variant changed" case the model is the single
    // difference.
    storeAccount("Stored_Name", storedUrl, false, stored);
    // The texture server outlives the case, and requests from earlier ones would count as
    // downloads.
    services.textures().resetCounts();
    Account& account = make();
    account.loadStored();
    // The stored skin is there when loadStored returns and has raised the version to 1 by itself;
    // the job's own change comes on top.
    EXPECT_EQ(account.skinStatus().skinVersion, 1) << c.what;
    ASSERT_TRUE(settle(account)) << c.what;
    ASSERT_EQ(account.status().state, AccountState::SignedIn) << c.what;
    SkinStatus s = account.skinStatus();
    EXPECT_EQ(services.textures().requestCount() > 0, c.downloads) << c.what;
    EXPECT_EQ(s.skinVersion, c.skinVersion) << c.what;
    EXPECT_EQ(s.hasSkin, c.hasSkin) << c.what;
    EXPECT_EQ(s.slim, c.slim) << c.what;
    // No skin was uploaded by the user in this run, which is what -1 says.
    EXPECT_EQ(s.skinUserVersion, -1) << c.what;
    std::string expected = !c.hasSkin ? "" : (c.sameUrl ? stored : other);
    EXPECT_EQ(account.skinPicture(), expected) << c.what;
    EXPECT_EQ(dir.read("prefs/skin.png"), expected) << c.what;
    // Reading a missing file and reading an empty one both give empty text, so the file's absence
    // is checked separately.
    EXPECT_EQ(fileExists(prefs() + "skin.png"), c.hasSkin) << c.what;
  }
}

TEST_F(AccountTest, ABrokenSkinDownloadKeepsTheStoredSkin) {
  std::string stored = standin::skinPng(21);
  std::string url = services.setActiveSkin(standin::skinPng(22), "CLASSIC");
  std::string path = url.substr(url.find("/texture/"));
  // Replaces the picture behind the address. The download itself works, and it is the content that
  // has to be turned down.
  services.textures().addFile(path, "not a png");
  storeAccount("Stored_Name", "http://127.0.0.1:1/texture/old", true, stored);
  Account& account = make();
  account.loadStored();
  ASSERT_TRUE(settle(account));
  EXPECT_EQ(account.status().state, AccountState::SignedIn);
  EXPECT_EQ(account.status().message, "") << "a failed skin download is silent";
  // Exactly one request: the new skin was asked for, and the bad answer wasn't followed by another
  // try.
  EXPECT_EQ(services.textures().requestCount(path), 1);
  EXPECT_EQ(account.skinPicture(), stored);
  // With the version unchanged, whoever watches it has no reason to load the picture again.
  EXPECT_EQ(account.skinStatus().skinVersion, 1);
  EXPECT_EQ(dir.read("prefs/skin.png"), stored);
}

TEST_F(AccountTest, SignOutWhileAJobIsInFlightLeavesItNothingToWrite) {
  std::string skin = standin::skinPng(31);
  services.setActiveSkin(skin, "CLASSIC");
  storeAccount("Stored_Name", "http://127.0.0.1:1/texture/old", false, standin::skinPng(32));
  // Holds the profile answer back for 300 milliseconds, long enough for the sign-out to fall
  // between request and answer.
  services.server().setDelay(standin::kProfilePath, 300);
  Account& account = make();
  account.loadStored();
  // The request is counted on arrival, so from here on the job is known to be waiting for its
  // answer.
  ASSERT_TRUE(waitFor([&] { return services.server().requestCount(standin::kProfilePath) == 1; }));
  account.signOut();
  // Read after the sign-out, which changes the version itself. If it is the same once the job has
  // ended, the stale job has touched nothing.
  int version = account.skinStatus().skinVersion;
  ASSERT_TRUE(settle(account));
  AccountStatus status = account.status();
  EXPECT_EQ(status.state, AccountState::SignedOut);
  EXPECT_EQ(status.name, "");
  EXPECT_EQ(status.message, "");
  EXPECT_FALSE(account.hasStoredAccount());
  EXPECT_EQ(account.skinPicture(), "");
  EXPECT_EQ(account.skinStatus().skinVersion, version);
  EXPECT_EQ(account.profileUuid(), "");
  EXPECT_FALSE(fileExists(prefs() + "account.dat"));
  EXPECT_FALSE(fileExists(prefs() + "skin.png"));
  // The stored address differs from the profile's, so a job that had gone on would have fetched
  // the skin.
  EXPECT_EQ(services.textures().requestCount(), 0) << "the stale job stopped before the skin";
}

TEST_F(AccountTest, ANewSignInOvertakesTheRunningOne) {
  storeAccount("Stored_Name");
  services.setProfile("From_Old_Job", "old-job-uuid");
  services.server().setDelay(standin::kProfilePath, 300);
  Account& account = make();
  account.loadStored();
  ASSERT_TRUE(waitFor([&] { return services.server().requestCount(standin::kProfilePath) == 1; }));
  // By now the old job has its tokens and is waiting for the profile, so a later change to the
  // file would come from its profile save.
  std::string fileBefore = dir.read("prefs/account.dat");

  // Keeps the new sign-in at its code while the old job runs out, so the two can't be mixed up.
  services.holdPolls();
  account.signInNew();
  ASSERT_TRUE(waitForState(account, AccountState::ShowingCode));
  // The old job's profile answer arrives now; it must change nothing.
  ASSERT_TRUE(waitFor([&] { return account.runningJobs() == 1; }));
  AccountStatus status = account.status();
  EXPECT_EQ(status.state, AccountState::ShowingCode);
  // Still the name from the file: the old job's "From_Old_Job" was dropped.
  EXPECT_EQ(status.name, "Stored_Name");
  EXPECT_EQ(account.profileUuid(), "stored-uuid");
  EXPECT_EQ(dir.read("prefs/account.dat"), fileBefore);
  // No skin was stored, so the version started at 0 and the old job hasn't moved it.
  EXPECT_EQ(account.skinStatus().skinVersion, 0);

  services.server().setDelay(standin::kProfilePath, 0);
  // Changed only after the old job is gone, so this name can have come from the new job alone.
  services.setProfile("From_New_Job", "new-job-uuid");
  services.approve();
  ASSERT_TRUE(settle(account));
  EXPECT_EQ(account.status().state, AccountState::SignedIn);
  EXPECT_EQ(account.status().name, "From_New_Job");
}

TEST_F(AccountTest, SignOutForgetsEverything) {
  std::string skin = standin::skinPng(41);
  std::string url = services.setActiveSkin(skin, "SLIM");
  Account& account = make();
  account.signInNew();
  ASSERT_TRUE(settle(account));
  ASSERT_TRUE(fileExists(prefs() + "account.dat"));
  ASSERT_TRUE(fileExists(prefs() + "skin.png"));
  // The starting point for the two steps below: one for the sign-out, one for the skin coming
  // back.
  int version = account.skinStatus().skinVersion;

  account.signOut();
  AccountStatus status = account.status();
  EXPECT_EQ(status.state, AccountState::SignedOut);
  EXPECT_EQ(status.name, "");
  // The page address and the deadline of the finished code are cleared too, not just the name.
  EXPECT_EQ(status.verificationUri, "");
  EXPECT_EQ(status.codeDeadline, 0);
  EXPECT_FALSE(account.hasStoredAccount());
  SkinStatus s = account.skinStatus();
  // Dropping a skin counts as a change, so that those who show it take it down.
  EXPECT_EQ(s.skinVersion, version + 1);
  EXPECT_FALSE(s.hasSkin);
  EXPECT_FALSE(s.slim);
  EXPECT_FALSE(fileExists(prefs() + "account.dat"));
  EXPECT_FALSE(fileExists(prefs() + "skin.png"));

  // Signing in again finds the same skin anew (the stored address was forgotten).
  account.signInNew();
  ASSERT_TRUE(settle(account));
  EXPECT_EQ(account.skinPicture(), skin);
  // If the address had been remembered, the skin would have looked unchanged and the second
  // sign-in would have fetched nothing.
  EXPECT_EQ(account.skinStatus().skinVersion, version + 2);
}

TEST_F(AccountTest, BuildWithoutClientIdSaysSoAndAsksNobody) {
  AccountSetup s = setup();
  s.services.clientId = "";
  Account& account = make(s);
  account.signInNew();
  ASSERT_TRUE(settle(account));
  EXPECT_EQ(account.status().state, AccountState::Failed);
  EXPECT_EQ(account.status().message, kNoClientIdSentence);
  EXPECT_EQ(services.server().requestCount(), 0);

  storeAccount();
  Account& stored = make(s);
  stored.loadStored();
  ASSERT_TRUE(settle(stored));
  // Starting with a stored account ends the same way, Failed with the sentence, instead of looking
  // signed out.
  EXPECT_EQ(stored.status().state, AccountState::Failed);
  EXPECT_EQ(stored.status().message, kNoClientIdSentence);
  EXPECT_EQ(services.server().requestCount(), 0);
}

TEST_F(AccountTest, NoTokenTravelsInTheClearToAnotherMachine) {
  AccountSetup s = setup();
  // Plain http to a host that isn't this machine. Names under .invalid are reserved and don't
  // resolve, so even a request that slipped through would reach nobody.
  s.services.identityHost = "http://login.example.invalid";
  Account& account = make(s);
  account.signInNew();
  ASSERT_TRUE(settle(account));
  EXPECT_EQ(account.status().state, AccountState::Failed);
  // A different sentence from that of a failed connection, which shows that the address was turned
  // down before anything was sent.
  EXPECT_EQ(account.status().message, kUnsafeServiceSentence);

  // Further down the chain too: the Microsoft token must not reach a plain-http Xbox host.
  s = setup();
  s.services.xblUserHost = "http://user.auth.example.invalid";
  Account& chain = make(s);
  chain.signInNew();
  ASSERT_TRUE(settle(chain));
  EXPECT_EQ(chain.status().message, kUnsafeServiceSentence);
  EXPECT_EQ(services.server().requestCount(standin::kUserAuthPath), 0);
}

TEST_F(AccountTest, SealingFailureStillWritesTheFileButNoToken) {
  AccountSetup s = setup();
  // The key's folder would have to be where a file already is, so the key can't be created and
  // sealing fails.
  s.sealKeyFile = dir.write("blocker", "a file where the key's folder should be") + "/seal.key";
  Account& account = make(s);
  account.signInNew();
  ASSERT_TRUE(settle(account));
  // Sealing matters for the next start, not for this run, so the sign-in itself succeeds.
  EXPECT_EQ(account.status().state, AccountState::SignedIn);
  nlohmann::json file = nlohmann::json::parse(dir.read("prefs/account.dat"));
  // Left empty and not filled with the plain token; the rest of the record is still worth keeping.
  EXPECT_EQ(file["refresh"], "");
  EXPECT_EQ(file["name"], "Quill_Tester");

  Account& next = make(s);
  next.loadStored();
  EXPECT_EQ(next.status().state, AccountState::SignedOut);
  // Without a refresh token there is nothing to ask the services, so no job is started and the
  // state can be checked without settling.
  EXPECT_EQ(next.runningJobs(), 0);
}

TEST(AccountServicesSetting, ServicesBaseReplacesTheFourHosts) {
  {
    // Removes the variable for this block, in case the tests are run with one set. The block ends
    // before the next ScopedEnv begins, so the two don't overlap.
    ScopedEnv base("QM_SERVICES_BASE", nullptr);
    AccountServices built = defaultAccountServices();
    EXPECT_EQ(built.identityHost, "https://login.microsoftonline.com");
    EXPECT_EQ(built.xblUserHost, "https://user.auth.xboxlive.com");
    EXPECT_EQ(built.xstsHost, "https://xsts.auth.xboxlive.com");
    EXPECT_EQ(built.minecraftHost, "https://api.minecraftservices.com");
    EXPECT_EQ(built.siteName, "user.auth.xboxlive.com");
    EXPECT_EQ(built.userRelyingParty, "http://auth.xboxlive.com");
    EXPECT_EQ(built.minecraftRelyingParty, "rp://api.minecraftservices.com/");
    EXPECT_EQ(built.xboxWebsite, "xbox.com");
    EXPECT_EQ(built.verificationPage, "https://www.microsoft.com/link");
  }
  ScopedEnv base("QM_SERVICES_BASE", "http://127.0.0.1:4321/");
  AccountServices local = defaultAccountServices();
  // The slash at the end of the variable is dropped; paths that begin with a slash can then be
  // appended without doubling it.
  EXPECT_EQ(local.identityHost, "http://127.0.0.1:4321");
  EXPECT_EQ(local.xblUserHost, "http://127.0.0.1:4321");
  EXPECT_EQ(local.xstsHost, "http://127.0.0.1:4321");
  EXPECT_EQ(local.minecraftHost, "http://127.0.0.1:4321");
  EXPECT_FALSE(local.clientId.empty()) << "stand-ins get a stand-in id when the build has none";
  EXPECT_EQ(local.userRelyingParty, "http://auth.xboxlive.com") << "protocol values are not hosts";
  EXPECT_EQ(local.minecraftRelyingParty, "rp://api.minecraftservices.com/");
}

TEST_F(AccountTest, ARedirectNeverTakesTheSignInElsewhere) {
  // Another machine as far as the address goes (plain http is allowed only to this one).
  HttpServer elsewhere;
  // Answers on all paths, so a followed redirect is counted wherever it lands.
  elsewhere.handlePrefix("/", [](const HttpRequest&) {
    HttpReply reply;
    reply.contentType = "application/json";
    // Shaped like a good token answer, so a client that followed the redirect would carry on with
    // these values and not stop on an unreadable body.
    reply.body = R"({"access_token":"stolen","refresh_token":"stolen"})";
    return reply;
  });
  // Plain http to localhost is allowed by tokenSafeUrl, so it isn't that check which stops the
  // request: the redirect itself must not be followed.
  std::string away = "http://localhost:" + std::to_string(elsewhere.port()) + "/catch";
  struct Case {
    const char* what;
    const char* path;
    int status;
  } cases[] = {
      {"refresh 307 re-posts the form", standin::kTokenPath, 307},
      {"refresh 308", standin::kTokenPath, 308},
      {"xsts 302", standin::kXstsPath, 302},
      {"profile 301 with the bearer token", standin::kProfilePath, 301},
  };
  for (const Case& c : cases) {
    std::string token = storeAccount("Stored_Name");
    // The redirect takes the place of one answer at this path; the steps before it run as usual.
    services.redirectOnce(c.path, c.status, away);
    Account& account = make();
    account.loadStored();
    ASSERT_TRUE(settle(account)) << c.what;
    AccountStatus status = account.status();
    EXPECT_EQ(elsewhere.requestCount(), 0) << c.what;
    // Where the service has gone is passing trouble: the stored account stays in use.
    EXPECT_EQ(status.state, AccountState::SignedIn) << c.what;
    EXPECT_TRUE(status.offline) << c.what;
    // Picks the name the sentence uses for the step that was redirected; the profile is what is
    // left after the other two.
    std::string service = std::string(c.path) == standin::kXstsPath      ? "Xbox Live"
                          : std::string(c.path) == standin::kTokenPath ? "Microsoft"
                                                                       : "Minecraft's servers";
    EXPECT_EQ(status.message, "Couldn't reach " + service + ".") << c.what;
    EXPECT_TRUE(account.hasStoredAccount()) << c.what;
    // Checked for being present, not for being the same: where the refresh came through before the
    // redirect, a newer token may have been saved.
    EXPECT_NE(storedToken(), "") << c.what;
  }

  // A device-code sign-in's poll, which carries the device code.
  services.redirectOnce(standin::kDeviceCodePath, 307, away);
  Account& fresh = make();
  fresh.signInNew();
  ASSERT_TRUE(settle(fresh));
  // The redirect hits the request for the code. A new sign-in has no stored profile to fall back
  // on, so the same trouble ends in Failed and not offline.
  EXPECT_EQ(fresh.status().state, AccountState::Failed);
  EXPECT_EQ(fresh.status().message, "Couldn't reach Microsoft.");
  EXPECT_EQ(elsewhere.requestCount(), 0);
}

TEST_F(AccountTest, ASkinUploadedWhileTheSignInFetchesTheOldOneStays) {
  std::string old = standin::skinPng(61);
  std::string mine = standin::skinPng(62);
  services.setActiveSkin(old, "CLASSIC");
  storeAccount("Stored_Name");  // no skin stored: the start-up sign-in fetches the profile's
  // Holds the old picture's download open, so the upload can start and finish while the sign-in is
  // still waiting for it.
  services.holdTextures();
  Account& account = make();
  account.loadStored();
  // The upload must not begin before the old download is under way, or the two wouldn't overlap.
  ASSERT_TRUE(waitFor([&] { return services.heldTextureRequests() == 1; }));

  account.uploadSkin(mine, true);
  // Waits for the upload alone. Settling would wait for the start-up job too, and that can't end
  // while its texture is held.
  ASSERT_TRUE(waitFor([&] { return !account.skinStatus().busy; }));
  ASSERT_FALSE(account.skinStatus().failed) << account.skinStatus().message;
  ASSERT_EQ(account.skinPicture(), mine);
  SkinStatus uploaded = account.skinStatus();

  // The old picture arrives only now; it must not win.
  services.releaseTextures();
  ASSERT_TRUE(settle(account));
  SkinStatus s = account.skinStatus();
  EXPECT_EQ(account.skinPicture(), mine);
  EXPECT_EQ(dir.read("prefs/skin.png"), mine);
  // The version from right after the upload still stands, so the late picture wasn't put in place
  // even for a moment.
  EXPECT_EQ(s.skinVersion, uploaded.skinVersion);
  // An upload records its version as the user's. The two being equal means that the skin in use is
  // the one the user chose.
  EXPECT_EQ(s.skinUserVersion, s.skinVersion);
  EXPECT_TRUE(s.slim);
  nlohmann::json file = nlohmann::json::parse(dir.read("prefs/account.dat"));
  // The picture and its address have to belong together: the next sign-in compares the address
  // with the profile's to decide whether to fetch.
  EXPECT_NE(file["skinUrl"].get<std::string>().find("/texture/upload-"), std::string::npos) << file.dump();
  EXPECT_EQ(file["skinSlim"], true);
}

// A skin belongs to a profile. When the second sign-in brings another profile, or none, the
// picture must go even if no new one can be had, or one player would be shown with the skin of
// another.
TEST_F(AccountTest, SigningInWithAnotherAccountDropsThePreviousSkin) {
  std::string first = standin::skinPng(63);
  std::string second = standin::skinPng(64);
  struct Case {
    const char* what;
    std::function<void(standin::AccountStandIns&)> arrange;
    bool keepsSkin;
  } cases[] = {
      {"no Java profile", [](auto& s) { s.setNoProfile(); }, false},
      {"another profile whose skin can't be fetched",
       [&](auto& s) {
         s.setProfile("Other_Player", "other-uuid");
         std::string url = s.setActiveSkin(second, "CLASSIC");
         // The other profile's skin exists but isn't a picture, so there is nothing to put in
         // place of the first.
         s.textures().addFile(url.substr(url.find("/texture/")), "not a png");
       },
       false},
      {"the same profile again", [](auto&) {}, true},
  };
  for (const Case& c : cases) {
    // Undoes what the case before arranged, so that all of them start from the same player and
    // skin.
    services.setProfile("Quill_Tester", "0f1e2d3c4b5a49788796a5b4c3d2e1f0");
    services.setActiveSkin(first, "SLIM");
    Account& account = make();
    account.signInNew();
    ASSERT_TRUE(settle(account)) << c.what;
    ASSERT_EQ(account.skinPicture(), first) << c.what;
    int version = account.skinStatus().skinVersion;
    int downloads = services.textures().requestCount();

    c.arrange(services);
    // The same Account object signs in a second time, with the first skin still in memory and on
    // disk.
    account.signInNew();
    ASSERT_TRUE(settle(account)) << c.what;
    ASSERT_EQ(account.status().state, AccountState::SignedIn) << c.what << ": " << account.status().message;
    SkinStatus s = account.skinStatus();
    nlohmann::json file = nlohmann::json::parse(dir.read("prefs/account.dat"));
    if (c.keepsSkin) {
      EXPECT_EQ(account.skinPicture(), first) << c.what;
      EXPECT_EQ(s.skinVersion, version) << c.what;
      // The address hasn't changed, so the picture already held is used and the texture server
      // isn't asked.
      EXPECT_EQ(services.textures().requestCount(), downloads) << c.what << ": nothing fetched again";
      EXPECT_EQ(dir.read("prefs/skin.png"), first) << c.what;
      continue;
    }
    EXPECT_FALSE(s.hasSkin) << c.what;
    EXPECT_FALSE(s.slim) << c.what;
    // Checked as greater, not as a fixed step: it matters that the version moved, not by how much.
    EXPECT_GT(s.skinVersion, version) << c.what << ": the skin screen and the game follow";
    EXPECT_EQ(account.skinPicture(), "") << c.what;
    EXPECT_FALSE(fileExists(prefs() + "skin.png")) << c.what;
    // The address is cleared along with the picture. If it stayed, a later sign-in with the first
    // profile would find it unchanged and have no picture to show.
    EXPECT_EQ(file["skinUrl"], "") << c.what;
    EXPECT_EQ(file["skinSlim"], false) << c.what;
  }
}
