// Sounds: decoding alone (decodeOgg, the launcher's stb_vorbis in its memory
// block), the part of the conversion that reads the outside bytes. Faster per
// input than fuzz_ogg, so the headers and packets get more of the fuzzer's time.
#include "fuzz_common.h"
#include "fuzz_ogg_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int largeCalls = 0;
  const mojang::DecodeLimits limits = fuzz::oggLimits(&largeCalls);
  mojang::Sound sound;
  const bool decoded = mojang::decodeOgg(fuzz::bytesOf(data, size), sound, limits);
  FUZZ_CHECK(largeCalls <= 1);
  if (!decoded) {
    FUZZ_CHECK(sound.samples.empty());
    return 0;
  }
  FUZZ_CHECK(sound.channels > 0 && sound.rate > 0);
  FUZZ_CHECK(!sound.samples.empty() && sound.samples.size() % size_t(sound.channels) == 0);
  FUZZ_CHECK(sound.samples.size() * sizeof(int16_t) <= limits.maxBytes);
  FUZZ_CHECK(sound.samples.size() * sizeof(int16_t) <= limits.largeAbove || largeCalls == 1);
  return 0;
}
