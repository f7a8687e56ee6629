// zstd (Debian's libzstd) for chunk objects and patches. The frame header is read
// before any frame is decoded, so a frame announcing more than its place in the
// patch, a dictionary or a window past one segment is refused before zstd allocates for it.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: stable in practice, exported by the shared library
#include "upd/packing.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "upd/chunker.h"
#include "util/bytes.h"
#include "util/kept_pool.h"

namespace upd {

namespace {

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
using CCtx = std::unique_ptr<ZSTD_CCtx, CCtxFree>;
using DCtx = std::unique_ptr<ZSTD_DCtx, DCtxFree>;

// Contexts are reused: a release has thousands of chunks, and a fresh context for
// each would be most of the work for small ones.
template <class Ctx>
using ContextPool = util::KeptPool<Ctx, 16>;  // more than the workers of any job

// A context taken from its pool (or made) for one call, and given back after it.
template <class Ctx, class Raw>
class PooledContext {
 public:
  PooledContext(ContextPool<Ctx>& pool, Raw* (*make)()) : pool_(pool), ctx_(pool.take()) {
    if (!ctx_) {
      ctx_.reset(make());
    }
  }
  ~PooledContext() {
    if (ctx_) {
      pool_.give(std::move(ctx_));
    }
  }
  PooledContext(const PooledContext&) = delete;
  PooledContext& operator=(const PooledContext&) = delete;
  Raw* get() const { return ctx_.get(); }

 private:
  ContextPool<Ctx>& pool_;
  Ctx ctx_;
};

ContextPool<CCtx>& cctxPool() {
  static ContextPool<CCtx> pool;
  return pool;
}
ContextPool<DCtx>& dctxPool() {
  static ContextPool<DCtx> pool;
  return pool;
}

// The largest window the compressor may look back over (reference plus segment):
// zstd's own limit on 64-bit systems. What a frame declares is kPatchWindowLog.
constexpr int kMaxWindowLog = 31;
constexpr char kPatchMagic[8] = {'Q', 'M', 'P', 'A', 'T', 'C', 'H', '1'};

uint64_t getLe(const unsigned char* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    value = (value << 8) | p[i];
  }
  return value;
}

int windowLogFor(uint64_t bytes) {
  int log = ZSTD_WINDOWLOG_MIN;
  while (log < kMaxWindowLog && (uint64_t(1) << log) < bytes) {
    ++log;
  }
  return log;
}

}  // namespace

// ---------------------------------------------------------------------------
// Chunk objects

bool packChunk(const unsigned char* data, size_t size, int level, std::string& out) {
  PooledContext<CCtx, ZSTD_CCtx> pooled(cctxPool(), ZSTD_createCCtx);
  ZSTD_CCtx* cctx = pooled.get();
  if (cctx == nullptr) {
    return false;
  }
  out.resize(ZSTD_compressBound(size));
  size_t written = ZSTD_compressCCtx(cctx, out.data(), out.size(), data, size, level);
  if (ZSTD_isError(written)) {
    out.clear();
    return false;
  }
  out.resize(written);
  return true;
}

