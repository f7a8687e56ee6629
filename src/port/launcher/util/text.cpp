/*
 * Formats, compares and splits short texts, keeping nothing between calls. Comparisons first bring
 * the text to a plain form, numbers for versions and small letters for names, and then go through
 * it part by part, stopping at the first difference.
 */
#include "util/text.h"

#include <cstdarg>
#include <cstdio>

std::string formatText(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  int written = std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  // Only a failed conversion is negative. A text that was cut reports its full length and is still
  // terminated, so the buffer can be used.
  if (written < 0) {
    return std::string();
  }
  return std::string(buffer);
}

namespace {

struct Version {
  int part[3] = {0, 0, 0};
};

Version readVersion(const std::string& text) {
  Version v;
  // sscanf stops at the first part it cannot read; the parts not read stay 0.
  (void)std::sscanf(text.c_str(), "%d.%d.%d", &v.part[0], &v.part[1], &v.part[2]);
  return v;
}

}  // namespace

// Parts compare as numbers: "1.10.0" against "1.9.3" ties on 1, then 10 beats 9 and gives 1.
int versionCompare(const std::string& a, const std::string& b) {
  Version va = readVersion(a);
  Version vb = readVersion(b);
  for (int i = 0; i < 3; ++i) {
    if (va.part[i] < vb.part[i]) {
      return -1;
    }
    if (va.part[i] > vb.part[i]) {
      return 1;
    }
  }
  return 0;
}


char foldCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string foldCase(std::string text) {
  for (char& c : text) {
    c = foldCase(c);
  }
  return text;
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
  for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
    // The length is checked first, so a text shorter than the prefix is a mismatch and isn't read
    // past its end.
    if (i >= text.size() || foldCase(text[i]) != prefix[i]) {
      return false;
    }
  }
  return true;
}

bool isLowerHex(const std::string& text, std::size_t length) {
  if (text.size() != length) {
    return false;
  }
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(std::move(line));
    // Steps over the '\n'; after a last line without one, start passes the size and the loop ends.
    start = end + 1;
  }
  return lines;
}
