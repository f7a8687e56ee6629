// The update site's zstd pieces: chunk objects and patches between releases.
//
// A chunk object is one zstd frame (RFC 8878) holding one chunk (upd/chunker.h),
// with its content size in the frame header.
//
// A patch turns one exact file (its reference, the file as a previous release
// had it) into one exact new file, with zstd's "patch from" mode: the reference
// is the frames' prefix, so every part of the new file that the old one already
// holds costs a few bytes. Its layout, little-endian:
//
//   offset  size  field
//        0     8  magic "QMPATCH1"
//        8     8  reference size (bytes)
//       16     8  result size (bytes)
//       24     4  frame count N
//       28     4  zero
//       32  16*N  per frame: packed bytes (8), result bytes (8)
//   32+16N   ...  the N zstd frames, one after the other
//
// Each frame gives the next kPatchSegment bytes of the result (the last fewer),
// with the whole reference as its prefix. Cutting the result into segments is
// what bounds the memory of applying a patch: a decoder holds one segment's
// window, whatever the file's size, and reads the reference from a mapping of the
// old file (file cache, not memory of its own). A reference is at most
// kMaxPatchReference bytes: zstd's window (reference plus one segment) can't pass
// 2 GiB, and above a gigabyte chunks are the better road anyway.
//
// Every function is safe from any thread and never throws; the readers take
// hostile input (bounded by their caller's sizes) and never write past the
// output they were given.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace upd {

constexpr uint64_t kPatchSegment = uint64_t(32) << 20;
// The largest window a patch frame may declare: one segment. A frame states its
// content size and holds at most one segment, so zstd writes it as a single
// segment whose window is exactly its content (the reference, however far the
// matches reach into it, is the frame's prefix, not part of its window). The
// publisher checks every frame it makes against it; the installer refuses any
// frame past it before zstd allocates for one.
constexpr int kPatchWindowLog = 25;
static_assert((uint64_t(1) << kPatchWindowLog) == kPatchSegment, "a patch frame's window is one segment");
constexpr uint64_t kMaxPatchReference = uint64_t(1) << 30;
constexpr size_t kPatchFixedHeader = 32;
constexpr size_t kPatchFrameEntry = 16;

// ---- Chunk objects

// A zstd frame of the bytes at the given level; false only when zstd fails.
bool packChunk(const unsigned char* data, size_t size, int level, std::string& out);
// The bytes of a chunk object whose content must be exactly `length` bytes (at
// most kChunkMax): false for anything else, a frame with trailing bytes included.
bool unpackChunk(const std::string& packed, uint32_t length, std::string& out);

// ---- Patches

struct PatchFrame {
  uint64_t packed = 0;  // bytes of the zstd frame
  uint64_t result = 0;  // bytes it gives
};

struct PatchHeader {
  uint64_t referenceSize = 0;
  uint64_t resultSize = 0;
  std::vector<PatchFrame> frames;
  uint64_t headerBytes() const { return kPatchFixedHeader + kPatchFrameEntry * frames.size(); }
};

// Reads a patch's header from its first bytes; patchSize is the whole patch's
// length (the list's size of it). False unless the header is whole and
// consistent: the frames add up to the result and to the patch's length, every
// frame but the last gives exactly kPatchSegment bytes, and the reference is at
// most kMaxPatchReference. On false, `headerNeeded` (when not null) tells how
// many leading bytes a whole header would take when that is what was missing.
bool readPatchHeader(const unsigned char* data, size_t size, uint64_t patchSize, PatchHeader& out,
                     size_t* headerNeeded = nullptr);

// Makes the patch from reference to result at a zstd level (1 to 19). False with
// a sentence when the reference is too large or zstd fails.
bool makePatch(const unsigned char* reference, size_t referenceSize, const unsigned char* result, size_t resultSize,
               int level, std::string& out, std::string& error);

// Reads exactly `size` bytes of the patch into `into` (the next ones each call);
// false when they can't be had.
using PatchRead = std::function<bool(unsigned char* into, size_t size)>;
// Takes the next piece of the result; false stops the patch (a failed write).
using PatchWrite = std::function<bool(const unsigned char* data, size_t size)>;

// Applies a patch, read from its start through `read`, to the reference, handing
// the result out in order through `write`. False for a patch that doesn't fit
// this reference or isn't well formed, a failed read or write, or a cancel; what
// was written by then is to be thrown away. Holds at most one segment's window.
bool applyPatch(const PatchRead& read, uint64_t patchSize, const unsigned char* reference, uint64_t referenceSize,
                const PatchWrite& write, const std::atomic<bool>* cancel);

// The same over a patch held in memory, giving the whole result (tests, fuzzing).
bool applyPatchBytes(const std::string& patch, const std::string& reference, std::string& result);

}  // namespace upd
