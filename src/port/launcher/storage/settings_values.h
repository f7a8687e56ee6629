// The launcher's and the game's settings: their keys, defaults, and how the
// Settings screen turns a slider position or a left/right step into a new value.
//
// Every function is pure; the results are the exact texts to store with
// ConfigFile::set. round() below is round-half-away-from-zero.
#pragma once

#include <string>

class ConfigFile;

// launcher.cfg
constexpr int kDefaultDisplay = 0;        // 0 full screen, 1 a 1280x720 window, 2 a 1920x1080 window
constexpr int kDefaultCloseOnLaunch = 1;  // not 0: quit once the game runs

// pathtracing.ini
constexpr int kDefaultEnabled = 0;
constexpr float kDefaultScale = 0.5f;
constexpr float kDefaultExposure = 0.0f;
constexpr int kDefaultUpscaler = 2;  // 0 built-in, 1 DLSS Super Resolution, 2 DLSS Ray Reconstruction
constexpr float kDefaultDof = 0.0f;

// The display mode of launcher.cfg counted as 0, 1 or 2 (above 2 is 2, below 1 is 0).
int displayMode(const ConfigFile& launcherConfig);
// True unless closeOnLaunch is 0.
bool closeOnLaunch(const ConfigFile& launcherConfig);

// Loads pathtracing.ini; when it can't be read, sets enabled=0, scale=0.5 and
// upscaler=2 in memory only. Returns whether the file was read.
bool loadGameSettings(ConfigFile& gameConfig, const std::string& path);
// Reads pathtracing.ini again right before the Settings screen changes it: the
// game may have rewritten the file while it ran, and the change must land on
// that file, its own edits and keys the launcher doesn't know included. When
// the file can't be read, gameConfig stays as it is (values kept in memory
// without a game folder, or the defaults for a file not made yet).
void rereadGameSettings(ConfigFile& gameConfig, const std::string& path);

// Render scale, 0.25 to 1.00 in steps of 0.05, stored as "%.2f". A stored value
// outside the range is shown and stepped as the end it passed (positions stay
// within 0..1); one that is no number (nan) as the default.
float scaleToSlider(float scale);
// round(scale x 100) for the label; below 0 shows 25, from 2 up (and infinity) 100.
int scalePercent(float scale);
std::string scaleFromSlider(float position);
std::string scaleStep(float scale, int direction);

// Exposure in camera stops, -2 to 2 in steps of 0.25, stored as "%g"; handled
// like the scale when the stored value is outside the range or not a number.
float exposureToSlider(float exposure);
std::string exposureFromSlider(float position);
std::string exposureStep(float exposure, int direction);

// Upscaler 0..2 (positions of other values are those of the nearest end).
float upscalerToSlider(int upscaler);
std::string upscalerFromSlider(float position);
std::string upscalerStep(int upscaler, int direction);

// Display mode 0..2 (the stored value is first counted as 0, 1 or 2).
float displayToSlider(int display);
std::string displayFromSlider(float position);
std::string displayStep(int display, int direction);

// The two toggles: the value to store after Select.
std::string toggleDof(float dof);
std::string toggleCloseOnLaunch(int closeOnLaunch);
