// The demo world on disk: made once, then reopened as it was left.
//
//   world.json            ports and how far publishing has gone
//   www/site/pc/          the update site, made by the publishing code of quillmark-publish
//   www/resources/        Mojang's side: objects/xx/<sha1> and client.jar
//   releases/             the folders each release was published from
//   keys/                 the manifest keys of the site's key document (the root key
//                         stays outside the world, beside the single key)
//   game/, prefs/         the launcher's game and preferences folders
//   xdg/                  XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME of the
//                         programs the demo starts (the launcher's sealing key)
//   home/                 $HOME under the tour, which must stay empty
//   launcher/             an installed copy of the demo launcher (so it can update itself)
//   skins/demo-skin.png   a picture to try the skin screen with
//   logs/                 every server's and program's log
//
// The ports are chosen once: the game's list names the resource server's address,
// and an installed game keeps that list.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "demo.h"
#include "platform/file_mode.h"
#include "upd/site.h"

namespace demo {

namespace fs = std::filesystem;

bool readWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return bool(in) || in.eof();
}

namespace {

bool writeWhole(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

bool copyProgram(const std::string& from, const std::string& to, std::string& error) {
  std::error_code ec;
  fs::create_directories(fs::path(to).parent_path(), ec);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    error = "couldn't copy " + from + " to " + to + ": " + ec.message();
    return false;
  }
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec, ec);
  return true;
}

bool readKey(const World& world, upd::SigningKey& key, std::string& error) {
  std::string text;
  if (!readWhole(world.keyFile, text)) {
    error = "there's no demo key at " + world.keyFile + " (scripts/run.sh makes it)";
    return false;
  }
  return upd::readSigningKey(text, key, error);
}

// The demo's root key, beside the single key (made once by build_launcher.sh, whose
// launcher build carries its public half); "" when it isn't there, and the site
// is then signed by the single key alone.
std::string rootKeyFile(const World& world) {
  std::string file = fs::path(world.keyFile).parent_path().string() + "/root.key";
  return fs::exists(file) ? file : std::string();
}

// The manifest key of the world's n-th key document (made with the world).
std::string manifestKeyFile(const World& world, int n) {
  return world.root + "keys/manifest-" + std::to_string(n) + ".key";
}

// Puts the site under the root: key document version `n` lists manifest key n
// (made here) and revokes the one before, signed by the root key as a maker
// would on the machine that keeps it. The first release goes out under version
// 1, the second under version 2: the tour's update walks the rotation.
bool rotateManifestKey(const World& world, int n, std::string& error) {
  std::string rootFile = rootKeyFile(world);
  upd::KeyDocument doc;
  int current = upd::readSiteKeys(world.site() + "pc/", doc) ? int(doc.version) : 0;
  if (rootFile.empty() || current >= n) {
    return true;  // no root, or done already
  }
  n = current + 1;  // a world published before it had a root starts at version 1
  std::string text;
  upd::SigningKey root;
  upd::SigningKey manifest = upd::newSigningKey();
  if (!readWhole(rootFile, text) || !upd::readSigningKey(text, root, error)) {
    error = "the demo root key " + rootFile + " can't be read" + (error.empty() ? "" : ": " + error);
    return false;
  }
  fs::create_directories(world.root + "keys/");
  if (!platform::writePrivateFile(manifestKeyFile(world, n), upd::signingKeyText(manifest))) {
    error = "couldn't write " + manifestKeyFile(world, n);
    return false;
  }
  upd::KeyChange change;
  if (n == 1) {
    change.addRoots = {root.publicHex};
  } else {
    upd::SigningKey previous;
    if (!readWhole(manifestKeyFile(world, n - 1), text) || !upd::readSigningKey(text, previous, error)) {
      error = "the demo's manifest key " + manifestKeyFile(world, n - 1) + " can't be read";
      return false;
    }
    change.revokeKeys = {previous.publicHex};
  }
  change.addKeys = {manifest.publicHex};
  const std::string site = world.site() + "pc/";
  if (!upd::draftKeyDocument(site, change, doc, error) || !upd::signKeyDraft(site, root, doc, error) ||
      !upd::publishKeyDraft(site, doc, error)) {
    error = "putting the demo site under its root key: " + error;
    return false;
  }
  return true;
}

