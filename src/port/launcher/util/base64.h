// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).
// Pure functions, safe from any thread.
#pragma once

#include <string>


std::string base64Encode(const std::string& bytes);

// Decodes Base64 text. Characters outside the alphabet (line ends, blanks, "=")
// are skipped, so wrapped or padded text decodes the same as plain text; a
// final group of a single character carries no whole byte and is dropped.
std::string base64Decode(const std::string& text);

