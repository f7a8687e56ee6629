// File lists, hashing, the fetch rule, zlib objects and manifest signatures.
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "upd/file_list.h"
#include "upd/inflate.h"
#include "upd/manifest.h"
#include "upd_fixture.h"

namespace {

// Has the right form for a SHA-1, 40 lower-case hex digits, and belongs to no content. The parsing
// tests need no more, since a list is read without looking at the files it names.
const std::string kHash(40, 'a');

// Takes the entries as finished JSON, already joined by commas, and adds only the frame around
// them.
std::string listWith(const std::string& entries) { return R"({"version":"1.2.3","files":[)" + entries + "]}"; }

// Puts the path into the JSON unescaped, so it suits plain paths only. A test with backslashes,
// control characters or NULs must write the path through `nlohmann::json(path).dump()`, or the
// list would be refused as bad JSON and not for its path.
std::string entryFor(const std::string& path) {
  return R"({"p":")" + path + R"(","s":1,"h":")" + kHash + R"("})";
}

TEST(ParseFileList, ReadsEntriesWithDefaultsInOrder) {
  upd::FileList list;
  ASSERT_TRUE(upd::parseFileList(
      R"({"version":"2.0.1","files":[
           {"p":"b/z.pak","s":70000000,"h":")" + kHash + R"(","z":123,"x":true},
           {"p":"a.txt","s":5.9,"h":")" + kHash + R"(","x":0.5},
           {"p":"a.txt","s":-1,"h":")" + kHash + R"(","x":2,"z":7.7}]})",
      list));
  // Besides the defaults, this shows that a path listed twice is kept twice and in the order
  // given; the reader neither sorts nor merges an array.
  EXPECT_EQ(list.version, "2.0.1");
  ASSERT_EQ(list.files.size(), 3u);
  EXPECT_EQ(list.files[0].path, "b/z.pak");
  EXPECT_EQ(list.files[0].size, 70000000u);
  EXPECT_EQ(list.files[0].packedSize, 123u);
  EXPECT_TRUE(list.files[0].xFlag);
  EXPECT_EQ(list.files[1].size, 5u);  // floating sizes are truncated
  EXPECT_EQ(list.files[1].packedSize, 0u);
  EXPECT_FALSE(list.files[1].xFlag);  // 0.5 truncates to 0
  // The -1 is converted to an unsigned 64-bit number and wraps to the largest one. The entry is
  // taken, not refused.
  EXPECT_EQ(list.files[2].size, UINT64_MAX);
  EXPECT_EQ(list.files[2].packedSize, 7u);
  // The flag may be a number as well as a boolean: 2 stays non-zero when truncated and counts as
  // true, while 0.5 above becomes 0.
  EXPECT_TRUE(list.files[2].xFlag);
}

TEST(ParseFileList, AcceptsObjectNullAndEmptyFiles) {
  upd::FileList list;
  ASSERT_TRUE(upd::parseFileList(R"({"files":{"k2":)" + entryFor("second") + R"(,"k1":)" + entryFor("first") + "}}",
                                 list));
  ASSERT_EQ(list.files.size(), 2u);
  // The text names k2 before k1, yet k1's value comes first, because nlohmann's default object
  // keeps its keys sorted.
  EXPECT_EQ(list.files[0].path, "first");  // values come in key order
  EXPECT_EQ(list.version, "");
  // The same `list` is used again on purpose. It still holds two files, so this also shows that
  // the reader clears what an earlier call left.
  ASSERT_TRUE(upd::parseFileList(R"({"files":null})", list));
  EXPECT_TRUE(list.files.empty());
  ASSERT_TRUE(upd::parseFileList(R"({"version":"1.0.0","files":[]})", list));
  EXPECT_TRUE(list.files.empty());
}

