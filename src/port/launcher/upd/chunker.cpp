// FastCDC (Xia et al., USENIX ATC 2016) with normalised chunking: the gear hash
// rolls over the last 64 bytes (each step shifts one bit out); a cut is made
// where its top bits are all zero. Before kChunkAvg the mask is harder (more
// bits), after it easier, which pulls chunk lengths towards the average; the
// first kChunkMin bytes of a chunk are skipped without hashing.
#include "upd/chunker.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace upd {

namespace {

// The gear table: 256 values of splitmix64 from a fixed seed, made at compile
// time. Part of the site format (see the header).
struct Gear {
  uint64_t value[256];
  constexpr Gear() : value() {
    uint64_t x = 0x51c3a6f0d7b2e489ull;
    for (int i = 0; i < 256; ++i) {
      x += 0x9e3779b97f4a7c15ull;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      value[i] = z ^ (z >> 31);
    }
  }
};
constexpr Gear kGear;

// The top bits of the hash depend on the most bytes of the window.
constexpr uint64_t topBits(int n) { return ~uint64_t(0) << (64 - n); }
constexpr uint64_t kMaskBefore = topBits(17);  // before the average length: a cut is rarer
constexpr uint64_t kMaskAfter = topBits(13);   // after it: more likely

}  // namespace

size_t chunkCut(const unsigned char* data, size_t size, bool atEnd) {
  if (size < kChunkMax && !atEnd) {
    return 0;
  }
  if (size <= kChunkMin) {
    return size;
  }
  const size_t limit = std::min<size_t>(size, kChunkMax);
  const size_t normal = std::min<size_t>(limit, kChunkAvg);
  uint64_t hash = 0;
  size_t i = kChunkMin;
  for (; i < normal; ++i) {
    hash = (hash << 1) + kGear.value[data[i]];
    if ((hash & kMaskBefore) == 0) {
      return i + 1;
    }
  }
  for (; i < limit; ++i) {
    hash = (hash << 1) + kGear.value[data[i]];
    if ((hash & kMaskAfter) == 0) {
      return i + 1;
    }
  }
  return limit;
}

std::vector<uint32_t> chunkLengths(const std::string& bytes) {
  std::vector<uint32_t> lengths;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t left = bytes.size();
  while (left > 0) {
    size_t cut = chunkCut(p, left, true);
    lengths.push_back(uint32_t(cut));
    p += cut;
    left -= cut;
  }
  return lengths;
}

Sha256 sha256Of(const void* data, size_t size) {
  Sha256 out;
  crypto_hash_sha256(out.data(), static_cast<const unsigned char*>(data), size);
  return out;
}

std::string hexOf(const Sha256& hash) {
  static const char digits[] = "0123456789abcdef";
  std::string hex(64, '0');
  for (size_t i = 0; i < hash.size(); ++i) {
    hex[2 * i] = digits[hash[i] >> 4];
    hex[2 * i + 1] = digits[hash[i] & 15];
  }
  return hex;
}

bool sha256FromHex(const std::string& hex, Sha256& out) {
  if (hex.size() != 64) {
    return false;
  }
  for (size_t i = 0; i < 32; ++i) {
    int value = 0;
    for (int half = 0; half < 2; ++half) {
      char c = hex[2 * i + size_t(half)];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) {
        return false;  // only the one spelling a publisher writes
      }
      value = value * 16 + digit;
    }
    out[i] = (unsigned char)value;
  }
  return true;
}

Sha256Stream::Sha256Stream() { crypto_hash_sha256_init(&state_); }

void Sha256Stream::update(const void* data, size_t size) {
  crypto_hash_sha256_update(&state_, static_cast<const unsigned char*>(data), size);
}

Sha256 Sha256Stream::finish() {
  Sha256 out;
  crypto_hash_sha256_final(&state_, out.data());
  return out;
}

namespace {
constexpr size_t kReadBuffer = size_t(1) << 20;  // four whole chunks at their longest
}

bool ChunkReader::fill() {
  if (buffer_.empty()) {
    buffer_.resize(kReadBuffer);
  }
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  while (!eof_ && end_ < buffer_.size()) {
    size_t n = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    end_ += n;
    if (n == 0) {
      if (std::ferror(file_)) {
        error_ = true;
        return false;
      }
      eof_ = true;
    }
  }
  return true;
}

bool ChunkReader::next(ChunkInfo& chunk, const std::atomic<bool>* cancel, const unsigned char** bytes) {
  if (error_ || (cancel != nullptr && cancel->load())) {
    return false;
  }
  if (end_ - start_ < kChunkMax && !eof_ && !fill()) {
    return false;
  }
  size_t held = end_ - start_;
  if (held == 0) {
    return false;
  }
  size_t cut = chunkCut(buffer_.data() + start_, held, eof_);
  chunk.offset = offset_;
  chunk.length = uint32_t(cut);
  chunk.hash = sha256Of(buffer_.data() + start_, cut);
  if (bytes != nullptr) {
    *bytes = buffer_.data() + start_;
  }
  start_ += cut;
  offset_ += cut;
  return true;
}

bool chunkFile(const std::string& path, std::vector<ChunkInfo>& out, const std::atomic<bool>* cancel) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::openFile(path, "rb"), std::fclose);
  if (!file) {
    return false;
  }
  out.clear();
  ChunkReader reader(file.get());
  ChunkInfo chunk;
  while (reader.next(chunk, cancel)) {
    out.push_back(chunk);
  }
  return !reader.error() && !(cancel != nullptr && cancel->load());
}

}  // namespace upd
