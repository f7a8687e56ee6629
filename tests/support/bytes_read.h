// Test support: how many bytes this process has read so far, for tests and
// benchmarks that hold a reader to reading no more than it must.
#pragma once

#include <cstdint>

// Bytes this process has passed through read() and friends so far ("rchar" of
// Linux's /proc/self/io); false where that file isn't there. Reading the file
// itself counts too: measure an empty span once and take it off.
bool bytesRead(uint64_t& out);
