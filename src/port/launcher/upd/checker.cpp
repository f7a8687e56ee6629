#include "upd/checker.h"

#include <ctime>
#include <mutex>
#include <new>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/web.h"
#include "platform/platform.h"
#include "storage/paths.h"
#include "upd/file_list.h"
#include "util/sha1.h"
#include "util/text.h"

namespace upd {

// Every field below is read and written with mutex held; the interface only
// copies a snapshot, and the run touches it only to publish.
struct Checker::Impl {
  mutable std::mutex mutex;
  CheckStatus result;  // state Checking, everything else empty, at construction
  std::string gameList;
  std::string launcherList;
  int generation = 0;
};

namespace {

using Json = nlohmann::json;

const char kUnsigned[] = "The update site's answer isn't signed by Quillmark, so it was ignored.";
const char kUnreadable[] = "The update site's answer couldn't be read.";
// The manifest is a few hundred bytes of JSON; anything near this is not ours.
constexpr std::uint64_t kManifestBytes = kWebMiB;

// A string key with "" as default. A present key of another type, or a
// non-object where an object is expected, throws: the answer is unreadable.
std::string textOf(const Json& object, const char* key) {
  if (!object.is_object()) {
    throw std::runtime_error("not an object");
  }
  auto it = object.find(key);
  if (it == object.end()) {
    return std::string();
  }
  return it->get<std::string>();
}

struct Run {
  std::shared_ptr<Checker::Impl> impl;
  UpdateSetup setup;
  int generation = 0;

  // The local result, published whole at every ending.
  CheckStatus result;
  std::string gameList;
  std::string launcherList;

