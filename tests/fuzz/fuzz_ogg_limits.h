// The limits both sound targets decode with: the shipped decoder with the
// shipped caps set smaller, through the same DecodeLimits the builder uses.
// A few kilobytes of Ogg can describe minutes of near-silence (and a rate of
// 96 kHz asks the resampler for more); with the shipped 256 MiB cap such
// inputs decoded and resampled for seconds, and the fuzzer spent its time
// there instead of in the headers and packets. The caps' own refusals are
// reached all the more often.
#pragma once

#include <cstdint>

#include "mojang/sound.h"

namespace fuzz {

inline mojang::DecodeLimits oggLimits() {
  mojang::DecodeLimits limits;
  limits.maxBytes = 64 << 10;    // 32 Ki samples: 8 mono ADPCM blocks, 0.37 s of 44.1 kHz stereo
  // The seeds' streams need 90 to 220 KiB of the decoder's block. A setup
  // header that asks for more is refused at once, in one try (the shipped
  // reader tries 512 KiB, then larger blocks): with a cap of 1 MiB the tables
  // of a damaged header that needed more than 512 KiB were built twice.
  limits.decoderMemory = 256 << 10;
  return limits;
}

}  // namespace fuzz
