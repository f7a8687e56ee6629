// Settings files (launcher.cfg, pathtracing.ini) through ConfigFile and the
// values the Settings screen makes of them. ConfigFile only reads from a path,
// so every input is written to a scratch file first.
#include "fuzz_common.h"
#include "storage/config_file.h"
#include "storage/settings_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::scratchFile("pathtracing.ini", fuzz::bytesOf(data, size));
  ConfigFile config;
  FUZZ_CHECK(loadGameSettings(config, path));

  for (int direction : {-1, 1}) {
    (void)scaleStep(config.getFloat("scale", kDefaultScale), direction);
    (void)exposureStep(config.getFloat("exposure", kDefaultExposure), direction);
    (void)upscalerStep(config.getInt("upscaler", kDefaultUpscaler), direction);
    (void)displayStep(displayMode(config), direction);
  }
  (void)scaleToSlider(config.getFloat("scale", kDefaultScale));
  (void)exposureToSlider(config.getFloat("exposure", kDefaultExposure));
  (void)upscalerToSlider(config.getInt("upscaler", kDefaultUpscaler));
  FUZZ_CHECK(displayMode(config) >= 0 && displayMode(config) <= 2);
  (void)closeOnLaunch(config);
  (void)toggleDof(config.getFloat("dof", kDefaultDof));

  // A change saved and read again keeps every setting, the changed one new.
  config.set("scale", scaleStep(config.getFloat("scale", kDefaultScale), 1));
  config.set("fuzzAdded", "1");
  FUZZ_CHECK(config.save(path));
  ConfigFile again;
  FUZZ_CHECK(again.load(path));
  FUZZ_CHECK(again.entries == config.entries);
  return 0;
}
