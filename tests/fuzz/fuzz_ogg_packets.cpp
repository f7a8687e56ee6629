// Sounds: the audio packets alone. The input's first byte picks one of a few
// fixed, valid header sets (fuzz_ogg_streams.h: mono and stereo, several rates
// and block sizes, made with the reference encoder); the rest is the Ogg pages
// that follow them, pages and packets both open to the fuzzer. The stream goes
// through decodeOgg whole, the headers included, as in fuzz_ogg_decode; only
// no time goes into inputs whose damaged setup header is refused before the
// first packet (fuzz_ogg_decode and fuzz_ogg fuzz those).
#include "fuzz_common.h"
#include "fuzz_ogg_limits.h"
#include "fuzz_ogg_streams.h"

namespace {

const std::vector<std::string>& headerSets() {
  static const std::vector<std::string>* sets = [] {
    auto* out = new std::vector<std::string>;
    for (const fuzz::OggKind& kind : fuzz::oggKinds()) {
      const std::string ogg = fuzz::oggStreamOf(kind, 4096);
      const size_t headers = fuzz::oggHeaderLength(ogg);
      FUZZ_CHECK(headers > 0);
      out->push_back(ogg.substr(0, headers));
    }
    return out;
  }();
  return *sets;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  headerSets();  // made once, before the first input is timed
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::vector<std::string>& sets = headerSets();
  const size_t kind = data[0] % sets.size();
  std::string stream = sets[kind];
  stream.append(reinterpret_cast<const char*>(data + 1), size - 1);

  const mojang::DecodeLimits limits = fuzz::oggLimits();
  mojang::Sound sound;
  const bool decoded = mojang::decodeOgg(stream, sound, limits);
  if (!decoded) {
    FUZZ_CHECK(sound.samples.empty());
    return 0;
  }
  FUZZ_CHECK(sound.channels == fuzz::oggKinds()[kind].channels);
  FUZZ_CHECK(sound.rate == fuzz::oggKinds()[kind].rate);
  FUZZ_CHECK(!sound.samples.empty() && sound.samples.size() % size_t(sound.channels) == 0);
  FUZZ_CHECK(sound.samples.size() * sizeof(int16_t) <= limits.maxBytes);
  return 0;
}
