// Writes the fuzz targets' seed corpus with the launcher's own writers (and
// the tests' reference encoders). Usage: fuzz_make_seeds CORPUS_FOLDER
// Each target gets a handful of small, well-formed inputs and a few near
// misses; the output is deterministic apart from the sealed tokens' nonces.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "account/account_parts.h"
#include "fuzz_common.h"
#include "fuzz_key.h"
#include "fuzz_ogg_streams.h"
#include "ogg_fixture.h"
#include "skins/skin_pack.h"
#include "skins/skin_picture.h"
#include "storage/config_file.h"
#include "storage/paths.h"
#include "support/media.h"
#include "upd/chunker.h"
#include "upd/file_list.h"
#include "upd/packing.h"
#include "upd/key_document.h"
#include "upd/site.h"
#include "util/base64.h"
#include "util/sha1.h"

namespace {

using Json = nlohmann::json;
// put joins this to the target's name with nothing between, so it has to end in a separator. main
// sets it before the first seed function runs.
std::string root;

// A target and name used twice leave only the later bytes, so names have to differ within one
// target. Any failed step stops the run rather than leaving a corpus with holes.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(root + target);
  std::string path = root + target + "/" + name;
  // Binary mode matters: several seeds test "\r\n" against "\n", and a text-mode write on Windows
  // would change those bytes.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  // Buffered bytes may only reach the disk here, so a full disk can show up in the close after a
  // write that looked complete.
  FUZZ_CHECK(std::fclose(f) == 0);
}

std::string sha1Of(const std::string& text) { return sha1Hex(text); }

// A skin whose pixels tell where they are; slim leaves the wide arm's strip empty.
SkinPicture patternSkin(int height, bool slim) {
  SkinPicture p;
  p.width = 64;
  p.height = height;
  // Four bytes a pixel, row after row: 16384 bytes for a height of 64, 8192 for 32.
  p.pixels.resize(size_t(64 * height * 4));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 64; ++x) {
      uint8_t* px = &p.pixels[size_t(y * 64 + x) * 4];
      // Red and green climb to 252 at column or row 63. Blue wraps in its byte: x ^ y = 63 gives
      // 504, kept as 248.
      px[0] = uint8_t(x * 4);
      px[1] = uint8_t(y * 4);
      px[2] = uint8_t((x ^ y) * 8);
      // Every seventh diagonal is see-through, so both alpha values occur all over the picture.
      // Pixel (3, 4) adds up to 7 and gets alpha 0.
      px[3] = (x + y) % 7 == 0 ? 0 : 255;
      // Clears 2 x 4 and 2 x 12 pixels, 32 in all. Pixel (50, 16) shows the difference: 66 % 7 is
      // 3, so it is opaque in the wide skin and empty in the slim one. All these rows lie below
      // 32, so they exist in both layouts.
      if (slim && ((y >= 16 && y <= 19 && x >= 50 && x <= 51) || (y >= 20 && y <= 31 && x >= 54 && x <= 55))) {
        px[3] = 0;
      }
    }
  }
  return p;
}