TEST(ParseFileList, RefusesWholeListForOneBadEntry) {
  const char* refusedPaths[] = {
      "",       "worlds/../x",     "C:/x",         "/abs",       "a\\b",           "\\x",
      "GameHDD/save.dat", "sub/GameHDD2/x", "qm-installed.json", "launcher-installed.json", ".qm-update/abc",
      "..",     "a:b",
      // Only one plain spelling of a path: each of these names a file another path names too.
      "./data/x", ".", "a/", "a//b", "x/./y", "data/.", "a./b", "a /b", "x.",
      // Control characters, and the records and staging folder in other cases of letters.
      "a\x01b", "a\tb", "a\x7f", "QM-Installed.json", "LAUNCHER-INSTALLED.JSON", ".QM-Update/abc",
      // What the installer keeps beside the records.
      "qm-updating.json", "Launcher-Updating.json", "qm-serial.json", "launcher-serial.json",
  };
  for (const char* path : refusedPaths) {
    upd::FileList list;
    // Dumping through the library escapes backslashes and control characters, so the JSON itself
    // is sound and the path is the only reason left to refuse it.
    std::string p = nlohmann::json(path).dump();
    // A good entry stands before the bad one, so a reader that kept the good and dropped the bad
    // would fail here. The whole list has to go.
    std::string text = listWith(entryFor("fine.txt") + R"(,{"p":)" + p + R"(,"s":1,"h":")" + kHash + R"("})");
    EXPECT_FALSE(upd::parseFileList(text, list)) << path;
  }
  // A NUL inside a path would end it early for the system and plant the record.
  for (const std::string& path : {std::string("qm-installed.json\0x", 19), std::string("data/x\0", 7)}) {
    upd::FileList list;
    // The lengths 19 and 7 above are given by hand because a string built from a bare literal
    // would stop at the NUL and lose the very byte being tested. The dump writes it as an escape,
    // so it reaches the reader inside valid JSON.
    std::string text = listWith(entryFor("fine.txt") + R"(,{"p":)" + nlohmann::json(path).dump() + R"(,"s":1,"h":")" +
                                kHash + R"("})");
    EXPECT_FALSE(upd::parseFileList(text, list)) << "NUL in " << path.c_str();
  }
  // The SHA-1 names the staged file and the object asked of the site: anything but
  // 40 lower-case hex digits could name a file outside the staging folder.
  const std::string refusedHashes[] = {
      "/../../../../../../../../../../../../../elsewhere/x", std::string(39, 'a') + "/",
      std::string(39, 'a') + "G", "A" + std::string(39, 'a'), std::string(41, 'a'), std::string(39, 'a'),
      std::string(39, 'a') + '\0', "",
  };
  for (const std::string& hash : refusedHashes) {
    upd::FileList list;
    std::string text =
        listWith(entryFor("fine.txt") + R"(,{"p":"x.bin","s":1,"h":)" + nlohmann::json(hash).dump() + "}");
    EXPECT_FALSE(upd::parseFileList(text, list)) << hash;
    // The reader that leaves out chunks and patches must be as strict about hashes as the full
    // one, since it reads the same entries.
    EXPECT_FALSE(upd::parseFileListSkippingDeltas(text, list)) << hash;
  }
  // Marks the other side of the rules. The records and the staging folder are reserved only at the
  // top, so below a folder their names are fine. Those names are refused in any case of letters,
  // but GameHDD only as spelled, so "gamehdd/x" passes. Dots may begin or divide a name but not
  // end it, and a space inside one is allowed.
  const char* allowedPaths[] = {"x/.qm-update/abc", "sub/qm-installed.json", "gamehdd/x", "a.b/c", ".hidden",
                                "a/.b/c", "data/x y.txt"};
  for (const char* path : allowedPaths) {
    upd::FileList list;
    EXPECT_TRUE(upd::parseFileList(listWith(entryFor(path)), list)) << path;
  }
}

