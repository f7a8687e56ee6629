// Base64 as the sealed token in account.dat carries it.
#include "fuzz_common.h"
#include "util/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz::bytesOf(data, size);
  std::string decoded = base64Decode(input);
  FUZZ_CHECK(decoded.size() <= size * 3 / 4 + 1);
  // Encoding and decoding again are exact both ways.
  std::string encoded = base64Encode(input);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  FUZZ_CHECK(base64Decode(encoded) == input);
  FUZZ_CHECK(base64Decode(base64Encode(decoded)) == decoded);
  return 0;
}
