// Functions the system's stb library exports but its public headers leave out.
#pragma once

#include <cstdlib>

extern "C" {
// PNG of 8-bit pixels in memory, allocated with malloc (release it with std::free);
// null on failure.
unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int strideBytes, int width, int height, int channels,
                                     int* outLength);
}
