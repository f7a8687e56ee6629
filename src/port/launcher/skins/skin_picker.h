// The skin picker: the folders searched for skin pictures, the list of them,
// the file dialog, and choosing one picture (from the list, the dialog or a
// file dropped on the window) with the messages the player sees when it fails.
//
// Plain functions without SDL; the Skin screen calls them and keeps the results
// (the picked picture lives in the App). scanSkinPictures and chooseSkinPicture
// are safe from any thread; pickSkinFileDialog blocks until the dialog closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "skins/skin_picture.h"

// One entry of the picker list.
struct SkinFile {
  std::string path;      // full path, '/' separators
  std::string name;      // the file name without its extension
  std::string folder;    // label of the folder it was found in
  int64_t modified = 0;  // last write, whole seconds since 1970; 0 when unknown
};

// A folder the picker searches, with the label its pictures show.
struct SkinFolder {
  std::string path;
  std::string label;
};

// Limits that keep the list quick to build in a crowded Downloads folder.
constexpr size_t kSkinListLength = 60;           // entries the Skin screen shows
constexpr size_t kSkinFolderEntries = 4000;      // entries looked at per folder
constexpr uint64_t kSkinListFileBytes = 262144;  // larger files are left out of the list
constexpr size_t kSkinHeaderBytes = 24;          // bytes read of each candidate

// prefsFolder() + "skins/", created when missing: the launcher's own place for skin pictures.
std::string skinsFolder();

// The folders searched, in order: the player's Downloads, Desktop and Pictures
// (each left out when the system names none), then skinsFolder() labelled
// "Launcher skins".
std::vector<SkinFolder> skinPictureFolders();

// The label of a folder: its last path component.
std::string folderLabel(const std::string& folder);

// True when the first 24 bytes of a file are a PNG of 64 x 64 or 64 x 32 pixels
// (signature, IHDR, width and height); the picture itself is not decoded.
bool looksLikeSkinHeader(const std::string& head);

// Skin pictures in the folders of skinPictureFolders(), newest first, at most maxCount.
std::vector<SkinFile> scanSkinPictures(size_t maxCount);
// The same over the given folders (a folder met twice, by any path, is searched once).
std::vector<SkinFile> scanSkinPictures(const std::vector<SkinFolder>& folders, size_t maxCount);

// The name shown for a chosen file: the part after the last '/' or '\', cut
// before its last '.' unless that dot starts the name.
std::string skinDisplayName(const std::string& path);

// The result of choosing a picture. When ok is false the previously picked
// picture stays; title and message are the message dialog to show.
struct SkinChoice {
  bool ok = false;
  std::string title;
  std::string message;
  SkinPicture picture;  // always 64 x 64 (an old 64 x 32 skin is converted)
  std::string png;      // encodeSkinPng(picture): what an upload sends
  bool slim = false;    // the guess from the picture as loaded (never for 64 x 32)
  std::string name;
  std::string path;
};

// Reads (up to 4 MiB), checks and converts the picture at path.
SkinChoice chooseSkinPicture(const std::string& path, const std::string& name);

// The outcome of the Browse action's file dialog.
struct SkinDialog {
  bool available = true;  // false: this system has no dialog; title and message explain where skins go
  std::string path;       // the chosen file; "" when cancelled
  std::string title;
  std::string message;
};

// The open-file dialog "Pick a Skin Picture" (PNG pictures or all files),
// starting in Downloads, owned by the window with the native handle owner (0: none).
SkinDialog pickSkinFileDialog(intptr_t owner);
