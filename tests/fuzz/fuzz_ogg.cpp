// Sounds: the whole conversion of "pcm" and "adpcm" entries, one or two made
// from one decoding as the builder does. The entries' fields come from a hash
// of the bytes, so an unchanged Ogg seed still meets several conversions and
// every input is a plain Ogg file. Decoding alone is fuzz_ogg_decode.
#include "fuzz_common.h"
#include "fuzz_ogg_limits.h"

namespace {

uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

mojang::AssetEntry entryFrom(uint32_t hash) {
  static const int32_t kRates[] = {0, 8000, 11025, 22050, 32000, 44100, 48000, 96000};
  static const uint64_t kFrames[] = {0, 0, 1, 100, 4410, 22050};
  mojang::AssetEntry entry;
  entry.kind = (hash & 1) ? "adpcm" : "pcm";
  entry.rate = kRates[(hash >> 1) & 7];
  entry.channels = int32_t((hash >> 4) & 3);
  entry.frames = kFrames[(hash >> 6) % 6];
  return entry;
}

void checkFile(const mojang::AssetEntry& entry, const std::string& out) {
  if (entry.kind == "pcm") {
    FUZZ_CHECK(out.size() >= 12 && out.compare(0, 4, "LCES") == 0);
    FUZZ_CHECK(uint64_t(le32(out, 8)) + 12 == out.size());
    if (entry.frames > 0) {
      FUZZ_CHECK(le32(out, 8) == entry.frames * 2);
    }
  } else {
    FUZZ_CHECK(out.size() >= 60 && out.compare(0, 4, "RIFF") == 0);
    FUZZ_CHECK(uint64_t(le32(out, 4)) + 8 == out.size());
    if (entry.frames > 0) {
      FUZZ_CHECK(le32(out, 48) == entry.frames);
    }
  }
}

// Each file's spilled bytes, kept to be put back together with its header.
struct KeptSpill : mojang::SoundSpill {
  explicit KeptSpill(size_t count) : SoundSpill(4096), bytes(count) {}

  bool write(size_t index, const char* data, size_t count) override {
    FUZZ_CHECK(index < bytes.size() && count > 0);
    bytes[index].append(data, count);
    return true;
  }

  std::vector<std::string> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string ogg = fuzz::bytesOf(data, size);
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ data[i]) * 16777619u;
  }
  std::vector<mojang::AssetEntry> entries{entryFrom(hash)};
  if (hash >> 31) {
    entries.push_back(entryFrom(hash * 16777619u ^ 0x9e3779b9u));
  }
  std::vector<const mojang::AssetEntry*> group;
  for (const mojang::AssetEntry& e : entries) {
    group.push_back(&e);
  }
  const mojang::DecodeLimits limits = fuzz::oggLimits();
  // Half the inputs make their files as the builder does: past a few
  // kilobytes they leave memory, and only the header stays.
  KeptSpill spill(entries.size());
  std::vector<std::string>& spilled = spill.bytes;
  std::vector<std::string> files;
  size_t failed = 0;
  const bool converted = (hash >> 30) & 1 ? mojang::convertSoundGroup(ogg, group, files, limits, spill, &failed)
                                          : mojang::convertSoundGroup(ogg, group, files, limits, &failed);
  if (!converted) {
    FUZZ_CHECK(failed < entries.size());
    return 0;
  }
  FUZZ_CHECK(files.size() == entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!spilled[i].empty()) {
      FUZZ_CHECK(files[i].size() < 64 && spilled[i].size() >= files[i].size());
      files[i] = spilled[i].replace(0, files[i].size(), files[i]);
    }
    checkFile(entries[i], files[i]);
  }
  return 0;
}
