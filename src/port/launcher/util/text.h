// Small text helpers shared by every subsystem.
//
// formatText: printf-style formatting into a 512-byte buffer; every formatted
// user-facing text goes through it so that no sentence can grow without bound.
// versionCompare: the "X.Y.Z" ordering used by the update check and the news.
// foldCase, startsWithNoCase: names compared as Windows compares them.
// splitLines: the line rule of every small text file the launcher reads.
// All functions are pure and safe from any thread.
#pragma once

#include <string>
#include <vector>

// mingw-w64's C++ library formats with its own C99 printf (%zu, %lld), not the
// system's older one, so the compiler checks formats against that one.
#ifdef __MINGW_PRINTF_FORMAT
#define QM_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define QM_PRINTF_FORMAT printf
#endif

// printf-style formatting; results longer than 511 bytes are cut to 511 bytes.
std::string formatText(const char* fmt, ...) __attribute__((format(QM_PRINTF_FORMAT, 1, 2)));

// Compares "major.minor.patch" texts: -1 when a is lower, 0 when equal, 1 when higher.
// Missing parts count as 0 and anything after the third number is ignored.
int versionCompare(const std::string& a, const std::string& b);


// ASCII letters folded to small ones, everything else (UTF-8 bytes included) as
// it is: how Windows compares names in a folder and HTTP compares header names,
// so two spellings of one file or header are never taken for two.
char foldCase(char c);
std::string foldCase(std::string text);

// True when text starts with prefix, letters compared with foldCase; prefix is
// written in small letters.
bool startsWithNoCase(const std::string& text, const char* prefix);

// True when text is exactly `length` characters of '0'-'9' and 'a'-'f': the one
// form a hash from a list or a record must have before it names a file or a request.
bool isLowerHex(const std::string& text, std::size_t length);

// The lines of a text: split at '\n', each without its '\n' and without one
// '\r' before it (so "a\r\r\n" is "a\r"). A last line without '\n' counts; the
// empty rest after a final '\n' does not, so "" has no lines and "a\n" one.
// Blank lines are kept. The caller bounds the text (it reads files with a limit).
std::vector<std::string> splitLines(const std::string& text);
