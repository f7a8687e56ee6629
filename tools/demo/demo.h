// quillmark-demo: a complete local world on 127.0.0.1 for the launcher to walk
// through, with nothing from the internet.
//
//   world      the folder under the build tree: update site, resource files,
//              game and preferences folders of the launcher, logs, tour pictures
//   servers    nginx (or quillmark-publish serve) for the update site and the
//              resource files, the account stand-ins with their approval page
//   launcher   the demo build of the launcher, started with the world's folders
//   tour       the launcher under SDL's offscreen driver walking the road by its
//              own input, its screenshots gathered into one contact sheet
//
// Everything here runs on the demo's main thread except the account stand-ins'
// handlers and the auto-approve watcher (both only touch the stand-ins, which
// are safe from any thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// ---- Generated content (media_gen.cpp): the project's own, nothing third-party.

struct GeneratedFile {
  std::string path;   // relative path
  std::string bytes;
};

// The Mojang side: resource objects (by sha1), the client jar, and the list the
// game ships naming them. objectsBase and jarUrl are the addresses the list names.
struct MojangSet {
  std::vector<GeneratedFile> objects;  // path "xx/<sha1>"
  std::string jar;
  std::string jarSha1;
  std::string listJson;                // the game's mojang-files.json
  std::string pack;                    // the game's own pack (HBPK), shipped in the release
};
MojangSet makeMojangSet(const std::string& objectsBase, const std::string& jarUrl);

// A 64 x 64 skin picture of the demo player (a plain figure, easy to recognise).
std::string demoSkinPng(uint32_t shirt, uint32_t trousers);

// Pseudo-random bytes that don't pack, so downloads take visible time.
std::string noiseBytes(size_t size, uint32_t seed);

// ---- The world (world.cpp)

// The whole file; false when it can't be read.
bool readWhole(const std::string& path, std::string& out);

struct World {
  std::string root;        // ends in '/'
  std::string keyFile;     // the demo signing key (kept outside the world)
  std::string launcherExe; // the demo build's launcher program
  std::string gameExe;     // the stand-in game program
  std::string sourceData;  // the launcher's content pack (launcher-data/)
  int sitePort = 0;        // update site
  int resourcePort = 0;    // resource objects and the client jar
  int published = 0;       // 1: first releases; 2: the newer game and launcher releases too

  std::string site() const { return root + "www/site/"; }
  std::string resources() const { return root + "www/resources/"; }
  std::string gameFolder() const { return root + "game/"; }
  std::string prefsFolder() const { return root + "prefs/"; }
  std::string launcherFolder() const { return root + "launcher/"; }
  std::string logs() const { return root + "logs/"; }
  // The XDG base folders of the programs the demo starts: what they keep per
  // user (the launcher's sealing key among it) stays in the world, never in the
  // player's own folders.
  std::string configHome() const { return root + "xdg/config/"; }
  std::string dataHome() const { return root + "xdg/data/"; }
  std::string cacheHome() const { return root + "xdg/cache/"; }
  // The tour's home folder ($HOME of the demo and all it starts, under the
  // tour): it must still be empty when the tour ends.
  std::string home() const { return root + "home/"; }
  std::string skinPicture() const { return root + "skins/demo-skin.png"; }
  std::string siteBase() const;  // "http://127.0.0.1:PORT/pc/"
};

// Makes the world when root holds none (ports, generated files, first releases,
// the installed launcher copy), else reads what it recorded. False with a sentence.
bool openWorld(World& world, std::string& error);
// Publishes the newer game release and the launcher release (published = 2).
bool publishSecond(World& world, std::string& error);
// What updating the game from the first release to the second would download as
// whole-file objects: the packed sizes of its new contents. False with a sentence.
bool wholeFileUpdateBytes(const World& world, uint64_t& bytes, std::string& error);
// Removes the world folder and everything in it.
bool removeWorld(const std::string& root);

// ---- Processes and servers (servers_posix.cpp)

struct Child {
  int pid = 0;
  std::string name;
};

// Starts program with args and extra environment ("NAME=value"), output to logPath
// (appended; "" keeps the demo's own). False with a sentence.
bool startChild(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env, const std::string& logPath, Child& child, std::string& error);
// Waits up to timeoutMs (< 0: for ever) for the child to end; true with its exit
// code (128 + signal when a signal ended it), false on time-out.
bool waitChild(Child& child, int timeoutMs, int& exitCode);
// SIGTERM, then SIGKILL after graceMs.
void stopChild(Child& child, int graceMs);
// Whether something accepts connections on 127.0.0.1:port.
bool portOpen(int port);
// A port that is free right now on 127.0.0.1.
int freePort();
// Processes other than ours whose program is exe (a launcher that restarted itself).
std::vector<int> processesOf(const std::string& exe);

// The static web server for the site and the resources: nginx from Debian when
// it is installed, else two `quillmark-publish serve`. Logs go to world.logs().
class StaticServers {
 public:
  // slow: limits the rate of every answer, so progress screens are seen.
  bool start(const World& world, const std::string& publishExe, bool slow, bool noNginx, std::string& error);
  void stop();
  std::string kind() const { return kind_; }
  // Log lines of answers that a client of the demo should never get (status 400 or more).
  std::vector<std::string> unexpected() const;
  ~StaticServers() { stop(); }

 private:
  std::vector<Child> children_;
  std::string kind_;
  std::vector<std::string> logs_;
};

// ---- Contact sheet (sheet.cpp)

struct SheetPicture {
  std::string path;   // a PNG or BMP
  std::string label;  // not drawn; kept in the printed index
};
// One PNG of every picture scaled to a grid cell; false with a sentence.
bool makeContactSheet(const std::vector<SheetPicture>& pictures, const std::string& outPath, std::string& error);

}  // namespace demo
