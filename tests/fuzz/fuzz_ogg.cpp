// Sounds: decodeOgg and the whole conversion of a "pcm" or "adpcm" entry. The
// entry's fields come from a hash of the bytes, so an unchanged Ogg seed still
// meets several conversions and every input is a plain Ogg file.
#include "fuzz_common.h"
#include "mojang/sound.h"

namespace {

uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string ogg = fuzz::bytesOf(data, size);
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ data[i]) * 16777619u;
  }
  static const int32_t kRates[] = {0, 8000, 11025, 22050, 32000, 44100, 48000, 96000};
  static const uint64_t kFrames[] = {0, 0, 1, 100, 4410, 22050};
  mojang::AssetEntry entry;
  entry.kind = (hash & 1) ? "adpcm" : "pcm";
  entry.rate = kRates[(hash >> 1) & 7];
  entry.channels = int32_t((hash >> 4) & 3);
  entry.frames = kFrames[(hash >> 6) % 6];

  std::string out;
  if (!mojang::convertSoundBytes(ogg, entry, out)) {
    return 0;
  }
  if (entry.kind == "pcm") {
    FUZZ_CHECK(out.size() >= 12 && out.compare(0, 4, "LCES") == 0);
    FUZZ_CHECK(uint64_t(le32(out, 8)) + 12 == out.size());
  } else {
    FUZZ_CHECK(out.size() >= 60 && out.compare(0, 4, "RIFF") == 0);
    FUZZ_CHECK(uint64_t(le32(out, 4)) + 8 == out.size());
  }
  if (entry.frames > 0 && entry.kind == "pcm") {
    FUZZ_CHECK(le32(out, 8) == entry.frames * 2);
  }
  return 0;
}
