// account.dat as the account reads it at start-up, and the sealed refresh
// token inside it ("dpapi:" + Base64 of the sealed bytes). The sealing key is
// the seeds' fixed key, written into a scratch folder on first use.
#include <nlohmann/json.hpp>

#include "account/account_parts.h"
#include "fuzz_common.h"
#include "fuzz_key.h"
#include "platform/seal.h"
#include "util/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string keyFile = fuzz::fixedSealKey(fuzz::scratchFolder());
  FUZZ_CHECK(!keyFile.empty());
  const std::string input = fuzz::bytesOf(data, size);

  // The stored file, read as the account's start-up reads it.
  nlohmann::json file = nlohmann::json::parse(input, nullptr, false);
  if (!file.is_discarded() && file.is_object()) {
    std::string token = unsealRefreshToken(jsonString(file, "refresh"), keyFile);
    (void)jsonString(file, "name");
    (void)jsonString(file, "uuid");
    (void)skinDownloadUrl(jsonString(file, "skinUrl"));
    auto slim = file.find("skinSlim");
    (void)(slim != file.end() && slim->is_boolean() && slim->get<bool>());
    (void)token;
  }

  // The sealed form: any bytes, raw or behind the prefix, open to nothing.
  std::string opened;
  std::string description;
  (void)platform::unsealForUser(input, "quillmark", opened, &description, keyFile);
  FUZZ_CHECK(unsealRefreshToken("dpapi:" + base64Encode(input), keyFile).empty() || size > 40);
  (void)unsealRefreshToken("dpapi:" + input, keyFile);

  // What the account writes reads back: the input as a token and a name.
  std::string sealed = sealRefreshToken(input, keyFile);
  FUZZ_CHECK(!sealed.empty());
  std::string text = accountFileText(input, sealed, size % 2 == 1, "http://textures.invalid/" + input, "uuid");
  nlohmann::json stored = nlohmann::json::parse(text, nullptr, false);
  FUZZ_CHECK(!stored.is_discarded() && stored.is_object());
  FUZZ_CHECK(unsealRefreshToken(jsonString(stored, "refresh"), keyFile) == input);
  return 0;
}
