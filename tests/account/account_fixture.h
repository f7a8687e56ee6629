// Shared set-up of the account tests: a temporary preferences folder and key,
// the loopback stand-ins, accounts that are always let finish before the
// servers and folders go, and waits with deadlines.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "account/account.h"
#include "account/account_parts.h"
#include "storage/paths.h"
#include "support/account_services.h"
#include "support/temp_dir.h"
#include "support/wait.h"

inline int fileMode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// The account holds `png` as its skin with this arm shape, as the first skin it
// has known (version 1) and not one the player sent this run (user version -1).
inline ::testing::AssertionResult holdsSkin(const Account& account, const std::string& png, bool slim) {
  SkinStatus s = account.skinStatus();
  std::string picture = account.skinPicture();
  if (s.hasSkin && s.slim == slim && s.skinVersion == 1 && s.skinUserVersion == -1 && picture == png) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "hasSkin " << s.hasSkin << ", slim " << s.slim << " (expected " << slim
                                       << "), skinVersion " << s.skinVersion << " (expected 1), skinUserVersion "
                                       << s.skinUserVersion << " (expected -1), picture of " << picture.size()
                                       << " bytes " << (picture == png ? "as expected" : "that isn't the one expected");
}

class AccountTest : public ::testing::Test {
 protected:
  AccountTest() { (void)makeFolders(prefs()); }

  void TearDown() override {
    // Let every job end while its servers and folders still exist.
    for (auto& account : accounts_) {
      account->cancel();
      EXPECT_TRUE(waitFor([&] { return account->runningJobs() == 0; }, 60)) << "a job didn't end";
    }
    accounts_.clear();
    EXPECT_EQ(services.problems(), std::vector<std::string>()) << "the services saw requests off the protocol";
  }

  std::string prefs() const { return dir.path() + "prefs/"; }
  std::string keyFile() const { return dir.path() + "config/Quillmark/seal.key"; }

  AccountSetup setup() {
    AccountSetup s;
    s.folder = prefs();
    s.services = services.services();
    s.sealKeyFile = keyFile();
    s.waitStepMs = 1;  // a second of the device-code wait passes in 10 ms
    return s;
  }

  Account& make(AccountSetup s) {
    accounts_.push_back(std::make_unique<Account>(std::move(s)));
    return *accounts_.back();
  }
  Account& make() { return make(setup()); }

  // account.dat as an earlier run left it, holding a token the stand-ins accept.
  std::string storeAccount(const std::string& name = "Stored_Name", const std::string& skinUrl = "", bool slim = false,
                           const std::string& skinFile = "") {
    std::string token = services.issueRefreshToken();
    std::string text = accountFileText(name, sealRefreshToken(token, keyFile()), slim, skinUrl, "stored-uuid");
    dir.write("prefs/account.dat", text);
    if (!skinFile.empty()) {
      dir.write("prefs/skin.png", skinFile);
    }
    return token;
  }

  // The refresh token account.dat holds, unsealed; "" when none.
  std::string storedToken() {
    std::string text = dir.read("prefs/account.dat");
    nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
    return unsealRefreshToken(jsonString(file, "refresh"), keyFile());
  }

  bool settle(Account& account) {
    return waitFor([&] { return account.runningJobs() == 0; });
  }

  bool waitForState(Account& account, AccountState state) {
    return waitFor([&] { return account.status().state == state; });
  }

  TempDir dir{"qm-account"};
  standin::AccountStandIns services;

 private:
  std::list<std::unique_ptr<Account>> accounts_;
};

// Records the device-code job's waits (called on the job's thread).
struct WaitLog {
  std::mutex mutex;
  std::vector<int> seconds;
  std::function<void(int)> hook() {
    return [this](int s) {
      std::lock_guard<std::mutex> lock(mutex);
      seconds.push_back(s);
    };
  }
  std::vector<int> get() {
    std::lock_guard<std::mutex> lock(mutex);
    return seconds;
  }
};
