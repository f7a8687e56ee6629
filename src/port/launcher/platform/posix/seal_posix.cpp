// POSIX sealing: libsodium's XChaCha20-Poly1305 under a per-user key file.
//
// Sealed layout (all of it authenticated, the description in the clear):
//   "QMS1" | description length (2 bytes, big-endian) | description | nonce (24) | ciphertext + tag (16)
// Associated data = everything before the nonce, then the caller's entropy.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "platform/posix/fd_posix.h"
#include "platform/posix/xdg_posix.h"
#include "platform/seal.h"

namespace platform {

namespace {

using posix::Fd;
using posix::readUpTo;
using posix::writeAll;

const char kMagic[4] = {'Q', 'M', 'S', '1'};
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr size_t kMaxDescription = 0xffff;

bool sodiumReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

// The key, wiped when it goes out of scope.
struct Key {
  unsigned char bytes[kKeyBytes];
  Key() { sodium_memzero(bytes, sizeof bytes); }
  ~Key() { sodium_memzero(bytes, sizeof bytes); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

// Reads the key, refusing a file that is not a plain 32-byte file of this user
// that nobody else may read or write (as ssh does with private keys): such a key
// may be known to others. Follows no symbolic link.
bool readKey(const std::string& path, Key& key) {
  Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.fd < 0) {
    return false;
  }
  struct stat st;
  if (::fstat(file.fd, &st) != 0) {
    return false;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 || st.st_size != off_t(kKeyBytes)) {
    return false;
  }
  return readUpTo(file.fd, reinterpret_cast<char*>(key.bytes), kKeyBytes) == kKeyBytes;
}

bool makePrivateFolders(const std::string& file) {
  size_t slash = file.find_last_of('/');
  if (slash == std::string::npos || slash == 0) {
    return true;
  }
  std::string part;
  for (size_t i = 0; i <= slash; ++i) {
    if (file[i] == '/' && !part.empty()) {
      // Only levels made here get 0700; existing ones (the home folder) stay as they are.
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
      }
    }
    part.push_back(file[i]);
  }
  return true;
}

// Makes a new key and publishes it with link(), which fails when a key already
// exists: two threads or processes sealing for the first time at once end up
// with one key, and nobody ever sees a half-written file.
bool createKey(const std::string& path, Key& key) {
  if (!makePrivateFolders(path)) {
    return false;
  }
  unsigned char tag[8];
  randombytes_buf(tag, sizeof tag);
  std::string tmp = path + ".new-";
  for (unsigned char c : tag) {
    tmp.push_back("0123456789abcdef"[c >> 4]);
    tmp.push_back("0123456789abcdef"[c & 15]);
  }
  Key fresh;
  randombytes_buf(fresh.bytes, kKeyBytes);
  {
    Fd file(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0) {
      return false;
    }
    bool written = writeAll(file.fd, reinterpret_cast<const char*>(fresh.bytes), kKeyBytes) && ::fsync(file.fd) == 0;
    if (!written) {
      (void)::unlink(tmp.c_str());  // a stray temporary file would only waste a few bytes
      return false;
    }
  }
  int linked = ::link(tmp.c_str(), path.c_str());
  (void)::unlink(tmp.c_str());  // the key now lives under its own name, or lost the race
  if (linked != 0) {
    return errno == EEXIST && readKey(path, key);
  }
  std::memcpy(key.bytes, fresh.bytes, kKeyBytes);
  return true;
}

std::string keyPath(const std::string& keyFile) { return keyFile.empty() ? defaultSealKeyFile() : keyFile; }

}  // namespace

// Only $HOME counts here, not the password database: with no home folder in the
// environment there is no key, and sealing fails instead of guessing a place.
std::string defaultSealKeyFile() {
  std::string base = posix::xdgBaseFolder("XDG_CONFIG_HOME", getEnv("HOME"), ".config");
  return base.empty() ? std::string() : base + "Quillmark/seal.key";
}

bool sealForUser(const std::string& data, const std::string& description, const std::string& entropy,
                 std::string& sealed, const std::string& keyFile) {
  sealed.clear();
  std::string path = keyPath(keyFile);
  if (path.empty() || !sodiumReady() || description.size() > kMaxDescription) {
    return false;
  }
  Key key;
  if (!readKey(path, key) && !createKey(path, key)) {
    return false;
  }
  std::string header(kMagic, sizeof kMagic);
  header.push_back(char((description.size() >> 8) & 0xff));
  header.push_back(char(description.size() & 0xff));
  header += description;
  std::string associated = header + entropy;

  unsigned char nonce[kNonceBytes];
  randombytes_buf(nonce, sizeof nonce);
  std::string out = header;
  out.append(reinterpret_cast<const char*>(nonce), kNonceBytes);
  size_t start = out.size();
  out.resize(start + data.size() + kTagBytes);
  unsigned long long written = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out.data() + start), &written,
                                                      reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                                      reinterpret_cast<const unsigned char*>(associated.data()),
                                                      associated.size(), nullptr, nonce, key.bytes);
  if (rc != 0) {
    return false;
  }
  out.resize(start + size_t(written));
  sealed = std::move(out);
  return true;
}