// A 74-byte PNG (16 x 16) whose IDAT chunk claims 1,934,773,843 bytes: the
// decoder grew its buffer to the claim before seeing the data wasn't there.
std::string idatClaimPng() {
  static const unsigned char bytes[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
      0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x02, 0x00, 0x00, 0x00, 0x3a, 0x98, 0xa0, 0xbd, 0x73, 0x52, 0x4e, 0x53, 0x49,
      0x44, 0x41, 0x54, 0x78, 0x5e, 0x63, 0x74, 0x60, 0x40, 0x05, 0x4c, 0x0c, 0xa3, 0x5a, 0x00, 0x00, 0x55, 0xd0, 0x00,
      0x60, 0x5a, 0x8a, 0xdf, 0x57, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // The length is passed because the bytes contain zeros; built from the pointer alone, the string
  // would end at the first one.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// jarSeeds picks pictures out of this list by position (0, 2 and 3), so new ones belong at the
// end. skinSeeds uses the names as file names.
std::vector<std::pair<std::string, std::string>> skinPngs() {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("wide-64x64.png", encodeSkinPng(patternSkin(64, false)));
  out.emplace_back("slim-64x64.png", encodeSkinPng(patternSkin(64, true)));
  out.emplace_back("old-64x32.png", encodeSkinPng(patternSkin(32, false)));
  std::vector<uint32_t> palette = {0xFF000000u, 0xFFFF0000u, 0x8000FF00u, 0x000000FFu};
  std::vector<uint8_t> indices(64 * 32);
  for (size_t i = 0; i < indices.size(); ++i) {
    // Runs of seven pixels take the four palette entries in turn, so an index never leaves 0 to 3.
    // The pattern repeats after 28 pixels, which doesn't divide 64, so rows differ: row 1 starts
    // at pixel 64, and 64 / 7 % 4 is 1.
    indices[i] = uint8_t((i / 7) % 4);
  }
  out.emplace_back("palette-64x32.png", media::palettePng(64, 32, palette, indices));
  // Two bytes for each pixel, matching the 2 given to greyPng below.
  std::vector<uint8_t> grey(64 * 64 * 2);
  for (size_t i = 0; i < grey.size(); ++i) {
    grey[i] = uint8_t(i * 3);
  }
  out.emplace_back("grey-alpha-64x64.png", media::greyPng(64, 64, 2, grey));
  std::vector<uint8_t> small(16 * 16, 0x40);
  out.emplace_back("wrong-size-16x16.png", media::greyPng(16, 16, 1, small));
  return out;
}

void manifestSeeds() {
  // The same key that fuzz_manifest checks with. Signed by another, these envelopes would stop at
  // the signature and never reach readPayload.
  upd::SigningKey key = fuzz::manifestKey();
  Json payload = {{"windows",
                   {{"game", {{"version", "1.2.3"}, {"url", "lists/game-1.2.3-0123456789ab.json"},
                              {"sha1", sha1Of("game list")}}},
                    {"launcher", {{"version", "0.2.0"}, {"url", "lists/launcher-0.2.0-ba9876543210.json"},
                                  {"sha1", sha1Of("launcher list")}}}}}};
  // The signature covers these exact bytes, so the text is dumped once and used unchanged in every
  // seed that needs it. A second dump with other spacing would need its own signature.
  std::string body = payload.dump();
  put("manifest", "signed.json", upd::makeEnvelope(body, key));
  // With no launcher entry, readPayload's loop passes over that channel and finishes normally.
  put("manifest", "signed-game-only.json",
      upd::makeEnvelope(R"({"windows":{"game":{"version":"0.0.1","url":"lists/a.json","sha1":""}}})", key));
  put("manifest", "signed-no-windows.json", upd::makeEnvelope(R"({"other":1})", key));
  // The version is a number, so textOf throws at the first member and readPayload catches it. The
  // odd url and sha1 are there for mutations that mend the version.
  put("manifest", "signed-wrong-types.json",
      upd::makeEnvelope(R"({"windows":{"game":{"version":1,"url":[],"sha1":null}}})", key));
  // The signature has the 128 digits fuzz_manifest expects of a believed one, so its length
  // doesn't give it away. The underscore is needed because unsigned is a keyword.
  Json unsigned_ = {{"body", body}, {"sig", std::string(128, '0')}};
  put("manifest", "bad-signature.json", unsigned_.dump());
  // The target splits at the first two newlines: the 64 key digits end at position 64, the 128
  // signature digits at 193, and the body starts at 194. The body goes last because it alone may
  // contain newlines.
  put("manifest", "split-key-sig-body.txt", key.publicHex + "\n" + upd::signBody(body, key) + "\n" + body);
  Json stamped = payload;
  // Stored here as a signed number, but the parser reads any whole number without a minus as
  // unsigned, so after the round trip it passes readPayload's is_number_unsigned.
  stamped["serial"] = 42;
  stamped["expires"] = 4102444800;
  put("manifest", "signed-serial-expires.json", upd::makeEnvelope(stamped.dump(), key));
}

// Chunk lists and patch lists in file lists, and the patch format: seeds made by
// the publisher's own writers.
// Key documents signed by the fuzz key as the one root: a first version, one
// with a revoked key, one signed twice by the root, one whose signature is bad.
void keyDocumentSeeds() {
  // This key hides the corpus folder of the same name inside this function; put still sees the
  // folder.
  upd::SigningKey root = fuzz::manifestKey();
  upd::KeyDocument doc;
  doc.version = 1;
  doc.roots.keys = {root.publicHex};
  doc.roots.threshold = 1;
  doc.keys = {{std::string(64, 'b'), 4102444800}};
  // The body is built from the fields above, so they must be final by now, and the signature is
  // made from the finished body. Changing a field later means repeating both steps.
  doc.body = upd::keyDocumentBody(doc.version, doc.roots, doc.keys, doc.revoked);
  doc.sigs = {{root.publicHex, upd::signBody(doc.body, root)}};
  put("key_document", "first.json", upd::keyDocumentEnvelope(doc).dump());
  // The same root twice: a count of signatures gives 2, a count of distinct roots gives 1.
  doc.sigs.push_back(doc.sigs[0]);
  put("key_document", "signed-twice.json", upd::keyDocumentEnvelope(doc).dump());
  doc.revoked = {std::string(64, 'c')};
  doc.body = upd::keyDocumentBody(doc.version, doc.roots, doc.keys, doc.revoked);
  // Written between the new body and the new signature on purpose: the signatures still belong to
  // the body without the revoked key. Signing first would make this seed a valid document.
  put("key_document", "bad-signature.json", upd::keyDocumentEnvelope(doc).dump());
  doc.sigs = {{root.publicHex, upd::signBody(doc.body, root)}};
  put("key_document", "revoked.json", upd::keyDocumentEnvelope(doc).dump());
}

// The text and the two edits further down must match the reference in fuzz_patch byte for byte, or
// the small patch no longer applies to it.
void deltaSeeds() {
  std::string content;
  for (int i = 0; content.size() < 300000; ++i) {
    // Since 7919 shares no factor with 1000, each number from 0 to 999 comes once in a thousand
    // lines, and then the text repeats. Lines are 18 to 20 bytes, so the content ends at most 19
    // bytes past 300000.
    content += "chunk seed line " + std::to_string(i * 7919 % 1000) + "\n";
  }
  upd::FileList list;
  list.version = "1.3.0";
  upd::FileEntry entry{"data/world.pak", sha1Of(content), content.size(), 5000, false};
  size_t at = 0;
  // The chunks lie end to end, with at marking where the next one starts; each hash covers just
  // its own slice.
  for (uint32_t length : upd::chunkLengths(content)) {
    upd::ChunkRef chunk;
    chunk.sha256 = upd::sha256Of(content.data() + at, length);
    chunk.length = length;
    // Invented, not measured, since nothing is packed for this list: a chunk of 8000 bytes claims
    // 1020.
    chunk.packed = length / 8 + 20;
    entry.chunks.push_back(chunk);
    at += length;
  }
  // The patch's hash and size are made up too; the list only has to be well formed.
  entry.patches.push_back({sha1Of("old world"), upd::hexOf(upd::sha256Of("p", 1)), 1234});
  list.files.push_back(entry);
  list.files.push_back({"small.txt", sha1Of("small"), 5, 13, false});
  put("chunk_list", "chunks-and-patches.json", upd::fileListText(list));
  // The chunk lengths add up to 4 + 5 = 9 while the file claims 10.
  put("chunk_list", "bad-chunk-sum.json",
      R"({"files":[{"p":"a","s":10,"h":")" + sha1Of("a") + R"(","c":[[")" + std::string(64, 'a') + R"(",4,9],[")" +
          std::string(64, 'b') + R"(",5,9]]}]})");
  put("chunk_list", "bad-patch.json",
      R"({"files":[{"p":"a","s":1,"h":")" + sha1Of("a") + R"(","d":[{"f":"x","h":"y","z":1}]}]})");

  std::string older = content;
  // The patch leads from older to content, so older is the reference. It is 8 bytes longer because
  // of the insertion, and the edits don't disturb each other: byte 1000 lies before position 5000.
  older[1000] = 'X';
  older.insert(5000, "inserted");
  std::string patch;
  std::string error;
  upd::makePatch(reinterpret_cast<const unsigned char*>(older.data()), older.size(),
                 reinterpret_cast<const unsigned char*>(content.data()), content.size(), 3, patch, error);
  put("patch", "small-edit.patch", patch);
  std::string empty;
  // Both sides have length 0, which is why null pointers can be passed.
  upd::makePatch(nullptr, 0, nullptr, 0, 3, empty, error);
  put("patch", "empty.patch", empty);
  std::string chunk;
  // Takes the first 20000 bytes, well inside the content of at least 300000.
  upd::packChunk(reinterpret_cast<const unsigned char*>(content.data()), 20000, 9, chunk);
  put("patch", "chunk-object.zst", chunk);
}

