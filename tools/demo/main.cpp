// quillmark-demo: starts the local demo world and the launcher in it.
//
//   quillmark-demo --world DIR --key FILE --launcher EXE --game EXE --publish EXE --data DIR
//                  [--ca-bundle FILE] [--fresh] [--auto-approve SECONDS] [--serve-only] [--tour OUT]
//                  [--sheet-extra DIR]
//                  [--no-nginx]
//
// Without --tour the launcher window opens in the world and the demo ends when it
// closes (or on Ctrl-C), stopping every server it started. With --tour the launcher
// runs under SDL's offscreen driver and walks the road by its own input; the demo
// prints each step's picture and time, makes a contact sheet, and exits 0 only
// when every step was reached and no server saw a request it shouldn't have.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/account_services.h"
#include "support/http_server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::atomic<bool> gInterrupted{false};
void onInterrupt(int) { gInterrupted.store(true); }

struct Options {
  demo::World world;
  std::string publishExe;
  std::string caBundle;
  std::string tourOut;
  std::string language;    // the launcher's language ("de", "pt_BR"); "" leaves the system's
  std::string sheetExtra;  // pictures (.png, .bmp) the contact sheet shows after the tour's, by name
  bool fresh = false;
  bool serveOnly = false;
  bool noNginx = false;  // serve with quillmark-publish even where nginx is installed
  double autoApprove = -1;  // < 0: the player presses Approve
};

const char kUsage[] =
    "usage: quillmark-demo --world DIR --key FILE --launcher EXE --game EXE --publish EXE --data DIR\n"
    "                      [--ca-bundle FILE] [--fresh] [--auto-approve SECONDS] [--serve-only] [--tour OUT]\n"
    "                      [--no-nginx] [--language CODE] [--sheet-extra DIR]\n"
    "scripts/run.sh starts it with the right folders; see README.md.\n";

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string seconds;
    bool ok = true;
    if (a == "--world") {
      ok = value(o.world.root);
    } else if (a == "--key") {
      ok = value(o.world.keyFile);
    } else if (a == "--launcher") {
      ok = value(o.world.launcherExe);
    } else if (a == "--game") {
      ok = value(o.world.gameExe);
    } else if (a == "--data") {
      ok = value(o.world.sourceData);
    } else if (a == "--publish") {
      ok = value(o.publishExe);
    } else if (a == "--ca-bundle") {
      ok = value(o.caBundle);
    } else if (a == "--sheet-extra") {
      ok = value(o.sheetExtra);
    } else if (a == "--tour") {
      ok = value(o.tourOut);
    } else if (a == "--language") {
      ok = value(o.language);
    } else if (a == "--auto-approve") {
      ok = value(seconds);
      o.autoApprove = std::atof(seconds.c_str());
    } else if (a == "--fresh") {
      o.fresh = true;
    } else if (a == "--serve-only") {
      o.serveOnly = true;
    } else if (a == "--no-nginx") {
      o.noNginx = true;
    } else {
      return false;
    }
    if (!ok) {
      return false;
    }
  }
  auto folder = [](std::string& f) {
    if (!f.empty() && f.back() != '/') {
      f += '/';
    }
  };
  folder(o.world.root);
  folder(o.world.sourceData);
  folder(o.tourOut);
  return !o.world.root.empty() && !o.world.keyFile.empty() && !o.world.launcherExe.empty() &&
         !o.world.gameExe.empty() && !o.publishExe.empty() && !o.world.sourceData.empty();
}

using demo::readWhole;