TEST(ParseFileList, RefusesMalformedDocuments) {
  // The good hash field, shared so that each case that uses it has just the one flaw its remark
  // names.
  const std::string h = R"("h":")" + kHash + "\"";
  const std::string cases[] = {
      "not json",
      "[]",
      R"({"version":"1"})",                                   // no files
      R"({"files":"x"})",                                     // files of the wrong type
      R"({"files":[1]})",                                     // an entry not an object
      R"({"files":[{"s":1,)" + h + "}]}",                     // p missing
      R"({"files":[{"p":"a",)" + h + "}]}",                   // s missing
      R"({"files":[{"p":"a","s":1}]})",                       // h missing
      R"({"files":[{"p":7,"s":1,)" + h + "}]}",               // p not a string
      R"({"files":[{"p":"a","s":true,)" + h + "}]}",          // s a boolean
      R"({"files":[{"p":"a","s":"1",)" + h + "}]}",           // s a string
      R"({"files":[{"p":"a","s":1,)" + h + R"(,"z":false}]})",  // z a boolean
      R"({"files":[{"p":"a","s":1,)" + h + R"(,"x":"yes"}]})",  // x a string
      R"({"files":[{"p":"a","s":1,"h":")" + std::string(39, 'a') + R"("}]})",
      R"({"files":[{"p":"a","s":1,"h":")" + std::string(41, 'a') + R"("}]})",
      R"({"files":[{"p":"a","s":1,"h":7}]})",
      R"({"files":[], /* comment */ "version":"1"})",
      R"({"version":3,"files":[]})",
  };
  for (const std::string& text : cases) {
    upd::FileList list;
    EXPECT_FALSE(upd::parseFileList(text, list)) << text;
  }
  upd::FileList list;
  // The counterpart to the cases above: a hash of digits alone and a true boolean flag are both
  // taken, and the version may be absent.
  EXPECT_TRUE(upd::parseFileList(R"({"files":[{"p":"a","s":1,"h":"0123456789012345678901234567890123456789","x":true}]})",
                                 list));
}

// The update check reads a record without its chunk and patch lists; it must
// take and refuse exactly the lists the full reader does, with the same version.
TEST(ParseFileList, SkippingDeltasGivesTheSameAnswer) {
  // One chunk covering 1 byte, which matches the size of 1 in `good`. The case with size 5 uses
  // the same chunk, so there the chunks cover less than the file.
  const std::string chunk = "[\"" + std::string(64, 'b') + "\",1,9]";
  const std::string good = R"({"p":"a.bin","s":1,"h":")" + kHash + R"(","c":[)" + chunk + "]}";
  // `taken` is what both readers must answer. Chunk or patch data that is valid JSON but makes no
  // sense doesn't cost the list; a syntax error inside it does. The keys c and d mean chunks and
  // patches only within an entry: as keys of a `files` object they name entries, and skipping them
  // there would hide the bad path "../x".
  struct Case {
    const char* what;
    std::string text;
    bool taken;
  } cases[] = {
      {"chunks and patches", listWith(good + R"(,{"p":"b","s":2,"h":")" + kHash + R"(","d":[{"f":"x"}]})"), true},
      {"a chunk list that doesn't add up", listWith(R"({"p":"a","s":5,"h":")" + kHash + R"(","c":[)" + chunk + "]}"), true},
      {"a syntax error inside a chunk list", listWith(R"({"p":"a","s":1,"h":")" + kHash + R"(","c":[[1,,2]]})"), false},
      {"an entry keyed c in a files object", R"({"version":"1.0.0","files":{"c":{"p":"../x","s":1,"h":")" + kHash + R"("}}})", false},
      {"a good entry keyed d in a files object", R"({"version":"1.0.0","files":{"d":)" + good + "}}", true},
      {"a bad path beside chunks", listWith(R"({"p":"C:/x","s":1,"h":")" + kHash + R"(","c":[]})"), false},
      {"a top-level c", R"({"version":"4.5.6","c":[1],"files":[)" + good + "]}", true},
      {"x as an object holding c", listWith(R"({"p":"a","s":1,"h":")" + kHash + R"(","x":{"c":1}})"), false},
  };
  for (const Case& c : cases) {
    upd::FileList full;
    upd::FileList skipped;
    bool fullTaken = upd::parseFileList(c.text, full);
    EXPECT_EQ(fullTaken, c.taken) << c.what;
    // Compared with the full reader's answer as well as the table's, so the two can't drift apart
    // unnoticed.
    EXPECT_EQ(upd::parseFileListSkippingDeltas(c.text, skipped), fullTaken) << c.what;
    if (!fullTaken) {
      // A refused list has no content to compare, as the readers promise nothing about what they
      // leave in the output.
      continue;
    }
    EXPECT_EQ(skipped.version, full.version) << c.what;
    ASSERT_EQ(skipped.files.size(), full.files.size()) << c.what;
    for (size_t i = 0; i < full.files.size(); ++i) {
      EXPECT_EQ(skipped.files[i].path, full.files[i].path) << c.what;
      // Empty for both kinds of delta even when the text had them, which is what the shorter
      // reader is for.
      EXPECT_TRUE(skipped.files[i].chunks.empty() && skipped.files[i].patches.empty()) << c.what;
    }
  }
  upd::FileList full;
  ASSERT_TRUE(upd::parseFileList(listWith(good), full));
  // Without this the loop could pass with a full reader that dropped chunks as well, and the
  // comparison would prove nothing.
  EXPECT_EQ(full.files[0].chunks.size(), 1u);  // the full reader does keep them
}

