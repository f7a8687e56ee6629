// The stand-in game's checks of what the launcher hands the game. Each check
// returns "" when the bytes are well formed, else a short reason for game.log.
#pragma once

#include <string>
#include <vector>

// LCES sound: "LCES", rate, data length, 16-bit samples.
std::string checkLces(const std::string& bytes);
// IMA ADPCM WAVE: RIFF with fmt (20 bytes), fact and data chunks, 2048-byte blocks.
std::string checkImaWave(const std::string& bytes);
// Any PNG the game would decode.
std::string checkPng(const std::string& bytes);

// What the converted files of mojang-files.json look like in the game folder.
struct ConvertedFiles {
  bool listFound = false;
  std::string listProblem;      // the list couldn't be read as JSON with "files"
  int listed = 0;               // entries with a safe path
  int wellFormed = 0;
  int missing = 0;
  int damaged = 0;
  int packsUnpacked = 0;        // kind unpack: packs whose members are all present
  std::string marker;           // "matches the list", "missing" or "stale"
  std::vector<std::string> notes;  // "missing: path" and "damaged: path (reason)", the first few
};
ConvertedFiles checkConvertedFiles(const std::string& gameFolder);

// The Java skin pack and the two text files beside it.
struct SkinPackReport {
  bool packFound = false;
  std::string problem;   // "" when the pack is well formed and agrees with java-skin.txt
  std::string skinName;  // the skin's file name in the pack
  int width = 0;
  int height = 0;
  std::string anim;
  bool slim = false;
  std::string select;    // "new=... old=... force=..." or "none"
  std::string png;       // the skin picture's bytes as the pack holds them
};
SkinPackReport checkSkinPack(const std::string& gameFolder);
