// account.dat and skin.png at start-up, and the state operations that need no answer.
#include <cstdio>

#include "account_fixture.h"
#include "support/media.h"

// Loading needs no services: with them gone, a loaded account ends offline and the
// loaded fields stay as read.
class StoreTest : public AccountTest {
 protected:
  // Expects storeAccount() to have run already, because loadStored() reads the folder as it is at
  // that moment. The server is stopped before the Account is made, so the jobs that loading starts
  // meet a closed port, and settle() waits for them, so callers can read the final state without
  // polling.
  Account& loadOffline() {
    services.server().stop();
    Account& account = make();
    account.loadStored();
    EXPECT_TRUE(settle(account));
    return account;
  }
};

TEST_F(StoreTest, NoFileOrAnUnusableOneStartsSignedOutSilently) {
  // The token is sealed with a key file in a second folder. That gives a well-formed account file
  // whose token this account can't unseal, as opposed to one that is merely damaged.
  TempDir other;
  std::string foreign = accountFileText("Someone", sealRefreshToken("their-token", other / "seal.key"), false, "", "u");
  struct Case {
    const char* what;
    const char* file;  // null: no file
    std::string text;
  } cases[] = {
      {"no file", nullptr, ""},
      {"not json", "x", "{\"refresh\": \"dpapi:"},
      {"an array", "x", "[1, 2]"},
      {"plain token", "x", accountFileText("Someone", "M.R3_BAY.plain-refresh-token", false, "", "u")},
      {"sealed for another user", "x", foreign},
      {"refresh not a string", "x", R"({"name": "Someone", "refresh": 5, "v": 1})"},
      {"empty refresh", "x", accountFileText("Someone", "", false, "", "u")},
  };
  for (const Case& c : cases) {
    // The row without a file has to stay first: nothing deletes account.dat between rounds, so in
    // a later place it would find the previous row's text.
    if (c.file != nullptr) {
      dir.write("prefs/account.dat", c.text);
    }
    Account& account = make();
    account.loadStored();
    // Checked straight after loadStored(), with no settle(): a refused file must not start a job
    // at all, not even one that ends quickly.
    EXPECT_EQ(account.runningJobs(), 0) << c.what;
    AccountStatus status = account.status();
    EXPECT_EQ(status.state, AccountState::SignedOut) << c.what;
    EXPECT_EQ(status.message, "") << c.what;
    EXPECT_EQ(status.name, "") << c.what;
    EXPECT_FALSE(account.hasStoredAccount()) << c.what;
    if (c.file != nullptr) {
      EXPECT_EQ(dir.read("prefs/account.dat"), c.text) << c.what << ": the file is left untouched";
    }
  }
  // The server counts over the whole test, so one check at the end covers every row.
  EXPECT_EQ(services.server().requestCount(), 0);
}

TEST_F(StoreTest, StoredAccountLoadsWithItsSkin) {
  std::string skin = standin::skinPng(61, 32);  // the old 64 x 32 kind passes the check too
  storeAccount("Stored_Name", "http://127.0.0.1:1/texture/a", true, skin);
  Account& account = loadOffline();
  EXPECT_EQ(account.status().name, "Stored_Name");
  EXPECT_EQ(account.profileUuid(), "stored-uuid");
  EXPECT_TRUE(holdsSkin(account, skin, true));
}

TEST_F(StoreTest, SkinIsReadOnlyWithAnAddressAndOnlyWhenItPassesTheCheck) {
  struct Case {
    const char* what;
    std::string skinUrl;
    std::string file;  // "" = no skin.png
  } cases[] = {
      {"no address", "", standin::skinPng(62)},
      {"not a png", "http://127.0.0.1:1/texture/a", "not a png at all, just some bytes"},
      {"wrong size", "http://127.0.0.1:1/texture/a", media::greyPng(16, 16, 1, std::vector<uint8_t>(256, 128))},
      {"missing file", "http://127.0.0.1:1/texture/a", ""},
  };
  for (Case& c : cases) {
    storeAccount("Stored_Name", c.skinUrl, true, c.file);
    // An empty text stands for a missing file, so whatever storeAccount() or the row before left
    // at that path is removed, or the loader would find it.
    if (c.file.empty()) {
      (void)std::remove((prefs() + "skin.png").c_str());  // may not exist
    }
    services.server().stop();
    Account& account = make();
    account.loadStored();
    ASSERT_TRUE(settle(account)) << c.what;
    // A missing or refused skin doesn't cost the player the account: it stays signed in, just
    // without a picture.
    EXPECT_TRUE(account.isSignedIn()) << c.what;
    SkinStatus s = account.skinStatus();
    EXPECT_FALSE(s.hasSkin) << c.what;
    EXPECT_FALSE(s.slim) << c.what;
    EXPECT_EQ(s.skinVersion, 0) << c.what;
    EXPECT_EQ(account.skinPicture(), "") << c.what;
  }
}

TEST_F(StoreTest, CancelWithAndWithoutAStoredAccount) {
  Account& empty = make();
  empty.cancel();
  EXPECT_EQ(empty.status().state, AccountState::SignedOut);
  EXPECT_FALSE(empty.status().offline);

  storeAccount("Stored_Name");
  Account& account = loadOffline();
  // settle() has already seen the jobs end, so there is nothing left to stop, and cancel() must
  // not take the stored account or its offline mark away.
  account.cancel();
  AccountStatus status = account.status();
  EXPECT_EQ(status.state, AccountState::SignedIn);
  EXPECT_TRUE(status.offline);
  EXPECT_EQ(status.message, "");
  EXPECT_EQ(status.name, "Stored_Name");
}

TEST_F(StoreTest, SignInChoosesTheRefreshWhenATokenIsStored) {
  // The code's answer is held back, so that the job can't have moved on to showing it.
  services.server().setDelay(standin::kDeviceCodePath, 3000);
  Account& fresh = make();
  fresh.signIn();
  EXPECT_EQ(fresh.status().state, AccountState::RequestingCode);
  fresh.cancel();

  storeAccount();
  // This half has to come second, since loadOffline() stops the server that holds back the code's
  // answer in the first half.
  Account& account = loadOffline();
  account.signIn();
  EXPECT_EQ(account.status().state, AccountState::Refreshing);
  EXPECT_TRUE(account.isBusy());
  EXPECT_FALSE(account.isSignedIn());
  EXPECT_EQ(account.status().message, "");
}
