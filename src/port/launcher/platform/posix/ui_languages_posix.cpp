#include "platform/ui_languages.h"

#include "platform/platform.h"

namespace platform {

std::vector<std::string> preferredUiLanguages() {
  std::vector<std::string> names;
  // The locale that decides messages: the first of these that is set and not empty.
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = getEnv(name);
    if (!locale.empty()) {
      break;
    }
  }
  // As gettext does, LANGUAGE counts only when the locale isn't "C": a program
  // run under LC_ALL=C speaks English whatever LANGUAGE says.
  bool plainC = locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0;
  if (!plainC) {
    std::string list = getEnv("LANGUAGE");
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t end = list.find(':', start);
      if (end == std::string::npos) {
        end = list.size();
      }
      if (end > start) {
        names.push_back(list.substr(start, end - start));
      }
      start = end + 1;
    }
  }
  if (!locale.empty()) {
    names.push_back(locale);
  }
  return names;
}

}  // namespace platform
