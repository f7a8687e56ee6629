// The update site's key document and the signatures a manifest carries beside it:
// the bounded reader, the threshold count, the walk from a built-in root (the site
// serving the input under every version between), and the manifest keys' worth.
#include <nlohmann/json.hpp>

#include "fuzz_common.h"
#include "fuzz_key.h"
#include "upd/key_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const upd::SigningKey root = fuzz::manifestKey();
  FUZZ_CHECK(!root.publicHex.empty());
  const std::string input = fuzz::bytesOf(data, size);

  // The manifest's own signature list, read as the check reads it.
  nlohmann::json parsed = nlohmann::json::parse(input, nullptr, false);
  std::vector<upd::KeySignature> sigs;
  if (!parsed.is_discarded() && parsed.is_object() && parsed.contains("sigs")) {
    (void)upd::readSignatures(parsed["sigs"], sigs);
  }

  upd::KeyDocument doc;
  if (!upd::readKeyDocument(input, doc)) {
    return 0;
  }
  FUZZ_CHECK(doc.sigs.size() <= upd::kMaxSignatures && doc.roots.keys.size() <= upd::kMaxRootKeys);
  FUZZ_CHECK(upd::rootSetSound(doc.roots));

  upd::TrustAnchor anchor;
  anchor.roots.keys = {root.publicHex};
  anchor.roots.threshold = 1;
  anchor.version = 1;
  upd::KeyDocument current;
  if (doc.version <= 4) {  // each step checks signatures: a long walk is the same walk, slower
    auto fetch = [&](uint64_t, std::string& text) {
      text = input;
      return true;
    };
    upd::ChainResult result = upd::walkChain(anchor, upd::TrustMemory(), doc, fetch, current);
    // The same document under every version can only be believed as version 1.
    FUZZ_CHECK(result != upd::ChainResult::accepted || doc.version == 1);
  }
  (void)upd::manifestTrust(doc.body, doc.sigs, doc, 0);
  return 0;
}