void fileListSeeds() {
  upd::FileList list;
  list.version = "1.2.3";
  list.files.push_back({"MinecraftQuillmark.exe", sha1Of("exe"), 123456, 65432, true});
  list.files.push_back({"data/textures/terrain.png", sha1Of("terrain"), 4096, 1024, false});
  // A file of no bytes, a size that is easy to confuse with a missing one.
  list.files.push_back({"Windows64Media/DLC/readme.txt", sha1Of("readme"), 0, 0, false});
  put("file_list", "release.json", upd::fileListText(list));
  upd::FileList empty;
  empty.version = "0.0.1";
  put("file_list", "empty.json", upd::fileListText(empty));
  // Here the files are an object instead of an array, with keys out of order and numbers that are
  // fractional, negative or in exponent form.
  put("file_list", "object-files.json",
      R"({"version":"2.0.0","files":{"b":{"p":"b.txt","s":1.5,"h":")" + sha1Of("b") +
          R"(","x":true},"a":{"p":"a/a.txt","s":-1,"h":")" + sha1Of("a") + R"(","z":2e3}}})");
  put("file_list", "null-files.json", R"({"files":null})");
  put("file_list", "refused-path.json",
      R"({"files":[{"p":"../escape","s":1,"h":")" + sha1Of("x") + R"("}]})");
}

