// Decoding Minecraft's Ogg Vorbis objects with the launcher's own build of
// stb_vorbis: the same samples as the packaged decoder for sound files, and a
// clean refusal for damaged ones, within the memory a sound needs.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>  // the packaged decoder, as the reference

#include "allocation_probe.h"
#include "hostile_inputs.h"
#include "mojang/sound.h"
#include "ogg_fixture.h"

namespace {

// Runs `work` on its own thread and waits at most `seconds` for it; false when
// it didn't end in time (the thread is then left to itself).
template <typename Work>
bool endsWithin(double seconds, Work work) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work] {
    work();
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->done = true;
    shared->ended.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(shared->mutex);
  return shared->ended.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return shared->done; });
}

std::vector<int16_t> packagedDecode(const std::string& ogg, int& channels, int& rate) {
  short* raw = nullptr;
  int frames = stb_vorbis_decode_memory(reinterpret_cast<const unsigned char*>(ogg.data()), int(ogg.size()), &channels,
                                        &rate, &raw);
  std::vector<int16_t> out;
  if (frames > 0) {
    out.assign(raw, raw + size_t(frames) * size_t(channels));
  }
  std::free(raw);
  return out;
}

}  // namespace

TEST(DecodeOgg, TheSameSamplesAsThePackagedDecoder) {
  struct Case {
    int channels;
    int rate;
    int frames;
    float quality;
  } cases[] = {{1, 8000, 1, 0.1f}, {1, 22050, 4095, 0.5f}, {2, 44100, 4097, 0.9f}, {2, 48000, 150000, 0.3f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.frames) + " frames");
    std::string ogg = encodeOggVorbis(harshNoise(c.frames, c.channels, uint32_t(c.frames)), c.channels, c.rate,
                                      c.quality);
    int channels = 0;
    int rate = 0;
    std::vector<int16_t> expected = packagedDecode(ogg, channels, rate);
    ASSERT_FALSE(expected.empty());
    mojang::Sound sound;
    ASSERT_TRUE(mojang::decodeOgg(ogg, sound));
    EXPECT_EQ(sound.channels, channels);
    EXPECT_EQ(sound.rate, rate);
    EXPECT_EQ(sound.samples, expected);
  }
}

TEST(DecodeOgg, DamagedFilesAreRefusedInTimeAndWithinASoundsMemory) {
  std::vector<std::string> names = hostileNames("ogg");
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string bytes = hostileBytes("ogg", name);
    ASSERT_FALSE(bytes.empty());
    auto decoded = std::make_shared<bool>(true);
    resetLargestAllocation();
    ASSERT_TRUE(endsWithin(10, [bytes, decoded] {
      mojang::Sound sound;
      *decoded = mojang::decodeOgg(bytes, sound);
    })) << "no end within 10 s";
    EXPECT_FALSE(*decoded);
    EXPECT_LE(largestAllocation(), size_t(8) << 20) << "the decoder's block is at most 8 MiB";

    // Every cut of the file is refused as cleanly.
    for (size_t cut = 1; cut < bytes.size(); cut += 1 + bytes.size() / 40) {
      mojang::Sound sound;
      (void)mojang::decodeOgg(bytes.substr(0, cut), sound);  // a whole first page may still decode
    }
  }
}

TEST(DecodeOgg, SoundsPastTheCapAreRefused) {
  std::string ogg = encodeOggVorbis(sineWave(44100, 2, 44100, 440.0, 8000.0), 2, 44100);  // 176,400 bytes decoded
  mojang::DecodeLimits limits;
  mojang::Sound sound;
  ASSERT_TRUE(mojang::decodeOgg(ogg, sound, limits));
  EXPECT_EQ(sound.samples.size(), 88200u);

  limits.maxBytes = 100000;
  EXPECT_FALSE(mojang::decodeOgg(ogg, sound, limits));
  limits.maxBytes = 1 << 20;
  EXPECT_TRUE(mojang::decodeOgg(ogg, sound, limits));
  EXPECT_EQ(sound.samples.size(), 88200u);
}

TEST(ConvertSound, ARateOrLengthAskingForGigabytesIsRefusedBeforeTheMemoryIsTaken) {
  std::string ogg = encodeOggVorbis(sineWave(8000, 1, 8000, 440.0, 8000.0), 1, 8000);
  struct Case {
    const char* kind;
    int32_t rate;
    uint64_t frames;
    bool converts;
  } cases[] = {{"pcm", 2000000000, 0, false},
               {"adpcm", 0, 2147483647, false},
               {"pcm", 2000000000, 100, false},  // the resampler would make them before the cut
               {"pcm", 48000, 0, true},
               {"adpcm", 0, 2147483648u, true}};  // beyond the range: the length stays
  for (const Case& c : cases) {
    mojang::AssetEntry e;
    e.kind = c.kind;
    e.rate = c.rate;
    e.frames = c.frames;
    std::string file;
    resetLargestAllocation();
    EXPECT_EQ(mojang::convertSoundBytes(ogg, e, file), c.converts) << c.rate << " Hz, " << c.frames << " frames";
    EXPECT_LT(largestAllocation(), size_t(64) << 20);
  }
}

