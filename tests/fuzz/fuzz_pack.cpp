// The game's HBPK packs as the asset builder walks them before unpacking.
#include "fuzz_common.h"
#include "mojang/asset_list.h"
#include "mojang/jar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz::bytesOf(data, size);
  std::vector<mojang::PackMember> members;
  mojang::PackResult result = mojang::readPack(input, members);
  if (result != mojang::PackResult::Ok) {
    return 0;
  }
  FUZZ_CHECK(!members.empty());
  for (const mojang::PackMember& m : members) {
    if (!m.usable) {
      continue;
    }
    // What the builder writes: a plain name and bytes that lie inside the pack.
    FUZZ_CHECK(mojang::isSafeCacheName(m.name) && m.name != ".");
    FUZZ_CHECK(uint64_t(m.offset) + m.length <= size);
    std::string bytes = input.substr(m.offset, m.length);
    FUZZ_CHECK(bytes.size() == m.length);
  }
  return 0;
}
