// Sounds: decoding alone (decodeOgg, the launcher's stb_vorbis in its memory
// block), the part of the conversion that reads the outside bytes. Faster per
// input than fuzz_ogg, so the headers and packets get more of the fuzzer's time.
#include "fuzz_common.h"
#include "fuzz_ogg_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const mojang::DecodeLimits limits = fuzz::oggLimits();
  mojang::Sound sound;
  const uint64_t reusedBefore = mojang::reusedDecoderSetups();
  const bool decoded = mojang::decodeOgg(fuzz::bytesOf(data, size), sound, limits);
  // An input whose header bytes were those of the input before it started
  // from that input's kept set-up. Every 16th such input is decoded again from
  // a fresh set-up, and both must agree. (A difference found here needs the
  // input before it to show again: run both files in one process.)
  static unsigned reusedInputs = 0;
  if (mojang::reusedDecoderSetups() != reusedBefore && ++reusedInputs % 16 == 0) {
    mojang::setDecoderReuseForTesting(false);
    mojang::Sound fresh;
    const bool freshDecoded = mojang::decodeOgg(fuzz::bytesOf(data, size), fresh, limits);
    mojang::setDecoderReuseForTesting(true);
    FUZZ_CHECK(freshDecoded == decoded);
    FUZZ_CHECK(fresh.samples == sound.samples && fresh.channels == sound.channels && fresh.rate == sound.rate);
  }
  if (!decoded) {
    FUZZ_CHECK(sound.samples.empty());
    return 0;
  }
  FUZZ_CHECK(sound.channels > 0 && sound.rate > 0);
  FUZZ_CHECK(!sound.samples.empty() && sound.samples.size() % size_t(sound.channels) == 0);
  FUZZ_CHECK(sound.samples.size() * sizeof(int16_t) <= limits.maxBytes);
  return 0;
}
