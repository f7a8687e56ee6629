// The sound conversion's streaming parts, for sound_convert.cpp and the
// tests: the decoder's samples to 16 bits, the resampler and the two encoders,
// each fed a packet at a time. A music track passes through them without ever
// being held whole: only the finished file grows. The whole-buffer functions
// of sound.h are these parts fed once.
//
// Each object belongs to one thread at a time; the only shared data is the
// resampler's filter table (read-only once built).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mojang {

// One channel's decoded floats to 16-bit samples, rounded and clamped exactly
// as stb_vorbis's own 16-bit interface does it (its float-to-integer trick,
// then a clamp), so that the samples equal the packaged decoder's. Any float,
// NaN and infinities included, gives a defined sample.
void floatsToShorts(const float* in, int16_t* out, size_t count);

// The windowed-sinc resampler of sound.h (resampleSound), fed in pieces. The
// results are the bits of the plain per-sample rule whatever the pieces'
// sizes: an output frame is made once every input frame it reads has arrived,
// and only the input still needed is kept.
class Resampler {
 public:
  // fromRate and toRate above 0 and different; channels 1 or more.
  Resampler(int channels, int fromRate, int toRate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Output frames from this one on are never made (the entry's length cuts the
  // sound there); the input is still counted.
  void limitOutput(uint64_t frames);
  // Appends input frames (interleaved) and makes the output frames they complete.
  void push(const int16_t* samples, size_t frames);
  // The input has ended: makes the remaining output frames.
  void finish();
  // The output frames made so far and not yet taken; the caller takes them by
  // reading and clearing the vector.
  std::vector<int16_t>& output();

  // Output frames a whole input of inFrames makes: inFrames * to / from, rounded up.
  static uint64_t outputFrames(uint64_t inFrames, int fromRate, int toRate);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The game's two formats, written as the frames arrive. begin() writes the
// header (its sizes are set by end()); add() appends frames; end() finishes
// the file. `out` is the file's bytes; the encoder appends to it. Between
// calls the caller may take away what follows the header (to write it out):
// the writers only append, and end() sets the header from their own counts.
class LcesWriter {
 public:
  void begin(std::string& out, int rate);
  void add(std::string& out, const int16_t* samples, size_t frames);
  void end(std::string& out);

 private:
  size_t start_ = 0;
  uint64_t bytes_ = 0;  // of samples added (the caller may have taken some out of `out`)
};

class AdpcmWriter {
 public:
  struct Channel {
    int predictor = 0;
    int index = 0;
  };

  void begin(std::string& out, int channels, int rate);
  void add(std::string& out, const int16_t* samples, size_t frames);
  void end(std::string& out);

 private:
  void encodeBlock(std::string& out);

  size_t start_ = 0;
  int channels_ = 1;
  uint32_t perBlock_ = 0;       // frames per block: 4089 mono, 2041 stereo
  uint64_t frames_ = 0;         // frames added so far
  uint64_t blocks_ = 0;
  std::vector<int16_t> block_;  // the frames of the block being filled
  size_t filled_ = 0;           // frames in block_
  Channel state_[2];
};

}  // namespace mojang
