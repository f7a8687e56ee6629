// Skin pictures: loading a PNG as a skin, the old 64 x 32 layout's conversion,
// the slim-arms guess, and encoding again.
#include "fuzz_common.h"
#include "skins/skin_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SkinPicture picture;
  std::string error;
  if (!loadSkinPicture(fuzz::bytesOf(data, size), picture, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(picture.width == 64 && (picture.height == 32 || picture.height == 64));
  FUZZ_CHECK(picture.pixels.size() == size_t(64 * picture.height * 4));
  SkinPicture square = toSquareLayout(picture);
  FUZZ_CHECK(square.width == 64 && square.height == 64 && square.pixels.size() == 64 * 64 * 4);
  if (picture.height == 32) {
    FUZZ_CHECK(std::equal(picture.pixels.begin(), picture.pixels.end(), square.pixels.begin()));
  }
  (void)looksSlim(square);

  // What an upload sends decodes to the same pixels.
  std::string png = encodeSkinPng(square);
  FUZZ_CHECK(!png.empty());
  SkinPicture again;
  FUZZ_CHECK(loadSkinPicture(png, again, error));
  FUZZ_CHECK(again.height == 64 && again.pixels == square.pixels);
  return 0;
}
