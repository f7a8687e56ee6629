// The largest single allocation made through operator new since the last
// reset, on any thread. The test program replaces the global operator new
// (allocation_probe.cpp) so tests can show that a hostile input's claims
// never size a buffer. Allocations by C libraries (malloc) aren't seen.
#pragma once

#include <cstddef>

void resetLargestAllocation();
size_t largestAllocation();
