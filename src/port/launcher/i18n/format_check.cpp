/*
 * Reduces a printf format to a short signature of the arguments it reads, so two texts can be
 * compared as plain strings. The scan goes once from left to right, and the comparison builds one
 * signature for each text.
 */
#include "i18n/format_check.h"

#include <cstring>

namespace i18n {

std::string conversionsOf(const std::string& format) {
  std::string out;
  std::size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    ++i;
    if (i < format.size() && format[i] == '%') {
      ++i;
      continue;
    }
    // flags, width, precision
    while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) {
      ++i;
    }
    // Positional and star forms are noted here but still scanned to their letter, so the whole
    // specifier yields a single '!'.
    bool bad = false;
    while (i < format.size() && ((format[i] >= '0' && format[i] <= '9') || format[i] == '.' || format[i] == '$' ||
                                 format[i] == '*')) {
      bad = bad || format[i] == '$' || format[i] == '*';
      ++i;
    }
    std::string conversion;
    while (i < format.size() && std::strchr("hlLqjzt", format[i]) != nullptr) {
      conversion += format[i++];
    }
    if (i >= format.size() || std::strchr("diouxXeEfFgGaAcsp", format[i]) == nullptr || bad) {
      out += '!';
      if (i < format.size()) {
        ++i;
      }
      continue;
    }
    char letter = format[i++];
    // The same argument is read by these letters in each family.
    if (std::strchr("di", letter) != nullptr) {
      letter = 'd';
    } else if (std::strchr("ouxX", letter) != nullptr) {
      letter = 'u';
    } else if (std::strchr("eEfFgGaA", letter) != nullptr) {
      letter = 'f';
    }
    // "%-5.1f" and "%g" both end up as "f ", while "%5lld" gives "lld ".
    conversion += letter;
    out += conversion;
    out += ' ';
  }
  return out;
}

bool sameConversions(const std::string& source, const std::string& translation) {
  std::string a = conversionsOf(source);
  // A '!' in the translation needs no search of its own: the source has none by now, so the
  // strings would differ.
  return a.find('!') == std::string::npos && a == conversionsOf(translation);
}

}  // namespace i18n
