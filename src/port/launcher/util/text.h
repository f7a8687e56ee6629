// Small text helpers shared by every subsystem.
//
// formatText: printf-style formatting into a 512-byte buffer; every formatted
// user-facing text goes through it so that no sentence can grow without bound.
// versionCompare: the "X.Y.Z" ordering used by the update check and the news.
// All functions are pure and safe from any thread.
#pragma once

#include <string>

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

