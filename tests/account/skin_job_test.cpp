// Skin upload and reset against the loopback Minecraft services.
#include "account_fixture.h"
#include "skins/skin_picture.h"

namespace {

// Drives the account's skin upload and reset jobs against loopback services, then compares three
// views of the result: the status the account reports, the files under prefs, and the requests the
// services counted. The jobs run in the background, so a test starts one, polls until the busy
// flag drops, and only then reads the outcome. Server behaviour such as delays, scripted replies
// or expired tokens has to be set up before the call it should affect. Request and login counts
// include the sign-in itself, so tests that sign in either take a baseline first or count paths
// that only a skin change uses.
bool skinIdle(Account& account) {
  return waitFor([&] { return !account.skinStatus().busy; });
}

}  // namespace

class SkinJobTest : public AccountTest {
 protected:
  // A signed-in account (device code), its jobs settled.
  Account& signedIn() {
    Account& account = make();
    account.signInNew();
    EXPECT_TRUE(settle(account));
    // A non-fatal check is needed here, because the ASSERT macros work only in functions that
    // return void. A failed sign-in is therefore reported, but the test still carries on.
    EXPECT_EQ(account.status().state, AccountState::SignedIn) << account.status().message;
    return account;
  }
};

TEST_F(SkinJobTest, UploadSendsThePictureAndStoresIt) {
  Account& account = signedIn();
  ASSERT_FALSE(account.skinStatus().hasSkin);
  // Taken after the sign-in, so a later difference can come only from the upload.
  int logins = services.minecraftLogins();
  std::string png = standin::skinPng(51);

  account.uploadSkin(png, true);
  // Busy has to be set by the time uploadSkin returns; otherwise skinIdle could succeed before the
  // job had begun.
  SkinStatus busy = account.skinStatus();
  EXPECT_TRUE(busy.busy);
  EXPECT_FALSE(busy.failed);
  EXPECT_EQ(busy.message, "Sending your skin to Minecraft…");
  ASSERT_TRUE(skinIdle(account));
  ASSERT_TRUE(settle(account));

  SkinStatus done = account.skinStatus();
  EXPECT_FALSE(done.failed);
  EXPECT_EQ(done.message, "Done! Your new skin shows on Java servers and in the game.");
  EXPECT_TRUE(done.hasSkin);
  EXPECT_TRUE(done.slim);
  // After a change the user asked for, both counters end on the same value.
  EXPECT_EQ(done.skinUserVersion, done.skinVersion);
  EXPECT_EQ(account.skinPicture(), png);
  EXPECT_EQ(dir.read("prefs/skin.png"), png);

  std::vector<standin::ReceivedUpload> uploads = services.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].variant, "slim");
  EXPECT_EQ(uploads[0].png, png) << "the picture travels byte for byte";
  EXPECT_EQ(uploads[0].boundary.size(), 24u);
  // The 24 characters are this 6-character prefix plus 18 more.
  EXPECT_EQ(uploads[0].boundary.substr(0, 6), "QMSkin");
  EXPECT_EQ(services.minecraftLogins(), logins) << "the sign-in's Minecraft token is reused";
  EXPECT_EQ(services.textures().requestCount(), 0) << "the uploaded picture is stored as sent";

  // The stored skin address is the profile's new one, so the next start-up doesn't fetch it again.
  nlohmann::json file = nlohmann::json::parse(dir.read("prefs/account.dat"));
  EXPECT_NE(file["skinUrl"].get<std::string>(), "");
  EXPECT_EQ(file["skinSlim"], true);

  account.clearSkinMessage();
  EXPECT_EQ(account.skinStatus().message, "");
}

TEST_F(SkinJobTest, ClassicUploadAnsweredWithoutProfileReadsTheProfile) {
  Account& account = signedIn();
  // The reply to the change now carries no profile, so the job needs exactly one extra profile
  // read to learn the result.
  services.setChangeAnswersProfile(false);
  int profileReads = services.server().requestCount(standin::kProfilePath);
  std::string png = standin::skinPng(52);
  account.uploadSkin(png, false);
  ASSERT_TRUE(skinIdle(account));
  EXPECT_FALSE(account.skinStatus().failed) << account.skinStatus().message;
  EXPECT_EQ(services.server().requestCount(standin::kProfilePath), profileReads + 1);
  EXPECT_EQ(services.uploads().back().variant, "classic");
  EXPECT_FALSE(account.skinStatus().slim);
  EXPECT_EQ(account.skinPicture(), png);
}

