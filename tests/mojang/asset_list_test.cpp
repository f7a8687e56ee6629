// Reading mojang-files.json: kept entries, the download list, and what throws.
#include "mojang/asset_list.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hostile_inputs.h"

using mojang::AssetList;
using mojang::ListStatus;

namespace {

// The first two characters differ between the hashes because they become the folder in a
// download's address.
const std::string kSha1A = "aa11111111111111111111111111111111111111";
const std::string kSha1B = "bb22222222222222222222222222222222222222";
const std::string kSha1Jar = "cc33333333333333333333333333333333333333";

// The base address passed here counts only when the list has no "objects" of its own. Several
// tests reuse one AssetList, so each successful parse has to replace what the last one left.
ListStatus parse(const std::string& text, AssetList& list) {
  return mojang::parseAssetList(text, "https://default.example/objects/", list);
}

}  // namespace

TEST(AssetList, EntriesDefaultsAndDownloads) {
  AssetList list;
  ASSERT_EQ(parse(R"({
    "objects": "http://127.0.0.1:1/o",
    "files": [
      {"kind": "pcm", "path": "sounds/a.lces", "sha1": ")" +
                      kSha1A + R"(", "size": 5000, "rate": 22050, "frames": 9},
      {"kind": "adpcm", "path": "sounds/b.wav", "sha1": ")" +
                      kSha1A + R"(", "size": 5000, "channels": 2},
      {"kind": "adpcm", "path": "sounds/c.wav", "sha1": ")" +
                      kSha1B + R"(", "size": 3000000},
      {"kind": "pcm", "path": "sounds/short.lces", "sha1": "abc"},
      {"kind": "png", "path": "textures/stone.png", "entry": "assets/stone.png"},
      {"kind": "unpack", "path": "packs/x.hbpk", "to": "media/"},
      {"kind": "later", "path": "future.bin"},
      {"path": "nothing.bin"}
    ],
    "jar": {"sha1": ")" + kSha1Jar + R"(", "url": "http://127.0.0.1:1/client.jar", "size": 77}
  })",
                  list),
            ListStatus::Ok);
  // All eight are kept, even the ones with a short hash, an unknown kind or no kind at all. A bad
  // hash costs an entry its download, not its place in the list.
  ASSERT_EQ(list.entries.size(), 8u);
  EXPECT_EQ(list.entries[0].rate, 22050);
  EXPECT_EQ(list.entries[0].frames, 9u);
  // Without a "channels" member an entry is mono.
  EXPECT_EQ(list.entries[0].channels, 1);
  EXPECT_EQ(list.entries[1].channels, 2);
  EXPECT_EQ(list.entries[5].to, "media/");
  EXPECT_EQ(list.entries[7].kind, "");
  EXPECT_TRUE(list.hasPictures);
  ASSERT_TRUE(list.hasJar);

  // One download per distinct 40-character hash, in list order, joined to the
  // base exactly as given; then the game file.
  ASSERT_EQ(list.downloads.size(), 3u);
  EXPECT_EQ(list.downloads[0].url, "http://127.0.0.1:1/oaa/" + kSha1A);
  EXPECT_EQ(list.downloads[0].size, 5000u);
  EXPECT_EQ(list.downloads[1].url, "http://127.0.0.1:1/obb/" + kSha1B);
  EXPECT_EQ(list.downloads[2].sha1, kSha1Jar);
  EXPECT_EQ(list.downloads[2].url, "http://127.0.0.1:1/client.jar");
  EXPECT_EQ(list.downloads[2].size, 77u);
}

TEST(AssetList, DefaultBaseNoJarWithoutPicturesAndFilesAsObjectOrNull) {
  AssetList list;
  // The hash "j" would be refused for a game file that is needed. Here no entry is a picture, so
  // the "jar" member is passed over and the list is still Ok.
  ASSERT_EQ(parse(R"({"files": {"z": {"kind": "pcm", "path": "z", "sha1": ")" + kSha1B + R"("},
                                 "a": {"kind": "pcm", "path": "a", "sha1": ")" +
                      kSha1A + R"("}},
                      "jar": {"sha1": "j"}})",
                  list),
            ListStatus::Ok);
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[0].path, "a") << "an object's members come in key order";
  ASSERT_EQ(list.downloads.size(), 2u);
  // The downloads follow the entries' order, so "a" comes before "z" although the text lists "z"
  // first.
  EXPECT_EQ(list.downloads[0].url, "https://default.example/objects/aa/" + kSha1A);
  EXPECT_FALSE(list.hasJar);

  // A null "files" counts as an empty list, and the two entries of the parse before are gone.
  ASSERT_EQ(parse(R"({"files": null})", list), ListStatus::Ok);
  EXPECT_TRUE(list.entries.empty());

  // Pictures without a "jar" member: no game file to fetch.
  ASSERT_EQ(parse(R"({"files": [{"kind": "png", "path": "p.png"}]})", list), ListStatus::Ok);
  EXPECT_TRUE(list.hasPictures);
  EXPECT_FALSE(list.hasJar);
  EXPECT_TRUE(list.downloads.empty());
}

