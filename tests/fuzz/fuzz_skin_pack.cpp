// The game's skin pack: what the PCK writer makes of any picture bytes must
// read back, field by field, with a reader written from the format alone; and
// for a picture that is a skin, the whole write into a game folder.
#include "fuzz_common.h"
#include "skins/skin_pack.h"
#include "skins/skin_picture.h"
#include "util/sha1.h"

namespace {

struct Reader {
  const std::string& b;
  size_t at = 0;
  bool ok = true;

  uint32_t u32() {
    if (!ok || b.size() - at < 4) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
      v = (v << 8) | uint8_t(b[at + size_t(i)]);
    }
    at += 4;
    return v;
  }
  // Length in UTF-16 units, the units (little-endian), then a 32-bit 0.
  std::string text() {
    uint32_t n = u32();
    std::string s;
    for (uint32_t i = 0; i < n && ok; ++i) {
      if (b.size() - at < 2 || b[at + 1] != '\0') {
        ok = false;
        break;
      }
      s.push_back(b[at]);
      at += 2;
    }
    if (u32() != 0) {
      ok = false;
    }
    return s;
  }
};

struct File {
  uint32_t size = 0;
  uint32_t type = 0;
  std::string name;
  std::map<std::string, std::string> properties;
  std::string data;
};

bool readPck(const std::string& bytes, std::vector<File>& files) {
  Reader r{bytes};
  if (r.u32() != 3) {
    return false;
  }
  std::vector<std::string> names;
  uint32_t count = r.u32();
  for (uint32_t i = 0; i < count && r.ok && i < 64; ++i) {
    if (r.u32() != i) {
      return false;
    }
    names.push_back(r.text());
  }
  count = r.u32();
  if (!r.ok || count > 64) {
    return false;
  }
  files.resize(count);
  for (File& f : files) {
    f.size = r.u32();
    f.type = r.u32();
    f.name = r.text();
  }
  for (File& f : files) {
    uint32_t properties = r.u32();
    for (uint32_t i = 0; i < properties && r.ok && i < 64; ++i) {
      uint32_t index = r.u32();
      std::string value = r.text();
      if (index >= names.size()) {
        return false;
      }
      f.properties[names[index]] = value;
    }
    if (!r.ok || bytes.size() - r.at < f.size) {
      return false;
    }
    f.data = bytes.substr(r.at, f.size);
    r.at += f.size;
  }
  return r.ok && r.at == bytes.size();
}

void checkPack(const std::string& pack, const std::string& png, const std::string& skinName, const std::string& anim) {
  std::vector<File> files;
  FUZZ_CHECK(readPck(pack, files));
  FUZZ_CHECK(files.size() == 2);
  FUZZ_CHECK(files[0].type == 4 && files[0].name == "0" && files[0].data.empty());
  FUZZ_CHECK(files[0].properties["PACKID"] == "9100" && files[0].properties["PACKVERSION"] == "1");
  FUZZ_CHECK(files[1].type == 0 && files[1].name == skinName && files[1].data == png);
  FUZZ_CHECK(files[1].properties["DISPLAYNAME"] == "Java Skin" && files[1].properties["FREE"] == "1");
  FUZZ_CHECK(files[1].properties["ANIM"] == anim);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz::bytesOf(data, size);
  const std::string digest = sha1Hex(input);
  const std::string skinName = gameSkinFileName(digest);
  FUZZ_CHECK(skinName.size() == 19 && skinName.compare(0, 7, "dlcskin") == 0);
  const std::string anim = skinAnimValue(size % 3 == 0 ? 32 : 64, size % 2 == 1);
  checkPack(buildSkinPack(input, skinName, anim), input, skinName, anim);

  SkinPicture picture;
  std::string error;
  if (!loadSkinPicture(input, picture, error)) {
    return 0;
  }
  static const std::string game = fuzz::scratchFolder() + "game/";
  bool slim = size % 2 == 1;
  GameSkinWrite written;
  FUZZ_CHECK(writeGameSkin(game, input, slim, true, error, &written));
  std::string pack = fuzz::readWhole(game + kSkinPackFolder + kSkinPackFile);
  checkPack(pack, encodeSkinPng(picture), written.skinName, skinAnimValue(picture.height, written.slim));
  FUZZ_CHECK(readKeyValueFile(game + "java-skin.txt")["id"] == written.skinName);
  return 0;
}
