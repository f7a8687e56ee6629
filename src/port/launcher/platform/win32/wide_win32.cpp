/*
 * Converts whole strings between UTF-8 and UTF-16, asking Windows first for the length and then
 * for the text. The path helpers convert first and swap the separators in the result.
 */
#include "platform/win32/wide.h"

#include <windows.h>

namespace platform::win {

std::wstring toWide(const std::string& utf8) {
  if (utf8.empty()) {
    return std::wstring();
  }
  // The explicit length means n counts no terminating null: the two UTF-8 bytes of "é" give n = 1.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  if (n <= 0) {
    return std::wstring();
  }
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
  return wide;
}

std::string toUtf8(const wchar_t* wide) { return wide == nullptr ? std::string() : toUtf8(std::wstring(wide)); }

std::string toUtf8(const std::wstring& wide) {
  if (wide.empty()) {
    return std::string();
  }
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    return std::string();
  }
  std::string utf8(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::wstring widePath(const std::string& utf8Path) {
  std::wstring wide = toWide(utf8Path);
  for (wchar_t& c : wide) {
    if (c == L'/') {
      c = L'\\';
    }
  }
  return wide;
}

std::string slashPath(const std::wstring& widePath) {
  // Swapping single bytes after the conversion can't damage a character, since every byte of a
  // multi-byte UTF-8 sequence is 0x80 or above.
  std::string path = toUtf8(widePath);
  for (char& c : path) {
    if (c == '\\') {
      c = '/';
    }
  }
  return path;
}

}  // namespace platform::win