// The demo's certificate authority, as the demo build of the launcher trusts it:
// the authority that signs the skin server's certificate, followed by the system's
// list so that nothing else changes for that build.
bool writeCaBundle(const std::string& path, std::string& error) {
  std::string demoCa;
  if (!readWhole(testCaBundlePath(), demoCa)) {
    error = "can't read the demo certificate authority";
    return false;
  }
  std::string system;
  (void)readWhole("/etc/ssl/certs/ca-certificates.crt", system);  // none on a bare machine: the demo CA alone
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << demoCa << "\n" << system;
  if (!out) {
    error = "can't write " + path;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Account services with the player's approval page

const char kPagePath[] = "/link";

std::string approvalPage(const std::string& code, bool approved) {
  std::string body = approved ? "<p class=done>Approved. Go back to the launcher: it signs you in by itself.</p>"
                              : "<p>The launcher shows this code. If it is the same, approve the sign-in.</p>"
                                "<p class=code>" + code + "</p>"
                                "<form method=post action=/link><button type=submit>Approve</button></form>";
  return "<!doctype html>\n<html lang=en><head><meta charset=utf-8>"
         "<title>Quillmark demo: sign in</title><style>"
         "body{font-family:sans-serif;background:#20242c;color:#eee;text-align:center;padding-top:10vh}"
         ".code{font-size:3em;letter-spacing:.2em;font-family:monospace;background:#333a46;display:inline-block;"
         "padding:.3em .8em;border-radius:8px}button{font-size:1.4em;padding:.5em 2em;border-radius:8px;"
         "border:0;background:#3c8c3c;color:#fff;cursor:pointer}.done{font-size:1.4em;color:#8f8}"
         "small{color:#999}</style></head><body><h1>Sign in to the Quillmark demo</h1>" +
         body +
         "<p><small>A stand-in for Microsoft's page, on your own computer: no account and no password "
         "are involved.</small></p></body></html>\n";
}

class AccountWorld {
 public:
  explicit AccountWorld(double autoApprove) : autoApprove_(autoApprove) {
    standIns_.setCodeFields({{"verification_uri", standIns_.baseUrl() + kPagePath}});
    standIns_.holdPolls();
    standIns_.setProfile("DemoPlayer", "4f1c2e6a9b8d4c3e8a7f6b5c4d3e2f10");
    (void)standIns_.setActiveSkin(demo::demoSkinPng(0xb71c1c, 0x37474f), "CLASSIC");
    standin::AccountStandIns* s = &standIns_;
    standIns_.server().handle(kPagePath, [s](const HttpRequest& request) {
      HttpReply reply;
      reply.contentType = "text/html; charset=utf-8";
      if (request.method == "POST") {
        s->approve();
      }
      reply.body = approvalPage(s->userCode(), request.method == "POST");
      return reply;
    });
    if (autoApprove_ >= 0) {
      watcher_ = std::thread([this] { watch(); });
    }
  }
  ~AccountWorld() {
    stop_.store(true);
    if (watcher_.joinable()) {
      watcher_.join();
    }
  }

  std::string baseUrl() const { return standIns_.baseUrl(); }
  std::string pageUrl() const { return standIns_.baseUrl() + kPagePath; }

  // Protocol problems and requests for paths the services don't have.
  std::vector<std::string> unexpected() {
    std::vector<std::string> found = standIns_.problems();
    const std::set<std::string> known = {standin::kDeviceCodePath, standin::kTokenPath,   standin::kUserAuthPath,
                                         standin::kXstsPath,       standin::kLoginPath,   standin::kProfilePath,
                                         standin::kSkinsPath,      standin::kSkinResetPath, kPagePath};
    for (const HttpRequest& r : standIns_.server().requests()) {
      if (known.count(r.path) == 0) {
        found.push_back("account services: " + r.method + " " + r.target);
      }
    }
    for (const HttpRequest& r : standIns_.textures().requests()) {
      if (r.path.rfind("/texture/", 0) != 0) {
        found.push_back("skin server: " + r.method + " " + r.target);
      }
    }
    return found;
  }
  int uploads() const { return int(standIns_.uploads().size()); }

 private:
  // The player who approves: a while after the launcher starts asking.
  void watch() {
    Clock::time_point firstPoll{};
    bool polled = false;
    while (!stop_.load()) {
      if (!polled && standIns_.pollCount() > 0) {
        polled = true;
        firstPoll = Clock::now();
      }
      if (polled && std::chrono::duration<double>(Clock::now() - firstPoll).count() >= autoApprove_) {
        standIns_.approve();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  standin::AccountStandIns standIns_;
  double autoApprove_;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

// ---------------------------------------------------------------------------
// [SECTION] The launcher in the world

// The launcher's folders, all in the world. Its preferences folder is set
// directly; what it keeps per user beyond that (the sealing key of the stored
// account) follows the XDG folders, which point into the world too. HOME stays
// the player's here: the desktop's own files (its display's authority) are found
// through it. The tour replaces HOME as well (see prepareTourHome).
std::vector<std::string> launcherEnvironment(const Options& o, const AccountWorld& account) {
  const demo::World& w = o.world;
  std::vector<std::string> env = {"QM_UPDATE_BASE=" + w.siteBase(),  "QM_SERVICES_BASE=" + account.baseUrl(),
                                  "QM_GAME_RUN=" + w.gameFolder(),    "QM_LAUNCHER_PREFS=" + w.prefsFolder(),
                                  "QM_LAUNCHER_DATA=" + w.sourceData, "XDG_CONFIG_HOME=" + w.configHome(),
                                  "XDG_DATA_HOME=" + w.dataHome(),    "XDG_CACHE_HOME=" + w.cacheHome()};
  if (!o.language.empty()) {
    // The launcher takes the system's language from these, as a player's desktop sets them.
    env.push_back("LANGUAGE=" + o.language);
    env.push_back("LC_ALL=" + o.language + ".UTF-8");
  }
  return env;
}

void printWorld(const Options& o, const demo::StaticServers& statics, const AccountWorld& account) {
  const demo::World& w = o.world;
  std::printf("Quillmark demo world in %s\n", w.root.c_str());
  std::printf("  update site      %s  (%s, from %s)\n", w.siteBase().c_str(), statics.kind().c_str(),
              w.site().c_str());
  std::printf("  Mojang stand-in  http://127.0.0.1:%d/  (%s)\n", w.resourcePort, w.resources().c_str());
  std::printf("  account services %s\n", account.baseUrl().c_str());
  std::printf("  sign-in page     %s%s\n", account.pageUrl().c_str(),
              o.autoApprove >= 0 ? "  (approves by itself)" : "  (press Approve there)");
  std::printf("  game folder      %s\n", w.gameFolder().c_str());
  std::printf("  preferences      %s\n", w.prefsFolder().c_str());
  std::printf("  skin to try      %s\n", w.skinPicture().c_str());
  std::printf("  logs             %s\n", w.logs().c_str());
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// [SECTION] Tour

struct StepLine {
  std::string name;
  double at = 0;  // seconds since that launcher started
  std::string picture;
  double longestFrameMs = -1;  // the launcher's longest frame since the step before; -1 when not given
  double partStart = 0;  // seconds since the tour started, when that launcher started
};

// The launcher's tour log: "STEP name seconds picture longest-frame-ms" per step
// reached, "FAIL name reason".
void readTourLog(const std::string& path, double partStart, std::vector<StepLine>& steps,
                 std::vector<std::string>& failures) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    if (word == "STEP") {
      StepLine s;
      fields >> s.name >> s.at >> s.picture;
      if (!(fields >> s.longestFrameMs)) {
        s.longestFrameMs = -1;
      }
      s.partStart = partStart;
      steps.push_back(s);
    } else if (word == "FAIL") {
      failures.push_back(line.substr(5));
    } else if (word == "CUT") {
      failures.push_back("text cut to fit: " + line.substr(4));
    }
  }
}

const std::vector<std::string> kTourSteps = {"home-install", "account-code", "signed-in", "progress",
                                             "files",        "launch",       "game-closed", "skin",
                                             "home-update",  "update-progress", "updated"};

// What the tour saw: the steps in the order reached, and every way it failed.
struct TourRecord {
  Clock::time_point start = Clock::now();
  std::vector<StepLine> steps;
  std::vector<std::string> failures;

  double seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
};

// The tour runs with a home folder of its own, made empty here, for the demo and
// every program it starts from now on (the servers, the launcher, the game):
// whatever lands in it would have landed in the player's home folder.
bool prepareTourHome(const demo::World& w, std::string& error) {
  std::error_code ec;
  fs::remove_all(w.home(), ec);
  fs::create_directories(w.home(), ec);
  if (ec || !platform::setEnv("HOME", w.home())) {
    error = "couldn't make the tour's home folder " + w.home();
    return false;
  }
  return true;
}

// One start of the launcher under the offscreen driver, walking its part of the
// road by itself; its steps and failures go into the record.
bool runTourPart(Options& o, AccountWorld& account, const char* part, int timeoutMs, TourRecord& tour) {
  demo::World& w = o.world;
  std::vector<std::string> env = launcherEnvironment(o, account);
  env.insert(env.end(), {"QM_LAUNCHER_TOUR=" + o.tourOut, std::string("QM_LAUNCHER_TOUR_PART=") + part,
                         "QM_LAUNCHER_TOUR_SKIN=" + w.skinPicture(), "SDL_VIDEODRIVER=offscreen",
                         "SDL_RENDER_DRIVER=software", "SDL_AUDIODRIVER=dummy",
                         // The stand-in game closes by itself, soon enough for the launcher to say so.
                         "QM_STAND_IN_SECONDS=2", "QM_LAUNCHER_SIZE=1280x720"});
  double partStart = tour.seconds();
  demo::Child launcher;
  std::string error;
  // The tour runs the build's launcher, not the world's installed copy, so it never
  // updates itself half-way (that road is for the window).
  if (!demo::startChild(w.launcherExe, {}, env, w.logs() + "launcher-tour.log", launcher, error)) {
    tour.failures.push_back(error);
    return false;
  }
  int code = 0;
  if (!demo::waitChild(launcher, timeoutMs, code)) {
    tour.failures.push_back(std::string("the launcher didn't finish the ") + part + " part in time");
    demo::stopChild(launcher, 3000);
  } else if (code != 0) {
    tour.failures.push_back(std::string("the launcher ended with exit code ") + std::to_string(code) + " in the " +
                            part + " part; see " + w.logs() + "launcher-tour.log");
  }
  readTourLog(o.tourOut + "tour-" + part + ".log", partStart, tour.steps, tour.failures);
  return tour.failures.empty();
}

// The lines of a server's access log so far (0 when there is none yet).
size_t logLines(const std::string& path) {
  std::ifstream in(path);
  size_t lines = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++lines;
  }
  return lines;
}

// Body bytes the update site served for file downloads (objects, chunks,
// patches) after the first `skip` lines of its log ("METHOD URI STATUS BYTES ...").
uint64_t downloadBytes(const std::string& path, size_t skip) {
  std::ifstream in(path);
  std::string line;
  uint64_t bytes = 0;
  for (size_t n = 0; std::getline(in, line); ++n) {
    std::istringstream fields(line);
    std::string method;
    std::string uri;
    int status = 0;
    uint64_t sent = 0;
    fields >> method >> uri >> status >> sent;
    bool download = uri.rfind("/pc/objects/", 0) == 0 || uri.rfind("/pc/chunks/", 0) == 0 ||
                    uri.rfind("/pc/patches/", 0) == 0;
    if (n >= skip && download) {
      bytes += sent;
    }
  }
  return bytes;
}

// The first start installs, signs in, builds Minecraft's files, plays and sets
// the skin; then the newer releases are published and the second start sees them.
void runTourParts(Options& o, AccountWorld& account, TourRecord& tour) {
  if (!runTourPart(o, account, "first", 120000, tour)) {
    return;
  }
  double before = tour.seconds();
  std::string error;
  if (!demo::publishSecond(o.world, error)) {
    tour.failures.push_back("publishing the newer releases: " + error);
    return;
  }
  std::printf("  published game 1.1.0 and launcher 0.1.1 (%.1f s)\n", tour.seconds() - before);
  std::string log = o.world.logs() + "site-access.log";
  size_t mark = logLines(log);
  if (!runTourPart(o, account, "update", 40000, tour)) {
    return;
  }
  // The update's downloads beside what whole files would have cost.
  uint64_t downloaded = downloadBytes(log, mark);
  uint64_t whole = 0;
  if (!demo::wholeFileUpdateBytes(o.world, whole, error)) {
    tour.failures.push_back(error);
    return;
  }
  std::printf("  the update downloaded %.2f MB in chunks and a patch; whole files would have been %.2f MB\n",
              double(downloaded) / 1048576.0, double(whole) / 1048576.0);
  if (downloaded == 0 || downloaded * 2 > whole) {
    tour.failures.push_back("the update downloaded " + std::to_string(downloaded) + " bytes, not much less than " +
                            std::to_string(whole) + " for whole files");
  }
}

std::string formatFrame(double milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%5.1f ms", milliseconds);
  return text;
}

// What was reached, in order, with each step's time since the one before; a
// step never reached is a failure. The steps' pictures, for the contact sheet.
std::vector<demo::SheetPicture> reportSteps(TourRecord& tour) {
  std::printf("\nTour steps (seconds since the previous step; the launcher's own clock; its longest frame since\n"
              "the previous step, the first frame of each start left out):\n");
  std::set<std::string> reached;
  double previous = 0;
  std::vector<demo::SheetPicture> pictures;
  for (const StepLine& s : tour.steps) {
    reached.insert(s.name);
    double at = s.partStart + s.at;
    std::string frame = s.longestFrameMs < 0 ? std::string("       -") : formatFrame(s.longestFrameMs);
    std::printf("  %-16s %6.2f s  (+%5.2f)  %s  %s\n", s.name.c_str(), at, at - previous, frame.c_str(),
                s.picture.c_str());
    previous = at;
    if (s.picture != "-") {
      pictures.push_back({s.picture, s.name});
    }
  }
  for (const std::string& name : kTourSteps) {
    if (reached.count(name) == 0) {
      tour.failures.push_back("step not reached: " + name);
    }
  }
  return pictures;
}

// Requests a client of the demo should never have made, on any server.
void checkRequests(const demo::StaticServers& statics, AccountWorld& account, TourRecord& tour) {
  std::vector<std::string> unexpected = statics.unexpected();
  for (const std::string& u : account.unexpected()) {
    unexpected.push_back(u);
  }
  for (const std::string& u : unexpected) {
    tour.failures.push_back("unexpected request: " + u);
  }
}

// The stand-in game's own account of what it found, printed whole.
void reportGameLog(const demo::World& w, TourRecord& tour) {
  std::string gameLog;
  if (!readWhole(w.prefsFolder() + "game.log", gameLog)) {
    tour.failures.push_back("the stand-in game left no game.log");
    return;
  }
  std::printf("\nThe stand-in game's log (%sgame.log):\n", w.prefsFolder().c_str());
  std::istringstream lines(gameLog);
  std::string line;
  bool filesFound = false;
  while (std::getline(lines, line)) {
    std::printf("  %s\n", line.c_str());
    filesFound = filesFound || line == "mojang-files.done: matches the list";
  }
  // What the game reads from its folder must reach it whatever the folder is called.
  if (!filesFound) {
    tour.failures.push_back("the stand-in game didn't find Minecraft's files as the launcher made them");
  }
}

// Every file (and empty folder) that appeared in the tour's home folder, by
// name: the demo keeps everything it makes in its world.
void checkHomeUntouched(const demo::World& w, TourRecord& tour) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(w.home(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind) && !fs::is_empty(it->path(), kind)) {
      continue;  // the files inside are named
    }
    tour.failures.push_back("the tour wrote " + it->path().string() + " in its home folder; a demo keeps its "
                            "files in its world");
  }
  if (ec) {
    tour.failures.push_back("couldn't look into the tour's home folder " + w.home() + ": " + ec.message());
  }
}

int runTour(Options& o, demo::StaticServers& statics, AccountWorld& account) {
  std::error_code ec;
  fs::remove_all(o.tourOut, ec);
  fs::create_directories(o.tourOut, ec);
  TourRecord tour;
  runTourParts(o, account, tour);
  double total = tour.seconds();

  std::vector<demo::SheetPicture> pictures = reportSteps(tour);
  if (!o.sheetExtra.empty()) {
    // Pictures other checks took (the Windows setup's pages, a window on a scaled screen).
    std::vector<std::string> extra;
    for (fs::directory_iterator it(o.sheetExtra, ec), end; !ec && it != end; it.increment(ec)) {
      std::string ext = it->path().extension().string();
      if (ext == ".png" || ext == ".bmp") {
        extra.push_back(it->path().string());
      }
    }
    std::sort(extra.begin(), extra.end());
    std::printf("\nAlso on the contact sheet:\n");
    for (const std::string& path : extra) {
      std::printf("  %s\n", path.c_str());
      pictures.push_back({path, fs::path(path).stem().string()});
    }
  }
  checkRequests(statics, account, tour);
  reportGameLog(o.world, tour);
  checkHomeUntouched(o.world, tour);

  std::string sheet = o.tourOut + "contact-sheet.png";
  std::string error;
  if (!pictures.empty() && !demo::makeContactSheet(pictures, sheet, error)) {
    tour.failures.push_back(error);
  }
  size_t reached = std::count_if(kTourSteps.begin(), kTourSteps.end(), [&](const std::string& name) {
    return std::any_of(tour.steps.begin(), tour.steps.end(), [&](const StepLine& s) { return s.name == name; });
  });
  std::printf("\nTour: %zu of %zu steps in %.1f s (two launcher starts, publishing in between)\n", reached,
              kTourSteps.size(), total);
  auto longest = std::max_element(tour.steps.begin(), tour.steps.end(), [](const StepLine& a, const StepLine& b) {
    return a.longestFrameMs < b.longestFrameMs;
  });
  if (longest != tour.steps.end() && longest->longestFrameMs >= 0) {
    std::printf("Longest frame after the first: %.1f ms (before %s)\n", longest->longestFrameMs,
                longest->name.c_str());
  }
  if (!pictures.empty()) {
    std::printf("Contact sheet: %s\n", sheet.c_str());
  }
  for (const std::string& f : tour.failures) {
    std::printf("FAILED: %s\n", f.c_str());
  }
  std::fflush(stdout);
  return tour.failures.empty() ? 0 : 1;
}

// ---------------------------------------------------------------------------
// [SECTION] Window

int runWindow(Options& o, AccountWorld& account) {
  demo::World& w = o.world;
  // The installed copy follows the build until it has updated itself once.
  std::string installed = w.launcherFolder() + "quillmark-launcher";
  if (w.published < 2) {
    std::error_code ec;
    fs::copy_file(w.launcherExe, installed, fs::copy_options::overwrite_existing, ec);
  }
  demo::Child launcher;
  std::string error;
  if (!demo::startChild(installed, {}, launcherEnvironment(o, account), w.logs() + "launcher.log", launcher, error)) {
    std::fprintf(stderr, "quillmark-demo: %s\n", error.c_str());
    return 1;
  }
  std::printf("The launcher is open (its log: %slauncher.log). Close it or press Ctrl-C to stop the world.\n",
              w.logs().c_str());
  std::fflush(stdout);

  // A moment after the first install, the newer releases appear on the site, as a
  // publisher's would; the launcher sees them at its next start (or after it updated itself).
  Clock::time_point installedAt{};
  bool sawInstall = false;
  for (;;) {
    if (gInterrupted.load()) {
      demo::stopChild(launcher, 3000);
      // A launcher that restarted itself after an update is ours too, in its own process group.
      for (int pid : demo::processesOf(installed)) {
        (void)::kill(pid, SIGTERM);
      }
      break;
    }
    int code = 0;
    if (launcher.pid != 0 && demo::waitChild(launcher, 0, code)) {
      launcher.pid = 0;
    }
    if (launcher.pid == 0) {
      // A launcher that updated itself started its successor: follow that one.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (demo::processesOf(installed).empty()) {
        break;
      }
    }
    if (w.published < 2 && !sawInstall && fs::exists(w.gameFolder() + "qm-installed.json")) {
      sawInstall = true;
      installedAt = Clock::now();
    }
    if (sawInstall && w.published < 2 && Clock::now() - installedAt > std::chrono::seconds(5)) {
      if (demo::publishSecond(w, error)) {
        std::printf("Published game 1.1.0 and launcher 0.1.1: the launcher offers them when it next starts.\n");
      } else {
        std::fprintf(stderr, "quillmark-demo: %s\n", error.c_str());
        sawInstall = false;
      }
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("The launcher closed; stopping the world.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  platform::onStopRequest(onInterrupt);
  (void)signal(SIGPIPE, SIG_IGN);

  if (o.fresh && !demo::removeWorld(o.world.root)) {
    std::fprintf(stderr, "quillmark-demo: couldn't remove %s\n", o.world.root.c_str());
    return 1;
  }
  Clock::time_point made = Clock::now();
  bool existed = fs::exists(o.world.root + "world.json");
  std::string error;
  if (!demo::openWorld(o.world, error)) {
    std::fprintf(stderr, "quillmark-demo: %s\n", error.c_str());
    return 1;
  }
  if (!existed) {
    std::printf("Made the demo world in %.1f s\n", std::chrono::duration<double>(Clock::now() - made).count());
  }

  if (!o.tourOut.empty() && !prepareTourHome(o.world, error)) {
    std::fprintf(stderr, "quillmark-demo: %s\n", error.c_str());
    return 1;
  }
  // The tour slows the static servers a little, so the progress screens are on
  // screen long enough to be seen.
  demo::StaticServers statics;
  if (!statics.start(o.world, o.publishExe, !o.tourOut.empty(), o.noNginx, error)) {
    std::fprintf(stderr, "quillmark-demo: %s\n", error.c_str());
    return 1;
  }
  AccountWorld account(o.autoApprove);
  if (!o.caBundle.empty() && !writeCaBundle(o.caBundle, error)) {
    std::fprintf(stderr, "quillmark-demo: %s\n", error.c_str());
    return 1;
  }
  printWorld(o, statics, account);

  int code = 0;
  if (!o.tourOut.empty()) {
    code = runTour(o, statics, account);
  } else if (o.serveOnly) {
    std::printf("Serving until Ctrl-C. Start a demo build of the launcher with:\n");
    for (const std::string& e : launcherEnvironment(o, account)) {
      std::printf("  %s\n", e.c_str());
    }
    std::fflush(stdout);
    while (!gInterrupted.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } else {
    code = runWindow(o, account);
  }
  statics.stop();
  std::error_code ec;
  fs::remove(testCaBundlePath(), ec);  // the authority's own temporary copy
  return code;
}
