// What the installer keeps beside a folder's installed record
// ("qm-installed.json" or "launcher-installed.json"), so that neither a power
// cut nor a damaged or lost preferences folder can make the launcher believe
// something the files don't bear out.
//
// The update mark ("qm-updating.json" / "launcher-updating.json"): made and
// flushed before the first file of a run is replaced, removed only after the new
// record is flushed. Its text is the list being put in place (with a "left"
// member: the paths of lists earlier cut runs were putting in place that this
// one no longer names, so a second cut doesn't orphan them). While it is there
// the folder is between two releases: the record may vouch for files that
// already hold the next release's bytes, so no record is trusted and every file
// is compared by its content, and what the record or the mark names that the new
// list drops is removed (when it still has the size one of them gave it).
//
// The serial floor ("qm-serial.json" / "launcher-serial.json"): the signed
// manifest serial the installed release came from, for the key that signed it.
// The update check refuses any manifest below it, whatever the preferences
// folder remembers or has forgotten (upd/site_memory.h).
//
// Lists may never name these files (listPathAllowed). Every read is bounded;
// a damaged floor reads as none (the site memory still counts), a damaged mark
// as a mark (its presence is what matters).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace upd {

std::string updateMarkName(const std::string& recordName);
std::string serialFloorName(const std::string& recordName);

// A path an interrupted run may have left in the folder, with the size it had
// in the list that run was putting in place.
struct MarkedPath {
  std::string path;
  uint64_t size = 0;
};

// Writes the mark (synced) and flushes the folder's entries, so that it is on
// the disk before anything is replaced. `left`: paths of lists that earlier
// interrupted runs were putting in place, which this list no longer names (kept
// in the mark beside the list, so a second cut loses none of them). False when
// it couldn't be written; *error (may be null) gets the system's error then.
bool writeUpdateMark(const std::string& folder, const std::string& recordName, const std::string& listText,
                     const std::vector<MarkedPath>& left = {}, int* error = nullptr);
// Removes the mark and flushes the folder's entries. False when it is still there.
bool removeUpdateMark(const std::string& folder, const std::string& recordName);
// Whether the folder holds a mark; *version (may be null) gets the version of
// the list it holds, "" when that can't be read.
bool findUpdateMark(const std::string& folder, const std::string& recordName, std::string* version);
// Whether the folder holds a mark; `paths` gets every path it names (its list's
// entries, then what it kept of earlier lists), each allowed in a list
// (listPathAllowed); empty when the mark can't be read.
bool readUpdateMark(const std::string& folder, const std::string& recordName, std::vector<MarkedPath>& paths);

// Whether `folder` (ending in '/') can really be written now: a small file is
// made there, flushed and removed again. `name` is the probe's name in the folder
// (a name no list may give). False with the system's error when it couldn't be made.
bool probeWrite(const std::string& folder, const std::string& name, int& error);

// The floor kept for `key` (64 hex digits). False when there is none for that key,
// or the file is damaged.
bool readSerialFloor(const std::string& folder, const std::string& recordName, const std::string& key,
                     uint64_t& serial);
// Keeps `serial` as the folder's floor for `key` (written whole). A floor is never
// lowered: a lower serial than the one kept for the same key leaves the file as it is.
bool writeSerialFloor(const std::string& folder, const std::string& recordName, const std::string& key,
                      uint64_t serial);

// The sentences for a write that failed in `folder` (the install folder, as the
// player knows it) with the system's `error`: a full disk, and a folder that may
// not be written, each say so; any other error gives `otherwise`. Staging,
// patching and placing all use them, so the player reads one sentence for one cause.
std::string diskFullSentence(const std::string& folder);
std::string readOnlySentence(const std::string& folder);
// `where` ("" for `folder`) is the folder the failed write was in: an error that may
// also mean a file in use or in the way counts as read-only unless a probe file can
// be written there.
std::string writeFailureSentence(const std::string& folder, int error, const std::string& otherwise,
                                 const std::string& where = std::string());
// The sentence for the file at `path` (relative to `folder`) that couldn't be put
// in place with the system's `error` (0: none was given). A full disk and a
// folder that may not be written come first, as above; then a file in use, the
// common case (the game still running); anything else is named as it is.
std::string placeFailureSentence(const std::string& folder, const std::string& path, int error);

// Makes a folder and the ones above it that are missing (path ends in '/' or
// not). When it can't, error gets the system's error of the level that couldn't
// be made (0 when none was given: a file in the way, say), for the sentences above.
bool makeFoldersReporting(const std::string& path, int& error);

}  // namespace upd
