#include "upd/checker.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "net/web.h"
#include "platform/platform.h"
#include "storage/paths.h"
#include "upd/file_list.h"
#include "upd/install_state.h"
#include "upd/site_memory.h"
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
  std::vector<std::string> mirrors;  // the accepted manifest's, for mirrors()
  bool hasSerial = false;  // the accepted manifest's serial, for acceptedSerial()
  uint64_t serial = 0;
  int generation = 0;
};

namespace {

using Json = nlohmann::json;

// A refused answer: the whole sentence (the check's message, what `quillmark check`
// prints) and the few words Home's status line has room for.
struct Refusal {
  const char* message;
  const char* shortly;
};
const Refusal kUnsigned = {i18n::N_("The update site's answer isn't signed by Quillmark, so it was ignored."),
                           i18n::N_("The update site's answer wasn't signed by Quillmark.")};
const Refusal kUnreadable = {i18n::N_("The update site's answer couldn't be read."),
                             i18n::N_("The update site's answer couldn't be read.")};
const Refusal kOlder = {i18n::N_("The update site offered an older release than the one already seen, so it was ignored."),
                        i18n::N_("The update site offered an older release.")};
const Refusal kExpired = {i18n::N_("The update site's answer has expired (check the PC's date and time), so it was ignored."),
                          i18n::N_("The update site's answer has expired. Check the PC's date and time.")};
const Refusal kDistrusted = {i18n::N_("The update site's signature isn't trusted any more, so its answer was ignored."),
                              i18n::N_("The update site's signature isn't trusted any more.")};
const Refusal kKeysOlder = {
    i18n::N_("The update site offered an older list of its signing keys than the one already seen, so it was ignored."),
    i18n::N_("The update site offered an older list of its signing keys.")};
const Refusal kKeysChanged = {
    i18n::N_("The update site's list of signing keys differs from the one it gave before, so it was ignored."),
    i18n::N_("The update site's list of signing keys differs from the one it gave before.")};
const Refusal kChanged = {
    i18n::N_("The update site's answer differs from the one it gave before for the same release, so it was ignored."),
    i18n::N_("The update site's answer differs from the one it gave before.")};

const char kGameRecord[] = "qm-installed.json";
const char kLauncherRecord[] = "launcher-installed.json";
// The manifest is a few hundred bytes of JSON; anything near this is not ours.
constexpr std::uint64_t kManifestBytes = kWebMiB;
// The note of the last game record's version (see CheckRun::recordVersion): two
// short strings; a larger file is not ours and is ignored.
const char kRecordNoteName[] = "installed-record.json";
constexpr std::uint64_t kRecordNoteBytes = 4096;

// A version read from the disk (a record, the note, a mark), as it may be shown:
// at most 32 visible ASCII characters, "" for anything else. The manifest's
// versions are signed; these are whatever a file holds.
std::string plainVersion(const std::string& text) {
  if (text.size() > 32) {
    return std::string();
  }
  for (char c : text) {
    if (c < 0x21 || c > 0x7e) {
      return std::string();
    }
  }
  return text;
}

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

struct CheckRun {
  std::shared_ptr<Checker::Impl> impl;
  UpdateSetup setup;
  int generation = 0;

  // The local result, published whole at every ending.
  CheckStatus result;
  std::string gameList;
  std::string launcherList;
  std::vector<std::string> mirrors;  // the accepted manifest's (readMirrors)
  std::string gameRecordSha1;  // of the game's record as read ("" when there is none)

  SiteMemory memory;       // as loaded; saved again once a manifest was accepted
  bool accepted = false;   // the answer passed its signature, serial and expiry checks
  bool hasSerial = false;  // the accepted manifest's serial
  uint64_t serial = 0;
  std::string bodySha1;  // of the accepted manifest's signed body
  std::string siteBase;  // the update base the manifest came from

  bool rootedTrust(const Json& envelope, const std::string& body);

