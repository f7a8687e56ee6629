#include "skins/skin_pack.h"

#include <cstdio>
#include <cstdlib>

#include "i18n/i18n.h"
#include "platform/platform.h"
#include "skins/skin_picture.h"
#include "storage/paths.h"
#include "util/sha1.h"
#include "util/text.h"

namespace {

// The pack's property indexes; their names are listed in this order in the header.
enum PackParameter : uint32_t { PackId = 0, PackVersion = 1, DisplayName = 2, Free = 3, Anim = 4 };
const char* const kParameterNames[] = {"PACKID", "PACKVERSION", "DISPLAYNAME", "FREE", "ANIM"};

// File types of the game's PCK container.
constexpr uint32_t kSkinFileType = 0;
constexpr uint32_t kInfoFileType = 4;

class PckWriter {
 public:
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      bytes.push_back(char((v >> (8 * i)) & 0xff));
    }
  }
  // Length in characters, each character as one UTF-16 little-endian unit, then a 0.
  void text(const std::string& s) {
    u32(uint32_t(s.size()));
    for (char c : s) {
      bytes.push_back(c);
      bytes.push_back('\0');
    }
    u32(0);
  }
  void property(uint32_t index, const std::string& value) {
    u32(index);
    text(value);
  }
  std::string bytes;
};

const char* const kWriteFailed = i18n::N_("Couldn't write the skin into the game folder.");

}  // namespace

std::map<std::string, std::string> parseKeyValueText(const std::string& text) {
  std::map<std::string, std::string> values;
  for (const std::string& line : splitLines(text)) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

std::map<std::string, std::string> readKeyValueFile(const std::string& path) {
  std::string text;
  if (!readFile(path, text, kFileMiB)) {
    return {};
  }
  return parseKeyValueText(text);
}

std::string gameSkinFileName(const std::string& digest) {
  uint32_t n = uint32_t(std::strtoul(digest.substr(0, 8).c_str(), nullptr, 16));
  return formatText("dlcskin%08u.png", unsigned(n % 40000000u + 50000000u));
}

std::string skinAnimValue(int height, bool slim) {
  if (height != 64) {
    return "0";
  }
  return slim ? "0x80000" : "0x40000";
}

std::string buildSkinPack(const std::string& skinPng, const std::string& skinFileName, const std::string& anim) {
  PckWriter pck;
  pck.u32(3);  // version
  pck.u32(5);
  for (uint32_t i = 0; i < 5; ++i) {
    pck.u32(i);
    pck.text(kParameterNames[i]);
  }
  pck.u32(2);
  // File table: the pack's own info file, then the skin.
  pck.u32(0);
  pck.u32(kInfoFileType);
  pck.text("0");
  pck.u32(uint32_t(skinPng.size()));
  pck.u32(kSkinFileType);
  pck.text(skinFileName);
  // Bodies, each followed by its file's data (the info file has none).
  pck.u32(2);
  pck.property(PackId, "9100");
  pck.property(PackVersion, "1");
  pck.u32(3);
  pck.property(DisplayName, "Java Skin");
  pck.property(Free, "1");
  pck.property(Anim, anim);
  pck.bytes += skinPng;
  return pck.bytes;
}

bool writeGameSkin(const std::string& gameFolder, const std::string& png, bool slim, bool force, std::string& error,
                   GameSkinWrite* result) {
  const std::string folder = normalizeFolder(gameFolder);
  SkinPicture picture;
  if (!loadSkinPicture(png, picture, error)) {
    return false;
  }
  slim = slim && picture.height == 64;
  // The decoded pixels written again: the same picture always gives the same
  // bytes, whichever program saved the file the player picked.
  std::string skinPng = encodeSkinPng(picture);
  if (skinPng.empty()) {
    error = i18n::tr(kWriteFailed);
    return false;
  }
  std::string digest = sha1Hex(skinPng + (slim ? "slim" : "wide"));
  std::string skinName = gameSkinFileName(digest);
  if (result != nullptr) {
    *result = GameSkinWrite{false, skinName, digest, slim};
  }

  const std::string packFolder = folder + kSkinPackFolder;
  const std::string packPath = packFolder + kSkinPackFile;
  const std::string infoPath = folder + "java-skin.txt";
  const std::string selectPath = folder + "java-skin-select.txt";

  std::map<std::string, std::string> previous = readKeyValueFile(infoPath);
  if (previous["sha1"] == digest && fileExists(packPath) && !force) {
    return true;
  }

  (void)makeFolders(packFolder);  // a missing folder shows up as the failed write below
  std::string pack = buildSkinPack(skinPng, skinName, skinAnimValue(picture.height, slim));
  std::string tmp = packPath + ".tmp";
  if (!writeFileAtomic(tmp, pack)) {
    error = i18n::tr(kWriteFailed);
    return false;
  }
  if (!platform::moveReplace(tmp, packPath)) {
    (void)platform::removeFile(tmp);  // best effort: don't leave a stray copy in the game's DLC folder
    error = i18n::tr(kWriteFailed);
    return false;
  }

  // The pack is in place; the game copes with stale text files, so their
  // failures are not the player's problem.
  (void)writeFileAtomic(infoPath, "id=" + skinName + "\nsha1=" + digest + "\nslim=" + (slim ? "1" : "0") + "\n");

  // A request the game hasn't consumed yet keeps the skin the player had before
  // it, and stays forced once forced.
  std::map<std::string, std::string> select = readKeyValueFile(selectPath);
  std::string old = select.count("new") != 0 ? select["old"] : previous["id"];
  if (old == skinName) {
    old.clear();
  }
  bool forceSelect = force || select["force"] == "1";
  (void)writeFileAtomic(selectPath,
                        "new=" + skinName + "\nold=" + old + "\nforce=" + (forceSelect ? "1" : "0") + "\n");

  if (result != nullptr) {
    result->written = true;
  }
  return true;
}

bool clearGameSkin(const std::string& gameFolder, std::string& error) {
  const std::string folder = normalizeFolder(gameFolder);
  const std::string packPath = folder + kSkinPackFolder + kSkinPackFile;
  (void)platform::removeFile(packPath);  // a missing pack is as good as removed; checked below
  platform::FileInfo left;
  if (platform::fileInfo(packPath, left)) {
    error = i18n::tr("Couldn't take the skin out of the game folder.");
    return false;
  }
  // Without the pack these would point the game at a skin that is gone.
  (void)platform::removeFile(folder + "java-skin.txt");
  (void)platform::removeFile(folder + "java-skin-select.txt");
  return true;
}
