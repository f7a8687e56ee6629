// The update site's manifest: the envelope {"body", "sig"} read the way the
// update check reads it, the Ed25519 check, and the payload's release entries.
#include <nlohmann/json.hpp>

#include "fuzz_common.h"
#include "fuzz_key.h"
#include "upd/file_list.h"
#include "upd/manifest.h"
#include "util/sha1.h"

namespace {

using Json = nlohmann::json;

// The check's reading of a member: a missing one is "", one of another type throws.
std::string textOf(const Json& object, const char* key) {
  if (!object.is_object()) {
    throw std::runtime_error("not an object");
  }
  auto it = object.find(key);
  return it == object.end() ? std::string() : it->get<std::string>();
}

void readPayload(const std::string& body) {
  Json payload = Json::parse(body, nullptr, false);
  if (payload.is_discarded() || !payload.is_object()) {
    return;
  }
  // The serial and expiry as the check reads them: whole numbers or the answer is unreadable.
  auto serial = payload.find("serial");
  if (serial != payload.end() && serial->is_number_unsigned()) {
    (void)serial->get<uint64_t>();
  }
  auto expires = payload.find("expires");
  if (expires != payload.end() && expires->is_number_integer()) {
    (void)expires->get<int64_t>();
  }
  auto windows = payload.find("windows");
  if (windows == payload.end() || !windows->is_object()) {
    return;
  }
  for (const char* channel : {"game", "launcher"}) {
    auto release = windows->find(channel);
    if (release == windows->end()) {
      continue;
    }
    try {
      std::string version = textOf(*release, "version");
      std::string sha1 = textOf(*release, "sha1");
      std::string url = release->value("url", std::string());
      (void)version;
      (void)sha1;
      (void)url;
    } catch (const Json::exception&) {
      // the check reports this as an unreadable answer
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const upd::SigningKey key = fuzz::manifestKey();
  FUZZ_CHECK(!key.publicHex.empty());
  const std::string input = fuzz::bytesOf(data, size);

  // The envelope as the update check reads it.
  Json envelope = Json::parse(input, nullptr, false);
  if (!envelope.is_discarded()) {
    try {
      std::string body = textOf(envelope, "body");
      std::string sig = textOf(envelope, "sig");
      if (!body.empty() && upd::verifyManifest(body, sig, key.publicHex)) {
        readPayload(body);
      }
    } catch (const Json::exception&) {
    } catch (const std::runtime_error&) {
    }
  }

  // Any text as body, signature and key: never believed unless really signed.
  size_t cut1 = input.find('\n');
  size_t cut2 = cut1 == std::string::npos ? std::string::npos : input.find('\n', cut1 + 1);
  if (cut2 != std::string::npos) {
    std::string body = input.substr(cut2 + 1);
    std::string sig = input.substr(cut1 + 1, cut2 - cut1 - 1);
    std::string publicHex = input.substr(0, cut1);
    bool believed = upd::verifyManifest(body, sig, publicHex);
    FUZZ_CHECK(!believed || (sig.size() == 128 && publicHex.size() == 64));
  }

  // What the key signs is believed, and a changed byte is not.
  std::string signature = upd::signBody(input, key);
  FUZZ_CHECK(upd::verifyManifest(input, signature, key.publicHex));
  if (!input.empty()) {
    std::string changed = input;
    changed[size / 2] = char(changed[size / 2] ^ 0x20);
    FUZZ_CHECK(!upd::verifyManifest(changed, signature, key.publicHex));
  }

  // Hex decoding agrees with a plain reading.
  std::string bytes;
  if (upd::decodeHex(input, bytes)) {
    FUZZ_CHECK(bytes.size() * 2 == input.size());
    FUZZ_CHECK(upd::decodeHex(sha1Hex(bytes), bytes) && bytes.size() == 20);
  }
  return 0;
}
