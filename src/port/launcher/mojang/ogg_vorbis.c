// The decoder's implementation: see ogg_vorbis.h.
#define QM_OGG_VORBIS_IMPLEMENTATION
#include "mojang/ogg_vorbis.h"