void assetListSeeds() {
  Json files = Json::array();
  files.push_back({{"kind", "pcm"}, {"path", "Sound/step.lces"}, {"sha1", sha1Of("step")}, {"size", 5000},
                   {"rate", 22050}, {"channels", 1}, {"frames", 11025}});
  files.push_back({{"kind", "adpcm"}, {"path", "Music/track.wav"}, {"sha1", sha1Of("track")},
                   {"size", 3000000}, {"rate", 44100}, {"channels", 2}});
  // Names the same sha1 as the first entry, so two files come from one sound, and leaves out rate,
  // channels and frames.
  files.push_back({{"kind", "pcm"}, {"path", "Sound/again.lces"}, {"sha1", sha1Of("step")}, {"size", 5000}});
  files.push_back({{"kind", "png"}, {"path", "res/terrain.png"}, {"entry", "assets/minecraft/textures/a.png"}});
  files.push_back({{"kind", "unpack"}, {"path", "Media/pack.hbpk"}, {"to", "Media/unpacked/"}});
  files.push_back({{"kind", "other"}, {"path", "../not-kept"}});
  // Names under .invalid are reserved and never resolve, so nothing can be fetched by way of a
  // seed.
  Json doc = {{"objects", "https://objects.invalid/"},
              {"files", files},
              {"jar", {{"sha1", sha1Of("jar")}, {"url", "https://jar.invalid/client.jar"}, {"size", 26000000}}}};
  put("asset_list", "list.json", doc.dump(1));
  put("asset_list", "object-files.json",
      R"({"files":{"z":{"kind":"png","path":"a.png","entry":"x.png"},"a":{"kind":"pcm","path":"s.lces","sha1":")" +
          sha1Of("s") + R"(","size":1}}})");
  put("asset_list", "no-files.json", R"({"objects":"x"})");
  put("asset_list", "wrong-type.json", R"({"files":[{"kind":"pcm","path":"p","rate":"fast"}]})");
}

