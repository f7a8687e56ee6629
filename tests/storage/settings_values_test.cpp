/*
 * Checks how numbers read from a ConfigFile turn into the next stored text, a slider position from
 * 0 to 1 or a percentage, and how slider positions turn back into text. Steps are compared as text
 * because that text is what set puts in the file. The last tests join this to loading: defaults
 * held in memory when there is no file, and a reread before a change so that what the game wrote
 * meanwhile survives.
 */
#include <gtest/gtest.h>

#include <climits>

#include "storage/config_file.h"
#include "storage/paths.h"
#include "storage/settings_values.h"
#include "support/temp_dir.h"

// A step moves 0.05 from the value as it stands, without rounding to a grid, so 0.32 down gives
// 0.27. The result is held between 0.25 and 1.00 and written with two decimals.
TEST(SettingsValues, ScaleSteps) {
  struct Case {
    float value;
    int d;
    const char* want;
  } cases[] = {
      {0.30f, -1, "0.25"}, {0.25f, -1, "0.25"}, {0.50f, 1, "0.55"}, {0.95f, 1, "1.00"},
      {1.00f, 1, "1.00"},  {0.32f, -1, "0.27"}, {0.5f, -1, "0.45"}, {0.31f, -1, "0.26"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scaleStep(c.value, c.d), c.want) << c.value << " " << c.d;
  }
}

// Exposure lands on multiples of 0.25 instead: 0.3 down gives 0, not 0.05, and 0.1 up gives 0.25,
// not 0.35. The range ends at -2 and 2.
TEST(SettingsValues, ExposureSteps) {
  struct Case {
    float value;
    int d;
    const char* want;
  } cases[] = {
      {1.75f, 1, "2"}, {2.0f, 1, "2"}, {-2.0f, -1, "-2"}, {0.0f, 1, "0.25"},
      {-0.25f, 1, "0"}, {0.3f, -1, "0"}, {0.1f, 1, "0.25"}, {-1.5f, -1, "-1.75"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exposureStep(c.value, c.d), c.want) << c.value << " " << c.d;
  }
}

// Hand-edited or damaged values, read as the Settings screen reads them: beyond
// the range counts as the end passed, no number at all as the default.
TEST(SettingsValues, OddStoredValuesStepToTheRange) {
  // In the 0.1 row the range is applied after the step: 0.1 + 0.05 = 0.15 is raised to 0.25, where
  // limiting first would give 0.30. Sliders show the share of the range passed: scale 0.5 gives
  // (0.5 - 0.25) / 0.75 = 1/3, and exposure 0.1 gives (0.1 + 2) / 4 = 0.525.
  struct Case {
    const char* stored;
    const char* scaleDown;
    const char* scaleUp;
    int percent;
    float scaleSlider;
    const char* exposureDown;
    const char* exposureUp;
    float exposureSlider;
  } cases[] = {
      {"1e39", "1.00", "1.00", 100, 1.0f, "2", "2", 1.0f},
      {"inf", "1.00", "1.00", 100, 1.0f, "2", "2", 1.0f},
      {"-inf", "0.25", "0.25", 25, 0.0f, "-2", "-2", 0.0f},
      {"-1e39", "0.25", "0.25", 25, 0.0f, "-2", "-2", 0.0f},
      {"3e38", "1.00", "1.00", 100, 1.0f, "2", "2", 1.0f},
      {"nan", "0.45", "0.55", 50, 1.0f / 3.0f, "-0.25", "0.25", 0.5f},
      {"0.1", "0.25", "0.25", 10, 0.0f, "-0.25", "0.25", 0.525f},
      {"7", "1.00", "1.00", 100, 1.0f, "2", "2", 1.0f},
  };
  for (const Case& c : cases) {
    ConfigFile config;
    config.set("scale", c.stored);
    config.set("exposure", c.stored);
    float scale = config.getFloat("scale", kDefaultScale);
    float exposure = config.getFloat("exposure", kDefaultExposure);
    EXPECT_EQ(scaleStep(scale, -1), c.scaleDown) << c.stored;
    EXPECT_EQ(scaleStep(scale, 1), c.scaleUp) << c.stored;
    EXPECT_EQ(scalePercent(scale), c.percent) << c.stored;
    EXPECT_FLOAT_EQ(scaleToSlider(scale), c.scaleSlider) << c.stored;
    EXPECT_EQ(exposureStep(exposure, -1), c.exposureDown) << c.stored;
    EXPECT_EQ(exposureStep(exposure, 1), c.exposureUp) << c.stored;
    EXPECT_FLOAT_EQ(exposureToSlider(exposure), c.exposureSlider) << c.stored;
  }
  // INT_MAX + 1 and INT_MIN - 1 don't fit in an int, so a plain sum here would be undefined.
  EXPECT_EQ(upscalerStep(INT_MAX, 1), "2");
  EXPECT_EQ(upscalerStep(INT_MIN, -1), "0");
  EXPECT_EQ(upscalerStep(INT_MIN, 1), "0");
  EXPECT_FLOAT_EQ(upscalerToSlider(INT_MAX), 1.0f);
  EXPECT_FLOAT_EQ(upscalerToSlider(-3), 0.0f);
}

TEST(SettingsValues, UpscalerAndDisplaySteps) {
  EXPECT_EQ(upscalerStep(2, 1), "2");
  EXPECT_EQ(upscalerStep(2, -1), "1");
  EXPECT_EQ(upscalerStep(0, -1), "0");
  // 7 - 1 = 6 is cut to 2 after the step. displayStep goes the other way round, limiting 9 to 2
  // first and then stepping to 1.
  EXPECT_EQ(upscalerStep(7, -1), "2");
  EXPECT_EQ(displayStep(0, -1), "0");
  EXPECT_EQ(displayStep(0, 1), "1");
  EXPECT_EQ(displayStep(9, -1), "1");   // 9 counts as 2
  EXPECT_EQ(displayStep(-4, 1), "1");   // -4 counts as 0
  EXPECT_EQ(displayStep(2, 1), "2");
}

