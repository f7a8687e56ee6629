#include "platform/ui_languages.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {

std::vector<std::string> preferredUiLanguages() {
  std::vector<std::string> names;
  ULONG count = 0;
  ULONG chars = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &chars) || chars == 0 || chars > 4096) {
    return names;
  }
  std::wstring buffer(chars, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &chars)) {
    return names;
  }
  // A list of names, each ending in a null, the list ending in one more.
  std::size_t start = 0;
  while (start < buffer.size() && buffer[start] != L'\0') {
    std::size_t end = buffer.find(L'\0', start);
    if (end == std::wstring::npos) {
      end = buffer.size();
    }
    names.push_back(win::toUtf8(buffer.substr(start, end - start)));
    start = end + 1;
  }
  return names;
}

}  // namespace platform