void jarSeeds() {
  std::vector<std::pair<std::string, std::string>> pngs = skinPngs();
  std::vector<media::ZipItem> items;
  // The third value is the zip method: 8 is deflate, 0 is stored. This archive has both.
  items.push_back({"assets/minecraft/textures/a.png", pngs[0].second, 8, 0});
  items.push_back({"assets/minecraft/textures/b.png", pngs[3].second, 0, 0});
  items.push_back({"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n", 8, 0});
  // The archive's comment follows its end record, so a reader has to search backwards for that
  // record instead of finding it at a fixed distance from the end.
  put("jar", "client.jar", media::zipArchive(items, "a comment"));
  put("jar", "stored-only.jar", media::zipArchive({{"x.txt", "stored bytes", 0, 0}}));
  put("jar", "size-off-by-one.jar", media::zipArchive({{"a.png", pngs[2].second, 8, 1}}));
  // Method 12 is neither stored nor deflate.
  put("jar", "other-method.jar", media::zipArchive({{"a.png", "raw", 12, 0}}));
  put("jar", "empty.jar", media::zipArchive({}));
  // Stored, so the picture's bytes lie open in the archive and a mutation changes them directly.
  put("jar", "found-idat-claims-1.9gb.jar", media::zipArchive({{"a.png", idatClaimPng(), 0, 0}}));
}

void packSeeds() {
  // The last member is empty, so its range has length 0 and may start right at the end of the
  // pack.
  put("pack", "pack.hbpk",
      media::hbpkPack({{"first.bin", "one"}, {"second.txt", std::string(100, 'x')}, {"third", ""}}));
  // The good name among the bad ones keeps one usable member for fuzz_pack to check after it skips
  // the others.
  put("pack", "unsafe-names.hbpk",
      media::hbpkPack({{"../up", "a"}, {"sub/dir", "b"}, {"C:x", "c"}, {"ok", "e"}}));
  // Names that passed as plain file names and then failed to write.
  put("pack", "dot-name.hbpk", media::hbpkPack({{".", "d"}, {"ok", "e"}}));
  put("pack", "backslash-names.hbpk", media::hbpkPack({{"dir\\", "d"}, {"a\\b", "e"}}));
  put("pack", "one.hbpk", media::hbpkPack({{"only", "data"}}));
  std::string cut = media::hbpkPack({{"long-name-member", std::string(40, 'y')}});
  // The name and data alone take 16 + 40 = 56 bytes, so a cut at 30 is certain to lose part of the
  // member.
  put("pack", "cut-short.hbpk", cut.substr(0, 30));
}