TEST(SettingsValues, SlidersBothWays) {
  EXPECT_FLOAT_EQ(scaleToSlider(0.25f), 0.0f);
  EXPECT_FLOAT_EQ(scaleToSlider(1.0f), 1.0f);
  EXPECT_EQ(scaleFromSlider(0.0f), "0.25");
  EXPECT_EQ(scaleFromSlider(1.0f), "1.00");
  EXPECT_EQ(scaleFromSlider(0.5f), "0.65");  // round(7.5) = 8 steps
  EXPECT_FLOAT_EQ(exposureToSlider(-2.0f), 0.0f);
  EXPECT_FLOAT_EQ(exposureToSlider(2.0f), 1.0f);
  EXPECT_EQ(exposureFromSlider(0.0f), "-2");
  EXPECT_EQ(exposureFromSlider(1.0f), "2");
  // -2 + 4 * 0.49 = -0.04 rounds to zero from below, which is where a minus sign could slip into
  // the text.
  EXPECT_EQ(exposureFromSlider(0.49f), "0");  // never "-0"
  EXPECT_EQ(exposureFromSlider(0.6f), "0.5");
  EXPECT_FLOAT_EQ(upscalerToSlider(1), 0.5f);
  EXPECT_EQ(upscalerFromSlider(0.74f), "1");
  EXPECT_EQ(upscalerFromSlider(0.75f), "2");  // half away from zero
  EXPECT_FLOAT_EQ(displayToSlider(-1), 0.0f);
  EXPECT_FLOAT_EQ(displayToSlider(1), 0.5f);
  EXPECT_FLOAT_EQ(displayToSlider(5), 1.0f);
  EXPECT_EQ(displayFromSlider(0.25f), "1");
}

// Negatives count differently: dof is on only above zero, so -1 toggles to 1, while closeOnLaunch
// takes -5 as on and gives 0.
TEST(SettingsValues, Toggles) {
  EXPECT_EQ(toggleDof(0.0f), "1");
  EXPECT_EQ(toggleDof(0.5f), "0");
  EXPECT_EQ(toggleDof(-1.0f), "1");
  EXPECT_EQ(toggleCloseOnLaunch(1), "0");
  EXPECT_EQ(toggleCloseOnLaunch(0), "1");
  EXPECT_EQ(toggleCloseOnLaunch(-5), "0");
}

TEST(SettingsValues, LauncherDefaultsAndClamps) {
  ConfigFile config;
  EXPECT_EQ(displayMode(config), 0);
  EXPECT_TRUE(closeOnLaunch(config));
  config.set("display", "5");
  config.set("closeOnLaunch", "0");
  EXPECT_EQ(displayMode(config), 2);
  EXPECT_FALSE(closeOnLaunch(config));
  config.set("display", "-1");
  EXPECT_EQ(displayMode(config), 0);
  config.set("display", "");
  EXPECT_EQ(displayMode(config), 0);
}

TEST(SettingsValues, MissingGameSettingsGetInMemoryDefaults) {
  TempDir dir;
  ConfigFile game;
  EXPECT_FALSE(loadGameSettings(game, dir / "pathtracing.ini"));
  EXPECT_EQ(game.get("enabled"), "0");
  EXPECT_EQ(game.get("scale"), "0.5");
  EXPECT_EQ(game.get("upscaler"), "2");
  EXPECT_FALSE(fileExists(dir / "pathtracing.ini"));
  dir.write("pathtracing.ini", "scale=0.8\n");
  EXPECT_TRUE(loadGameSettings(game, dir / "pathtracing.ini"));
  // The defaults stand in for a missing file, not for missing keys: once a file loads, a key it
  // lacks reads as empty.
  EXPECT_EQ(game.get("enabled"), "");
  EXPECT_EQ(game.get("scale"), "0.8");
}

TEST(SettingsValues, AChangeLandsOnTheFileAsTheGameLeftIt) {
  TempDir dir;
  std::string path = dir.write("pathtracing.ini", "enabled=0\nscale=0.5\n");
  ConfigFile game;
  ASSERT_TRUE(loadGameSettings(game, path));
  // The game, while running, turns path tracing on, moves the scale and adds a key of its own.
  dir.write("pathtracing.ini", "# written by the game\nenabled=1\nscale=0.8\ndenoiser=2\n");
  rereadGameSettings(game, path);
  // Steps from the reread 0.8 to 0.85; the stale 0.5 would have given 0.55 and undone the game's
  // change.
  game.set("scale", scaleStep(game.getFloat("scale", kDefaultScale), 1));
  ASSERT_TRUE(game.save(path));
  std::string saved;
  ASSERT_TRUE(readFile(path, saved, kFileMiB));
  EXPECT_EQ(saved, "# written by the game\nenabled=1\nscale=0.85\ndenoiser=2\n");

  // Without a file (no game folder yet) the values held in memory stay.
  ConfigFile unsaved;
  (void)loadGameSettings(unsaved, dir / "missing/pathtracing.ini");
  unsaved.set("dof", "1");
  // A plain load of a missing file empties the ConfigFile, which would lose dof, so the reread has
  // to leave the values alone when there is nothing to read.
  rereadGameSettings(unsaved, dir / "missing/pathtracing.ini");
  EXPECT_EQ(unsaved.get("dof"), "1");
  EXPECT_EQ(unsaved.get("scale"), "0.5");
}
