// What the updater reads back from files it keeps between runs: the site memory
// (update-site.json, with its serials, body hashes and validators) and what the
// installer keeps beside a record (the serial floor and the update mark). Any of
// them may have been cut short by a power cut or written by something else.
#include "fuzz_common.h"
#include "net/web.h"
#include "upd/install_state.h"
#include "upd/site_memory.h"

namespace {

const std::string kKey(64, 'a');

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string folder = fuzz::scratchFolder();
  const std::string bytes = fuzz::bytesOf(data, size);

  // The memory: whatever it held, what comes out is only in the forms the check may use.
  (void)fuzz::scratchFile(upd::siteMemoryName(), bytes);
  upd::MemoryFile found = upd::MemoryFile::Missing;
  upd::SiteMemory memory = upd::loadSiteMemory(folder, kKey, &found);
  FUZZ_CHECK(found != upd::MemoryFile::Missing);
  FUZZ_CHECK(memory.key == kKey);
  FUZZ_CHECK(cleanEntityTag(memory.etag) == memory.etag);
  FUZZ_CHECK(cleanHttpDate(memory.lastModified) == memory.lastModified);
  if (found == upd::MemoryFile::Damaged) {
    FUZZ_CHECK(!memory.hasSerial && memory.etag.empty() && memory.manifest.empty());
  }
  // Saving it again and reading that back keeps the serial (never lower) and reads whole.
  FUZZ_CHECK(upd::saveSiteMemory(folder, memory));
  upd::SiteMemory again = upd::loadSiteMemory(folder, kKey, &found);
  FUZZ_CHECK(found == upd::MemoryFile::Read);
  FUZZ_CHECK(again.hasSerial == memory.hasSerial);
  FUZZ_CHECK(!memory.hasSerial || again.serial >= memory.serial);
  FUZZ_CHECK(again.etag == memory.etag && again.lastModified == memory.lastModified);

  // The floor and the mark beside a record.
  (void)fuzz::scratchFile(upd::serialFloorName("qm-installed.json"), bytes);
  uint64_t floor = 0;
  if (upd::readSerialFloor(folder, "qm-installed.json", kKey, floor)) {
    FUZZ_CHECK(upd::writeSerialFloor(folder, "qm-installed.json", kKey, floor > 0 ? floor - 1 : 0));
    uint64_t kept = 0;
    FUZZ_CHECK(upd::readSerialFloor(folder, "qm-installed.json", kKey, kept) && kept == floor);
  }
  (void)fuzz::scratchFile(upd::updateMarkName("qm-installed.json"), bytes);
  std::string version;
  FUZZ_CHECK(upd::findUpdateMark(folder, "qm-installed.json", &version));
  return 0;
}