bool unsealForUser(const std::string& sealed, const std::string& entropy, std::string& data, std::string* description,
                   const std::string& keyFile) {
  data.clear();
  if (description != nullptr) {
    description->clear();
  }
  std::string path = keyPath(keyFile);
  if (path.empty() || !sodiumReady()) {
    return false;
  }
  if (sealed.size() < sizeof kMagic + 2 || std::memcmp(sealed.data(), kMagic, sizeof kMagic) != 0) {
    return false;
  }
  size_t descriptionSize = (size_t(uint8_t(sealed[4])) << 8) | uint8_t(sealed[5]);
  size_t headerSize = sizeof kMagic + 2 + descriptionSize;
  if (sealed.size() < headerSize + kNonceBytes + kTagBytes) {
    return false;
  }
  Key key;
  if (!readKey(path, key)) {
    return false;
  }
  std::string associated = sealed.substr(0, headerSize) + entropy;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data() + headerSize);
  const auto* cipher = nonce + kNonceBytes;
  size_t cipherSize = sealed.size() - headerSize - kNonceBytes;

  std::string plain(cipherSize - kTagBytes, '\0');
  unsigned long long opened = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(plain.data()), &opened, nullptr, cipher, cipherSize,
      reinterpret_cast<const unsigned char*>(associated.data()), associated.size(), nonce, key.bytes);
  if (rc != 0) {
    sodium_memzero(plain.data(), plain.size());
    return false;
  }
  plain.resize(size_t(opened));
  data = std::move(plain);
  if (description != nullptr) {
    description->assign(sealed, sizeof kMagic + 2, descriptionSize);
  }
  return true;
}

bool writeUserOnlyFile(const std::string& path, const std::string& bytes) {
  // A name of this writer's own, so two saves can never share one temporary file.
  static std::atomic<std::uint64_t> counter{0};
  std::string tmp = path + "." + std::to_string(processId()) + "-" + std::to_string(++counter) + ".tmp";
  {
    Fd file(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0) {
      return false;
    }
    // A left-over temporary file keeps its old mode through O_CREAT; narrow it first.
    bool written =
        ::fchmod(file.fd, 0600) == 0 && writeAll(file.fd, bytes.data(), bytes.size()) && ::fsync(file.fd) == 0;
    if (!written) {
      (void)::unlink(tmp.c_str());  // best effort: a stray .tmp is harmless
      return false;
    }
  }
  if (!moveReplace(tmp, path)) {
    (void)::unlink(tmp.c_str());  // best effort, as above
    return false;
  }
  // Earlier versions wrote through path + ".tmp"; one a crash left behind may be
  // readable by others and is never used again.
  (void)::unlink((path + ".tmp").c_str());  // usually not there
  // The data is on the disk; this makes the new name last through a power cut too.
  size_t slash = path.rfind('/');
  (void)syncFolder(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
  return true;
}

}  // namespace platform