// Short real streams (a few packets each): mono and stereo, several rates,
// qualities and so block sizes. Both sound targets start from them.
void oggSeeds() {
  struct Seed {
    const char* name;
    std::string bytes;
  } seeds[] = {
      {"mono-22050.ogg", encodeOggVorbis(sineWave(2205, 1, 22050, 440.0, 8000.0), 1, 22050, 0.0f)},
      {"stereo-44100.ogg", encodeOggVorbis(sineWave(2205, 2, 44100, 1000.0, 12000.0), 2, 44100, 0.0f)},
      {"noise-8000.ogg", encodeOggVorbis(harshNoise(800, 1, 7), 1, 8000, -0.1f)},
      {"three-channels.ogg", encodeOggVorbis(sineWave(1000, 3, 16000, 300.0, 5000.0), 3, 16000, 0.0f)},
      {"stereo-48000-high.ogg", encodeOggVorbis(harshNoise(700, 2, 11), 2, 48000, 0.9f)},
      {"mono-44100-short.ogg", encodeOggVorbis(sineWave(300, 1, 44100, 2000.0, 20000.0), 1, 44100, 0.3f)},
      {"stereo-11025-low.ogg", encodeOggVorbis(sineWave(1500, 2, 11025, 150.0, 9000.0), 2, 11025, -0.1f)},
  };
  // The longest of these is 2205 stereo frames, 4410 samples or 8820 bytes, far below the 64 KiB
  // cap in oggLimits, so it isn't size that gets a seed refused.
  for (const Seed& seed : seeds) {
    put("ogg", seed.name, seed.bytes);
    put("ogg_decode", seed.name, seed.bytes);
  }
  // fuzz_ogg_packets: the kind's number, then the audio pages of a stream of
  // that kind (its headers are the target's own), long and short.
  for (size_t k = 0; k < fuzz::oggKinds().size(); ++k) {
    const fuzz::OggKind& kind = fuzz::oggKinds()[k];
    for (int frames : {600, 3000}) {
      const std::string ogg = fuzz::oggStreamOf(kind, frames);
      const size_t headers = fuzz::oggHeaderLength(ogg);
      // A length of 0 means no audio page was found; going on would put the whole stream, headers
      // included, behind the kind byte.
      FUZZ_CHECK(headers > 0);
      // The quality isn't in the name, so two kinds that differ only in quality would overwrite
      // each other's seeds.
      const std::string name = std::to_string(kind.channels) + "ch-" + std::to_string(kind.rate) + "-" +
                               std::to_string(frames) + ".pages";
      // The target takes this byte modulo the number of kinds, so k selects its own kind: 4 is the
      // one with three channels at 16000. Reordering oggKinds makes older corpus files pick
      // headers that don't fit their pages.
      put("ogg_packets", name, std::string(1, char(k)) + ogg.substr(headers));
    }
  }
}

void skinSeeds() {
  for (const auto& [name, png] : skinPngs()) {
    FUZZ_CHECK(!png.empty());
    put("skin_png", name, png);
    put("skin_pack", name, png);
  }
  // Useful because fuzz_skin_pack builds and reads back a pack from any bytes before it tries to
  // load them as a picture.
  put("skin_pack", "not-a-png.bin", "dlcskin\x01\x02\x03");
  put("skin_png", "found-idat-claims-1.9gb.png", idatClaimPng());
  put("skin_pack", "found-idat-claims-1.9gb.png", idatClaimPng());
}

void keyValueSeeds() {
  // The 40 digits of the picture's hash plus the arm style are hashed again, so the same picture
  // with other arms gets another file name.
  std::string digest = sha1Of("skin") + "wide";
  std::string name = gameSkinFileName(sha1Of(digest));
  put("key_value", "java-skin.txt", "id=" + name + "\nsha1=" + sha1Of(digest) + "\nslim=0\n");
  put("key_value", "java-skin-select.txt", "new=" + name + "\nold=dlcskin50000001.png\nforce=1\n");
  // One oddity a line: CRLF, no equals sign, an empty key, a value that itself starts with an
  // equals sign, a doubled carriage return, and a key that was used before.
  put("key_value", "crlf-and-junk.txt", "a=1\r\nno equals here\r\n=empty key\r\nb==2\r\r\na=later\n");
}

