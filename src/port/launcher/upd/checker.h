// The update check: once per start, a background run asks the update site
// which game and launcher releases are current, believes the answer only when
// it is signed with the update key, and works out whether a first install, a
// game update or a launcher self-update is on offer. For every release it
// offers it fetches and verifies the file list at once, so the installer can
// start without going back to the site.
//
// The manifest is asked for with the validators of the last one read (If-None-Match,
// If-Modified-Since), so an unchanged site answers 304 with no body and the
// remembered manifest is used again, checked as if it had just arrived. Validators
// are the site's data: read back only in HTTP's form, and when a request carrying
// them is refused (here, before sending, or by the site with 400 or 431) it is
// asked once more without them and they are forgotten.
//
// A manifest is refused whole, with the installed game left as it is and
// playable, when its serial is below the floor (or it has none once one with a
// serial was accepted), its "expires" time has passed, or it has the floor's
// serial but another body than the one accepted under it. The floor is the
// highest of the serial the site memory keeps (upd/site_memory.h) and the
// serials kept beside the installed records (upd/install_state.h). A refusal
// says so (CheckStatus::refused), apart from a site that couldn't be reached.
//
// An update mark beside a record (upd/install_state.h) means an update was cut
// off half way: that record is trusted for nothing, and the offered list is
// fetched whatever the record's SHA-1 is, so the installer can finish the job.
//
// Threads: start() runs the check on a detached thread of its own (which reads
// the installed records on a second one while the manifest is asked for); status(),
// markInstalled() and the list copies are for the interface thread (any thread
// is safe: every shared field is behind one mutex, held only to copy). A check
// overtaken by a newer start() or by markInstalled() publishes nothing.
// Ownership: the App owns the Checker by value; the run keeps the shared state
// alive through its own shared pointer, so the Checker may go away at any time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "upd/key_document.h"
#include "upd/manifest.h"

namespace upd {

enum class CheckState : int { Checking = 0, Failed = 1, Finished = 2 };

// What the interface sees of the check; copied under the mutex.
struct CheckStatus {
  CheckState state = CheckState::Checking;
  std::string message;           // the reason when state is Failed
  std::string gameVersion;       // the game release on offer ("" when the site names none)
  std::string installedVersion;  // version of the installed record ("" when none or unreadable)
  bool gameInstalled = false;    // the game's installed record was read
  bool freshInstall = false;     // no record and no game program (or an unfinished first install)
  bool gameUpdate = false;       // installed, and a different verified list is on offer
  bool launcherUpdates = false;  // the launcher may update itself
  bool launcherUpdate = false;   // a verified launcher list is on offer
  std::string launcherVersion;   // the launcher release on offer
  // A newer (or re-published) launcher release is on offer but its list couldn't be
  // fetched or didn't check out: the fetch's sentence. "" otherwise. The launcher
  // says nothing of it (the game still works); `quillmark self-update` reports it.
  std::string launcherListError;
  // The site answered, but its answer was refused (not signed, unreadable, older
  // than the floor, expired, or the floor's serial with another body): state is
  // Failed with the whole sentence in `message`, and `refusal` says it in a few
  // words for Home's status line. false (and "") for a site that wasn't reached.
  bool refused = false;
  std::string refusal;
  // An update of the game was cut off half way (its mark is beside the record):
  // the version it was putting in place ("" when the mark can't be read). With a
  // finished check, gameUpdate offers the list that finishes it.
  bool updateInterrupted = false;
  std::string interruptedVersion;
  // The same for the launcher's own files (launcherUpdate offers the list).
  bool launcherInterrupted = false;
  std::string launcherInterruptedVersion;
  // Something the player may want to know that didn't stop the check: the
  // remembered site state was damaged and has been set aside. "" otherwise.
  std::string note;
};

// Where the updater works and which key it trusts. The launcher uses the
// defaults; tests hand in their own key and launcher folder through here.
// Nothing in it comes from the environment.
struct UpdateSetup {
  std::string publicKeyHex = builtInUpdateKey();  // 64 hex digits; "" trusts nothing
  // The roots of the chain of trust (upd/key_document.h). With roots, a manifest is
  // believed only under the site's key document and publicKeyHex signs nothing:
  // it only names the serial floors (floorKey), so those kept by a launcher built
  // with that single key still hold after it updated itself to one with roots.
  TrustAnchor anchor = builtInAnchor();
  std::string launcherFolder;                     // "" means baseFolder(); ends in '/'
  std::string launcherExe;                        // "" means ownExePath()
  std::string stateFolder;                        // the site's memory (upd/site_memory.h); "" means prefsFolder()

  bool rooted() const { return !anchor.roots.keys.empty(); }
  // What the serial floors are kept under: the single key, or without one the first root.
  std::string floorKey() const {
    return !publicKeyHex.empty() || !rooted() ? publicKeyHex : anchor.roots.keys.front();
  }
};

class Checker {
 public:
  Checker();
  explicit Checker(UpdateSetup setup);

  // Starts a new check on a detached thread; the previous result stays visible
  // (with state Checking) until the new one is published.
  void start();
  // Snapshot of the result, copied under the mutex.
  CheckStatus status() const;
  // After a game install or update finished: the game counts as installed and
  // current, and a check still running will not publish.
  void markInstalled();

  // The verified text of the offered game / launcher file list ("" when none is
  // on offer); copied under the mutex. Read by the installer.
  std::string gameList() const;
  std::string launcherList() const;
  // The mirrors the accepted manifest names for the site's content (upd/file_list.h),
  // in its order; copied under the mutex. Read by the installer.
  std::vector<std::string> mirrors() const;
  // The serial of the manifest the offered lists came from (signed with
  // setup().publicKeyHex); false when it had none or no manifest was accepted.
  // The installer keeps it beside the record it writes (upd/install_state.h).
  bool acceptedSerial(uint64_t& serial) const;

  // The setup with its defaults filled in.
  const UpdateSetup& setup() const { return setup_; }

  struct Impl;

 private:
  UpdateSetup setup_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace upd
