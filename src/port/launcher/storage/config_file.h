// ConfigFile: an ordered key=value settings file that rewrites itself in place.
//
// Used for launcher.cfg (preferences folder) and the game's pathtracing.ini
// (game folder). Saving keeps comments, blank lines, unknown lines and the order
// of lines; only the values of keys are rewritten (as key=value). Main thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

class ConfigFile {
 public:
  // Empties the file's state, then reads it. False when the file can't be read.
  bool load(const std::string& path);
  // Writes the file whole (path + ".tmp", then replace). False leaves the old file.
  bool save(const std::string& path) const;
  // Value of the first entry with the key, else the default.
  std::string get(const std::string& key, const std::string& fallback = std::string()) const;
  // atoi of the value when it is not empty, else the default.
  int getInt(const std::string& key, int fallback) const;
  // atof of the value when it is not empty, else the default.
  float getFloat(const std::string& key, float fallback) const;
  // Replaces the value of the first entry with the key, or appends a new entry.
  void set(const std::string& key, const std::string& value);

  // Settings in the order their keys first appeared, then keys added later.
  std::vector<std::pair<std::string, std::string>> entries;
  // The file's raw lines without line ends, used when saving.
  std::vector<std::string> lines;
};

// Text of a settings file: entries where the file had them, then new ones.
std::string configText(const ConfigFile& config);