void configSeeds() {
  ConfigFile game;
  game.lines = {"# Path tracing", "", "enabled=1", "scale = 0.75", "; tuned by hand", "upscaler=1", "unknownKey=keep"};
  // Lines and entries are filled by hand and have to agree: of the seven lines, the four with an
  // equals sign have an entry, its spaces removed. The two set calls then add keys that neither
  // has.
  game.entries = {{"enabled", "1"}, {"scale", "0.75"}, {"upscaler", "1"}, {"unknownKey", "keep"}};
  game.set("exposure", "-0.25");
  game.set("dof", "1");
  put("config", "pathtracing.ini", configText(game));
  ConfigFile launcher;
  launcher.set("display", "1");
  launcher.set("closeOnLaunch", "0");
  put("config", "launcher.cfg", configText(launcher));
  // Values at the edges of their types: the first is beyond 64 bits, 1e39 beyond a float's largest
  // (about 3.4e38), and nan and inf aren't finite. scale comes twice, and the last key is blank.
  put("config", "odd-values.ini",
      "display=99999999999999999999\r\nscale=1e39\nexposure=nan\nupscaler=-3\ndof=inf\nscale=0.1\n  =x\n");
}

void contentSeeds(const std::string& sourceRoot) {
  const std::string data = sourceRoot + "launcher-data/";
  for (const char* file : {"splashes.txt", "news/0.0.1.txt", "news/0.1.0.txt", "news/captions.txt"}) {
    std::string text = fuzz::readWhole(data + file);
    if (!text.empty()) {
      std::string name = file;
      for (char& c : name) {
        // put creates only the target's folder, so a slash would point into a folder that doesn't
        // exist: news/0.0.1.txt becomes news-0.0.1.txt.
        c = c == '/' ? '-' : c;
      }
      // Keeps seeds small; the cut may fall in the middle of a line.
      put("content", name, text.substr(0, 4096));
    }
  }
  // 10.9.2 stands before the captioned 0.9.2 and ends in the same text, so a search for the bare
  // string would find the wrong line. 1.0 and 1.0.0 differ only in their number of parts.
  put("content", "versions.txt", "0.9.2\n10.9.2|caption\n0.9.2|real caption\r\r\n1.0\n1.0.0\n2\n#comment\n\n"
                                 "99999999999999999999.1\n1.2.3.4\n");
}

void accountSeeds() {
  std::string keyFolder = fuzz::scratchFolder();
  std::string keyFile = fuzz::fixedSealKey(keyFolder);
  FUZZ_CHECK(!keyFile.empty());
  std::string sealed = sealRefreshToken("M.R3_BAY.refresh-token-for-seeds", keyFile);
  FUZZ_CHECK(!sealed.empty());
  put("account", "account.dat",
      accountFileText("Steve", sealed, true, "http://textures.minecraft.invalid/texture/abc", newUuid()));
  put("account", "no-skin.dat", accountFileText("Alex", sealed, false, "", "00000000-0000-4000-8000-000000000000"));
  put("account", "unsealed.dat", accountFileText("Old", "plain-token", false, "", "x"));
  // Skips the six characters in front of the base64 text and stores the decoded bytes, so
  // mutations hit the sealed data itself rather than its encoding.
  put("account", "sealed-bytes.bin", base64Decode(sealed.substr(6)));
  put("base64", "sealed-token.txt", sealed.substr(6));
}

void base64Seeds() {
  put("base64", "hello.txt", base64Encode("hello, world"));
  // 100 bytes make 136 characters. The second position counts the "\r\n" already inserted, so that
  // break comes after 78 characters and splits a group of four, while the first, after 40, falls
  // between groups.
  put("base64", "wrapped.txt", base64Encode(std::string(100, '\xfe')).insert(40, "\r\n").insert(80, "\n"));
  // Two, one and no padding signs, then a line where padding comes first.
  put("base64", "padding.txt", "QQ==\nQUI=\nQUJD\n=A=");
}

