// The account record's operations: what the interface calls, loading the stored
// account at start-up and saving it after every change. The jobs these start
// live in account_jobs.cpp; the record itself in account_impl.h.
//
// Index of this file
// [SECTION] Saving
// [SECTION] Account operations
#include "account/account.h"

#include <sodium.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "account/account_impl.h"
#include "account/account_parts.h"
#include "platform/platform.h"
#include "platform/seal.h"
#include "skins/skin_picture.h"
#include "storage/paths.h"

using nlohmann::json;

void wipe(std::string& secret) {
  if (!secret.empty()) {
    sodium_memzero(secret.data(), secret.size());
  }
  secret.clear();
}

//-----------------------------------------------------------------------------
// [SECTION] Saving
//-----------------------------------------------------------------------------

void recordChangedLocked(Account::Impl& impl) { ++impl.recordVersion; }

void skinFileChangedLocked(Account::Impl& impl) {
  ++impl.skinFileVersion;
  ++impl.recordVersion;
}

void forgetSkinFilesLocked(Account::Impl& impl) {
  impl.skinPng.clear();
  impl.skinUrl.clear();
  impl.skin.slim = false;
  skinFileChangedLocked(impl);
}

void skinGoneLocked(Account::Impl& impl) {
  impl.skin.hasSkin = false;
  impl.skin.slim = false;
  ++impl.skin.skinVersion;
}

void clearSkinLocked(Account::Impl& impl) {
  forgetSkinFilesLocked(impl);
  skinGoneLocked(impl);
}

namespace {

// What the files are to hold, copied out of the record under the mutex.
struct AccountFiles {
  AccountFiles() = default;
  AccountFiles(const AccountFiles&) = delete;
  AccountFiles& operator=(const AccountFiles&) = delete;
  ~AccountFiles() { wipe(refreshToken); }

  int version = 0;
  std::string refreshToken;  // "" deletes account.dat
  std::string name;
  std::string uuid;
  std::string skinUrl;
  bool slim = false;
  bool skinChanged = false;  // skin.png is written (or deleted, when skinPng is empty)
  int skinFileVersion = 0;
  std::string skinPng;
};

void copyFilesLocked(const Account::Impl& impl, AccountFiles& files) {
  files.version = impl.recordVersion;
  files.refreshToken = impl.refreshToken;
  files.name = impl.status.name;
  files.uuid = impl.uuid;
  files.skinUrl = impl.skinUrl;
  files.slim = impl.skin.slim;
  files.skinChanged = impl.skinFileVersion != impl.skinFileWritten;
  files.skinFileVersion = impl.skinFileVersion;
  if (files.skinChanged) {
    files.skinPng = impl.skinPng;
  }
}

// skin.png first, so that account.dat never names a skin whose picture is older.
void writeFiles(const AccountSetup& setup, const AccountFiles& files) {
  if (setup.beforeFileWrite) {
    setup.beforeFileWrite();
  }
  std::string skinPath = setup.folder + "skin.png";
  if (files.skinChanged && files.skinPng.empty()) {
    (void)platform::removeFile(skinPath);  // missing is fine
  } else if (files.skinChanged) {
    (void)writeFileAtomic(skinPath, files.skinPng);  // without it the next start fetches the picture again
  }
  std::string path = setup.folder + "account.dat";
  if (files.refreshToken.empty()) {
    (void)platform::removeFile(path);  // already gone is as good as removed
    return;
  }
  std::string sealed = sealRefreshToken(files.refreshToken, setup.sealKeyFile);
  std::string text = accountFileText(files.name, sealed, files.slim, files.skinUrl, files.uuid);
  // A failed write keeps the old file; the state in memory is what counts this run.
  (void)platform::writeUserOnlyFile(path, text);
}

}  // namespace

void saveAccountFiles(Account::Impl& impl, bool untilSaved) {
  std::unique_lock<std::mutex> lock(impl.mutex);
  int wanted = impl.recordVersion;
  if (impl.writing) {
    if (untilSaved) {
      impl.saved.wait(lock, [&] { return impl.filesVersion >= wanted; });
    }
    return;
  }
  impl.writing = true;
  while (impl.filesVersion < impl.recordVersion) {
    AccountFiles files;
    copyFilesLocked(impl, files);
    lock.unlock();
    try {
      writeFiles(impl.setup, files);
    } catch (...) {
      // Out of memory while sealing: the old files stay, as after a failed write,
      // and the next writer is not left waiting for this one.
    }
    lock.lock();
    impl.filesVersion = files.version;
    if (files.skinChanged) {
      impl.skinFileWritten = files.skinFileVersion;
    }
    impl.saved.notify_all();
  }
  impl.writing = false;
}

//-----------------------------------------------------------------------------
// [SECTION] Account operations
//-----------------------------------------------------------------------------

