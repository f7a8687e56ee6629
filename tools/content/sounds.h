// The interface sounds: a short click for moving and selecting, a softer one for going back.
#pragma once

#include <string>

// Writes sounds/click.wav and sounds/back.wav below the data folder; false on failure.
bool makeSounds(const std::string& folder);
