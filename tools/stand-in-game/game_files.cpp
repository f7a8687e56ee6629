/*
 * Checks what lies in a game folder without changing it: the sounds, pictures and unpacked packs
 * named in mojang-files.json, and the skin pack with its text files. checkConvertedFiles walks the
 * list, sends each entry to the check for its kind and turns the answers into counts and notes.
 * checkSkinPack parses the pack through readPack and PckReader, then compares the skin with its
 * own name, its ANIM value and java-skin.txt. Problems travel as text, where an empty string means
 * no problem was found. The byte helpers do no range checks, so callers test sizes before they
 * read.
 */
#include "game_files.h"

#include <stb_image.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "skins/skin_pack.h"
#include "storage/paths.h"
#include "util/sha1.h"
#include "util/text.h"

namespace {

// Builds the value from the last byte down, so the host's byte order doesn't matter: bytes 34 12
// 00 00 give 0x1234. The cast to uint8_t keeps bytes above 0x7f from being sign-extended. The
// caller must know that at + 4 is within b.
uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = (v << 8) | uint8_t(b[at + size_t(i)]);
  }
  return v;
}

uint16_t le16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8)); }

// The same rule the launcher uses for list paths: nothing absolute, no drive, no "..".
bool safeRelativePath(const std::string& path) {
  // The search for ".." is by substring, so a name like "a..b" is refused too. An empty path also
  // fails, which is why an optional folder has to be tested for empty before it comes here.
  return !path.empty() && path[0] != '/' && path[0] != '\\' && path.find(':') == std::string::npos &&
         path.find("..") == std::string::npos;
}

// Limits only the text lines; the counters in ConvertedFiles go on past it.
constexpr size_t kMaxNotes = 20;

void note(ConvertedFiles& files, const std::string& text) {
  if (files.notes.size() < kMaxNotes) {
    files.notes.push_back(text);
  }
}

// Kind unpack: true when every member of the pack that the launcher would
// unpack is present under the entry's "to" folder. An absent pack counts as
// done, as it does for the launcher.
bool packMembersPresent(const std::string& gameFolder, const std::string& packPath, const std::string& to) {
  std::string pack;
  // A pack that is too short or starts with other letters gets the same answer as an absent one.
  // More than 15 bytes means the 16-byte header is whole, so the reads at 8 and 12 stay in range.
  if (!readFile(gameFolder + packPath, pack, 256 * kFileMiB) || pack.size() <= 15 || pack.compare(0, 4, "HBPK") != 0) {
    return true;
  }
  uint32_t count = le32(pack, 8);
  // Summed in 64 bits so that a huge directory length can't wrap round to a small end.
  uint64_t dirEnd = 16 + uint64_t(le32(pack, 12));
  size_t at = 16;
  // An entry is 10 fixed bytes (offset, length, name length) and then the name, so a 3-letter name
  // moves from 16 to 29. The count alone doesn't end the walk: the fixed part must also fit in
  // both the file and the directory.
  for (uint32_t i = 0; i < count && at + 10 <= pack.size() && at + 10 <= dirEnd; ++i) {
    uint64_t offset = le32(pack, at);
    uint64_t length = le32(pack, at + 4);
    size_t m = le16(pack, at + 8);
    std::string name = pack.substr(at + 10, m);
    at += 10 + m;
    // Members skipped here are not looked for, so they can't make the pack count as missing.
    // Offset and length are 64-bit, so their sum can't wrap.
    if (!safeRelativePath(name) || name.find('/') != std::string::npos || offset + length > pack.size()) {
      continue;
    }
    if (!fileExists(gameFolder + to + name)) {
      return false;
    }
  }
  return true;
}