TEST(UpdateBase, EndsInSlashAndFollowsTheEnvironment) {
  {
    ScopedEnv base("QM_UPDATE_BASE", "http://127.0.0.1:9/pc");
    // Callers join relative paths such as "lists/good.json" straight onto the base, so the slash
    // must be there. The next block shows that one already present isn't doubled.
    EXPECT_EQ(upd::updateBase(), "http://127.0.0.1:9/pc/");
  }
  {
    ScopedEnv base("QM_UPDATE_BASE", "http://127.0.0.1:9/x/");
    EXPECT_EQ(upd::updateBase(), "http://127.0.0.1:9/x/");
  }
  ScopedEnv base("QM_UPDATE_BASE", "");
  // Only the form of the built-in address is checked, its scheme and its last character, so the
  // address can change without touching this test.
  std::string builtIn = upd::updateBase();
  EXPECT_EQ(builtIn.back(), '/');
  EXPECT_EQ(builtIn.compare(0, 8, "https://"), 0) << builtIn;
}

TEST(Sha1File, HashesInChunksAndStopsOnCancel) {
  TempDir dir;
  // Three full chunks and a bit: chunk edges must not lose or repeat bytes.
  std::string content = noiseContent(3 * (1 << 20) + 17, 5);
  std::string path = dir.write("big.bin", content);
  EXPECT_EQ(upd::sha1File(path, nullptr), sha1Hex(content));
  EXPECT_EQ(upd::sha1File(dir.write("empty", ""), nullptr), sha1Hex(""));
  // A file that can't be read gives an empty string, which differs from the hash of an empty file
  // on the line above.
  EXPECT_EQ(upd::sha1File(dir / "missing", nullptr), "");
  std::atomic<bool> cancel{true};
  // The flag is set before the call, so no hash may come back even for a readable file. The result
  // is the same as for a missing file; a caller who must tell them apart has to look at the flag.
  EXPECT_EQ(upd::sha1File(path, &cancel), "");
}

