// The game's skin pack: the account's Java skin written into the game folder as
// the one-skin downloadable-content pack "Java Skin", with java-skin.txt (which
// skin the pack holds) and java-skin-select.txt (a pending request that the
// game select it).
//
// Plain functions that keep no state; call them from one thread at a time for a
// given game folder (the App's skin poll, or the command line).
#pragma once

#include <map>
#include <string>

// Where the pack lives, relative to the game folder.
constexpr const char* kSkinPackFolder = "Windows64Media/DLC/Java Skin/";
constexpr const char* kSkinPackFile = "JavaSkin.pck";

// A small key=value text file as a map: split at "\n", one trailing "\r"
// dropped per line, lines without "=" ignored, a later key wins. A missing file
// gives an empty map.
std::map<std::string, std::string> readKeyValueFile(const std::string& path);
// The same over text already read.
std::map<std::string, std::string> parseKeyValueText(const std::string& text);

// "dlcskin50000000.png" to "dlcskin89999999.png", from the first 8 hex digits of the digest.
std::string gameSkinFileName(const std::string& digest);

// The ANIM value for a skin picture of that height and arm shape.
std::string skinAnimValue(int height, bool slim);

// The PCK bytes of a pack holding one skin picture.
std::string buildSkinPack(const std::string& skinPng, const std::string& skinFileName, const std::string& anim);

// What writeGameSkin did.
struct GameSkinWrite {
  bool written = false;   // false: the pack already held this skin and nothing was written
  std::string skinName;   // the skin's file name inside the pack
  std::string digest;     // sha1Hex of the re-encoded PNG + "slim" or "wide"
  bool slim = false;      // the arm shape written (a 64 x 32 skin is always wide)
};

// Writes the pack and the two text files into gameFolder (ending in '/').
// True when the pack is in place, also when nothing needed writing; otherwise
// false with a sentence for the player in error. force marks a change the
// player made in this launcher: the game is asked to select the skin even when
// the player chose another one there.
bool writeGameSkin(const std::string& gameFolder, const std::string& png, bool slim, bool force, std::string& error,
                   GameSkinWrite* result = nullptr);

// Takes the Java skin out of the game folder: the pack and both text files, so
// the game has no Java skin to show or select (the account has none, or it
// belongs to another player). True when no pack is left, also when there was
// none; false with a sentence for the player in error when it couldn't be removed
// (the text files are then left alone).
bool clearGameSkin(const std::string& gameFolder, std::string& error);