bool unpackChunk(const std::string& packed, uint32_t length, std::string& out) {
  if (length > kChunkMax) {
    return false;
  }
  // One frame exactly, announcing the listed length.
  unsigned long long declared = ZSTD_getFrameContentSize(packed.data(), packed.size());
  if (declared != length || ZSTD_findFrameCompressedSize(packed.data(), packed.size()) != packed.size()) {
    return false;
  }
  PooledContext<DCtx, ZSTD_DCtx> pooled(dctxPool(), ZSTD_createDCtx);
  ZSTD_DCtx* dctx = pooled.get();
  if (dctx == nullptr) {
    return false;
  }
  (void)ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);  // cannot fail for a whole reset
  out.resize(length);
  size_t got = ZSTD_decompressDCtx(dctx, out.data(), out.size(), packed.data(), packed.size());
  if (ZSTD_isError(got) || got != length) {
    out.clear();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Patch headers

bool readPatchHeader(const unsigned char* data, size_t size, uint64_t patchSize, PatchHeader& out,
                     size_t* headerNeeded) {
  if (headerNeeded != nullptr) {
    *headerNeeded = 0;
  }
  if (size < kPatchFixedHeader) {
    if (headerNeeded != nullptr) {
      *headerNeeded = kPatchFixedHeader;
    }
    return false;
  }
  if (std::memcmp(data, kPatchMagic, sizeof kPatchMagic) != 0 || getLe(data + 28, 4) != 0) {
    return false;
  }
  uint64_t referenceSize = getLe(data + 8, 8);
  uint64_t resultSize = getLe(data + 16, 8);
  uint64_t count = getLe(data + 24, 4);
  if (referenceSize > kMaxPatchReference) {
    return false;
  }
  // The count follows from the result's size, so a header can't claim more entries than that.
  uint64_t expected = resultSize / kPatchSegment + (resultSize % kPatchSegment != 0 ? 1 : 0);
  if (count != expected) {
    return false;
  }
  uint64_t headerBytes = kPatchFixedHeader + kPatchFrameEntry * count;
  if (headerBytes > patchSize) {
    return false;
  }
  if (size < headerBytes) {
    if (headerNeeded != nullptr) {
      *headerNeeded = size_t(headerBytes);
    }
    return false;
  }
  std::vector<PatchFrame> frames(static_cast<size_t>(count));
  uint64_t packedTotal = 0;
  uint64_t resultLeft = resultSize;
  for (size_t i = 0; i < frames.size(); ++i) {
    const unsigned char* entry = data + kPatchFixedHeader + kPatchFrameEntry * i;
    frames[i].packed = getLe(entry, 8);
    frames[i].result = getLe(entry + 8, 8);
    uint64_t wanted = std::min(resultLeft, kPatchSegment);
    // A zstd frame is never empty; the sums are checked step by step so none can wrap.
    if (frames[i].result != wanted || frames[i].packed == 0 || frames[i].packed > patchSize - headerBytes - packedTotal) {
      return false;
    }
    packedTotal += frames[i].packed;
    resultLeft -= wanted;
  }
  if (headerBytes + packedTotal != patchSize) {
    return false;
  }
  out.referenceSize = referenceSize;
  out.resultSize = resultSize;
  out.frames = std::move(frames);
  return true;
}

// ---------------------------------------------------------------------------
// Making a patch

bool makePatch(const unsigned char* reference, size_t referenceSize, const unsigned char* result, size_t resultSize,
               int level, std::string& out, std::string& error) {
  if (referenceSize > kMaxPatchReference) {
    error = "The old file is too large for a patch.";
    return false;
  }
  CCtx cctx(ZSTD_createCCtx());
  if (!cctx) {
    error = "zstd couldn't start.";
    return false;
  }
  std::vector<PatchFrame> frames;
  std::string body;
  for (size_t at = 0; at < resultSize; at += size_t(kPatchSegment)) {
    size_t segment = size_t(std::min<uint64_t>(resultSize - at, kPatchSegment));
    ZSTD_CCtx* c = cctx.get();
    (void)ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);  // cannot fail for a whole reset
    // The window reaches back over the whole reference. The optimal parsers (levels
    // 16 and up) take matches down to 3 bytes where long-distance matching takes 64
    // and more: on rebuilt executables, whose old and new code differ every few
    // bytes (moved addresses), that makes the patch a fifth to a third smaller than
    // level 12's. For them long-distance matching is zstd's own choice: on for
    // windows of 128 MiB and more, which their tables don't cover, off below, where
    // it only slows them (four times on a 24 MB library, for no smaller patch). The
    // faster levels always need it for far matches.
    bool optimal = ZSTD_getCParams(level, segment, referenceSize).strategy >= ZSTD_btopt;
    size_t rc = ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    if (!ZSTD_isError(rc)) rc = ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLogFor(referenceSize + segment));
    if (!ZSTD_isError(rc)) {
      rc = ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, optimal ? ZSTD_ps_auto : ZSTD_ps_enable);
    }
    if (!ZSTD_isError(rc)) rc = ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1);
    if (!ZSTD_isError(rc)) rc = ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0);  // the file's SHA-1 is checked
    if (!ZSTD_isError(rc) && referenceSize > 0) rc = ZSTD_CCtx_refPrefix(c, reference, referenceSize);
    if (ZSTD_isError(rc)) {
      error = std::string("zstd refused the patch settings: ") + ZSTD_getErrorName(rc);
      return false;
    }
    size_t start = body.size();
    body.resize(start + ZSTD_compressBound(segment));
    size_t written = ZSTD_compress2(c, body.data() + start, body.size() - start, result + at, segment);
    if (ZSTD_isError(written)) {
      error = std::string("zstd couldn't make the patch: ") + ZSTD_getErrorName(written);
      return false;
    }
    body.resize(start + written);
    // Every frame declares the window an installer takes (packing.h); zstd writes a
    // frame of known size as one segment, so this holds unless zstd changes its ways.
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, body.data() + start, written) != 0 ||
        header.windowSize > (uint64_t(1) << kPatchWindowLog)) {
      error = "zstd made a patch frame with a larger window than an installer takes.";
      return false;
    }
    frames.push_back(PatchFrame{written, segment});
  }
  out.clear();
  out.append(kPatchMagic, sizeof kPatchMagic);
  util::putLe(out, referenceSize, 8);
  util::putLe(out, resultSize, 8);
  util::putLe(out, frames.size(), 4);
  util::putLe(out, 0, 4);
  for (const PatchFrame& frame : frames) {
    util::putLe(out, frame.packed, 8);
    util::putLe(out, frame.result, 8);
  }
  out += body;
  return true;
}

