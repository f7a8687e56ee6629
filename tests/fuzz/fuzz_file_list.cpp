// Release file lists and installed records: parseFileList (and the check's
// parseFileListSkippingDeltas beside it) and the path rule.
#include "fuzz_common.h"
#include "upd/file_list.h"
#include "upd/site.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz::bytesOf(data, size);
  upd::FileList list;
  bool taken = upd::parseFileList(input, list);
  // The update check's reader, which leaves chunk and patch lists out, takes and
  // refuses exactly the same lists, with the same version and paths.
  upd::FileList skipped;
  FUZZ_CHECK(upd::parseFileListSkippingDeltas(input, skipped) == taken);
  if (!taken) {
    return 0;
  }
  FUZZ_CHECK(skipped.version == list.version && skipped.files.size() == list.files.size());
  for (size_t i = 0; i < list.files.size(); ++i) {
    FUZZ_CHECK(skipped.files[i].path == list.files[i].path && skipped.files[i].chunks.empty());
  }
  for (const upd::FileEntry& entry : list.files) {
    FUZZ_CHECK(upd::listPathAllowed(entry.path));
    FUZZ_CHECK(entry.sha1.size() == 40);
  }
  // The publisher's text of an accepted list reads back as the same list.
  upd::FileList again;
  FUZZ_CHECK(upd::parseFileList(upd::fileListText(list), again));
  FUZZ_CHECK(again.version == list.version);
  FUZZ_CHECK(again.files.size() == list.files.size());
  for (size_t i = 0; i < list.files.size(); ++i) {
    const upd::FileEntry& a = list.files[i];
    const upd::FileEntry& b = again.files[i];
    FUZZ_CHECK(a.path == b.path && a.sha1 == b.sha1 && a.size == b.size && a.packedSize == b.packedSize &&
               a.xFlag == b.xFlag);
  }
  return 0;
}
