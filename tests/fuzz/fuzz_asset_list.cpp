// Minecraft's file list as the asset builder reads it (mojang-files.json).
#include <nlohmann/json.hpp>

#include "fuzz_common.h"
#include "mojang/asset_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz::bytesOf(data, size);
  mojang::AssetList list;
  mojang::ListStatus status;
  try {
    status = mojang::parseAssetList(input, "https://objects.invalid/", list);
  } catch (const std::exception&) {
    return 0;  // a damaged entry: the job ends with its generic sentence
  }
  if (status != mojang::ListStatus::Ok) {
    return 0;
  }
  for (const mojang::AssetEntry& e : list.entries) {
    FUZZ_CHECK(mojang::isSafeRelativePath(e.path));
    FUZZ_CHECK(e.to.empty() || mojang::isSafeRelativePath(e.to));
    FUZZ_CHECK(mojang::entryWeight(e) >= 4096);
    (void)mojang::isLargeEntry(e);
  }
  for (const mojang::Download& d : list.downloads) {
    (void)mojang::isSafeCacheName(d.sha1);
  }
  FUZZ_CHECK(!list.hasJar || list.hasPictures);
  return 0;
}
