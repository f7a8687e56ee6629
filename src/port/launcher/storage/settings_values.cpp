#include "storage/settings_values.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "storage/config_file.h"
#include "util/text.h"

namespace {

int clampMode(int value) {
  if (value >= 2) {
    return 2;
  }
  return value == 1 ? 1 : 0;
}

std::string integerText(int value) { return formatText("%d", value); }

// The file is the player's (and the game's) to edit: a value beyond the range
// counts as the end it passed, one that is no number at all as the default.
// Anything past -1 or 2 steps and shows the same as those, and stays clear of
// overflowing when turned into hundredths.
double usableScale(float scale) {
  if (std::isnan(scale)) {
    return kDefaultScale;
  }
  return std::clamp(double(scale), -1.0, 2.0);
}

double usableExposure(float exposure) {
  if (std::isnan(exposure)) {
    return kDefaultExposure;
  }
  return std::clamp(double(exposure), -4.0, 4.0);
}

}  // namespace

int displayMode(const ConfigFile& launcherConfig) {
  return clampMode(launcherConfig.getInt("display", kDefaultDisplay));
}

bool closeOnLaunch(const ConfigFile& launcherConfig) {
  return launcherConfig.getInt("closeOnLaunch", kDefaultCloseOnLaunch) != 0;
}

bool loadGameSettings(ConfigFile& gameConfig, const std::string& path) {
  if (gameConfig.load(path)) {
    return true;
  }
  gameConfig.set("enabled", "0");
  gameConfig.set("scale", "0.5");
  gameConfig.set("upscaler", "2");
  return false;
}

void rereadGameSettings(ConfigFile& gameConfig, const std::string& path) {
  ConfigFile current;
  if (current.load(path)) {
    gameConfig = std::move(current);
  }
}

float scaleToSlider(float scale) { return float(std::clamp((usableScale(scale) - 0.25) / 0.75, 0.0, 1.0)); }

int scalePercent(float scale) {
  double usable = usableScale(scale);
  if (usable < 0.0) {
    return 25;
  }
  if (usable >= 2.0) {
    return 100;  // what a step gives, rather than a number no one wrote
  }
  return int(std::lround(usable * 100.0));
}

std::string scaleFromSlider(float position) {
  double steps = std::round(15.0 * position);
  return formatText("%.2f", (steps * 5 + 25) / 100.0);
}

std::string scaleStep(float scale, int direction) {
  long c = std::lround(usableScale(scale) * 100.0) + 5L * direction;
  if (c >= 100) {
    return "1.00";
  }
  if (c < 26) {
    return "0.25";
  }
  return formatText("%.2f", double(c) / 100.0);
}

float exposureToSlider(float exposure) {
  return float(std::clamp((2.0 + usableExposure(exposure)) * 0.25, 0.0, 1.0));
}

std::string exposureFromSlider(float position) {
  double value = std::round((4.0 * position - 2.0) * 4.0) * 0.25;
  return formatText("%g", value + 0.0);  // + 0.0 turns -0 into 0
}

std::string exposureStep(float exposure, int direction) {
  double value = std::round(4.0 * usableExposure(exposure)) * 0.25 + 0.25 * direction;
  if (value > 2.0) {
    value = 2.0;
  }
  if (value < -2.0) {
    value = -2.0;
  }
  return formatText("%g", value + 0.0);
}

float upscalerToSlider(int upscaler) { return float(std::clamp(upscaler, 0, 2)) * 0.5f; }

std::string upscalerFromSlider(float position) { return integerText(int(std::round(2.0 * position))); }

std::string upscalerStep(int upscaler, int direction) {
  long u = long(std::clamp(upscaler, -1, 3)) + direction;  // no overflow where long has 32 bits
  if (u >= 2) {
    return "2";
  }
  return u == 1 ? "1" : "0";
}

float displayToSlider(int display) {
  int mode = clampMode(display);
  return mode == 0 ? 0.0f : (mode == 1 ? 0.5f : 1.0f);
}

std::string displayFromSlider(float position) { return integerText(int(std::round(2.0 * position))); }

std::string displayStep(int display, int direction) {
  int v = clampMode(display) + direction;
  if (v >= 2) {
    return "2";
  }
  return v == 1 ? "1" : "0";
}

std::string toggleDof(float dof) { return dof > 0.0f ? "0" : "1"; }

std::string toggleCloseOnLaunch(int closeOnLaunch) { return closeOnLaunch != 0 ? "0" : "1"; }
