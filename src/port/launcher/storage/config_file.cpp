#include "storage/config_file.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "storage/paths.h"
#include "util/text.h"

namespace {

// A setting line is not blank, not a comment ("#" or ";") and holds "=".
bool settingLine(const std::string& trimmed) {
  if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') {
    return false;
  }
  return trimmed.find('=') != std::string::npos;
}

}  // namespace

bool ConfigFile::load(const std::string& path) {
  entries.clear();
  lines.clear();
  std::string text;
  if (!readFile(path, text, kFileMiB)) {
    return false;
  }
  for (std::string& line : splitLines(text)) {
    std::string trimmed = trim(line);
    lines.push_back(std::move(line));
    if (settingLine(trimmed)) {
      size_t eq = trimmed.find('=');
      entries.emplace_back(trim(trimmed.substr(0, eq)), trim(trimmed.substr(eq + 1)));
    }
  }
  return true;
}

std::string configText(const ConfigFile& config) {
  std::vector<bool> written(config.entries.size(), false);
  std::string out;
  for (const std::string& line : config.lines) {
    std::string trimmed = trim(line);
    bool replaced = false;
    if (settingLine(trimmed)) {
      std::string key = trim(trimmed.substr(0, trimmed.find('=')));
      for (size_t i = 0; i < config.entries.size(); ++i) {
        if (!written[i] && config.entries[i].first == key) {
          out += key + "=" + config.entries[i].second + "\n";
          written[i] = true;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) {
      out += line + "\n";
    }
  }
  for (size_t i = 0; i < config.entries.size(); ++i) {
    if (!written[i]) {
      out += config.entries[i].first + "=" + config.entries[i].second + "\n";
    }
  }
  return out;
}

bool ConfigFile::save(const std::string& path) const { return writeFileAtomic(path, configText(*this)); }

std::string ConfigFile::get(const std::string& key, const std::string& fallback) const {
  for (const auto& entry : entries) {
    if (entry.first == key) {
      return entry.second;
    }
  }
  return fallback;
}

int ConfigFile::getInt(const std::string& key, int fallback) const {
  std::string value = get(key);
  if (value.empty()) {
    return fallback;
  }
  // atoi's reading, without its undefined behaviour on numbers that don't fit.
  long number = std::strtol(value.c_str(), nullptr, 10);
  if (number > INT_MAX) {
    return INT_MAX;
  }
  if (number < INT_MIN) {
    return INT_MIN;
  }
  return int(number);
}

float ConfigFile::getFloat(const std::string& key, float fallback) const {
  std::string value = get(key);
  if (value.empty()) {
    return fallback;
  }
  // from_chars reads the same text the same way everywhere: the C library's
  // atof depends on the locale, and Windows' older one reads "inf" and "nan" as 0.
  const char* first = value.data();
  const char* last = value.data() + value.size();
  while (first != last && (*first == ' ' || *first == '\t')) {
    ++first;
  }
  if (first != last && *first == '+') {
    ++first;
  }
  double number = 0.0;
  (void)std::from_chars(first, last, number);  // unreadable text counts as 0, as before
  // A double beyond float's range would be converted with undefined behaviour.
  if (number > double(FLT_MAX)) {
    return HUGE_VALF;
  }
  if (number < -double(FLT_MAX)) {
    return -HUGE_VALF;
  }
  return float(number);
}

void ConfigFile::set(const std::string& key, const std::string& value) {
  for (auto& entry : entries) {
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  }
  entries.emplace_back(key, value);
}