TEST(AssetList, UnsafePathsAreDropped) {
  // As they stand in the JSON text (a backslash is written twice there).
  const char* paths[] = {"",   "/etc/passwd", R"(\\\\server\\share)", R"(\\a)", "C:/Windows/x", "a/../../b",
                         "..", "a..b",        "sounds/ok.wav"};
  std::string files;
  for (const char* p : paths) {
    // Each path goes into the JSON text unescaped, so its backslashes have to be valid JSON
    // escapes already. Of these nine only the last is kept; even "a..b" is dropped, though its
    // dots aren't a step of their own.
    files += std::string(files.empty() ? "" : ",") + R"({"kind": "pcm", "path": ")" + p + R"("})";
  }
  files += R"(,{"kind": "unpack", "path": "p.hbpk", "to": "../outside/"})";
  files += R"(,{"kind": "unpack", "path": "p.hbpk", "to": "/abs/"})";
  files += R"(,{"kind": "unpack", "path": "p.hbpk", "to": "inside/"})";
  // The null is part of the parsed string. A check that stopped at it, as C string functions do,
  // would see just "nul" and miss the steps up behind it.
  files += R"(,{"kind": "pcm", "path": "nul\u0000/../../x"})";
  // Not one plain form: a step that names the folder itself, a path that ends
  // as a folder, a control character.
  for (const char* p : {".", "./a", "a/.", "a/./b", R"(a\\.\\b)", "sounds/", R"(sounds\\)", R"(tab\tname)",
                        R"(bell\u0007)"}) {
    files += std::string(R"(,{"kind": "pcm", "path": ")") + p + R"("})";
  }
  files += R"(,{"kind": "unpack", "path": "p.hbpk", "to": "./"})";
  AssetList list;
  // A bad path drops its own entry and leaves the status Ok, so one such entry doesn't cost the
  // rest of the list.
  ASSERT_EQ(parse(R"({"files": [)" + files + "]}", list), ListStatus::Ok);
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[0].path, "sounds/ok.wav");
  EXPECT_EQ(list.entries[1].to, "inside/");

  // A cache name is a single step: either kind of slash is refused, wherever it would lead.
  EXPECT_TRUE(mojang::isSafeCacheName(kSha1A));
  EXPECT_FALSE(mojang::isSafeCacheName("../" + kSha1A));
  EXPECT_FALSE(mojang::isSafeCacheName("sub/name"));
  EXPECT_FALSE(mojang::isSafeCacheName("sub\\name"));
  // Dots are fine at the start, middle or end of a step; it is the step "." and any ".." that are
  // refused.
  EXPECT_TRUE(mojang::isSafeRelativePath("a.b/.c/d."));
  EXPECT_TRUE(mojang::isSafeRelativePath("media/")) << "a folder for \"to\"";
  EXPECT_FALSE(mojang::isSafeFilePath("media/"));
}

// A hash names the cached object (written before its bytes are checked, for a
// large one) and the address asked for: only 40 lower-case hex digits may.
TEST(AssetList, OnlyAHashsOwnFormNamesADownload) {
  // Length alone can't settle it: the second text has 5 + 35 = 40 characters, and the third and
  // fourth 39 + 1. They fail by their characters, an upper-case "A" and a "g" among them.
  const std::string notHashes[] = {
      "../../../../../../../../../../../../../x", "?x=1&" + std::string(35, 'a'), std::string(39, 'a') + "A",
      std::string(39, 'a') + "g", std::string(41, 'a'), "",
  };
  for (const std::string& bad : notHashes) {
    AssetList list;
    // Building the document as a value lets dump() do the escaping. In these braces a list of name
    // and value pairs becomes an object, and the list of two such objects becomes the "files"
    // array.
    nlohmann::json doc = {{"files", {{{"kind", "pcm"}, {"path", "s/a.lces"}, {"sha1", bad}},
                                     {{"kind", "pcm"}, {"path", "s/b.lces"}, {"sha1", kSha1A}}}}};
    ASSERT_EQ(parse(doc.dump(), list), ListStatus::Ok) << bad;
    ASSERT_EQ(list.downloads.size(), 1u) << bad;
    EXPECT_EQ(list.downloads[0].sha1, kSha1A);

    // The picture makes the game file necessary, so now its bad hash damages the whole list, where
    // a bad hash in an entry only lost that download.
    doc["files"].push_back({{"kind", "png"}, {"path", "p.png"}, {"entry", "assets/p.png"}});
    doc["jar"] = {{"sha1", bad}, {"url", "http://127.0.0.1:1/client.jar"}, {"size", 77}};
    EXPECT_EQ(parse(doc.dump(), list), ListStatus::Damaged) << "the game file named by " << bad;
  }
}

