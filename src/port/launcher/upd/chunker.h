// Content-defined chunks: how the publishing tool cuts every file of a release
// and how the installer cuts the files it already has, the same way, to find the
// pieces it need not download.
//
// The cut points follow the content (a gear hash in the manner of FastCDC, with
// normalised chunking): the same bytes give the same chunks wherever they sit in
// a file, so an edit in the middle of a large file changes only the chunks
// around it. Every chunk is kChunkMin to kChunkMax bytes long (only a file's last
// chunk may be shorter), kChunkAvg on average. The gear table, the masks and the
// sizes are part of the update site's format: changing any of them makes every
// chunk of every release new.
//
// A chunk is named by the SHA-256 of its bytes. Pure functions and small value
// types, safe from any thread; ChunkReader reads one file on the caller's thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sodium.h>

namespace upd {

constexpr uint32_t kChunkMin = 16u << 10;
constexpr uint32_t kChunkAvg = 64u << 10;
constexpr uint32_t kChunkMax = 256u << 10;

using Sha256 = std::array<unsigned char, 32>;

// The length of the first chunk of data[0, size). `atEnd` says that no bytes
// follow: without it, fewer than kChunkMax bytes can't be cut for certain and the
// answer is 0 ("give me more").
size_t chunkCut(const unsigned char* data, size_t size, bool atEnd);

// Every chunk length of a whole buffer, in order (none for an empty one).
std::vector<uint32_t> chunkLengths(const std::string& bytes);

// SHA-256 (FIPS 180-4) of bytes, and its 64 lower-case hex digits.
Sha256 sha256Of(const void* data, size_t size);
std::string hexOf(const Sha256& hash);
// 64 lower-case hex digits into a hash; false for anything else.
bool sha256FromHex(const std::string& hex, Sha256& out);

// SHA-256 fed piece by piece.
class Sha256Stream {
 public:
  Sha256Stream();
  void update(const void* data, size_t size);
  Sha256 finish();

 private:
  crypto_hash_sha256_state state_;
};

struct ChunkInfo {
  uint64_t offset = 0;
  uint32_t length = 0;
  Sha256 hash{};
};

// Cuts an open file from its current position to its end, handing out one chunk
// at a time, reading through a buffer of 1 MiB (a file is never held whole).
class ChunkReader {
 public:
  explicit ChunkReader(std::FILE* file) : file_(file) {}
  // The next chunk; false at the end of the file, on a read error (error() tells)
  // or when the cancel flag (may be null) is seen set. bytes (may be null)
  // receives where the chunk's bytes are, valid until the next call.
  bool next(ChunkInfo& chunk, const std::atomic<bool>* cancel = nullptr, const unsigned char** bytes = nullptr);
  bool error() const { return error_; }

 private:
  bool fill();
  std::FILE* file_;
  std::vector<unsigned char> buffer_;
  size_t start_ = 0;  // first unread byte in buffer_
  size_t end_ = 0;    // bytes held in buffer_
  uint64_t offset_ = 0;
  bool eof_ = false;
  bool error_ = false;
};

// Every chunk of the file at path; false when it can't be read whole.
bool chunkFile(const std::string& path, std::vector<ChunkInfo>& out, const std::atomic<bool>* cancel = nullptr);

}  // namespace upd
