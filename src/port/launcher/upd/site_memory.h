// What the launcher remembers of the update site between runs, in the player's
// preferences folder ("update-site.json"): the highest manifest serial it has
// accepted from each signing key, and the last manifest it read with the
// validators the site sent for it, so the next check can ask "has it changed?"
// and take a 304 as "no".
//
// The serial is kept with the player's own state, not with the game: a player
// who removes and reinstalls the game keeps it, so an old manifest replayed by a
// mirror or a cache can't roll the game back then either; a machine that never
// saw the site remembers nothing and takes any correctly signed manifest. It
// belongs to the key that signed it (serials are that publisher's count, across
// every address the site is reached at), so a launcher built with another key
// starts from nothing.
//
// Safe from any thread; the file is written whole (writeFileAtomic). Two
// programs checking at once (the launcher and `quillmark`) can't lower a
// serial: a save keeps the higher of its own and the one already in the file.
#pragma once

#include <cstdint>
#include <string>

namespace upd {

struct SiteMemory {
  std::string key;         // the signing key (64 hex digits) the serial belongs to
  bool hasSerial = false;  // a manifest with a serial has been accepted from that key
  uint64_t serial = 0;     // the highest such serial
  // The last manifest answer (200) and its validators, for the site and key it came from.
  std::string site;  // the update base it was fetched from
  std::string etag;
  std::string lastModified;
  std::string manifest;  // the answer's text, as fetched

  bool operator==(const SiteMemory&) const = default;
};

// The remembered state in folder (ending in '/') for a key; an empty memory
// (with `key` set) when there is none or it can't be read, as on a machine that
// never checked. The manifest and validators are given only when they were
// remembered for this key.
SiteMemory loadSiteMemory(const std::string& folder, const std::string& key);

// Writes the memory, keeping the highest serial of this one and the file's for
// its key, and the other keys' serials as they are. False when it can't be
// written (the check goes on: it only loses the memory).
bool saveSiteMemory(const std::string& folder, const SiteMemory& memory);

}  // namespace upd
