// Skin pictures: the check that bytes are a usable Minecraft skin, decoding and
// re-encoding, the old 64 x 32 layout's conversion, and the slim-arms guess.
//
// Pure functions over byte buffers, safe from any thread. Used by the account
// (stored and uploaded skins), the game's skin pack and the Skin screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SkinPicture {
  int32_t width = 0;            // always 64 when valid
  int32_t height = 0;           // 32 or 64
  std::vector<uint8_t> pixels;  // width x height x 4 bytes, rows top to bottom, RGBA
};

// True when the bytes are a PNG of 64 x 64 or 64 x 32 pixels; out holds its RGBA
// pixels. Otherwise false with a sentence for the player in error.
bool loadSkinPicture(const std::string& png, SkinPicture& out, std::string& error);

// An 8-bit RGBA PNG of the picture; "" when it is not 64 wide and 32 or 64 high.
std::string encodeSkinPng(const SkinPicture& picture);

// A 64 x 64 copy; a 64 x 32 picture gets its left leg and arm mirrored from the right ones.
SkinPicture toSquareLayout(const SkinPicture& picture);

// True when the right arm's area is empty where a three-pixel-wide arm leaves it empty.
bool looksSlim(const SkinPicture& picture);

// Reads a whole file of at most 4 MiB; false when it is larger or can't be read.
bool readSkinFile(const std::string& path, std::string& bytes);