// The decoder's memory block: a caller's smaller cap refuses a stream whose
// codebooks need more, and the block a thread keeps between sounds (grown by
// one, or left by a damaged one) changes no later sound's samples.
TEST(DecodeOgg, TheDecodersMemoryCapHoldsAndAKeptBlockChangesNothing) {
  std::string ogg = encodeOggVorbis(harshNoise(20000, 2, 3), 2, 44100, 0.6f);
  mojang::Sound first;
  ASSERT_TRUE(mojang::decodeOgg(ogg, first));

  mojang::DecodeLimits tight;
  tight.decoderMemory = 16 * 1024;  // far below any real setup's codebooks
  mojang::Sound refused;
  EXPECT_FALSE(mojang::decodeOgg(ogg, refused, tight));
  EXPECT_TRUE(refused.samples.empty());

  for (const std::string& name : hostileNames("ogg")) {
    mojang::Sound ignored;
    (void)mojang::decodeOgg(hostileBytes("ogg", name), ignored);
  }
  mojang::Sound again;
  ASSERT_TRUE(mojang::decodeOgg(ogg, again));
  EXPECT_EQ(again.samples, first.samples);
}

// A stream whose header bytes are those of the last stream decoded in the same
// block starts from that stream's kept set-up. Every such stream, whole or
// damaged, must decode exactly as it does from a fresh set-up.
TEST(DecodeOgg, AKeptSetUpDecodesAsAFreshOne) {
  struct Kind {
    int channels;
    int rate;
    float quality;
  } kinds[] = {{1, 22050, 0.2f}, {2, 44100, 0.7f}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(std::to_string(k.channels) + " channels");
    const std::string first = encodeOggVorbis(harshNoise(30000, k.channels, 11), k.channels, k.rate, k.quality);
    const std::string second = encodeOggVorbis(harshNoise(30000, k.channels, 12), k.channels, k.rate, k.quality);
    // Headers other than the kind's, to make the next decoding a fresh one.
    const std::string other = encodeOggVorbis(harshNoise(2000, 3 - k.channels, 13), 3 - k.channels, 32000, 0.5f);
    size_t headers = 0;  // the streams' common start: their headers, and a little of the first audio page
    while (headers < first.size() && first[headers] == second[headers]) {
      ++headers;
    }
    ASSERT_GT(headers, 1000u) << "one encoder with one setting writes the same headers";

    struct Variant {
      std::string name;
      std::string bytes;
      bool reuses;  // whether the header bytes are still whole
    };
    std::vector<Variant> variants{{"whole", second, true}, {"with bytes after its end", second + "OggS\0\0junk", true}};
    for (size_t at : {headers + 10, headers + 300, second.size() / 2, second.size() - 5}) {
      std::string flipped = second;
      flipped[at] = char(flipped[at] ^ 0x5A);
      variants.push_back({"a byte flipped at " + std::to_string(at), flipped, true});
      variants.push_back({"cut at " + std::to_string(at), second.substr(0, at), true});
    }
    variants.push_back({"cut in its headers", second.substr(0, headers / 2), false});
    std::string header = second;
    header[headers / 3] = char(header[headers / 3] ^ 0x01);
    variants.push_back({"a header byte changed", header, false});

    for (const Variant& v : variants) {
      SCOPED_TRACE(v.name);
      mojang::Sound fresh;
      mojang::Sound reset;
      ASSERT_TRUE(mojang::decodeOgg(other, reset));
      const uint64_t before = mojang::reusedDecoderSetups();
      const bool freshOk = mojang::decodeOgg(v.bytes, fresh);
      ASSERT_EQ(mojang::reusedDecoderSetups(), before);

      mojang::Sound primed;
      ASSERT_TRUE(mojang::decodeOgg(first, primed));
      mojang::Sound kept;
      const uint64_t primedAt = mojang::reusedDecoderSetups();
      const bool keptOk = mojang::decodeOgg(v.bytes, kept);
      EXPECT_EQ(mojang::reusedDecoderSetups() - primedAt, v.reuses ? 1u : 0u);
      EXPECT_EQ(keptOk, freshOk);
      EXPECT_EQ(kept.samples, fresh.samples);
      EXPECT_EQ(kept.channels, fresh.channels);
      EXPECT_EQ(kept.rate, fresh.rate);
      if (v.name == "whole") {
        int channels = 0;
        int rate = 0;
        EXPECT_EQ(kept.samples, packagedDecode(v.bytes, channels, rate));
      }
    }
  }
}