TEST_F(SkinJobTest, ASecondPressWhileBusyChangesNothing) {
  Account& account = signedIn();
  // The delay holds the first job open while the next two calls arrive. Without it the first could
  // finish early, and the later calls would be valid new jobs.
  services.server().setDelay(standin::kSkinsPath, 200);
  account.uploadSkin(standin::skinPng(53), false);
  account.uploadSkin(standin::skinPng(54), true);
  account.resetSkin();
  ASSERT_TRUE(skinIdle(account));
  ASSERT_TRUE(settle(account));
  EXPECT_EQ(services.uploads().size(), 1u);
  EXPECT_EQ(services.resets(), 0);
  // Picture 53 belongs to the first call; finding 54 or the default here would mean that a later
  // press got through.
  EXPECT_EQ(account.skinPicture(), standin::skinPng(53));
}

TEST_F(SkinJobTest, SignedOutUploadFailsAtOnceWithoutAThread) {
  Account& account = make();
  account.uploadSkin(standin::skinPng(55), false);
  // Read without waiting, since the refusal must be complete when uploadSkin returns.
  EXPECT_EQ(account.runningJobs(), 0);
  SkinStatus s = account.skinStatus();
  EXPECT_FALSE(s.busy);
  EXPECT_TRUE(s.failed);
  EXPECT_EQ(s.message, "Sign in first (the button at the top right).");
  EXPECT_EQ(services.server().requestCount(), 0);
  account.clearSkinMessage();
  // Clearing the message also drops the failed flag, not just the text.
  EXPECT_FALSE(account.skinStatus().failed);
  EXPECT_EQ(account.skinStatus().message, "");
}

TEST_F(SkinJobTest, ResetFetchesTheDefaultAndReusesItTheSecondTime) {
  // Set before the sign-in so that the account starts out with a slim skin; the later check that
  // slim is false then proves the reset changed it.
  services.setActiveSkin(standin::skinPng(56), "SLIM");
  Account& account = signedIn();
  account.resetSkin();
  EXPECT_EQ(account.skinStatus().message, "Putting the default skin back…");
  ASSERT_TRUE(skinIdle(account));
  ASSERT_TRUE(settle(account));
  SkinStatus first = account.skinStatus();
  EXPECT_FALSE(first.failed);
  EXPECT_EQ(first.message, "Your skin is back to the default, on Java servers and in the game.");
  EXPECT_EQ(account.skinPicture(), services.defaultSkinPng());
  EXPECT_FALSE(first.slim);
  EXPECT_EQ(first.skinUserVersion, first.skinVersion);
  EXPECT_EQ(services.resets(), 1);
  EXPECT_EQ(services.textures().requestCount("/texture/default"), 1);

  // Same default address as stored: the stored picture is reused, the versions still move.
  account.resetSkin();
  ASSERT_TRUE(skinIdle(account));
  ASSERT_TRUE(settle(account));
  SkinStatus second = account.skinStatus();
  EXPECT_FALSE(second.failed) << second.message;
  // The version rises by one even though the picture bytes are the same as after the first reset.
  EXPECT_EQ(second.skinVersion, first.skinVersion + 1);
  EXPECT_EQ(second.skinUserVersion, second.skinVersion);
  EXPECT_EQ(services.textures().requestCount("/texture/default"), 1);
  EXPECT_EQ(account.skinPicture(), services.defaultSkinPng());
}

TEST_F(SkinJobTest, StaleCachedTokenGetsOneFreshAttempt) {
  Account& account = signedIn();
  int logins = services.minecraftLogins();
  services.expireMinecraftTokens();
  account.uploadSkin(standin::skinPng(57), false);
  ASSERT_TRUE(skinIdle(account));
  EXPECT_FALSE(account.skinStatus().failed) << account.skinStatus().message;
  // The first attempt is refused for its expired token, one new login follows, and the second
  // attempt succeeds: one extra login, two requests to the skins path.
  EXPECT_EQ(services.minecraftLogins(), logins + 1);
  EXPECT_EQ(services.server().requestCount(standin::kSkinsPath), 2);
  EXPECT_EQ(storedToken(), services.refreshTokensIssued().back()) << "the rotated refresh token is kept";
  EXPECT_EQ(account.status().state, AccountState::SignedIn) << "the account state is left alone";
}

