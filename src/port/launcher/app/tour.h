// Tour: the launcher walking the player's road by itself, for the local demo and
// its end-to-end test (QM_LAUNCHER_TOUR names the folder for its pictures and log).
//
// Each step waits until the window shows a given state, saves the frame just
// drawn as a PNG, then acts the way a player would: it only pushes real SDL input
// events (keys, mouse moves and clicks, a dropped file, closing the window) into
// the queue that the frame loop drains. It reads the App to know where it is and
// where a button is drawn, and never writes to it. A step not reached within its
// time ends the tour with a FAIL line and closes the window.
//
// The log, <folder>/tour-<part>.log, has one line per step:
//   STEP <name> <seconds since start> <picture path> <longest frame in ms>
//   CUT <name> <text>   (each text fitText had to cut since the step before)
//   FAIL <name> <what was awaited>
// The longest frame is the most the main thread spent on one frame (events,
// update, drawing, presenting) since the step before, the tour's own work left
// out; the first frame of the run is not counted. A figure for the record only.
//
// Threads: main thread only, called from the frame loop.
#pragma once

#include <SDL.h>

#include <memory>

class App;

class Tour {
 public:
  // The tour asked for by QM_LAUNCHER_TOUR (folder) and QM_LAUNCHER_TOUR_PART
  // ("first": install to skin; "update": Home offering the newer release); null when none.
  static std::unique_ptr<Tour> fromEnvironment();
  virtual ~Tour() = default;

  // Before the frame's events are drained: queues the input of the step in progress.
  virtual void beforeEvents(App& app, double time) = 0;
  // After the frame is drawn and before it is presented: checks the step and takes its picture.
  virtual void afterDraw(App& app, SDL_Renderer* renderer, double time) = 0;
  // After a frame (not the first): the seconds the main thread spent on it.
  virtual void frameTook(double seconds) = 0;
};