void jsonAnswerSeeds() {
  put("json_answer", "device-code.json",
      Json({{"device_code", "DC"}, {"user_code", "ABCD-EFGH"}, {"verification_uri", "https://www.microsoft.com/link"},
            {"expires_in", 900}, {"interval", 5}})
          .dump());
  put("json_answer", "token.json",
      Json({{"access_token", "AT"}, {"refresh_token", "RT"}, {"token_type", "bearer"}, {"expires_in", 3600}}).dump());
  // The error number is above 2147483647, so it doesn't fit a signed 32-bit integer.
  put("json_answer", "xsts-refusal.json",
      Json({{"Identity", "0"}, {"XErr", 2148916233ULL}, {"Message", ""}, {"Redirect", "https://start.ui.xboxlive.com"}})
          .dump());
  // Json::array is spelled out because the library turns a braced list of name and value pairs
  // into an object.
  put("json_answer", "xbox-token.json",
      Json({{"Token", "XT"}, {"DisplayClaims", {{"xui", Json::array({{{"uhs", "1234"}}})}}}}).dump());
  // The active skin comes second, so taking the first one in the list gives the wrong picture.
  put("json_answer", "profile.json",
      Json({{"id", "0123456789abcdef0123456789abcdef"},
            {"name", "Steve"},
            {"skins", Json::array({{{"id", "a"}, {"state", "INACTIVE"}, {"url", "http://a.invalid/1"}},
                                   {{"id", "b"}, {"state", "ACTIVE"}, {"url", "http://textures.invalid/2"},
                                    {"variant", "SLIM"}}})}})
          .dump());
  put("json_answer", "error.json", R"({"error":"authorization_pending","error_description":"waiting"})");
  put("json_answer", "not-json.txt", "<html>Bad gateway</html>");
}

// What the updater keeps between runs: a site memory as a check writes it, one cut
// short, one with a poisoned validator; a serial floor; an update mark.
void siteMemorySeeds() {
  // Has to equal kKey in fuzz_site_memory, since serials and hashes are filed under the key.
  const std::string key(64, 'a');
  Json memory = {{"serials", {{key, 7}}},
                 {"bodies", {{key, sha1Of("body")}}},
                 {"key", key},
                 {"site", "https://updates.invalid/"},
                 {"etag", "\"5f2a-1c\""},
                 {"lastModified", "Wed, 21 Oct 2015 07:28:00 GMT"},
                 {"manifest", "{}"}};
  std::string text = memory.dump(1);
  put("site_memory", "memory.json", text);
  // Half the text leaves its braces open, so it can't parse as JSON.
  put("site_memory", "cut-short.json", text.substr(0, text.size() / 2));
  // dump writes the carriage return as an escape, so the file is still valid JSON and the control
  // character only appears in the parsed value, where cleanEntityTag has to deal with it.
  memory["etag"] = "\"a\rb\"";
  put("site_memory", "poisoned-etag.json", memory.dump(1));
  // The target writes each input as the memory, the floor and the mark in turn, so this seed and
  // the next also meet the other readers.
  put("site_memory", "floor.json", Json({{"key", key}, {"serial", 9}}).dump());
  put("site_memory", "mark.json", R"({"version":"2.0.0","files":[]})");
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program's own name, so 3 means both folders were given.
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER SOURCE_FOLDER\n", argv[0]);
    return 2;
  }
  root = normalizeFolder(argv[1]);
  std::string source = normalizeFolder(argv[2]);
  // Each function writes its own names and needs nothing from the others, so their order is free
  // as long as root is set first.
  manifestSeeds();
  keyDocumentSeeds();
  fileListSeeds();
  assetListSeeds();
  jarSeeds();
  packSeeds();
  oggSeeds();
  skinSeeds();
  keyValueSeeds();
  configSeeds();
  contentSeeds(source);
  accountSeeds();
  base64Seeds();
  jsonAnswerSeeds();
  deltaSeeds();
  siteMemorySeeds();
  return 0;
}
