#include "storage/settings_values.h"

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

float scaleToSlider(float scale) { return (scale - 0.25f) / 0.75f; }

std::string scaleFromSlider(float position) {
  double steps = std::round(15.0 * position);
  return formatText("%.2f", (steps * 5 + 25) / 100.0);
}

std::string scaleStep(float scale, int direction) {
  long c = std::lround(double(scale) * 100.0) + 5L * direction;
  if (c >= 100) {
    return "1.00";
  }
  if (c < 26) {
    return "0.25";
  }
  return formatText("%.2f", double(c) / 100.0);
}

float exposureToSlider(float exposure) { return (2.0f + exposure) * 0.25f; }

std::string exposureFromSlider(float position) {
  double value = std::round((4.0 * position - 2.0) * 4.0) * 0.25;
  return formatText("%g", value + 0.0);  // + 0.0 turns -0 into 0
}

std::string exposureStep(float exposure, int direction) {
  double value = std::round(4.0 * exposure) * 0.25 + 0.25 * direction;
  if (value > 2.0) {
    value = 2.0;
  }
  if (value < -2.0) {
    value = -2.0;
  }
  return formatText("%g", value + 0.0);
}

float upscalerToSlider(int upscaler) { return float(upscaler) * 0.5f; }

std::string upscalerFromSlider(float position) { return integerText(int(std::round(2.0 * position))); }

std::string upscalerStep(int upscaler, int direction) {
  long u = long(upscaler) + direction;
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
