// The pack's smaller pictures: logo, window icon, pad and key prompts, mod icons.
#pragma once

#include <string>

// Writes every picture below the data folder (which ends in '/'); false when one failed.
bool makeArt(const std::string& folder);
