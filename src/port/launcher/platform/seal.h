// Sealing secrets for the current user: bytes sealed here open again only for
// the same user on the same machine. The account keeps its refresh token this way.
//
// On Windows this is the system's data protection for the logged-in user. Here
// it is XChaCha20-Poly1305 under a random 32-byte key in a file only the user can
// read (mode 0600, in a 0700 folder of the user's config folder), made on first use.
// The description travels inside the sealed bytes in the clear and, with the
// caller's entropy, is bound to them as associated data: a changed byte, other
// entropy, another user's key or a missing key all unseal to nothing.
//
// Every call is safe from any thread and never throws.
#pragma once

#include <string>

namespace platform {

// Seals data. keyFile names the user's key file; empty means the user's own
// (defaultSealKeyFile), which is what the launcher always uses. Tests pass a file
// in a temporary folder. False (sealed emptied) when no key can be had.
bool sealForUser(const std::string& data, const std::string& description, const std::string& entropy,
                 std::string& sealed, const std::string& keyFile = std::string());

// Opens what sealForUser made with the same entropy and key. Never creates a key.
// False (data emptied) for anything else. description, when given, receives the
// sealed description.
bool unsealForUser(const std::string& sealed, const std::string& entropy, std::string& data,
                   std::string* description = nullptr, const std::string& keyFile = std::string());

// Where the user's sealing key lives: $XDG_CONFIG_HOME (or ~/.config) +
// "Quillmark/seal.key"; "" when the user has no home folder.
std::string defaultSealKeyFile();

// Writes a whole file that only the current user can read (path + ".tmp" with
// mode 0600, then a replacing move). On failure the old file is untouched.
bool writeUserOnlyFile(const std::string& path, const std::string& bytes);

}  // namespace platform