bool publish(const World& world, const std::string& channel, const std::string& version, upd::ReleaseResult& result,
             std::string& error) {
  upd::SigningKey key;
  if (!readKey(world, key, error)) {
    return false;
  }
  upd::ReleaseOptions options;
  upd::KeyDocument keys;
  if (upd::readSiteKeys(world.site() + "pc/", keys)) {
    // Signed by the document's manifest key, and by the single key as well, which
    // launchers built before the roots know (tests/demo checks with it).
    std::string text;
    options.legacyKey = key;
    if (!readWhole(manifestKeyFile(world, int(keys.version)), text) || !upd::readSigningKey(text, key, error)) {
      error = "the demo's manifest key " + manifestKeyFile(world, int(keys.version)) + " can't be read";
      return false;
    }
  }
  options.site = world.site() + "pc/";
  options.from = world.root + "releases/" + channel + "-" + version + "/";
  options.channel = channel;
  options.version = version;
  options.level = 1;  // the data is noise; packing it harder only costs time
  // Patches only for files of 1 MiB and more, so the second release shows both
  // roads: the larger data file comes as a patch, the smaller as chunks.
  options.patchMinSize = uint64_t(1) << 20;
  if (!upd::publishRelease(options, key, result, error)) {
    error = "publishing " + channel + " " + version + ": " + error;
    return false;
  }
  return true;
}

// The game release folders: the stand-in game as the game program, the list of
// Minecraft's files, the game's own pack, and some data that takes a moment to fetch.
bool makeGameRelease(const World& world, const std::string& version, const MojangSet& set, int generation,
                     std::string& error) {
  std::string dir = world.root + "releases/game-" + version + "/";
  if (!copyProgram(world.gameExe, dir + "MinecraftQuillmark.exe", error)) {
    return false;
  }
  // The newer release edits the two data files in place, as a game's update edits
  // its assets: the larger one then comes as a patch from the installed one, the
  // smaller as the few chunks around its edits, and only the new file whole.
  std::string terrain = noiseBytes(1536 * 1024, 1);
  std::string structures = noiseBytes(768 * 1024, 77);
  if (generation > 1) {
    std::string edit = noiseBytes(4096, 5);
    terrain.replace(600 * 1024, edit.size(), edit);
    structures.replace(300 * 1024, edit.size(), edit);
    structures.insert(500 * 1024, "a few new structures");
  }
  bool ok = writeWhole(dir + "mojang-files.json", set.listJson) && writeWhole(dir + "packs/demo.hbpk", set.pack) &&
            writeWhole(dir + "data/terrain.dat", terrain) && writeWhole(dir + "data/structures.dat", structures) &&
            writeWhole(dir + "data/version.txt", "Quillmark demo game " + version + "\n") &&
            writeWhole(dir + "pathtracing.ini", "enabled=1\nbounces=2\n");
  if (ok && generation > 1) {
    ok = writeWhole(dir + "data/new-biome.dat", noiseBytes(512 * 1024, 99));
  }
  if (!ok) {
    error = "couldn't write the release folder " + dir;
  }
  return ok;
}

bool makeLauncherRelease(const World& world, const std::string& version, std::string& error) {
  std::string dir = world.root + "releases/launcher-" + version + "/";
  if (!copyProgram(world.launcherExe, dir + "quillmark-launcher", error)) {
    return false;
  }
  if (!writeWhole(dir + "release-notes.txt", "Quillmark Launcher " + version + " (demo)\n")) {
    error = "couldn't write the release folder " + dir;
    return false;
  }
  return true;
}

bool saveState(const World& world) {
  nlohmann::json state = {{"sitePort", world.sitePort},
                          {"resourcePort", world.resourcePort},
                          {"published", world.published}};
  return writeWhole(world.root + "world.json", state.dump(1) + "\n");
}

}  // namespace

std::string World::siteBase() const { return "http://127.0.0.1:" + std::to_string(sitePort) + "/pc/"; }