// ---------------------------------------------------------------------------
// Applying a patch

namespace {

// One frame: its header checked against the patch's own header, then decoded in
// pieces with the reference as its prefix.
bool applyFrame(ZSTD_DCtx* dctx, const PatchRead& read, const PatchFrame& frame, const unsigned char* reference,
                uint64_t referenceSize, const PatchWrite& write, const std::atomic<bool>* cancel,
                std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
  (void)ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);  // cannot fail for a session reset
  size_t rc = ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, kPatchWindowLog);
  if (!ZSTD_isError(rc) && referenceSize > 0) {
    rc = ZSTD_DCtx_refPrefix(dctx, reference, size_t(referenceSize));
  }
  if (ZSTD_isError(rc)) {
    return false;
  }
  uint64_t packedLeft = frame.packed;
  uint64_t produced = 0;
  bool headerChecked = false;
  size_t pending = 0;  // bytes at the front of `in` not yet handed to zstd
  for (;;) {
    if (cancel != nullptr && cancel->load()) {
      return false;
    }
    size_t room = in.size() - pending;
    size_t take = size_t(std::min<uint64_t>(packedLeft, room));
    if (take > 0) {
      if (!read(in.data() + pending, take)) {
        return false;
      }
      pending += take;
      packedLeft -= take;
    }
    if (!headerChecked) {
      ZSTD_frameHeader header;
      size_t need = ZSTD_getFrameHeader(&header, in.data(), pending);
      if (ZSTD_isError(need) || need != 0) {
        return false;  // the whole header fits in the first piece; anything else isn't ours
      }
      if (header.frameType != ZSTD_frame || header.frameContentSize != frame.result || header.dictID != 0 ||
          header.windowSize > (uint64_t(1) << kPatchWindowLog)) {
        return false;
      }
      headerChecked = true;
    }
    ZSTD_inBuffer input{in.data(), pending, 0};
    bool ended = false;
    while (input.pos < input.size || !ended) {
      ZSTD_outBuffer output{out.data(), out.size(), 0};
      size_t left = ZSTD_decompressStream(dctx, &output, &input);
      if (ZSTD_isError(left)) {
        return false;
      }
      produced += output.pos;
      if (produced > frame.result || (output.pos > 0 && !write(out.data(), output.pos))) {
        return false;
      }
      ended = left == 0;
      if (ended && input.pos < input.size) {
        return false;  // a frame that ends before its listed length
      }
      if (output.pos < output.size && input.pos == input.size) {
        break;  // zstd needs more input
      }
    }
    pending = 0;
    if (ended) {
      return packedLeft == 0 && produced == frame.result;
    }
    if (packedLeft == 0) {
      return false;  // the frame's bytes ran out before it ended
    }
  }
}

}  // namespace

bool applyPatch(const PatchRead& read, uint64_t patchSize, const unsigned char* reference, uint64_t referenceSize,
                const PatchWrite& write, const std::atomic<bool>* cancel) {
  std::vector<unsigned char> head(kPatchFixedHeader);
  if (patchSize < kPatchFixedHeader || !read(head.data(), head.size())) {
    return false;
  }
  PatchHeader header;
  size_t needed = 0;
  if (!readPatchHeader(head.data(), head.size(), patchSize, header, &needed)) {
    if (needed <= head.size()) {
      return false;
    }
    size_t had = head.size();
    head.resize(needed);
    if (!read(head.data() + had, needed - had) || !readPatchHeader(head.data(), head.size(), patchSize, header)) {
      return false;
    }
  }
  if (header.referenceSize != referenceSize) {
    return false;
  }
  DCtx dctx(ZSTD_createDCtx());
  if (!dctx) {
    return false;
  }
  std::vector<unsigned char> in(ZSTD_DStreamInSize() * 8);
  std::vector<unsigned char> out(size_t(1) << 20);
  for (const PatchFrame& frame : header.frames) {
    if (!applyFrame(dctx.get(), read, frame, reference, referenceSize, write, cancel, in, out)) {
      return false;
    }
  }
  return true;
}

bool applyPatchBytes(const std::string& patch, const std::string& reference, std::string& result) {
  size_t at = 0;
  PatchRead read = [&](unsigned char* into, size_t size) {
    if (size > patch.size() - at) {
      return false;
    }
    std::memcpy(into, patch.data() + at, size);
    at += size;
    return true;
  };
  std::string built;
  PatchWrite write = [&](const unsigned char* data, size_t size) {
    built.append(reinterpret_cast<const char*>(data), size);
    return true;
  };
  if (!applyPatch(read, patch.size(), reinterpret_cast<const unsigned char*>(reference.data()), reference.size(), write,
                  nullptr) ||
      at != patch.size()) {
    return false;
  }
  result = std::move(built);
  return true;
}

}  // namespace upd
