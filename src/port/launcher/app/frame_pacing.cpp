#include "app/frame_pacing.h"

#include <algorithm>

void FramePacer::setRefresh(double refreshHz) {
  // Displays that report nonsense (0, or thousands) get the common rate.
  if (!(refreshHz >= 20.0 && refreshHz <= 500.0)) {
    refreshHz = 60.0;
  }
  period_ = 1.0 / refreshHz;
}

double FramePacer::framePresented(double start, double presentBegin, double presentEnd) {
  // A present that blocked for a good part of a period was waiting for the display.
  // A few in a row are needed: one slow present (a page fault, a busy machine)
  // proves nothing, and trusting a vsync that isn't there would spin the loop.
  if (presentEnd - presentBegin >= 0.25 * period_) {
    vsyncFrames_ = std::min(vsyncFrames_ + 1, kTrust);
  } else {
    vsyncFrames_ = 0;
  }
  if (vsyncHonoured()) {
    nextStart_ = presentEnd;
    return presentEnd;
  }
  // On a fixed grid one period apart, so the rate holds however the sleeps round;
  // a frame that ran late starts a new grid instead of hurrying to catch up.
  double next = nextStart_ < 0 ? start + period_ : nextStart_ + period_;
  if (next < presentEnd - period_ || next > start + 2.0 * period_) {
    next = std::max(start + period_, presentEnd);
  }
  nextStart_ = next;
  return next;
}

double idleWait(double nextFrameIn, double period) {
  if (nextFrameIn <= period) {
    return 0.0;
  }
  return nextFrameIn;
}
