// The stb implementations the core calls (PNG reading and writing, raw
// deflate, Ogg Vorbis), compiled into each fuzz target with coverage.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#include <stb_vorbis.h>
