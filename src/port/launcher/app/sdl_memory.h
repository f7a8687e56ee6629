// SDL's allocations, routed so that its large ones (the software renderer's
// textures, the window's framebuffer, read-back frames) come from the platform's
// large blocks. Must run before any other SDL call: a block SDL took from the
// heap before would otherwise be handed to the wrong free.
#pragma once

void routeSdlMemory();