// Two files hashed side by side: every pairing of lengths around the piece size
// (one ends first, both end in the same piece, one is empty or missing) gives
// each file's own SHA-1.
TEST(Sha1File, PairGivesEachFilesOwnHash) {
  TempDir dir;
  const size_t piece = size_t(1) << 20;
  // Picked for the edges of SHA-1's 64-byte blocks as well as those of the 1 MiB piece: one full
  // block, one and a bit, a byte either side of a piece, and two pieces plus a block and one byte.
  const size_t lengths[] = {0, 1, 64, 100, piece - 1, piece, piece + 1, 2 * piece + 65};
  std::vector<std::string> paths;
  std::vector<std::string> sums;
  for (size_t n = 0; n < std::size(lengths); ++n) {
    // A different seed for each file gives each its own content, so sums handed back in the wrong
    // order can't match by chance.
    std::string content = noiseContent(lengths[n], unsigned(n + 11));
    paths.push_back(dir.write(std::to_string(n) + ".bin", content));
    sums.push_back(sha1Hex(content));
  }
  // The missing file joins the table with an empty sum, so it is paired with each of the others in
  // both places and must not spoil its partner's hash.
  paths.push_back(dir / "missing");
  sums.push_back("");
  // Nine paths give 81 pairs. Both orders are tried, and each file is also paired with itself,
  // which means the same path open twice.
  for (size_t a = 0; a < paths.size(); ++a) {
    for (size_t b = 0; b < paths.size(); ++b) {
      // Starts from "x" so that an empty result has to be written by the call; a sum left alone
      // would show.
      std::string sumA = "x", sumB = "x";
      upd::sha1FilePair(paths[a], paths[b], sumA, sumB, nullptr);
      EXPECT_EQ(sumA, sums[a]) << a << " with " << b;
      EXPECT_EQ(sumB, sums[b]) << b << " with " << a;
    }
  }
  std::atomic<bool> cancel{true};
  std::string sumA = "x", sumB = "x";
  // The two longest files, cancelled from the start. Both sums must be emptied, not only the
  // first.
  upd::sha1FilePair(paths[7], paths[6], sumA, sumB, &cancel);
  EXPECT_EQ(sumA, "");
  EXPECT_EQ(sumB, "");
}

TEST(NeedsFetch, FollowsSizeRecordAndRepair) {
  TempDir dir;
  std::string content = "right content";
  dir.write("f.txt", content);
  dir.write("wrongsize.txt", "short");
  dir.write("damaged.txt", "wrong content");  // same size as content
  makeFolders(dir / "folder.txt");
  // The size is 13 bytes, the same as "wrong content", so for damaged.txt the size says nothing
  // and only the hash or the record can decide.
  upd::FileEntry e{"f.txt", sha1Hex(content), content.size(), 0, false};
  upd::FileEntry damaged{"damaged.txt", sha1Hex(content), content.size(), 0, false};
  upd::FileEntry same = e;
  upd::FileEntry changed = e;
  // A record with the same path but another hash. It stands for an older release's entry and so
  // can't vouch for the file on disk.
  changed.sha1 = std::string(40, '0');

  // `previous` is the entry from the installed record, or null if there is none. The folder case
  // lists a size of 0 and a matching record, so neither size nor hash speaks against it; it is
  // fetched because what stands there isn't a file.
  struct Case {
    const char* what;
    upd::FileEntry entry;
    const upd::FileEntry* previous;
    bool repairing;
    bool want;
  } cases[] = {
      {"intact, no record", e, nullptr, false, false},
      {"missing", {"missing.txt", e.sha1, e.size, 0, false}, nullptr, false, true},
      {"wrong size", {"wrongsize.txt", e.sha1, e.size, 0, false}, &same, false, true},
      {"folder in its place", {"folder.txt", e.sha1, 0, 0, false}, &same, false, true},
      {"damaged, no record", damaged, nullptr, false, true},
      {"damaged, vouched for by the record", damaged, &damaged, false, false},
      {"damaged, record names another hash", damaged, &changed, false, true},
      {"damaged, repairing", damaged, &damaged, true, true},
      {"intact, repairing", e, &same, true, false},
  };
  for (const Case& c : cases) {
    // The cases together give the order of the rule. A missing file or a wrong size means fetch.
    // Then a record with the same hash settles it without reading the content, which is why the
    // damaged file passes there. With no such record, or in a repair, the content is hashed.
    EXPECT_EQ(upd::needsFetch(c.entry, dir.path(), c.previous, c.repairing, nullptr), c.want) << c.what;
  }
}

