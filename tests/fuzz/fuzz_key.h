// Fixed keys for seeds and targets: the update key the manifest seeds are
// signed with, and the sealing key the account seeds are sealed under, so the
// committed seeds stay valid and the fuzzer starts past both checks.
#pragma once

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <string>

#include "upd/site.h"

namespace fuzz {

inline upd::SigningKey manifestKey() {
  unsigned char seed[crypto_sign_SEEDBYTES];
  for (size_t i = 0; i < sizeof seed; ++i) {
    seed[i] = static_cast<unsigned char>(i * 7 + 1);
  }
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
  if (sodium_init() < 0 || crypto_sign_seed_keypair(publicKey, secret, seed) != 0) {
    return upd::SigningKey();
  }
  upd::SigningKey key;
  key.secret.assign(reinterpret_cast<const char*>(secret), sizeof secret);
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : publicKey) {
    key.publicHex.push_back(kHex[c >> 4]);
    key.publicHex.push_back(kHex[c & 15]);
  }
  return key;
}

// Writes a fixed 32-byte sealing key file (mode 0600, as the launcher's own)
// into folder and returns its path; "" when it can't be written.
inline std::string fixedSealKey(const std::string& folder) {
  std::string path = folder + "seal.key";
  unsigned char key[32];
  for (size_t i = 0; i < sizeof key; ++i) {
    key[i] = static_cast<unsigned char>(0xA5 ^ (i * 13));
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    return std::string();
  }
  bool ok = ::write(fd, key, sizeof key) == ssize_t(sizeof key);
  ok = ::close(fd) == 0 && ok;
  return ok ? path : std::string();
}

}  // namespace fuzz