  void go();
  void check(const std::string& launcherRecord, const std::function<void()>& recordsRead);
  bool fetchManifest(std::string& answer, std::string& base, WebResponse& response);
  bool freshEnough(const Json& payload, const std::string& body);
  void loadMemory();
  void readChecked(const std::string& answer, const std::string& launcherRecord);
  void askMirrors(const std::string& launcherRecord);
  void keepAccepted(SiteMemory& next);
  void remember(const std::string& base, const WebResponse& response, const std::string& answer);
  void readRecords(std::string& gameRecord, std::string& launcherRecord);
  std::string recordVersion(const std::string& record);
  void readAnswer(const std::string& answer, const std::string& launcherRecord);
  void fail(const std::string& message) {
    result.state = CheckState::Failed;
    result.message = message;
  }
  // The site answered, and the answer is refused.
  void refuse(const Refusal& why) {
    fail(i18n::tr(why.message));
    result.refused = true;
    result.refusal = i18n::tr(why.shortly);
  }
  void publish();
};

void CheckRun::go() {
  // The installed records are read beside the request for the manifest: a large
  // record that changed since the last check takes about as long to parse as the
  // web client takes to load, and the check then waits only for the slower of the two.
  std::string gameRecord;
  std::string launcherRecord;
  std::exception_ptr recordTrouble;
  auto readBoth = [&] {
    try {
      readRecords(gameRecord, launcherRecord);
    } catch (...) {
      recordTrouble = std::current_exception();
    }
  };
  std::thread reader;
  try {
    reader = std::thread(readBoth);
  } catch (const std::system_error&) {
    readBoth();  // no second thread: one after the other
  }
  auto awaitRecords = [&] {
    if (reader.joinable()) {
      reader.join();
    }
  };

  try {
    check(launcherRecord, [&] {
      awaitRecords();
      if (recordTrouble) {
        std::rethrow_exception(recordTrouble);
      }
    });
  } catch (const std::bad_alloc&) {
    fail(i18n::tr("The computer ran out of memory while checking for updates."));
  } catch (...) {
    fail(i18n::tr("Something went wrong while checking for updates."));
  }
  awaitRecords();  // every ending publishes what the records said, too
  publish();
}

// The check's steps after the records are being read; returns at its first ending.
// recordsRead waits for the records (and rethrows what reading them threw).
void CheckRun::check(const std::string& launcherRecord, const std::function<void()>& recordsRead) {
  std::string error;
  if (!webStart(error)) {
    fail(error);
    return;
  }
  std::string answer;
  std::string base;
  WebResponse response;
  if (!fetchManifest(answer, base, response)) {
    // No answer from the update base (nothing came, or a server error): the
    // mirrors the last accepted manifest named are asked in turn. Each answer is
    // checked as the base's is; a refused one moves on to the next mirror.
    bool noAnswer = !result.refused && (response.status == 0 || response.status >= 500);
    if (noAnswer && !memory.mirrors.empty()) {
      recordsRead();
      askMirrors(launcherRecord);
    }
    return;
  }
  siteBase = base;
  recordsRead();
  readChecked(answer, launcherRecord);
  if (accepted) {
    remember(base, response, answer);
  }
}

void CheckRun::readChecked(const std::string& answer, const std::string& launcherRecord) {
  try {
    readAnswer(answer, launcherRecord);
  } catch (const std::bad_alloc&) {
    throw;  // the computer's trouble, not the site's
  } catch (...) {
    // JSON syntax, a key of the wrong type, a non-object read as one.
    refuse(kUnreadable);
  }
}

// The kept mirrors, asked for the manifest in turn while the update base is
// silent; the first answer accepted wins. The key documents come from the same
// mirror as the manifest, and decide as they do from the base. When every
// mirror fails, the player sees the refusal of the last one that answered (an
// old or frozen manifest is worth knowing of: something is serving one), or the
// base's own sentence when none answered.
void CheckRun::askMirrors(const std::string& launcherRecord) {
  const CheckStatus baseFailed = result;
  bool answered = false;
  CheckStatus lastRefusal;
  for (const std::string& mirror : memory.mirrors) {
    WebResponse r = webRequest("GET", mirror + "latest.json", {}, std::string(), kManifestBytes, nullptr,
                               WebProgress());
    if (r.status < 200 || r.status > 299) {
      continue;  // no answer here either
    }
    result = baseFailed;
    result.state = CheckState::Checking;
    result.message.clear();
    result.refused = false;
    result.refusal.clear();
    if (r.tooLarge) {
      refuse(kUnreadable);
    } else {
      siteBase = mirror;
      readChecked(r.body, launcherRecord);
    }
    if (accepted) {
      SiteMemory next = memory;  // the serial and the new mirror list; the base's validators stay
      keepAccepted(next);
      if (!(next == memory)) {
        (void)saveSiteMemory(setup.stateFolder, next);
      }
      return;
    }
    answered = true;
    lastRefusal = result;
    gameList.clear();
    launcherList.clear();
    mirrors.clear();
  }
  result = answered ? lastRefusal : baseFailed;
}

// What the last checks left: the site memory, read and checked. A damaged file
// (cut short by a power cut, say) is set aside, kept under another name, and a
// new one started; the serial floors beside the records still hold meanwhile.
void CheckRun::loadMemory() {
  MemoryFile file = MemoryFile::Missing;
  memory = loadSiteMemory(setup.stateFolder, setup.floorKey(), &file);
  if (file != MemoryFile::Damaged) {
    return;
  }
  std::string path = setup.stateFolder + siteMemoryName();
  if (!setAsideDamaged(setup.stateFolder)) {
    // Left where it is, for a person to look at: nothing is written over it.
    result.note = formatText(i18n::trf("What the launcher remembered of the update site (%s) is damaged and couldn't be moved aside."), path.c_str());
    return;
  }
  result.note = formatText(i18n::trf("What the launcher remembered of the update site (%s) was damaged, so it was kept as %s.damaged and started afresh."),
                path.c_str(), siteMemoryName());
  (void)saveSiteMemory(setup.stateFolder, memory);  // the new one; without it the next check only finds none
}

// Asks for the manifest, with the last one's validators when they are for this
// site: a 304 then means the remembered text is the answer. No changing query:
// the site's cache rules (revalidate latest.json) keep caches honest, and the
// serial and expiry checks below catch any that isn't. False (after fail) when
// there is no answer to read.
bool CheckRun::fetchManifest(std::string& answer, std::string& base, WebResponse& response) {
  base = updateBase();
  loadMemory();
  std::vector<std::string> headers;
  bool conditional = memory.site == base && !memory.manifest.empty();
  if (conditional && !memory.etag.empty()) {
    headers.push_back("If-None-Match: " + memory.etag);
  }
  if (conditional && !memory.lastModified.empty()) {
    headers.push_back("If-Modified-Since: " + memory.lastModified);
  }
  const std::string url = base + "latest.json";
  response = webRequest("GET", url, headers, std::string(), kManifestBytes, nullptr, WebProgress());
  // Validators refused (here, before anything was sent, or by the site: 400, and
  // 431 for headers too large) would be refused at every later check too, and the
  // player would never see another release: ask once without them, and forget them.
  bool refusedValidators = response.notSent || response.status == 400 || response.status == 431;
  if (!headers.empty() && refusedValidators) {
    headers.clear();
    memory.etag.clear();
    memory.lastModified.clear();
    memory.manifest.clear();
    (void)saveSiteMemory(setup.stateFolder, memory);  // a failed save only means asking in full next time
    response = webRequest("GET", url, headers, std::string(), kManifestBytes, nullptr, WebProgress());
  }
  if (response.status == 304 && !headers.empty()) {
    answer = memory.manifest;  // unchanged: checked again below like a fresh answer
    return true;
  }
  if (response.status < 200 || response.status > 299) {
    fail(response.status != 0 ? formatText(i18n::trf("The update site answered %d."), response.status) : response.error);
    return false;
  }
  if (response.tooLarge) {
    refuse(kUnreadable);  // an answer that big is no manifest of ours
    return false;
  }
  answer = response.body;
  return true;
}

// The manifest's own freshness: a serial never below the floor (an old manifest
// replayed), an "expires" time not yet passed (a site frozen on an old one), and
// at the floor's own serial the very body accepted under it (a serial is one
// release; another body under it is not the maker's). The floor is the highest
// serial the site memory and the installed records' floors keep for this key: a
// lost or damaged memory then can't let an older manifest roll the game back. A
// key of the wrong type throws: the answer is unreadable.
bool CheckRun::freshEnough(const Json& payload, const std::string& body) {
  hasSerial = false;
  auto s = payload.find("serial");
  if (s != payload.end()) {
    if (!s->is_number_unsigned()) {
      throw std::runtime_error("the serial isn't a whole number");
    }
    serial = s->get<uint64_t>();
    hasSerial = true;
  }
  bool hasFloor = memory.hasSerial;
  uint64_t floor = memory.serial;
  uint64_t kept = 0;
  if (readSerialFloor(gameFolder(), kGameRecord, setup.floorKey(), kept)) {
    floor = hasFloor ? std::max(floor, kept) : kept;
    hasFloor = true;
  }
  if (readSerialFloor(setup.launcherFolder, kLauncherRecord, setup.floorKey(), kept)) {
    floor = hasFloor ? std::max(floor, kept) : kept;
    hasFloor = true;
  }
  if (hasFloor && (!hasSerial || serial < floor)) {
    refuse(kOlder);
    return false;
  }
  auto e = payload.find("expires");
  if (e != payload.end()) {
    if (!e->is_number_integer()) {
      throw std::runtime_error("the expiry isn't a whole number");
    }
    if (int64_t(std::time(nullptr)) >= e->get<int64_t>()) {
      refuse(kExpired);
      return false;
    }
  }
  bodySha1 = sha1Hex(body);
  if (hasSerial && memory.hasSerial && serial == memory.serial && !memory.bodySha1.empty() &&
      bodySha1 != memory.bodySha1) {
    refuse(kChanged);
    return false;
  }
  accepted = true;
  return true;
}

// Keeps what the next check needs: the highest serial accepted with its body's
// SHA-1, and the answer with its validators when it came whole (after a 304 the
// remembered one stays).
void CheckRun::remember(const std::string& base, const WebResponse& response, const std::string& answer) {
  SiteMemory next = memory;
  keepAccepted(next);
  if (response.status != 304) {
    bool validated = !response.etag.empty() || !response.lastModified.empty();
    next.site = base;
    next.etag = response.etag;
    next.lastModified = response.lastModified;
    next.manifest = validated ? answer : std::string();  // nothing to ask with next time
  }
  if (next == memory) {
    return;  // an unchanged site (the usual 304): nothing to write, nor to wait for the disk for
  }
  (void)saveSiteMemory(setup.stateFolder, next);  // without it the next check only asks in full again
}

// The accepted manifest's part of the memory: its serial with its body's SHA-1,
// and the mirrors it names.
void CheckRun::keepAccepted(SiteMemory& next) {
  if (hasSerial) {
    if (!next.hasSerial || serial > next.serial) {
      next.serial = serial;
      next.bodySha1 = bodySha1;
    } else if (serial == next.serial && next.bodySha1.empty()) {
      next.bodySha1 = bodySha1;  // remembered by a launcher that didn't keep bodies yet
    }
    next.hasSerial = true;
  }
  next.mirrors = mirrors;
}

void CheckRun::readRecords(std::string& gameRecord, std::string& launcherRecord) {
  std::string game = gameFolder();
  std::string marked;
  result.updateInterrupted = findUpdateMark(game, kGameRecord, &marked);
  result.interruptedVersion = plainVersion(marked);
  if (readFile(game + kGameRecord, gameRecord, kMaxFileListBytes)) {
    result.gameInstalled = true;
    gameRecordSha1 = sha1Hex(gameRecord);
    result.installedVersion = recordVersion(gameRecord);
  } else {
    // A staging folder (or an update mark) without a record is a first install that
    // was cut off (even after some files, the game program among them, were put in
    // place): offer it again.
    result.freshInstall = !fileExists(gameExe()) || folderExists(game + ".qm-update/") || result.updateInterrupted;
  }

  result.launcherInterrupted = findUpdateMark(setup.launcherFolder, kLauncherRecord, &marked);
  result.launcherInterruptedVersion = result.launcherInterrupted ? plainVersion(marked) : std::string();
  result.launcherUpdates = readFile(setup.launcherFolder + kLauncherRecord, launcherRecord, kMaxFileListBytes);
  std::string noUpdate = platform::getEnv("QM_LAUNCHER_NOUPDATE");
  if (result.launcherUpdates && !noUpdate.empty()) {
    result.launcherUpdates = noUpdate == "0";
  }
}

// The version a record names. Parsing a large record is most of an up-to-date
// check's work, so the version of the last record parsed is kept in the state
// folder under the record's SHA-1 and taken from there while the record's text
// stays the same. Only the version shown comes from the note: whether the game
// is current is always decided by the record's own hash against the manifest,
// so a stale or edited note can never hold an update back.
std::string CheckRun::recordVersion(const std::string& record) {
  const bool noted = !setup.stateFolder.empty();  // no state folder: no note, every record parsed
  const std::string notePath = setup.stateFolder + kRecordNoteName;
  std::string noteText;
  if (noted && readFile(notePath, noteText, kRecordNoteBytes)) {
    Json note = Json::parse(noteText, nullptr, false);
    if (note.is_object()) {
      auto sha1 = note.find("record");
      auto version = note.find("version");
      // The note's version is shown as it is, so it must be one (any file may have been put there).
      if (sha1 != note.end() && sha1->is_string() && version != note.end() && version->is_string() &&
          sha1->get_ref<const std::string&>() == gameRecordSha1 &&
          plainVersion(version->get_ref<const std::string&>()) == version->get_ref<const std::string&>() &&
          !version->get_ref<const std::string&>().empty()) {
        return version->get<std::string>();
      }
    }
  }
  FileList list;
  if (!parseFileListSkippingDeltas(record, list) || plainVersion(list.version).empty()) {
    return std::string();  // unreadable: nothing worth remembering, it is parsed again next time
  }
  // Without the note the next check only parses again.
  Json note = {{"record", gameRecordSha1}, {"version", list.version}};
  if (noted && makeFolders(setup.stateFolder)) {
    (void)writeFileAtomic(notePath, note.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return list.version;
}

void CheckRun::readAnswer(const std::string& answer, const std::string& launcherRecord) {
  Json envelope = Json::parse(answer);
  std::string body = textOf(envelope, "body");
  std::string sig = textOf(envelope, "sig");
  if (setup.rooted()) {
    if (body.empty() || !rootedTrust(envelope, body)) {
      return;
    }
  } else if (body.empty() || !verifyManifest(body, sig, setup.publicKeyHex)) {
    refuse(kUnsigned);
    return;
  }

  Json payload = Json::parse(body);
  if (!freshEnough(payload.is_object() ? payload : Json::object(), body)) {
    return;
  }
  if (!payload.is_object()) {
    result.state = CheckState::Finished;
    return;
  }
  mirrors = readMirrors(payload);
  auto windows = payload.find("windows");
  if (windows == payload.end() || !windows->is_object()) {
    result.state = CheckState::Finished;
    return;
  }

  auto game = windows->find("game");
  if (game != windows->end()) {
    result.gameVersion = textOf(*game, "version");
    std::string expected = textOf(*game, "sha1");
    // A marked folder is between two releases: its record vouches for nothing.
    bool current = result.gameInstalled && gameRecordSha1 == expected && !result.updateInterrupted;
    if (!current && (result.gameInstalled || result.freshInstall)) {
      std::string error;
      if (!fetchFileList(*game, mirrors, gameList, error)) {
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
    std::string installedVersion =
        parseFileListSkippingDeltas(launcherRecord, installed) ? installed.version : std::string();
    // Equal versions still count: a re-published release with a new list is offered.
    // An update cut off half way is finished whatever the record says.
    bool current = sha1Hex(launcherRecord) == expected && !result.launcherInterrupted;
    bool older = !result.launcherInterrupted && versionCompare(result.launcherVersion, installedVersion) < 0;
    if (!current && !older) {
      std::string error;
      // A launcher list that can't be had is not worth a message: the game still works.
      result.launcherUpdate = fetchFileList(*launcher, mirrors, launcherList, error);
      if (!result.launcherUpdate) {
        launcherList.clear();
        result.launcherListError = error;
      }
    }
  }
  result.state = CheckState::Finished;
}

// A manifest under the chain of trust: the key document it carries is walked to
// from the roots this launcher trusts (asking the site for the versions between),
// kept once believed, and the manifest must be signed by a key it lists that
// hasn't expired and isn't revoked. The single-key "sig" counts for nothing here.
// False (after refuse) when the manifest isn't believed.
bool CheckRun::rootedTrust(const Json& envelope, const std::string& body) {
  KeyDocument offered;
  std::vector<KeySignature> sigs;
  auto keys = envelope.find("keys");
  auto signatures = envelope.find("sigs");
  if (keys == envelope.end() || !readKeyDocument(*keys, offered) || signatures == envelope.end() ||
      !readSignatures(*signatures, sigs)) {
    refuse(kUnsigned);
    return false;
  }
  TrustMemory kept = loadTrustMemory(setup.stateFolder, setup.anchor);
  auto fetch = [&](uint64_t version, std::string& text) {
    WebResponse r = webRequest("GET", siteBase + "keys/" + std::to_string(version) + ".json", {}, std::string(),
                               kMaxKeyDocumentBytes, nullptr, WebProgress());
    if (r.status < 200 || r.status > 299 || r.tooLarge) {
      return false;
    }
    text = std::move(r.body);
    return true;
  };
  KeyDocument current;
  switch (walkChain(setup.anchor, kept, offered, fetch, current)) {
    case ChainResult::accepted:
      break;
    case ChainResult::older:
      refuse(kKeysOlder);
      return false;
    case ChainResult::changed:
      refuse(kKeysChanged);
      return false;
    case ChainResult::unsigned_:
      refuse(kUnsigned);
      return false;
  }
  if (!kept.hasDocument || current.version > kept.doc.version) {
    // Believed on the roots' word alone, whatever becomes of this manifest; a
    // failed save only means walking the same steps again next time.
    (void)saveTrustMemory(setup.stateFolder, setup.anchor, current);
  }
  switch (manifestTrust(body, sigs, current, int64_t(std::time(nullptr)))) {
    case ManifestTrust::trusted:
      return true;
    case ManifestTrust::distrusted:
      refuse(kDistrusted);
      return false;
    case ManifestTrust::unsigned_:
      break;
  }
  refuse(kUnsigned);
  return false;
}

void CheckRun::publish() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (impl->generation != generation) {
    return;  // overtaken by a newer check or by markInstalled
  }
  impl->result = result;
  impl->gameList = gameList;
  impl->launcherList = launcherList;
  impl->mirrors = mirrors;
  impl->hasSerial = accepted && hasSerial;
  impl->serial = serial;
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
  if (setup_.stateFolder.empty()) {
    setup_.stateFolder = prefsFolder();
  }
  setup_.stateFolder = normalizeFolder(setup_.stateFolder);
}

void Checker::start() {
  int generation = 0;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->result.state = CheckState::Checking;
    impl_->result.message.clear();
    generation = ++impl_->generation;
  }
  auto run = std::make_shared<CheckRun>();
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
  impl_->result.updateInterrupted = false;  // the installer removed the mark with the new record
  impl_->result.interruptedVersion.clear();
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

std::vector<std::string> Checker::mirrors() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->mirrors;
}

bool Checker::acceptedSerial(uint64_t& serial) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  serial = impl_->serial;
  return impl_->hasSerial;
}

}  // namespace upd
