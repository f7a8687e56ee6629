// The chunk lists ("c") and patch lists ("d") of file list entries: read with
// the rest of a list, and on their own. Whatever is accepted keeps the promises
// the installer builds on: lengths add up to the file's size, each within a
// chunk's bounds, hashes in their one spelling, and the publisher's text of it
// reads back the same.
#include <nlohmann/json.hpp>

#include "fuzz_common.h"
#include "upd/chunker.h"
#include "upd/file_list.h"
#include "upd/packing.h"
#include "upd/site.h"

namespace {

void checkEntry(const upd::FileEntry& entry) {
  uint64_t sum = 0;
  for (const upd::ChunkRef& chunk : entry.chunks) {
    FUZZ_CHECK(chunk.length >= 1 && chunk.length <= upd::kChunkMax);
    FUZZ_CHECK(chunk.packed >= 1);
    sum += chunk.length;
  }
  FUZZ_CHECK(entry.chunks.empty() || sum == entry.size);
  for (const upd::PatchRef& patch : entry.patches) {
    FUZZ_CHECK(patch.from.size() == 40 && patch.sha256.size() == 64);
    FUZZ_CHECK(patch.size >= upd::kPatchFixedHeader);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz::bytesOf(data, size);
  upd::FileList list;
  if (upd::parseFileList(input, list)) {
    for (const upd::FileEntry& entry : list.files) {
      checkEntry(entry);
    }
    upd::FileList again;
    FUZZ_CHECK(upd::parseFileList(upd::fileListText(list), again));
    FUZZ_CHECK(again.files.size() == list.files.size());
    for (size_t i = 0; i < list.files.size(); ++i) {
      const upd::FileEntry& a = list.files[i];
      const upd::FileEntry& b = again.files[i];
      FUZZ_CHECK(a.chunks.size() == b.chunks.size() && a.patches.size() == b.patches.size());
      for (size_t c = 0; c < a.chunks.size(); ++c) {
        FUZZ_CHECK(a.chunks[c].sha256 == b.chunks[c].sha256 && a.chunks[c].length == b.chunks[c].length &&
                   a.chunks[c].packed == b.chunks[c].packed);
      }
      for (size_t p = 0; p < a.patches.size(); ++p) {
        FUZZ_CHECK(a.patches[p].from == b.patches[p].from && a.patches[p].sha256 == b.patches[p].sha256 &&
                   a.patches[p].size == b.patches[p].size);
      }
    }
  }
  // The readers alone, on any JSON value, against a size from the input's own length.
  nlohmann::json value = nlohmann::json::parse(input, nullptr, false);
  if (!value.is_discarded()) {
    upd::FileEntry entry;
    entry.size = size * 97;
    if (upd::readChunkList(value, entry.size, entry.chunks)) {
      checkEntry(entry);
    } else {
      FUZZ_CHECK(entry.chunks.empty());
    }
    if (!upd::readPatchList(value, entry.patches)) {
      FUZZ_CHECK(entry.patches.empty());
    }
    checkEntry(entry);
  }
  return 0;
}
