/*
 * Replaces SDL's four allocation functions together, so each block meets its matching free.
 */
#include "app/sdl_memory.h"

#include <SDL.h>

#include "platform/large_blocks.h"

void routeSdlMemory() {
  (void)SDL_SetMemoryFunctions(platform::allocateBlock, platform::allocateZeroedBlock, platform::reallocateBlock,
                               platform::freeBlock);
}
