// Sound conversion for the asset builder: Minecraft's Ogg Vorbis objects
// become the game's own files, LCES (raw 16-bit mono) and IMA ADPCM WAVE.
//
// Pure functions over byte buffers and sample vectors. Every function is safe
// to call from several threads at once; the only shared data is the
// resampler's filter table, built once on first use and read-only afterwards.
//
// The builder calls convertSoundGroup: it decodes an object once and makes
// every file asked of it in one pass, a packet at a time (sound_stream.h), so
// a music track is never held whole, only the files being made. The
// whole-sound functions below (decodeOgg, convertChannels, resampleSound,
// fitLength and the encoders) are the same steps one after the other, for the
// tests, the benchmarks and the fuzz targets; both give the same bytes.
//
// Where it lives: sound_read.cpp decodes (the decoder in its memory block,
// DecodeLimits' caps), sound_encode.cpp writes the two formats,
// sound_convert.cpp runs the conversion, sound_resample.cpp resamples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mojang/asset_list.h"

namespace mojang {

// Interleaved signed 16-bit samples; a frame is one sample of every channel.
struct Sound {
  std::vector<int16_t> samples;
  int channels = 0;
  int rate = 0;
  uint64_t frames() const { return channels > 0 ? samples.size() / uint64_t(channels) : 0; }
};

// What one decoding may take. The longest sound the game uses is a music track
// of a few minutes (tens of megabytes decoded); the cap leaves ample room above
// that, while a stream of tiny packets, each worth 4,096 frames, can't fill the
// memory.
constexpr uint64_t kMaxDecodedBytes = uint64_t(256) << 20;  // 25 minutes of 44.1 kHz stereo
constexpr int kMaxDecoderMemory = 8 << 20;

struct DecodeLimits {
  // Decoded samples beyond this make the sound unreadable, and so does a file
  // whose samples would (counted before any cut of its length).
  uint64_t maxBytes = kMaxDecodedBytes;
  // The decoder's own memory: one block of at most this many bytes (its
  // codebooks and buffers); a stream that needs more is unreadable.
  int decoderMemory = kMaxDecoderMemory;
};

// Decodes a whole Ogg Vorbis file with the launcher's own build of stb_vorbis
// (ogg_vorbis.h), to the samples the packaged stb_vorbis gives. False when the
// bytes are not a readable Ogg Vorbis stream, a damaged one included (refused
// without crashing, hanging or leaking; the decoder's own memory is one block
// of at most limits.decoderMemory, kept by the thread for its next sound), or
// its samples would pass limits.maxBytes.
bool decodeOgg(const std::string& bytes, Sound& out, const DecodeLimits& limits = DecodeLimits());

// To 1 channel by averaging each frame (integer division, truncating toward
// zero); to 2 channels by doubling a mono sound or keeping the first two.
void convertChannels(Sound& sound, int targetChannels);

// Windowed-sinc resampling to `rate` Hz (Blackman window, 24 zero crossings,
// cutoff at 0.97 of the lower Nyquist frequency). Nothing changes when rate is
// 0 or below, equal to the sound's rate, or the sound is empty. The results are
// bit-exact to the plain per-sample rule; the fast paths only reorder work that
// doesn't change any rounding.
void resampleSound(Sound& sound, int32_t rate);

// Cuts or pads with silence to `frames` frames when frames is 1 to 2^31 - 1.
void fitLength(Sound& sound, uint64_t frames);

// "LCES", rate, byte length, then the samples (the sound must be mono).
std::string encodeLces(const Sound& sound);

// A RIFF WAVE file of IMA ADPCM in 2048-byte blocks, with a "fact" chunk
// holding the true frame count (the sound must have 1 or 2 channels).
std::string encodeImaAdpcmWave(const Sound& sound);

// Where convertSoundGroup may send a file's bytes as it grows, so that a long
// sound's files never sit whole in memory (the builder writes them to their
// temporary files). Once a file holds above() bytes they go to
// write(index, ...) (entries[index]'s file), and so on, in order. At the end
// the rest goes too, and out[index] keeps only the file's first bytes (its
// header) as they must finally read, to be written over the start of what was
// written. A file that reached above() only at its end (an IMA ADPCM file's
// last block) stays whole in out[index], and write is never called for it.
// Called on the converting thread only.
class SoundSpill {
 public:
  explicit SoundSpill(uint64_t above) : above_(above) {}
  virtual ~SoundSpill() = default;

  uint64_t above() const { return above_; }
  // The next bytes of entries[index]'s file (never none). False (a full disk)
  // fails the conversion at that entry.
  virtual bool write(size_t index, const char* data, size_t size) = 0;

 private:
  uint64_t above_;
};

// The whole conversion of "pcm" and "adpcm" entries of one object: the cached
// Ogg's bytes in, the game files out (out[i] is entries[i]'s), each the same
// bytes as if its entry were converted alone. The Ogg is decoded once. False
// when the Ogg couldn't be read, when an entry's rate or frames would make
// its converted sound larger than limits.maxBytes, or when the spill refused
// a file's bytes; *failed (when given) is then the index of the entry whose
// file couldn't be made (0 when the Ogg itself couldn't be read). Refused as
// soon as that shows: a length at once, a rate once the frames decoded so far
// would pass the cap. What it holds besides the Ogg: the decoder's block
// (limits.decoderMemory), a packet's frames, and each file; with a spill, at
// most about spill.above() plus one packet's bytes of each file
// (soundGroupFileBytes).
bool convertSoundGroup(const std::string& ogg, const std::vector<const AssetEntry*>& entries,
                       std::vector<std::string>& out, const DecodeLimits& limits = DecodeLimits(),
                       size_t* failed = nullptr);
bool convertSoundGroup(const std::string& ogg, const std::vector<const AssetEntry*>& entries,
                       std::vector<std::string>& out, const DecodeLimits& limits, SoundSpill& spill,
                       size_t* failed = nullptr);

// The most one file of convertSoundGroup holds in memory when it spills
// above spillAbove bytes (the bytes before a spill and the packet that passes it,
// with room to grow); the resampler's own input is not counted.
uint64_t soundGroupFileBytes(uint64_t spillAbove);

// convertSoundGroup for one entry.
bool convertSoundBytes(const std::string& ogg, const AssetEntry& entry, std::string& out,
                       const DecodeLimits& limits = DecodeLimits());

// The resampler's filter, kResampleTableSize values of window(x) * sinc(x) at
// x = i / 512. Built on first use (thread-safe); exposed for tests.
constexpr int kResampleTableSize = 12290;
const float* resampleTable();

// Test hook: false makes the resampler use its portable lanes instead of the
// processor's vector instructions, so both paths can be checked on one machine.
void setResampleSimdForTesting(bool allowed);

// How many decoders started from a kept set-up (a stream whose header bytes
// were those of the last stream decoded in the same memory block) instead of
// reading their headers; and a test hook that turns that off, so both roads
// can be compared on the same streams.
uint64_t reusedDecoderSetups();
void setDecoderReuseForTesting(bool allowed);

}  // namespace mojang
