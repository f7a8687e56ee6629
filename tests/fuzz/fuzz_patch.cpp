// Patches and chunk objects from the update site: the patch header reader, a
// patch applied to a fixed reference, and a chunk object unpacked. A patch or
// chunk is checked by its hash before use, but the readers must hold on their
// own: never more output than the header promised, never a read past the input.
#include "fuzz_common.h"
#include "upd/chunker.h"
#include "upd/packing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz::bytesOf(data, size);
  // The reference the seeds' patch was made from, rebuilt the same way.
  static const std::string reference = [] {
    std::string content;
    for (int i = 0; content.size() < 300000; ++i) {
      content += "chunk seed line " + std::to_string(i * 7919 % 1000) + "\n";
    }
    content[1000] = 'X';
    content.insert(5000, "inserted");
    return content;
  }();

  upd::PatchHeader header;
  size_t needed = 0;
  bool readable = upd::readPatchHeader(data, size, size, header, &needed);
  if (readable) {
    FUZZ_CHECK(header.headerBytes() <= size);
    uint64_t sum = 0;
    for (const upd::PatchFrame& frame : header.frames) {
      FUZZ_CHECK(frame.result <= upd::kPatchSegment);
      sum += frame.result;
    }
    FUZZ_CHECK(sum == header.resultSize);
  }
  // The result of a patch is small here or refused: the header's promise bounds it.
  if (readable && header.resultSize <= (64u << 20)) {
    for (const std::string* ref : {&reference, &input}) {
      std::string result;
      if (upd::applyPatchBytes(input, *ref, result)) {
        FUZZ_CHECK(readable);
        FUZZ_CHECK(result.size() == header.resultSize);
        FUZZ_CHECK(ref->size() == header.referenceSize);
      }
    }
  }

  std::string chunk;
  uint32_t length = size > 0 ? uint32_t(data[0]) * 1024 + 1 : 1;
  if (upd::unpackChunk(input, length, chunk)) {
    FUZZ_CHECK(chunk.size() == length);
  }
  return 0;
}