bool openWorld(World& world, std::string& error) {
  std::string text;
  if (readWhole(world.root + "world.json", text)) {
    nlohmann::json state = nlohmann::json::parse(text, nullptr, false);
    if (state.is_object() && state.value("sitePort", 0) > 0 && state.value("resourcePort", 0) > 0) {
      world.sitePort = state.value("sitePort", 0);
      world.resourcePort = state.value("resourcePort", 0);
      world.published = state.value("published", 1);
      return true;
    }
    error = world.root + "world.json is damaged; start again with --fresh";
    return false;
  }

  std::error_code ec;
  fs::create_directories(world.root, ec);
  for (const std::string& sub : {world.gameFolder(), world.prefsFolder(), world.logs(), world.resources()}) {
    fs::create_directories(sub, ec);
  }
  world.sitePort = freePort();
  world.resourcePort = freePort();
  while (world.resourcePort == world.sitePort) {
    world.resourcePort = freePort();
  }
  if (world.sitePort == 0 || world.resourcePort == 0) {
    error = "no free port on 127.0.0.1";
    return false;
  }

  std::string resourceBase = "http://127.0.0.1:" + std::to_string(world.resourcePort) + "/";
  MojangSet set = makeMojangSet(resourceBase + "objects/", resourceBase + "client.jar");
  for (const GeneratedFile& object : set.objects) {
    if (!writeWhole(world.resources() + "objects/" + object.path, object.bytes)) {
      error = "couldn't write " + world.resources();
      return false;
    }
  }
  if (!writeWhole(world.resources() + "client.jar", set.jar) ||
      !writeWhole(world.skinPicture(), demoSkinPng(0x2e7d32, 0x1a237e))) {
    error = "couldn't write in " + world.root;
    return false;
  }

  upd::ReleaseResult game;
  upd::ReleaseResult launcher;
  if (!makeGameRelease(world, "1.0.0", set, 1, error) || !makeGameRelease(world, "1.1.0", set, 2, error) ||
      !makeLauncherRelease(world, "0.1.0", error) || !makeLauncherRelease(world, "0.1.1", error) ||
      !rotateManifestKey(world, 1, error) || !publish(world, "game", "1.0.0", game, error) || !publish(world, "launcher", "0.1.0", launcher, error)) {
    return false;
  }

  // The launcher as an installer would leave it: its program and its installed
  // record (the release's list), so a newer launcher release is offered to it.
  if (!copyProgram(world.launcherExe, world.launcherFolder() + "quillmark-launcher", error)) {
    return false;
  }
  if (!writeWhole(world.launcherFolder() + "launcher-installed.json", launcher.listText)) {
    error = "couldn't write " + world.launcherFolder();
    return false;
  }
  world.published = 1;
  if (!saveState(world)) {
    error = "couldn't write " + world.root + "world.json";
    return false;
  }
  return true;
}

bool publishSecond(World& world, std::string& error) {
  if (world.published >= 2) {
    return true;
  }
  upd::ReleaseResult result;
  if (!rotateManifestKey(world, 2, error) || !publish(world, "game", "1.1.0", result, error) ||
      !publish(world, "launcher", "0.1.1", result, error)) {
    return false;
  }
  world.published = 2;
  if (!saveState(world)) {
    error = "couldn't write " + world.root + "world.json";
    return false;
  }
  return true;
}

bool wholeFileUpdateBytes(const World& world, uint64_t& bytes, std::string& error) {
  std::string site = world.site() + "pc/";
  std::string text;
  nlohmann::json history;
  if (readWhole(site + "history.json", text)) {
    history = nlohmann::json::parse(text, nullptr, false);
  }
  if (!history.is_object() || !history["game"].is_array() || history["game"].size() < 2) {
    error = "the site's history.json doesn't name two game releases";
    return false;
  }
  const nlohmann::json& lists = history["game"];
  upd::FileList older;
  upd::FileList newer;
  std::string olderText;
  std::string newerText;
  if (!readWhole(site + lists[lists.size() - 2].get<std::string>(), olderText) ||
      !readWhole(site + lists[lists.size() - 1].get<std::string>(), newerText) || !upd::parseFileList(olderText, older) ||
      !upd::parseFileList(newerText, newer)) {
    error = "the game releases' lists can't be read";
    return false;
  }
  std::set<std::string> had;
  for (const upd::FileEntry& entry : older.files) {
    had.insert(entry.sha1);
  }
  bytes = 0;
  for (const upd::FileEntry& entry : newer.files) {
    if (had.insert(entry.sha1).second) {
      bytes += entry.packedSize;
    }
  }
  return true;
}

bool removeWorld(const std::string& root) {
  std::error_code ec;
  fs::remove_all(root, ec);
  return !ec;
}

}  // namespace demo
