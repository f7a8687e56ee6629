// threads.h: a job's share-the-work pools.
//
// runOnThreads(count, body) runs `body` on `count` threads, the calling one among
// them (count - 1 are started), and returns once every one has returned. `body`
// is a loop that takes work from something shared until none is left (an atomic
// index, a queue), so the outcome doesn't depend on how many threads ran it: a
// thread the system refuses to start (too many threads, no memory for a stack) is
// simply left out, and the ones running share its part. The return value is how
// many threads ran `body` (at least one: the caller).
//
// `body` must not throw: anything thrown on a started thread would end the
// process. Catch inside it and end the job the job's way (its fail call).
#pragma once

#include <functional>

namespace util {

unsigned runOnThreads(unsigned count, const std::function<void()>& body);

}  // namespace util
