// Frame pacing: when the next frame starts and how long the loop may sleep.
//
// The frame loop never draws faster than the display refreshes. A renderer that
// honours vsync blocks in its present until the next refresh, and then this
// pacer stays out of the way; one that doesn't (software renderers, virtual
// displays, drivers that ignore the swap interval) is paced here by sleeping
// until one refresh period after the previous frame began. Times are seconds on
// any steady clock; nothing here sleeps or reads a clock, so it is plain logic.
//
// Main thread only.
#pragma once

class FramePacer {
 public:
  // A refresh rate of 0 or less (the display didn't say) counts as 60 Hz.
  explicit FramePacer(double refreshHz = 60.0) { setRefresh(refreshHz); }
  void setRefresh(double refreshHz);
  double period() const { return period_; }

  // A frame began at `start`, its present call began at `presentBegin` and
  // returned at `presentEnd`. Returns the time the next frame may begin: at once
  // when the present waited for the display (vsync did the pacing), else one
  // period after this frame began.
  double framePresented(double start, double presentBegin, double presentEnd);

  // True while presents have been seen waiting for the display.
  bool vsyncHonoured() const { return vsyncFrames_ >= kTrust; }

 private:
  static constexpr int kTrust = 3;  // consecutive waiting presents before vsync is believed
  double period_ = 1.0 / 60.0;
  double nextStart_ = -1.0;
  int vsyncFrames_ = 0;
};

// What the loop does next while nothing needs drawing at once: how long it may
// wait for an event before the next frame or job poll is due.
//   animating:  the next frame is needed at the next refresh;
//   otherwise:  it waits up to `nextFrameIn` seconds (the slowest animation or
//               the job poll), but never less than one refresh period.
// Returns seconds to wait; 0 means draw without waiting.
double idleWait(double nextFrameIn, double period);
