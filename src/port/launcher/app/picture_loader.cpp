/*
 * Hands pictures from a worker to the caller through one State that both co-own, guarded by its
 * mutex. prepare() parks the worker on the condition variable, go() releases it, takeFinished()
 * drains the results, and the wait calls block on the decoded count. That count can't rise before
 * go(), so waiting after prepare() but before go() would block for good.
 */
#include "app/picture_loader.h"

#include <algorithm>
#include <system_error>
#include <thread>

void PictureLoader::run(std::shared_ptr<State> state, std::vector<std::string> paths, bool bgra) {
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait(lock, [&] { return state->released || state->dropped; });
    if (state->dropped) {
      return;
    }
  }
  for (size_t i = 0; i < paths.size(); i++) {
    // Decoded before the lock is taken, so takeFinished() isn't held up by a slow file.
    DecodedPicture picture = decodePicture(paths[i], bgra);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->finished.emplace_back(i, std::move(picture));
    state->decoded = i + 1;
    state->changed.notify_all();
  }
}

PictureLoader::~PictureLoader() {
  if (!state_) {
    return;
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  // A worker already released isn't stopped; it works through its list into the state it still
  // owns.
  state_->dropped = !state_->released;
  state_->changed.notify_all();
}

void PictureLoader::prepare(std::vector<std::string> paths, bool bgra) {
  if (paths.empty()) {
    return;
  }
  state_ = std::make_shared<State>();
  state_->total = paths.size();
  try {
    // The paths are copied, not moved, because the catch block still needs them.
    std::thread(run, state_, paths, bgra).detach();
  } catch (const std::system_error&) {
    unthreaded_ = std::move(paths);  // decoded by go() itself: slower, same pictures
    bgra_ = bgra;
  }
}

void PictureLoader::go() {
  if (!state_ || gone_) {
    return;
  }
  gone_ = true;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }
  if (!unthreaded_.empty()) {
    // The wait in run() passes at once, as released was set above.
    run(state_, std::move(unthreaded_), bgra_);
  }
}

std::vector<std::pair<size_t, DecodedPicture>> PictureLoader::takeFinished(size_t limit) {
  std::vector<std::pair<size_t, DecodedPicture>> taken;
  if (!state_) {
    return taken;
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  size_t count = std::min(limit, state_->finished.size());
  for (size_t i = 0; i < count; i++) {
    taken.push_back(std::move(state_->finished[i]));
  }
  state_->finished.erase(state_->finished.begin(), state_->finished.begin() + ptrdiff_t(count));
  return taken;
}

void PictureLoader::waitFor(size_t index) {
  if (!state_) {
    return;
  }
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The second test ends the wait for an index past the end of the list.
  state_->changed.wait(lock, [&] { return state_->decoded > index || state_->decoded >= state_->total; });
}

void PictureLoader::waitForAll() {
  if (!state_) {
    return;
  }
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->decoded >= state_->total; });
}