TEST(InflateExact, TakesOnlyStreamsOfTheExactSize) {
  // Text that packs well followed by noise that hardly does, so the stream holds both kinds of
  // data.
  std::string content = textContent(300000, 1) + noiseContent(5000, 2);
  std::string packed = zlibPack(content);
  std::string out(content.size(), '\0');
  ASSERT_TRUE(upd::inflateExact(packed.data(), packed.size(), out.data(), out.size()));
  EXPECT_EQ(out, content);

  // Longer than listed: refused, and never written past the buffer (ASan watches).
  std::vector<char> small(content.size() - 1);
  // One byte too little room. The next check gives one byte too much, where the stream ends early;
  // both are refused, so a listed size must be exact.
  EXPECT_FALSE(upd::inflateExact(packed.data(), packed.size(), small.data(), small.size()));
  std::vector<char> large(content.size() + 1);
  EXPECT_FALSE(upd::inflateExact(packed.data(), packed.size(), large.data(), large.size()));
  // Cut short, corrupt, or not zlib at all.
  EXPECT_FALSE(upd::inflateExact(packed.data(), packed.size() - 10, out.data(), out.size()));
  std::string badHeader = packed;
  // In a zlib header the first two bytes, read as one big-endian number, must divide by 31.
  // Changing the lowest bit shifts that number by one.
  badHeader[1] ^= 0x01;  // the header's check bits no longer add up
  EXPECT_FALSE(upd::inflateExact(badHeader.data(), badHeader.size(), out.data(), out.size()));
  std::string withDictionary = zlibPack("x");
  // Keeps the header's sum right, so the refusal must come from the dictionary flag. 0x78 * 256 +
  // 0x20 is 30752, which divides by 31 with nothing over; 31 is then added, giving 0x3f for the
  // byte and 30783, or 993 times 31.
  withDictionary[1] = char(0x20 | (31 - (0x78 * 256 + 0x20) % 31));  // FDICT set, check bits right
  EXPECT_FALSE(upd::inflateExact(withDictionary.data(), withDictionary.size(), out.data(), 1));
  // Keeps the good two-byte header and follows it with ones. The first deflate block then has type
  // 3, which the format reserves, so the failure comes from the data and not the header.
  std::string brokenCodes = packed.substr(0, 2) + std::string(64, '\xff');
  EXPECT_FALSE(upd::inflateExact(brokenCodes.data(), brokenCodes.size(), out.data(), out.size()));
  EXPECT_FALSE(upd::inflateExact(content.data(), content.size(), out.data(), out.size()));
  // The empty file's stream.
  std::string empty = zlibPack("");
  // A null buffer is fine as long as the size is 0. The same buffer with a stream that holds data
  // is refused on the next line.
  EXPECT_TRUE(upd::inflateExact(empty.data(), empty.size(), nullptr, 0));
  EXPECT_FALSE(upd::inflateExact(packed.data(), packed.size(), nullptr, 0));
  // A stream of a megabyte of zeros claimed to be a kilobyte: stopped at a kilobyte.
  std::string bomb = zlibPack(std::string(1 << 20, '\0'), 9);
  std::vector<char> kilo(1024);
  // The limit is the caller's buffer, not anything the stream says, so the unpacking can't grow
  // beyond what the list announced.
  EXPECT_FALSE(upd::inflateExact(bomb.data(), bomb.size(), kilo.data(), kilo.size()));
}

