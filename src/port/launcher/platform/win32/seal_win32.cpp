// Windows sealing: the system's data protection for the logged-in user
// (CryptProtectData / CryptUnprotectData). The key is the user's own and lives
// with Windows, so the key file the POSIX build keeps is not used here.
#include "platform/seal.h"

#include <windows.h>

#include <atomic>
#include <dpapi.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

DATA_BLOB blobOf(const std::string& bytes) {
  DATA_BLOB blob;
  blob.cbData = DWORD(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

}  // namespace

bool sealForUser(const std::string& data, const std::string& description, const std::string& entropy,
                 std::string& sealed, const std::string& /*keyFile*/) {
  sealed.clear();
  DATA_BLOB in = blobOf(data);
  DATA_BLOB extra = blobOf(entropy);
  DATA_BLOB out{0, nullptr};
  std::wstring wideDescription = win::toWide(description);
  if (!CryptProtectData(&in, wideDescription.c_str(), entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return false;
  }
  sealed.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return true;
}

bool unsealForUser(const std::string& sealed, const std::string& entropy, std::string& data, std::string* description,
                   const std::string& /*keyFile*/) {
  data.clear();
  if (description != nullptr) {
    description->clear();
  }
  if (sealed.empty()) {
    return false;
  }
  DATA_BLOB in = blobOf(sealed);
  DATA_BLOB extra = blobOf(entropy);
  DATA_BLOB out{0, nullptr};
  LPWSTR sealedDescription = nullptr;
  if (!CryptUnprotectData(&in, description != nullptr ? &sealedDescription : nullptr,
                          entropy.empty() ? nullptr : &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return false;
  }
  data.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The token must not linger in freed memory.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  if (sealedDescription != nullptr) {
    *description = win::toUtf8(sealedDescription);
    LocalFree(sealedDescription);
  }
  return true;
}

// Windows keeps the user's sealing key itself.
std::string defaultSealKeyFile() { return std::string(); }

bool writeUserOnlyFile(const std::string& path, const std::string& bytes) {
  // The user's profile folder is already private to the user; the file inherits
  // that. A temporary name of this writer's own, so two saves never share one.
  static std::atomic<std::uint64_t> counter{0};
  std::string tmp = path + "." + std::to_string(processId()) + "-" + std::to_string(++counter) + ".tmp";
  if (!writeFileSynced(tmp, bytes) || !moveReplace(tmp, path)) {
    (void)removeFile(tmp);  // best effort: a stray .tmp is harmless
    return false;
  }
  return true;
}

}  // namespace platform