  void go();
  void readRecords(std::string& gameRecord, std::string& launcherRecord);
  void readAnswer(const std::string& answer, const std::string& gameRecord, const std::string& launcherRecord);
  void fail(const std::string& message) {
    result.state = CheckState::Failed;
    result.message = message;
  }
  void publish();
};

void Run::go() {
  std::string gameRecord;
  std::string launcherRecord;
  try {
    readRecords(gameRecord, launcherRecord);

    std::string error;
    if (!webStart(error)) {
      fail(error);
      publish();
      return;
    }
    // The time in the query makes every address unique, so no cache answers for the site.
    std::string url = updateBase() + "latest.json?t=" + std::to_string(int64_t(std::time(nullptr)));
    WebResponse response = webRequest("GET", url, {}, std::string(), kManifestBytes, nullptr, WebProgress());
    if (response.status < 200 || response.status > 299) {
      fail(response.status != 0 ? formatText("The update site answered %d.", response.status) : response.error);
      publish();
      return;
    }
    if (response.tooLarge) {
      fail(kUnreadable);  // an answer that big is no manifest of ours
      publish();
      return;
    }
    try {
      readAnswer(response.body, gameRecord, launcherRecord);
    } catch (const std::bad_alloc&) {
      throw;  // the computer's trouble, not the site's
    } catch (...) {
      // JSON syntax, a key of the wrong type, a non-object read as one.
      fail(kUnreadable);
    }
  } catch (const std::bad_alloc&) {
    fail("The computer ran out of memory while checking for updates.");
  } catch (...) {
    fail("Something went wrong while checking for updates.");
  }
  publish();
}

void Run::readRecords(std::string& gameRecord, std::string& launcherRecord) {
  std::string game = gameFolder();
  if (readFile(game + "qm-installed.json", gameRecord, kMaxFileListBytes)) {
    result.gameInstalled = true;
    FileList list;
    if (parseFileList(gameRecord, list)) {
      result.installedVersion = list.version;
    }
  } else {
    // A staging folder without a record is a first install that was cut off (even
    // after some files, the game program among them, were put in place): offer it again.
    result.freshInstall = !fileExists(gameExe()) || folderExists(game + ".qm-update/");
  }

  result.launcherUpdates = readFile(setup.launcherFolder + "launcher-installed.json", launcherRecord, kMaxFileListBytes);
  std::string noUpdate = platform::getEnv("QM_LAUNCHER_NOUPDATE");
  if (result.launcherUpdates && !noUpdate.empty()) {
    result.launcherUpdates = noUpdate == "0";
  }
}

void Run::readAnswer(const std::string& answer, const std::string& gameRecord, const std::string& launcherRecord) {
  Json envelope = Json::parse(answer);
  std::string body = textOf(envelope, "body");
  std::string sig = textOf(envelope, "sig");
  if (body.empty() || !verifyManifest(body, sig, setup.publicKeyHex)) {
    fail(kUnsigned);
    return;
  }

  Json payload = Json::parse(body);
  if (!payload.is_object()) {
    result.state = CheckState::Finished;
    return;
  }
  auto windows = payload.find("windows");
  if (windows == payload.end() || !windows->is_object()) {
    result.state = CheckState::Finished;
    return;
  }

  auto game = windows->find("game");
  if (game != windows->end()) {
    result.gameVersion = textOf(*game, "version");
    std::string expected = textOf(*game, "sha1");
    bool current = result.gameInstalled && sha1Hex(gameRecord) == expected;
    if (!current && (result.gameInstalled || result.freshInstall)) {
      std::string error;
      if (!fetchFileList(*game, gameList, error)) {
        fail(error);
        return;  // the launcher release isn't looked at
      }
      result.gameUpdate = result.gameInstalled;
    }
  }

  auto launcher = windows->find("launcher");
  if (launcher != windows->end() && result.launcherUpdates) {
    result.launcherVersion = textOf(*launcher, "version");
    std::string expected = textOf(*launcher, "sha1");
    FileList installed;
    std::string installedVersion = parseFileList(launcherRecord, installed) ? installed.version : std::string();
    // Equal versions still count: a re-published release with a new list is offered.
    bool current = sha1Hex(launcherRecord) == expected;
    bool older = versionCompare(result.launcherVersion, installedVersion) < 0;
    if (!current && !older) {
      std::string error;
      // A launcher list that can't be had is not worth a message: the game still works.
      result.launcherUpdate = fetchFileList(*launcher, launcherList, error);
      if (!result.launcherUpdate) {
        launcherList.clear();
        result.launcherListError = error;
      }
    }
  }
  result.state = CheckState::Finished;
}

void Run::publish() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (impl->generation != generation) {
    return;  // overtaken by a newer check or by markInstalled
  }
  impl->result = result;
  impl->gameList = gameList;
  impl->launcherList = launcherList;
}

}  // namespace

Checker::Checker() : Checker(UpdateSetup()) {}

Checker::Checker(UpdateSetup setup) : setup_(std::move(setup)), impl_(std::make_shared<Impl>()) {
  if (setup_.launcherFolder.empty()) {
    setup_.launcherFolder = baseFolder();
  }
  setup_.launcherFolder = normalizeFolder(setup_.launcherFolder);
  if (setup_.launcherExe.empty()) {
    setup_.launcherExe = ownExePath();
  }
}

void Checker::start() {
  int generation = 0;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->result.state = CheckState::Checking;
    impl_->result.message.clear();
    generation = ++impl_->generation;
  }
  auto run = std::make_shared<Run>();
  run->impl = impl_;
  run->setup = setup_;
  run->generation = generation;
  std::thread([run] { run->go(); }).detach();
}

CheckStatus Checker::status() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->result;
}

void Checker::markInstalled() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  ++impl_->generation;
  impl_->result.gameInstalled = true;
  impl_->result.freshInstall = false;
  impl_->result.gameUpdate = false;
  impl_->result.installedVersion = impl_->result.gameVersion;
  impl_->gameList.clear();
}

std::string Checker::gameList() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->gameList;
}

std::string Checker::launcherList() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->launcherList;
}

}  // namespace upd
