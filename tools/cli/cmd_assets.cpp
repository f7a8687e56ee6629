// fetch-assets: the Minecraft asset builder without a window. It runs the same
// mojang::Builder as the launcher's Files screen: Minecraft's sounds, music and
// pictures are fetched from Mojang into the cache folder and converted into the
// game folder, then the completion marker is written.
#include <chrono>
#include <cstdio>
#include <thread>

#include "cli.h"
#include "mojang/builder.h"
#include "storage/paths.h"
#include "util/text.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int cmdFetchAssets(const Args& input) {
  Args args = input;
  std::string error;
  std::string game;
  std::string cache;
  if (!takeValue(args, "--game", game, error) || !takeValue(args, "--cache", cache, error)) {
    return usageError(error);
  }
  if (!rejectUnknownOptions(args, error)) {
    return usageError(error);
  }
  if (!args.empty()) {
    return usageError(tr("fetch-assets takes no arguments besides --game and --cache"));
  }
  game = game.empty() ? gameFolder() : normalizeFolder(game);
  cache = cache.empty() ? prefsFolder() + "mojang-cache/" : normalizeFolder(cache);

  catchInterrupt();
  mojang::Builder builder;
  const Clock::time_point started = Clock::now();
  Clock::time_point settingUpAt = started;
  bool sawSettingUp = false;
  bool stopAsked = false;
  builder.start(game, cache);

  ProgressLine line;
  while (builder.running()) {
    if (interrupted().load() && !stopAsked) {
      builder.stop();  // the run ends at its next check; what arrived stays in the cache
      stopAsked = true;
    }
    mojang::BuilderStatus s = builder.status();
    if (s.phase == mojang::Downloading) {
      uint64_t done = s.bytesDone > 0 ? uint64_t(s.bytesDone) : 0;
      line.update(tr("Downloading from Mojang"), done, s.bytesTotal, "MB",
                  s.retrying > 0 ? tr("The connection dropped. Trying again...") : std::string());
    } else if (s.phase == mojang::SettingUp) {
      if (!sawSettingUp) {
        sawSettingUp = true;
        settingUpAt = Clock::now();
      }
      line.update(tr("Setting them up for the game"), uint64_t(s.filesDone), uint64_t(s.filesTotal), tr("files"));
    }
    // Short polls: the summary's phase times come from these.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  line.finish();
  const Clock::time_point ended = Clock::now();

  mojang::BuilderStatus s = builder.status();
  if (s.phase == mojang::Done) {
    double downloading = secondsSince(started, sawSettingUp ? settingUpAt : ended);
    double settingUp = sawSettingUp ? secondsSince(settingUpAt, ended) : 0.0;
    std::printf("%s\n", formatText(trn("Minecraft's files are ready: %d file set up. Downloaded %s in %.2f s, "
                                       "set up in %.2f s.",
                                       "Minecraft's files are ready: %d files set up. Downloaded %s in %.2f s, "
                                       "set up in %.2f s.",
                                       uint64_t(s.filesTotal)),
                                   s.filesTotal, megabytes(s.bytesTotal).c_str(),
                                   downloading, settingUp)
                            .c_str());
    return 0;
  }
  if (s.phase == mojang::Failed) {
    std::fprintf(stderr, "%s\n", s.message.c_str());
    return 1;
  }
  std::fprintf(stderr, "%s\n", tr("Stopped. What already arrived is kept for next time."));
  return 130;
}
