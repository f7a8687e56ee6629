// The decoder behind the sound conversion (sound_read.cpp), for the files that
// convert: one Ogg Vorbis stream read a packet at a time, as 16-bit samples
// per channel, in a memory block of ours.
//
// An OggReader belongs to one thread; the blocks it takes and gives back wait
// in a pool shared by the threads (util/kept_pool.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct stb_vorbis;

namespace mojang {

// The decoder takes all its memory from one block of ours: a damaged stream
// can't make it allocate more than the block, and nothing of it leaks when the
// stream is refused half way.
//
// A block also keeps the decoder as the headers of its last stream set it up:
// sounds made by one encoder with the same settings share their setup header,
// and a stream that begins with the same header bytes starts from a copy of
// that state instead of building the same tables again. The copy is the
// decoder exactly as a fresh open in this block leaves it, so both roads
// decode alike (tests/mojang/ogg_decode_test.cpp compares them).
struct DecoderBlock {
  std::unique_ptr<char[]> memory;
  int size = 0;
  std::vector<char> state;        // the block's first bytes after reading the headers
  std::string headers;            // the stream bytes those headers were
  stb_vorbis* decoder = nullptr;  // inside the block; valid once state is copied back

  void forget() {
    state.clear();
    headers.clear();
    decoder = nullptr;
  }
};

// One Ogg Vorbis stream, a packet at a time, as 16-bit samples per channel.
class OggReader {
 public:
  OggReader() = default;
  ~OggReader();
  OggReader(const OggReader&) = delete;
  OggReader& operator=(const OggReader&) = delete;

  // False when the bytes are not an Ogg Vorbis stream the decoder can open
  // within blocks of at most largestBlock bytes.
  bool open(const std::string& bytes, int largestBlock);

  int channels() const { return channels_; }
  int rate() const { return rate_; }

  // The next packet's frames (0 at the end of the stream, or where it breaks
  // off); plane(c) holds channel c's samples until the next call.
  size_t next();
  const int16_t* plane(int c) const { return planes_[size_t(c)].data(); }

 private:
  DecoderBlock block_;
  stb_vorbis* decoder_ = nullptr;
  int channels_ = 0;
  int rate_ = 0;
  std::vector<std::vector<int16_t>> planes_;
};

// The frames a stream's last page says it holds: a hint for reserving the
// files' memory and for refusing early a sound that would pass the cap (its
// frames are still counted as they arrive). The page must end the file
// exactly and belong to the stream the file starts; 0 when there is none.
uint64_t lastGranule(const std::string& ogg);

}  // namespace mojang
