// The stand-in game's window, where there is a display to show it on.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "game_files.h"

// A display to open a window on: X11 or Wayland, and SDL not told to draw offscreen.
bool haveDisplay();

// Shows the report lines, the converted sounds and pictures of folder's list and the
// skin until the window is closed or keepRunning says no. False when no window could
// be shown (the caller then only writes its log).
bool runWindow(const std::string& folder, const std::vector<std::string>& lines, const SkinPackReport& skin,
               const std::function<bool()>& keepRunning);
