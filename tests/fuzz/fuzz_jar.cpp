// Minecraft's game file: the ZIP index, every entry's bytes, and the picture
// conversion the builder runs on them.
#include "fuzz_common.h"
#include "mojang/jar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mojang::JarIndex index;
  if (!mojang::indexJar(fuzz::bytesOf(data, size), index)) {
    return 0;
  }
  FUZZ_CHECK(index.bytes.size() == size);
  for (const auto& [name, entry] : index.entries) {
    std::string bytes;
    if (mojang::readJarEntry(index, name, bytes)) {
      FUZZ_CHECK(bytes.size() == entry.size);
    }
    std::string png;
    if (mojang::convertPictureBytes(index, name, png) == mojang::PictureResult::Ok) {
      FUZZ_CHECK(png.size() > 8 && png.compare(1, 3, "PNG") == 0);
    }
  }
  return 0;
}
