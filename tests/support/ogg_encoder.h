// Test support: Ogg Vorbis made with libvorbisenc, the reference encoder, for the
// asset builder's tests, the fuzz targets' seeds and the demo world's sounds.
// Linux only: it lives in its own library (qm_test_media), because the Windows
// build of the tests has no libvorbisenc. Pure function; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace media {

// Interleaved samples in -1..1 (`channels` of them per frame) as one Ogg Vorbis
// stream, VBR at `quality` (-0.1 to 1). `encoder` is written as the stream's
// ENCODER comment and `serial` is its Ogg serial number, so a caller's files stay
// the same bytes from run to run. Throws std::runtime_error for a format the
// encoder refuses.
std::string oggVorbis(const std::vector<float>& samples, int channels, int rate, float quality,
                      const std::string& encoder, int serial);

}  // namespace media
