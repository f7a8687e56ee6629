// Small files that broke a reader in an earlier build, kept in hostile/ as
// regression inputs (and as seeds for fuzzing).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::string hostileFolder(const std::string& kind) {
  return std::string(QM_SOURCE_DIR) + "/tests/mojang/hostile/" + kind + "/";
}

// Every file of one kind ("ogg", "jar", "asset-list"), by name, sorted.
inline std::vector<std::string> hostileNames(const std::string& kind) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(hostileFolder(kind))) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string hostileBytes(const std::string& kind, const std::string& name) {
  std::ifstream in(hostileFolder(kind) + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