TEST(AssetList, DamagedOrWrongTypes) {
  AssetList list;
  // A text that isn't JSON, a top level that isn't an object and a list without "files" are
  // answered with a status. Comments count as broken JSON too; the raw string runs on to the next
  // line so that the comment ends before the closing brackets.
  for (const char* text : {"", "not json", "[1,2]", R"({"objects": "x"})", R"({"files": [] // comment
  })"}) {
    EXPECT_EQ(parse(text, list), ListStatus::Damaged) << text;
  }
  // Here the JSON is sound but a member has the wrong type, which throws instead of returning
  // Damaged. A caller has to be ready for both.
  for (const char* text : {R"({"files": [5]})", R"({"files": "all"})", R"({"files": [{"path": 5}]})",
                           R"({"files": [{"path": "a", "size": "big"}]})", R"({"objects": 3, "files": []})",
                           R"({"files": [{"kind": "png", "path": "a"}], "jar": []})"}) {
    EXPECT_ANY_THROW(parse(text, list)) << text;
  }
}

// Some values miss their range by one: -2147483649 is just below the smallest 32-bit integer, and
// 18446744073709551616 is 2^64, just above the largest 64-bit one. Others are numbers of the wrong
// kind: 22050.0 is refused although it is whole.
TEST(AssetList, NumbersOfTheWrongKindOrRangeThrow) {
  // Each of these was converted silently, or with undefined behaviour.
  const char* members[] = {
      R"("rate": true)",        R"("rate": 3000000000)",  R"("rate": -2147483649)", R"("rate": 22050.0)",
      R"("channels": 2.5)",     R"("channels": false)",   R"("size": -1)",          R"("size": 1e300)",
      R"("size": 18446744073709551616)", R"("size": "5")", R"("frames": 100.9)",    R"("frames": -3)",
      R"("kind": null)",        R"("sha1": 7)",
  };
  AssetList list;
  for (const char* m : members) {
    // The rest of the entry is valid, so the added member is the only thing that can throw.
    EXPECT_ANY_THROW(parse(std::string(R"({"files": [{"kind": "pcm", "path": "a", )") + m + "}]}", list)) << m;
  }
  for (const char* jar : {R"({"size": -1.5})", R"({"size": true})", R"({"url": 5})"}) {
    // The picture is needed here, since without one the "jar" member isn't looked at this closely.
    EXPECT_ANY_THROW(parse(std::string(R"({"files": [{"kind": "png", "path": "p"}], "jar": )") + jar + "}", list))
        << jar;
  }

  // The edges of every range are fine.
  ASSERT_EQ(parse(R"({"files": [{"path": "a", "rate": 2147483647, "channels": -2147483648,
                                  "size": 18446744073709551615, "frames": 0},
                                 {"path": "b", "rate": -1, "size": 0, "frames": 18446744073709551615}],
                      "jar": {"size": 0}})",
                  list),
            ListStatus::Ok);
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[0].rate, 2147483647);
  // Only the type's range is checked, not the sense of the value: a negative channel count is
  // stored as it stands.
  EXPECT_EQ(list.entries[0].channels, INT32_MIN);
  // A double can't hold 2^64 - 1 exactly, so the number has to stay an unsigned integer all the
  // way.
  EXPECT_EQ(list.entries[0].size, UINT64_MAX);
  EXPECT_EQ(list.entries[1].rate, -1);
  EXPECT_EQ(list.entries[1].frames, UINT64_MAX);
}

TEST(AssetList, HostileListsThrow) {
  std::vector<std::string> names = hostileNames("asset-list");
  // With no samples found, the loop below would pass without having tested anything.
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    AssetList list;
    EXPECT_ANY_THROW(parse(hostileBytes("asset-list", name), list)) << name;
  }
}

TEST(AssetList, WeightsAndLargeEntries) {
  mojang::AssetEntry e;
  e.kind = "png";
  e.size = 99999999;
  // A png weighs 4096 here although its listed size is 99999999, and an "unpack" entry of the same
  // size weighs 8 MiB. The "pcm" entry below weighs its size, but at least 4096: 100 becomes 4096
  // and 5000 stays 5000.
  EXPECT_EQ(mojang::entryWeight(e), 4096u);
  e.kind = "unpack";
  EXPECT_EQ(mojang::entryWeight(e), 8388608u);
  e.kind = "pcm";
  e.size = 100;
  EXPECT_EQ(mojang::entryWeight(e), 4096u);
  e.size = 5000;
  EXPECT_EQ(mojang::entryWeight(e), 5000u);
  e.size = 2097152;
  // The bound is 2 MiB (2097152 bytes), and an entry of exactly that size isn't large yet.
  EXPECT_FALSE(mojang::isLargeEntry(e));
  e.size = 2097153;
  EXPECT_TRUE(mojang::isLargeEntry(e));
}