TEST(VerifyManifest, OnlyAValidSignatureOfTheKey) {
  upd::SigningKey key = upd::newSigningKey();
  upd::SigningKey other = upd::newSigningKey();
  std::string body = R"({"windows":{}})";
  std::string sig = upd::signBody(body, key);
  // 64 bytes in hex. The cases with 127 and 129 characters stand one to either side of this
  // length.
  ASSERT_EQ(sig.size(), 128u);
  std::string upper = sig;
  for (char& c : upper) c = char(std::toupper(c));

  std::string keyUpper = key.publicHex;
  for (char& c : keyUpper) c = char(std::toupper(c));
  // Each refused case changes one of body, signature and key and leaves the other two valid, so a
  // refusal points to that one part. The single added space shows that the signature covers the
  // exact bytes, not the meaning of the JSON.
  struct Case {
    const char* what;
    std::string body;
    std::string sig;
    std::string key;
    bool want;
  } cases[] = {
      {"valid", body, sig, key.publicHex, true},
      {"upper-case signature and key", body, upper, keyUpper, true},
      {"another key", body, upd::signBody(body, other), key.publicHex, false},
      {"checked against another key", body, sig, other.publicHex, false},
      {"tampered body", body + " ", sig, key.publicHex, false},
      {"127 characters", body, sig.substr(0, 127), key.publicHex, false},
      {"129 characters", body, sig + "0", key.publicHex, false},
      {"a non-hex character", body, "g" + sig.substr(1), key.publicHex, false},
      {"empty signature", body, "", key.publicHex, false},
      {"no key in the build", body, sig, "", false},
      {"a key of 63 digits", body, sig, key.publicHex.substr(1), false},
      {"a key with a non-hex digit", body, sig, "z" + key.publicHex.substr(1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upd::verifyManifest(c.body, c.sig, c.key), c.want) << c.what;
  }
  // This test build has no key: every manifest counts as unsigned.
  if (upd::builtInUpdateKey().empty()) {
    // The form without a key argument uses the built-in one. The signature is right for `key`, but
    // with no built-in key there is nothing to hold it against, so the answer must be no.
    EXPECT_FALSE(upd::verifyManifest(body, sig));
  }
}

TEST(FetchFileList, ChecksHashThenFormat) {
  HttpServer server;
  // The base is set before any fetch, because the release's `url` is relative and is looked up
  // below it.
  ScopedEnv base("QM_UPDATE_BASE", server.url("/pc").c_str());  // the '/' is added
  std::string good = listWith(entryFor("a.txt"));
  std::string noFiles = R"({"version":"1.0.0"})";
  server.addFile("/pc/lists/good.json", good);
  server.addFile("/pc/lists/nofiles.json", noFiles);
  // Answers 410 rather than the usual 404 to show that the number in the message is the one the
  // site sent.
  server.handle("/pc/lists/gone.json", [](const HttpRequest&) {
    HttpReply reply;
    reply.status = 410;
    return reply;
  });

  // `release` has the two fields the fetch reads, the list's address and its SHA-1. The case with
  // the right hash but no file list gets a message of its own, so a list that arrived intact but
  // can't be read is told apart from one that doesn't match.
  struct Case {
    const char* what;
    nlohmann::json release;
    bool ok;
    std::string error;
  } cases[] = {
      {"good", {{"url", "lists/good.json"}, {"sha1", sha1Hex(good)}}, true, ""},
      {"hash differs", {{"url", "lists/good.json"}, {"sha1", sha1Hex(good + " ")}}, false,
       "A file list on the update site didn't match (try again in a minute)."},
      {"hash in upper case", {{"url", "lists/good.json"}, {"sha1", "A" + sha1Hex(good).substr(1)}}, false,
       "A file list on the update site didn't match (try again in a minute)."},
      {"right hash, not a list", {{"url", "lists/nofiles.json"}, {"sha1", sha1Hex(noFiles)}}, false,
       "A file list on the update site couldn't be read."},
      {"status", {{"url", "lists/gone.json"}, {"sha1", ""}}, false, "The update site answered 410."},
  };
  for (const Case& c : cases) {
    // Filled beforehand to show that a failed fetch leaves the caller's text alone; only a list
    // that passed both checks replaces it. On success the error stays empty.
    std::string text = "untouched";
    std::string error;
    EXPECT_EQ(upd::fetchFileList(c.release, text, error), c.ok) << c.what;
    EXPECT_EQ(text, c.ok ? good : "untouched") << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }

  // From here on the port refuses connections. The wording then depends on the web client of the
  // platform, so only the presence of a message is checked.
  server.stop();
  std::string text;
  std::string error;
  EXPECT_FALSE(upd::fetchFileList({{"url", "lists/good.json"}, {"sha1", sha1Hex(good)}}, text, error));
  EXPECT_FALSE(error.empty());  // the web client's sentence for a refused connection
}

}  // namespace
