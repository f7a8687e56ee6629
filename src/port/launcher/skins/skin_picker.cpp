/*
 * Finds candidate skin pictures on disk and turns the chosen one into a checked, re-encoded
 * picture. The scan visits the folders in order, skips repeats, filters by name and by the first
 * 24 bytes, then sorts and cuts the list. Nothing is decoded at that stage, so a listed file can
 * still be refused when chooseSkinPicture reads it in full. The file dialog only yields a path,
 * which the caller then takes through chooseSkinPicture like a list entry.
 */
#include "skins/skin_picker.h"

#include <algorithm>
#include <cstring>

#include "platform/user_folders.h"
#include "storage/paths.h"
#include "util/text.h"
#include "i18n/i18n.h"

namespace {

const uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The caller must make sure that at + 4 bytes exist. Going through uint8_t keeps bytes of 0x80 and
// above from being sign-extended; 00 00 00 40 gives 64.
uint32_t bigEndian32(const std::string& bytes, size_t at) {
  auto b = [&](size_t i) { return uint32_t(uint8_t(bytes[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// The 4 counts the dot itself: in "a.png" the size is 5 and dot is 1. dot is set even when the
// result is false, and may then be npos, so use it only after true.
bool hasPngExtension(const std::string& name, size_t& dot) {
  dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) {
    return false;
  }
  return foldCase(name.substr(dot)) == ".png";
}

// Lists one folder's candidates into files.
void scanFolder(const std::string& folder, const std::string& label, std::vector<SkinFile>& files) {
  std::vector<std::string> names;
  if (!platform::folderEntriesUpTo(folder, kSkinFolderEntries, names)) {
    return;
  }
  for (const std::string& name : names) {
    size_t dot = 0;
    // Skipping names that start with a dot also rules out a bare ".png", whose display name would
    // be empty.
    if (name.empty() || name[0] == '.' || !hasPngExtension(name, dot)) {
      continue;
    }
    // One open and at most 24 bytes per candidate: the list must stay quick in
    // a Downloads folder of thousands of files.
    std::string path = folder + name;
    platform::FileStart start;
    if (!platform::readFileStart(path, kSkinHeaderBytes, kSkinListFileBytes, start)) {
      continue;
    }
    if (start.size > kSkinListFileBytes || !looksLikeSkinHeader(start.bytes)) {
      continue;
    }
    files.push_back(SkinFile{path, name.substr(0, dot), label, start.modifiedSeconds});
  }
}

}  // namespace

std::string skinsFolder() {
  std::string folder = prefsFolder() + "skins/";
  (void)makeFolders(folder);  // a folder that can't be made simply lists nothing
  return folder;
}

std::string folderLabel(const std::string& folder) {
  std::string path = folder;
  // Trailing separators go first, or "D:/Pics/Skins/" would give an empty label instead of
  // "Skins". A path made only of separators gives "".
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) {
    path.pop_back();
  }
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<SkinFolder> skinPictureFolders() {
  std::vector<SkinFolder> folders;
  for (platform::UserFolder which :
       {platform::UserFolder::Downloads, platform::UserFolder::Desktop, platform::UserFolder::Pictures}) {
    std::string path = platform::userFolder(which);
    if (!path.empty()) {
      folders.push_back(SkinFolder{path, folderLabel(path)});
    }
  }
  folders.push_back(SkinFolder{skinsFolder(), i18n::tr("Launcher skins")});
  return folders;
}

// The size test must come first, because the reads after it reach up to byte 23. The signature
// fills bytes 0 to 7, the chunk length 8 to 11, "IHDR" 12 to 15, then width and height take four
// bytes each.
bool looksLikeSkinHeader(const std::string& head) {
  if (head.size() < kSkinHeaderBytes || std::memcmp(head.data(), kPngSignature, 8) != 0 ||
      head.compare(12, 4, "IHDR") != 0) {
    return false;
  }
  uint32_t width = bigEndian32(head, 16);
  uint32_t height = bigEndian32(head, 20);
  return width == 64 && (height == 32 || height == 64);
}

std::vector<SkinFile> scanSkinPictures(size_t maxCount) { return scanSkinPictures(skinPictureFolders(), maxCount); }

std::vector<SkinFile> scanSkinPictures(const std::vector<SkinFolder>& folders, size_t maxCount) {
  std::vector<SkinFile> files;
  std::vector<std::string> scanned;
  for (const SkinFolder& folder : folders) {
    if (folder.path.empty() || !folderExists(folder.path)) {
      continue;
    }
    // Downloads and Desktop are often one folder under two names.
    std::string key = platform::canonicalPath(folder.path);
    // Without a canonical path the folder is compared by its path as given, so it is still
    // searched.
    if (key.empty()) {
      key = folder.path;
    }
    // The first folder met wins, so its label is the one the pictures show.
    if (std::find(scanned.begin(), scanned.end(), key) != scanned.end()) {
      continue;
    }
    scanned.push_back(key);
    scanFolder(normalizeFolder(folder.path), folder.label, files);
  }
  // Being stable, the sort keeps files with equal times in folder order. The cut comes after it,
  // so a long list loses its oldest pictures and not those of the last folder.
  std::stable_sort(files.begin(), files.end(),
                   [](const SkinFile& a, const SkinFile& b) { return a.modified > b.modified; });
  if (files.size() > maxCount) {
    files.resize(maxCount);
  }
  return files;
}

std::string skinDisplayName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // Only the last extension is cut: "my.skin.png" gives "my.skin", while ".png" stays whole.
  if (dot != std::string::npos && dot != 0) {
    name.resize(dot);
  }
  return name;
}

SkinChoice chooseSkinPicture(const std::string& path, const std::string& name) {
  SkinChoice choice;
  std::string bytes;
  if (!readSkinFile(path, bytes)) {
    choice.title = i18n::tr("Can't Open That Picture");
    choice.message = formatText(i18n::trf("The launcher couldn't read %s"), path.c_str());
    return choice;
  }
  SkinPicture loaded;
  std::string error;
  if (!loadSkinPicture(bytes, loaded, error)) {
    choice.title = i18n::tr("Can't Use That Picture");
    choice.message = error;
    return choice;
  }
  // This must run before the next statement, which may move the pixels out of loaded.
  choice.slim = looksSlim(loaded);
  choice.picture = loaded.height == 32 ? toSquareLayout(loaded) : std::move(loaded);
  choice.png = encodeSkinPng(choice.picture);
  if (choice.png.empty()) {
    // Only the encoder running out of memory gets here.
    choice.title = i18n::tr("Can't Use That Picture");
    choice.message = i18n::tr("That picture couldn't be read.");
    return choice;
  }
  // ok is set only once reading, decoding and encoding have all succeeded; each earlier return
  // leaves it false with a title and message filled in.
  choice.ok = true;
  choice.name = name;
  choice.path = path;
  return choice;
}

SkinDialog pickSkinFileDialog(intptr_t owner) {
  SkinDialog dialog;
  std::vector<platform::FileFilter> filters = {
      {i18n::tr("PNG pictures"), {"*.png", "*.PNG"}},
      {i18n::tr("All files"), {"*"}},
  };
  std::string path;
  platform::DialogResult result =
      platform::pickOpenFile(i18n::tr("Pick a Skin Picture"), filters, platform::userFolder(platform::UserFolder::Downloads),
                             owner, path);
  if (result == platform::DialogResult::Unavailable) {
    dialog.available = false;
    dialog.title = i18n::tr("No File Picker Here");
    dialog.message = formatText(i18n::trf("This computer has no file picker the launcher can open. Put skin pictures in "
                                          "your Downloads, Desktop or Pictures folder, or in\n%s\nand they show up in "
                                          "the list. You can also drop one on this window."),
                                skinsFolder().c_str());
    return dialog;
  }
  // A cancelled dialog, or a picked path that isn't an existing file, leaves path empty while
  // available stays true, so the caller does nothing.
  if (result == platform::DialogResult::Picked && fileExists(path)) {
    dialog.path = path;
  }
  return dialog;
}
