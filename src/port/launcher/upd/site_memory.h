// What the launcher remembers of the update site between runs, in the player's
// preferences folder ("update-site.json"): the highest manifest serial it has
// accepted from each signing key with the SHA-1 of that manifest's signed body,
// and the last manifest it read with the validators the site sent for it, so the
// next check can ask "has it changed?" and take a 304 as "no".
//
// The serial is kept with the player's own state, not with the game: a player
// who removes and reinstalls the game keeps it, so an old manifest replayed by a
// mirror or a cache can't roll the game back then either. It belongs to the key
// that signed it (serials are that publisher's count, across every address the
// site is reached at), so a launcher built with another key starts from nothing.
// It is not the only floor: the installer keeps the serial of each installed
// release beside its record (upd/install_state.h), and the check takes the
// highest of them all, so a lost or damaged memory can't open the door either.
//
// The mirrors of the last accepted manifest are kept too: when the update base
// doesn't answer, the check asks them for the manifest, which must then pass
// every check a manifest from the base passes.
//
// Everything in the file is data from outside (the site's validators, its
// answer) or was written by some earlier launcher: the validators are read back
// only in the form HTTP gives them (cleanEntityTag, cleanHttpDate in net/web.h).
// A file that is there but can't be read as ours (cut short, not JSON, a field of
// the wrong type) is Damaged, told apart from a Missing one; setAsideDamaged keeps
// it under another name so a new one can be written and nothing is lost.
//
// Safe from any thread; the file is written whole (writeFileAtomic). Two
// programs checking at once (the launcher and `quillmark`) can't lower a
// serial: a save keeps the higher of its own and the one already in the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace upd {

struct SiteMemory {
  std::string key;         // the signing key (64 hex digits) the serial belongs to
  bool hasSerial = false;  // a manifest with a serial has been accepted from that key
  uint64_t serial = 0;     // the highest such serial
  std::string bodySha1;    // SHA-1 of that manifest's signed body ("" when not known)
  // The last manifest answer (200) and its validators, for the site and key it came from.
  std::string site;  // the update base it was fetched from
  std::string etag;
  std::string lastModified;
  std::string manifest;  // the answer's text, as fetched
  // The mirrors the last accepted manifest named (for this key), asked for the
  // manifest when the update base gives no answer. Read back under the same rules
  // as the manifest's own (readMirrors: at most kMaxMirrors, one plain form).
  std::vector<std::string> mirrors;

  bool operator==(const SiteMemory&) const = default;
};

enum class MemoryFile : int {
  Missing = 0,  // no file: a machine that never checked (or a folder that can't be named)
  Read = 1,     // read, and every field had its type
  Damaged = 2,  // a file is there but isn't one of ours: unreadable, not JSON, or a field of the wrong type
};

// The name of the file in the memory's folder.
const char* siteMemoryName();

// The remembered state in folder (ending in '/') for a key; an empty memory
// (with `key` set) when there is none or it is damaged. The manifest and
// validators are given only when they were remembered for this key; a validator
// not in HTTP's form is left out. *file (may be null) tells what was found.
SiteMemory loadSiteMemory(const std::string& folder, const std::string& key, MemoryFile* file = nullptr);

// Moves a damaged memory to "update-site.json.damaged" (replacing an older one
// there). False when it couldn't be moved.
bool setAsideDamaged(const std::string& folder);

// Writes the memory, keeping the highest serial of this one and the file's for
// its key (with the body SHA-1 that goes with it), and the other keys' serials as
// they are. A damaged file is set aside first. False when it can't be written
// (the check goes on: it only loses the memory).
bool saveSiteMemory(const std::string& folder, const SiteMemory& memory);

}  // namespace upd