const char* accountStateName(AccountState state) {
  switch (state) {
    case AccountState::SignedOut:
      return "SignedOut";
    case AccountState::Refreshing:
      return "Refreshing";
    case AccountState::RequestingCode:
      return "RequestingCode";
    case AccountState::ShowingCode:
      return "ShowingCode";
    case AccountState::Working:
      return "Working";
    case AccountState::SignedIn:
      return "SignedIn";
    case AccountState::Failed:
      return "Failed";
  }
  return "SignedOut";
}

Account::Account() : Account(defaultAccountSetup()) {}

Account::Account(AccountSetup setup) : impl_(std::make_shared<Impl>(std::move(setup))) {}

void Account::loadStored() {
  const AccountSetup& setup = impl_->setup;
  std::string text;
  if (!readFile(setup.folder + "account.dat", text, kFileMiB)) {
    return;
  }
  json file = json::parse(text, nullptr, false);
  if (file.is_discarded() || !file.is_object()) {
    return;
  }
  std::string token = unsealRefreshToken(jsonString(file, "refresh"), setup.sealKeyFile);
  if (token.empty()) {
    return;  // signed out, silently; the next sign-in overwrites the file
  }
  std::string skinUrl = jsonString(file, "skinUrl");
  std::string png;
  bool skinOk = false;
  if (!skinUrl.empty() && readFile(setup.folder + "skin.png", png, 4 * kFileMiB)) {
    SkinPicture checked;
    std::string error;
    skinOk = loadSkinPicture(png, checked, error);
  }
  auto slim = file.find("skinSlim");
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->refreshToken = std::move(token);
    impl_->status.name = jsonString(file, "name");
    impl_->uuid = jsonString(file, "uuid");
    impl_->skinUrl = skinUrl;
    if (skinOk) {
      impl_->skinPng = std::move(png);
      impl_->skin.slim = slim != file.end() && slim->is_boolean() && slim->get<bool>();
      impl_->skin.hasSkin = true;
      ++impl_->skin.skinVersion;
    }
  }
  start(false);
}

namespace {

// With the mutex held: the running sign-in job stops at its next check, and
// every job started so far (skin jobs included) becomes stale.
void stopJobsLocked(Account::Impl& impl) {
  if (impl.currentCancel) {
    impl.currentCancel->store(true);
  }
  ++impl.generation;
}

}  // namespace

void Account::start(bool newSignIn) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  int generation = 0;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    stopJobsLocked(*impl_);
    impl_->currentCancel = flag;
    generation = impl_->generation;
    impl_->status.state = newSignIn ? AccountState::RequestingCode : AccountState::Refreshing;
    impl_->status.message.clear();
    impl_->status.code.clear();
    impl_->status.offline = false;
  }
  startSignInJob(impl_, generation, flag, newSignIn);
}

void Account::signIn() { start(!hasStoredAccount()); }

void Account::signInNew() { start(true); }

void Account::cancel() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  stopJobsLocked(*impl_);
  impl_->status.code.clear();
  impl_->status.message.clear();
  if (impl_->refreshToken.empty()) {
    impl_->status.state = AccountState::SignedOut;
  } else {
    // The stored profile stays usable.
    impl_->status.state = AccountState::SignedIn;
    impl_->status.offline = true;
  }
}

void Account::signOut() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    stopJobsLocked(*impl_);
    wipe(impl_->refreshToken);
    wipe(impl_->minecraftToken);
    impl_->uuid.clear();
    impl_->status = AccountStatus();  // signed out, nothing to show
    clearSkinLocked(*impl_);
    impl_->skin.message.clear();  // a running skin job still ends with its own
    recordChangedLocked(*impl_);
  }
  saveAccountFiles(*impl_, false);
}

AccountStatus Account::status() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->status;
}

bool Account::isBusy() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  AccountState s = impl_->status.state;
  return s == AccountState::Refreshing || s == AccountState::RequestingCode || s == AccountState::ShowingCode ||
         s == AccountState::Working;
}

bool Account::isSignedIn() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->status.state == AccountState::SignedIn;
}

bool Account::hasStoredAccount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return !impl_->refreshToken.empty();
}

SkinStatus Account::skinStatus() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->skin;
}

std::string Account::skinPicture() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->skinPng;
}

std::string Account::profileUuid() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->uuid;
}

void Account::clearSkinMessage() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->skin.busy) {
    return;
  }
  impl_->skin.message.clear();
  impl_->skin.failed = false;
}

void Account::uploadSkin(const std::string& png, bool slim) { skinJob(impl_, false, png, slim); }

void Account::resetSkin() { skinJob(impl_, true, std::string(), false); }

int Account::runningJobs() const { return impl_->jobs.load(); }