// A cursor over the pack's bytes, which it holds by reference, so the string must outlive it. A
// failed text() may already have moved the cursor, so reading has to stop at the first false, as
// readPack does.
class PckReader {
 public:
  explicit PckReader(const std::string& bytes) : bytes_(bytes) {}
  bool u32(uint32_t& v) {
    if (at_ + 4 > bytes_.size()) {
      return false;
    }
    v = le32(bytes_, at_);
    at_ += 4;
    return true;
  }
  // The length counts two-byte characters, and a four-byte zero follows them: "ANIM" takes 4 + 8 +
  // 4 = 16 bytes. The first byte of each pair is kept.
  bool text(std::string& s) {
    uint32_t length = 0;
    if (!u32(length) || length > 4096 || at_ + size_t(length) * 2 + 4 > bytes_.size()) {
      return false;
    }
    s.clear();
    for (uint32_t i = 0; i < length; ++i) {
      s.push_back(bytes_[at_ + i * 2]);
    }
    at_ += size_t(length) * 2;
    uint32_t end = 1;
    return u32(end) && end == 0;
  }
  bool take(size_t n, std::string& out) {
    if (at_ + n > bytes_.size()) {
      return false;
    }
    out = bytes_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

// Filled in two passes: size, type and name from the file table, then properties and data. The
// number in a property is a position in the pack's parameter list.
struct PackFile {
  uint32_t size = 0;
  uint32_t type = 0;
  std::string name;
  std::vector<std::pair<uint32_t, std::string>> properties;
  std::string data;
};

// Reads strictly in file order: version, parameter names, the whole file table, then each file's
// properties and data. Returns "" or the first problem; after a problem the output vectors may be
// partly filled.
std::string readPack(const std::string& bytes, std::vector<std::string>& parameters, std::vector<PackFile>& files) {
  PckReader r(bytes);
  uint32_t version = 0;
  uint32_t count = 0;
  if (!r.u32(version) || version != 3) {
    return "not a version 3 pack";
  }
  if (!r.u32(count) || count > 64) {
    return "bad parameter count";
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t index = 0;
    std::string name;
    // Indexes must run 0, 1, 2 and so on, so that a name's place in the vector is its index.
    if (!r.u32(index) || index != i || !r.text(name)) {
      return "bad parameter table";
    }
    parameters.push_back(name);
  }
  if (!r.u32(count) || count > 64) {
    return "bad file count";
  }
  // All table rows come before any file's data, so the elements must exist before both passes.
  files.resize(count);
  for (PackFile& f : files) {
    if (!r.u32(f.size) || !r.u32(f.type) || !r.text(f.name)) {
      return "bad file table";
    }
  }
  for (PackFile& f : files) {
    uint32_t properties = 0;
    if (!r.u32(properties) || properties > 64) {
      return "bad property count";
    }
    for (uint32_t i = 0; i < properties; ++i) {
      uint32_t index = 0;
      std::string value;
      // This range test is what lets property() index parameters without checking again.
      if (!r.u32(index) || index >= parameters.size() || !r.text(value)) {
        return "bad property";
      }
      f.properties.emplace_back(index, value);
    }
    if (!r.take(f.size, f.data)) {
      return "file data cut short";
    }
  }
  if (!r.atEnd()) {
    return "bytes after the last file";
  }
  return std::string();
}

// The first property with the name wins. An absent property and one with an empty value both give
// "".
std::string property(const PackFile& f, const std::vector<std::string>& parameters, const std::string& name) {
  for (const auto& [index, value] : f.properties) {
    if (parameters[index] == name) {
      return value;
    }
  }
  return std::string();
}

}  // namespace

std::string checkLces(const std::string& b) {
  if (b.size() < 12 || b.compare(0, 4, "LCES") != 0) {
    return "no LCES header";
  }
  if (le32(b, 4) == 0) {
    return "sample rate 0";
  }
  uint32_t length = le32(b, 8);
  // Samples are two bytes, so an odd length can't be right. The data must fill the file exactly
  // after the 12-byte header: length 4 needs a 16-byte file.
  if (length % 2 != 0 || uint64_t(length) + 12 != b.size()) {
    return formatText("data length %u for a file of %zu bytes", length, b.size());
  }
  return std::string();
}

std::string checkImaWave(const std::string& b) {
  // The offsets are fixed, so the chunks must come in this order with nothing between: 12 bytes of
  // RIFF header, 28 of fmt, 12 of fact and 8 of data header make 60.
  if (b.size() < 60 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0 || b.compare(12, 4, "fmt ") != 0 ||
      b.compare(40, 4, "fact") != 0 || b.compare(52, 4, "data") != 0) {
    return "not the three-chunk WAVE layout";
  }
  uint16_t channels = le16(b, 22);
  uint32_t rate = le32(b, 24);
  if (le32(b, 16) != 20 || le16(b, 20) != 0x11 || (channels != 1 && channels != 2) || rate == 0 ||
      le16(b, 32) != 2048 || le16(b, 34) != 4 || le16(b, 36) != 2 || le32(b, 44) != 4) {
    return "not IMA ADPCM in 2048-byte blocks";
  }
  // A block is 512 four-byte words. Each channel spends one on a header that carries its first
  // sample; the rest hold 4-bit samples. That gives 4089 samples for mono and 2041 for stereo.
  uint32_t samplesPerBlock = (512 - channels) * 32 / (4 * channels) + 1;
  // The byte rate is rounded down: mono at 44100 gives 44100 * 2048 / 4089 = 22087. The product is
  // 64-bit because a large rate would overflow 32 bits.
  if (le16(b, 38) != samplesPerBlock || le32(b, 28) != uint32_t(uint64_t(rate) * 2048 / samplesPerBlock)) {
    return "wrong samples per block or byte rate";
  }
  uint32_t dataSize = le32(b, 56);
  // The RIFF size leaves out its own first 8 bytes, hence 60 - 8 = 52 on top of the data.
  if (dataSize % 2048 != 0 || uint64_t(dataSize) + 60 != b.size() || le32(b, 4) != dataSize + 52) {
    return "chunk sizes don't match the file";
  }
  uint64_t blocks = dataSize / 2048;
  uint64_t frames = le32(b, 48);
  // The last block may be partly used but not wholly spare: two mono blocks allow 4090 to 8178
  // frames. With no blocks only 0 frames fit.
  if (frames > blocks * samplesPerBlock || (blocks > 0 && frames <= (blocks - 1) * samplesPerBlock)) {
    return "frame count doesn't match the blocks";
  }
  return std::string();
}

std::string checkPng(const std::string& bytes) {
  // stb_image takes the length as an int, so a larger size must be turned away before the cast.
  if (bytes.size() > size_t(INT_MAX)) {
    return "too large";
  }
  int w = 0;
  int h = 0;
  int n = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w, &h,
                                          &n, 4);
  if (pixels == nullptr) {
    return "not a picture";
  }
  stbi_image_free(pixels);
  return std::string();
}

