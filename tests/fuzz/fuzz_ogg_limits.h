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

inline mojang::DecodeLimits oggLimits(int* largeCalls) {
  mojang::DecodeLimits limits;
  limits.maxBytes = 64 << 10;    // 32 Ki samples: 8 mono ADPCM blocks, 0.37 s of 44.1 kHz stereo
  limits.largeAbove = 16 << 10;  // the large-entry announcement happens too
  limits.onLarge = [largeCalls] { ++*largeCalls; };
  limits.decoderMemory = 1 << 20;  // real files need a few hundred kilobytes
  return limits;
}

}  // namespace fuzz
