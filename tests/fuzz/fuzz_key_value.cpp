// The skin pack's small key=value files (java-skin.txt, java-skin-select.txt).
#include "fuzz_common.h"
#include "skins/skin_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz::bytesOf(data, size);
  std::map<std::string, std::string> values = parseKeyValueText(input);
  // Written back the way the launcher writes them, the pairs read the same
  // (a value ending in CR can't be written: the reader drops one per line).
  std::string text;
  bool writable = true;
  for (const auto& [key, value] : values) {
    FUZZ_CHECK(key.find('=') == std::string::npos && key.find('\n') == std::string::npos);
    FUZZ_CHECK(value.find('\n') == std::string::npos);
    writable = writable && (value.empty() || value.back() != '\r') && (!value.empty() || key.empty() || key.back() != '\r');
    text += key + "=" + value + "\n";
  }
  if (writable) {
    FUZZ_CHECK(parseKeyValueText(text) == values);
  }
  // The file reader gives what the text reader gives.
  FUZZ_CHECK(readKeyValueFile(fuzz::scratchFile("java-skin.txt", input)) == values);
  return 0;
}
