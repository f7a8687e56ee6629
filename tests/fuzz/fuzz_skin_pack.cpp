// The game's skin pack: what the PCK writer makes of any picture bytes must
// read back, field by field, with a reader written from the format alone; and
// for a picture that is a skin, the whole write into a game folder.
#include <map>

#include "fuzz_common.h"
#include "skins/skin_pack.h"
#include "skins/skin_picture.h"
#include "support/skin_pack_reader.h"
#include "util/sha1.h"

namespace {

// The properties of a file by their parameters' names. The writer numbers its
// parameters 0, 1, ... in order, and every property names one of them.
std::map<std::string, std::string> propertiesOf(const pck::Pack& pack, const pck::File& file) {
  for (uint32_t i = 0; i < pack.parameters.size(); ++i) {
    FUZZ_CHECK(pack.parameters[i].first == i);
  }
  std::map<std::string, std::string> named;
  for (const pck::Property& p : file.properties) {
    FUZZ_CHECK(p.index < pack.parameters.size());
    named[pack.parameters[p.index].second] = p.value;
  }
  return named;
}

void checkPack(const std::string& bytes, const std::string& png, const std::string& skinName, const std::string& anim) {
  pck::Pack pack;
  FUZZ_CHECK(pck::readPack(bytes, pack));
  FUZZ_CHECK(pack.version == 3);
  FUZZ_CHECK(pack.files.size() == 2);
  const pck::File& info = pack.files[0];
  const pck::File& skin = pack.files[1];
  std::map<std::string, std::string> infoProperties = propertiesOf(pack, info);
  std::map<std::string, std::string> skinProperties = propertiesOf(pack, skin);
  FUZZ_CHECK(info.type == 4 && info.name == "0" && info.data.empty());
  FUZZ_CHECK(infoProperties["PACKID"] == "9100" && infoProperties["PACKVERSION"] == "1");
  FUZZ_CHECK(skin.type == 0 && skin.name == skinName && skin.data == png);
  FUZZ_CHECK(skinProperties["DISPLAYNAME"] == "Java Skin" && skinProperties["FREE"] == "1");
  FUZZ_CHECK(skinProperties["ANIM"] == anim);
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
