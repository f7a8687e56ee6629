// The update site's signed manifest: only an answer signed with the update
// key is believed. The key is a build setting (QM_UPDATE_PUBLIC_KEY, 64 hex
// digits); nothing at run time can replace it. A build without a key treats
// every manifest as unsigned. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace upd {

// The build's update key as 64 hex digits ("" when the build has none).
std::string builtInUpdateKey();

// Decodes hex text (upper or lower case) into bytes; false for an odd length
// or any other character.
bool decodeHex(const std::string& text, std::string& bytes);

// True only when sig (128 hex digits) is a valid Ed25519 signature (RFC 8032,
// pure variant) of body by the built-in key.
bool verifyManifest(const std::string& body, const std::string& sig);
// The same check against a given public key (64 hex digits), for tests and the
// publishing tool.
bool verifyManifest(const std::string& body, const std::string& sig, const std::string& publicKeyHex);

}  // namespace upd
