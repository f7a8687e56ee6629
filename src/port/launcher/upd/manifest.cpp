/*
 * Checks Ed25519 signatures given as hex text, using libsodium. verifyManifest decodes key and
 * signature with decodeHex and returns false for malformed input just as for a wrong signature, so
 * callers can't tell the two apart.
 */
#include "upd/manifest.h"

#include <sodium.h>

#include "build_settings.h"

namespace upd {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string builtInUpdateKey() { return QM_BUILD_UPDATE_PUBLIC_KEY; }

bool decodeHex(const std::string& text, std::string& bytes) {
  if (text.size() % 2 != 0) {
    return false;
  }
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hexValue(text[i]);
    int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) {
      return false;
    }
    // "4f" gives 4 * 16 + 15 = 79. `bytes` is assigned only after the last pair, so a failure
    // leaves it unchanged.
    out.push_back(char(high * 16 + low));
  }
  bytes = std::move(out);
  return true;
}

bool verifyManifest(const std::string& body, const std::string& sig) {
  return verifyManifest(body, sig, builtInUpdateKey());
}

bool verifyManifest(const std::string& body, const std::string& sig, const std::string& publicKeyHex) {
  std::string key;
  // libsodium takes key and signature as bare pointers and reads fixed lengths, so both sizes must
  // be exact before the call.
  if (publicKeyHex.size() != 2 * crypto_sign_PUBLICKEYBYTES || !decodeHex(publicKeyHex, key)) {
    return false;
  }
  std::string signature;
  if (sig.size() != 2 * crypto_sign_BYTES || !decodeHex(sig, signature)) {
    return false;
  }
  if (sodium_init() < 0) {
    return false;  // no working library means nothing can be believed
  }
  int rc = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                                       reinterpret_cast<const unsigned char*>(key.data()));
  return rc == 0;
}

}  // namespace upd