ConvertedFiles checkConvertedFiles(const std::string& gameFolder) {
  ConvertedFiles files;
  std::string listBytes;
  if (!readFile(gameFolder + "mojang-files.json", listBytes, 64 * kFileMiB)) {
    return files;
  }
  files.listFound = true;
  // With exceptions off, bad JSON gives a discarded value, which fails the is_object test below.
  nlohmann::json list = nlohmann::json::parse(listBytes, nullptr, false);
  if (!list.is_object() || !list.contains("files")) {
    files.listProblem = "not a JSON object with \"files\"";
    return files;
  }
  nlohmann::json entries = list["files"];
  std::vector<nlohmann::json> all;
  if (entries.is_array() || entries.is_object()) {
    for (const auto& e : entries) {
      all.push_back(e);
    }
  }
  // A missing key or a value that isn't a string reads as "". The contains test must come first,
  // since [] on a const object needs the key to exist.
  auto text = [](const nlohmann::json& e, const char* key) {
    return e.contains(key) && e[key].is_string() ? e[key].get<std::string>() : std::string();
  };
  for (const nlohmann::json& e : all) {
    if (!e.is_object()) {
      continue;
    }
    std::string kind = text(e, "kind");
    std::string path = text(e, "path");
    std::string to = text(e, "to");
    if (!safeRelativePath(path) || (!to.empty() && !safeRelativePath(to))) {
      continue;
    }
    // From here each entry adds to exactly one of wellFormed, missing and damaged, so the three
    // sum to listed. A pack in packsUnpacked is also in wellFormed.
    ++files.listed;
    if (kind == "unpack") {
      if (packMembersPresent(gameFolder, path, to)) {
        ++files.packsUnpacked;
        ++files.wellFormed;
      } else {
        ++files.missing;
        note(files, "missing: members of " + path);
      }
      continue;
    }
    if (kind != "pcm" && kind != "adpcm" && kind != "png") {
      ++files.wellFormed;  // the game has no use for other kinds; nothing to check
      continue;
    }
    std::string bytes;
    if (!readFile(gameFolder + path, bytes, 256 * kFileMiB)) {
      ++files.missing;
      note(files, "missing: " + path);
      continue;
    }
    std::string problem = kind == "pcm" ? checkLces(bytes) : kind == "adpcm" ? checkImaWave(bytes) : checkPng(bytes);
    if (problem.empty()) {
      ++files.wellFormed;
    } else {
      ++files.damaged;
      note(files, "damaged: " + path + " (" + problem + ")");
    }
  }
  std::string marker;
  if (!readFile(gameFolder + "mojang-files.done", marker, kFileMiB)) {
    files.marker = "missing";
  } else {
    // Trailing line ends and spaces are dropped so that only the digest is compared. It covers the
    // list's exact bytes, so even a change of spacing in the list makes the marker stale.
    while (!marker.empty() && (marker.back() == '\n' || marker.back() == '\r' || marker.back() == ' ')) {
      marker.pop_back();
    }
    files.marker = marker == sha1Hex(listBytes) ? "matches the list" : "stale";
  }
  return files;
}