TEST_F(SkinJobTest, FailuresEndWithTheirSentence) {
  // Each step answers one request. A 401 takes two steps because the first one triggers a retry
  // with a fresh token, while the other codes end the job at once.
  struct Case {
    const char* what;
    std::vector<HttpStep> steps;
    const char* message;
  } cases[] = {
      {"400 with reason",
       {{400, R"({"errorMessage":"Invalid skin size"})"}},
       "Minecraft didn't accept that picture: Invalid skin size"},
      {"400 without reason", {{400, R"({"error":"x"})"}}, "Minecraft didn't accept that picture."},
      {"429", {{429, ""}}, "Minecraft only takes a few skin changes a minute. Wait a minute and try again."},
      {"404", {{404, ""}}, "Minecraft's servers didn't take the change (error 404). Try again later."},
      {"503", {{503, ""}}, "Minecraft's servers isn't answering right now. Try again in a little while."},
      // Last: the second attempt makes a fresh token, which rotates the stored refresh token.
      {"401 twice", {{401, ""}, {401, ""}}, "Minecraft's servers didn't take the change (error 401). Try again later."},
  };
  Account& account = signedIn();
  std::string skinBefore = account.skinPicture();
  // Read once for the whole table, so a case that rewrites the file would break the comparison for
  // those after it.
  std::string fileBefore = dir.read("prefs/account.dat");
  for (const Case& c : cases) {
    services.server().script(standin::kSkinsPath, c.steps);
    account.uploadSkin(standin::skinPng(58), false);
    ASSERT_TRUE(skinIdle(account)) << c.what;
    SkinStatus s = account.skinStatus();
    EXPECT_TRUE(s.failed) << c.what;
    EXPECT_EQ(s.message, c.message) << c.what;
    EXPECT_EQ(account.skinPicture(), skinBefore) << c.what;
    if (std::string(c.what) != "401 twice") {
      EXPECT_EQ(dir.read("prefs/account.dat"), fileBefore) << c.what;
    }
  }
  EXPECT_TRUE(services.uploads().empty());
}

TEST_F(SkinJobTest, RefusedRefreshLeavesTheStoredTokenAlone) {
  Account& account = signedIn();
  std::string token = storedToken();
  services.expireMinecraftTokens();
  // Expired tokens force the upload to refresh, and this makes that refresh fail.
  services.setRefreshAnswer(standin::RefreshAnswer::refuse);
  account.uploadSkin(standin::skinPng(59), false);
  ASSERT_TRUE(skinIdle(account));
  EXPECT_TRUE(account.skinStatus().failed);
  EXPECT_EQ(account.skinStatus().message, "Your sign-in ran out. Sign out and sign in again on the Account screen.");
  EXPECT_EQ(storedToken(), token);
  // A refused refresh doesn't sign the user out; the stored account stays until they do so
  // themselves.
  EXPECT_TRUE(account.hasStoredAccount());
}

TEST_F(SkinJobTest, SignOutDuringTheUploadStopsTheJob) {
  Account& account = signedIn();
  services.server().setDelay(standin::kSkinsPath, 300);
  account.uploadSkin(standin::skinPng(60), true);
  // Waiting for the request to arrive makes the sign-out land in the middle of the upload, not
  // before it was sent.
  ASSERT_TRUE(waitFor([&] { return services.server().requestCount(standin::kSkinsPath) == 1; }));
  account.signOut();
  ASSERT_TRUE(skinIdle(account));
  ASSERT_TRUE(settle(account));
  SkinStatus s = account.skinStatus();
  EXPECT_TRUE(s.failed);
  EXPECT_EQ(s.message, "Stopped.");
  EXPECT_FALSE(s.hasSkin);
  EXPECT_EQ(account.skinPicture(), "");
  EXPECT_EQ(account.status().state, AccountState::SignedOut);
  EXPECT_FALSE(fileExists(prefs() + "account.dat"));
  // Checked after the job has ended, so a late write that brought the picture back would be
  // caught.
  EXPECT_FALSE(fileExists(prefs() + "skin.png"));
}

TEST_F(SkinJobTest, AResetWhoseDefaultPictureCantBeFetchedSaysTheGameKeepsTheOldSkin) {
  std::string mine = standin::skinPng(59);
  services.setActiveSkin(mine, "SLIM");
  Account& account = signedIn();
  ASSERT_EQ(account.skinPicture(), mine);
  SkinStatus before = account.skinStatus();
  // Only the first download gets the 404; the retry below receives the real picture.
  services.textures().scriptStatuses("/texture/default", {404});

  account.resetSkin();
  ASSERT_TRUE(skinIdle(account));
  ASSERT_TRUE(settle(account));
  SkinStatus s = account.skinStatus();
  EXPECT_TRUE(s.failed);
  EXPECT_EQ(s.message,
            "Your Java skin is back to the default, but the game still has your old skin: the default skin couldn't "
            "be downloaded. Try again in a little while.");
  // The server-side reset went through, so the failure concerns only the download that follows it.
  EXPECT_EQ(services.resets(), 1);
  EXPECT_EQ(account.skinPicture(), mine) << "the launcher and the game keep what they had";
  EXPECT_EQ(s.skinVersion, before.skinVersion);
  EXPECT_EQ(dir.read("prefs/skin.png"), mine);

  // Once the picture can be fetched, trying again finishes the change.
  account.resetSkin();
  ASSERT_TRUE(skinIdle(account));
  ASSERT_TRUE(settle(account));
  EXPECT_FALSE(account.skinStatus().failed) << account.skinStatus().message;
  // This also shows that the failed run didn't store the default's address. Had it done so, the
  // second reset would have taken the stored picture as current and kept the old skin.
  EXPECT_EQ(account.skinPicture(), services.defaultSkinPng());
}
