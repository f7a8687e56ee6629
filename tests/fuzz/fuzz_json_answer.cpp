// The web client's JSON answers as the account jobs read them: parseJson,
// jsonString, the profile's active skin and the addresses taken from answers.
#include <nlohmann/json.hpp>

#include "account/account_parts.h"
#include "fuzz_common.h"

namespace {

void readMembers(const nlohmann::json& value, int depth) {
  for (const char* key : {"access_token", "refresh_token", "device_code", "user_code", "verification_uri", "error",
                          "Token", "id", "name", "url", "state", "variant"}) {
    std::string text = jsonString(value, key);
    if (!text.empty()) {
      (void)tokenSafeUrl(text);
      (void)skinDownloadUrl(text);
    }
  }
  if (depth < 3 && value.is_structured()) {
    for (const nlohmann::json& item : value) {
      readMembers(item, depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WebResponse response;
  response.status = 200;
  response.body = fuzz::bytesOf(data, size);
  nlohmann::json answer = parseJson(response);
  FUZZ_CHECK(!answer.is_discarded());
  readMembers(answer, 0);
  ActiveSkin skin = activeSkinOf(answer);
  FUZZ_CHECK(!skin.slim || skin.variant == "SLIM" || skin.variant == "slim");
  if (!skin.url.empty()) {
    (void)tokenSafeUrl(skinDownloadUrl(skin.url));
  }
  return 0;
}