// Stops at the first problem but keeps the fields filled so far, so png can hold bytes even when
// problem is set.
SkinPackReport checkSkinPack(const std::string& gameFolder) {
  SkinPackReport report;
  std::map<std::string, std::string> select = readKeyValueFile(gameFolder + "java-skin-select.txt");
  report.select = select.empty() ? "none"
                                 : "new=" + select["new"] + " old=" + select["old"] + " force=" + select["force"];
  std::string bytes;
  if (!readFile(gameFolder + kSkinPackFolder + kSkinPackFile, bytes, 64 * kFileMiB)) {
    return report;
  }
  report.packFound = true;
  std::vector<std::string> parameters;
  std::vector<PackFile> files;
  report.problem = readPack(bytes, parameters, files);
  if (!report.problem.empty()) {
    return report;
  }
  const PackFile* skin = nullptr;
  for (const PackFile& f : files) {
    if (f.type == 0) {
      skin = &f;
    }
  }
  if (skin == nullptr) {
    report.problem = "no skin in the pack";
    return report;
  }
  report.skinName = skin->name;
  report.png = skin->data;
  report.anim = property(*skin, parameters, "ANIM");
  report.slim = report.anim == "0x80000";
  int n = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(skin->data.data()), int(skin->data.size()),
                                          &report.width, &report.height, &n, 4);
  if (pixels == nullptr) {
    report.problem = "the skin is not a picture";
    return report;
  }
  stbi_image_free(pixels);
  if (report.width != 64 || (report.height != 32 && report.height != 64)) {
    report.problem = "the skin is not 64 x 64 or 64 x 32";
    return report;
  }
  if (report.anim != skinAnimValue(report.height, report.slim)) {
    report.problem = "ANIM " + report.anim + " doesn't fit a " + std::to_string(report.height) + "-high skin";
    return report;
  }
  // The arm width goes into the digest, so one picture with slim and with wide arms gives two
  // names.
  std::string digest = sha1Hex(skin->data + (report.slim ? "slim" : "wide"));
  if (gameSkinFileName(digest) != skin->name) {
    report.problem = "the skin's name doesn't match its picture";
    return report;
  }
  std::map<std::string, std::string> info = readKeyValueFile(gameFolder + "java-skin.txt");
  // A key missing from java-skin.txt reads as "", which can't equal the digest or "1" or "0", so
  // it counts as a mismatch.
  if (info["id"] != skin->name || info["sha1"] != digest || info["slim"] != (report.slim ? "1" : "0")) {
    report.problem = "java-skin.txt doesn't match the pack";
  }
  return report;
}
