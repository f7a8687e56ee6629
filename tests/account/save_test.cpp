// account.dat and skin.png are written with the account's mutex free: the copies
// the window takes every frame never wait for the disk, a state that follows a
// save shows only once the files hold it, and a newer record is never overwritten
// by an older one.
#include <atomic>
#include <condition_variable>
#include <thread>

#include "account_fixture.h"

namespace {

// Holds the account's n-th write of its files (counted from 1) until released;
// runs on the writing thread, before anything is written.
class WriteGate {
 public:
  explicit WriteGate(int holdAt) : holdAt_(holdAt) {}
  ~WriteGate() { release(); }

  std::function<void()> hook() {
    return [this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (++writes_ != holdAt_) {
        return;
      }
      holding_ = true;
      changed_.wait(lock, [this] { return released_; });
      holding_ = false;
    };
  }
  bool holding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return holding_;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const int holdAt_;
  int writes_ = 0;
  bool holding_ = false;
  bool released_ = false;
};

// Runs `call` on a thread of its own; true once it has returned, false when it
// was still blocked at the deadline (the thread is then joined after `unblock`).
bool returnsWhileHeld(const std::function<void()>& call, WriteGate& gate) {
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    call();
    returned = true;
  });
  bool ok = waitFor([&] { return returned.load(); });
  if (!ok) {
    gate.release();
  }
  caller.join();
  return ok;
}

class AccountSaveTest : public AccountTest {
 protected:
  // Writes of a device-code sign-in: 1 the new refresh token, 2 the signed-in
  // profile, 3 the profile's skin. The second is held.
  WriteGate gate{2};
};

TEST_F(AccountSaveTest, SnapshotsAndSignOutDontWaitForAHeldSaveAndTheNewerRecordWins) {
  services.setActiveSkin(standin::skinPng(51), "CLASSIC");
  AccountSetup s = setup();
  s.beforeFileWrite = gate.hook();
  Account& account = make(std::move(s));
  account.signInNew();
  ASSERT_TRUE(waitFor([&] { return gate.holding(); }));

  AccountStatus during;
  EXPECT_TRUE(returnsWhileHeld(
      [&] {
        during = account.status();
        (void)account.skinStatus();
        (void)account.isSignedIn();
      },
      gate))
      << "the window's copies waited for the disk";
  EXPECT_EQ(during.state, AccountState::Working) << "signed in showed before account.dat held the account";
  nlohmann::json first = nlohmann::json::parse(dir.read("prefs/account.dat"));
  EXPECT_EQ(first["name"], "") << "only the first save has landed";

  // Signing out while the profile's save is held: it returns at once, and the
  // writer removes the files after the older record.
  EXPECT_TRUE(returnsWhileHeld([&] { account.signOut(); }, gate)) << "sign-out waited for another thread's write";
  EXPECT_EQ(account.status().state, AccountState::SignedOut);
  gate.release();
  ASSERT_TRUE(settle(account));
  EXPECT_EQ(account.status().state, AccountState::SignedOut) << "the stale job published after its save";
  EXPECT_FALSE(fileExists(prefs() + "account.dat")) << "the older record landed over the sign-out";
  EXPECT_FALSE(fileExists(prefs() + "skin.png"));
  EXPECT_FALSE(account.hasStoredAccount());
}

TEST_F(AccountSaveTest, SignedInShowsOnlyOnceTheFilesHoldTheAccount) {
  AccountSetup s = setup();
  s.beforeFileWrite = gate.hook();
  Account& account = make(std::move(s));
  account.signInNew();
  ASSERT_TRUE(waitFor([&] { return gate.holding(); }));
  EXPECT_NE(account.status().state, AccountState::SignedIn);
  gate.release();
  ASSERT_TRUE(waitForState(account, AccountState::SignedIn));
  // Read at once: the state was published after the write, not beside it.
  nlohmann::json file = nlohmann::json::parse(dir.read("prefs/account.dat"));
  EXPECT_EQ(file["name"], "Quill_Tester");
  EXPECT_EQ(storedToken(), services.refreshTokensIssued().back());
  ASSERT_TRUE(settle(account));
}

}  // namespace
