// Minecraft's game file (ZIP) and the game's HBPK packs.
#include "mojang/jar.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "allocation_probe.h"
#include "hostile_inputs.h"
#include "support/media.h"
#include "support/temp_dir.h"

namespace {

// An "F" in 6 x 5: no symmetry, odd size, so a flipped, mirrored or
// transposed picture can't pass.
const int kWidth = 6;
// Width and height differ, so swapping them anywhere in the conversion is noticed.
const int kHeight = 5;
// Palette indices, row by row from the top. All four palette entries occur, so no colour goes
// unchecked.
const std::vector<uint8_t> kLetterF = {
    1, 1, 1, 1, 2, 0,  //
    1, 0, 0, 0, 2, 0,  //
    1, 1, 1, 0, 2, 3,  //
    1, 0, 0, 0, 2, 3,  //
    1, 0, 0, 0, 2, 0,
};
// Colours as 0xAARRGGBB. The first is fully transparent and the third half transparent, so losing
// or flattening the alpha would show.
const std::vector<uint32_t> kPalette = {0x00000000, 0xff2040e0, 0x80ffcc00, 0xff0a0b0c};

// Pixels are four bytes each, R, G, B, A, from the top row down. A picture that couldn't be
// decoded has none.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// The last argument of the load asks stb_image for four channels whatever the file holds. The
// result therefore can't tell whether the file itself was RGBA, and expectRgba8 reads the header
// for that.
Rgba decodePng(const std::string& png) {
  Rgba r;
  int components = 0;
  unsigned char* p = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()), int(png.size()),
                                           &r.width, &r.height, &components, 4);
  if (p != nullptr) {
    // The pixels are copied because stb_image owns its buffer and wants it back through
    // stbi_image_free.
    r.pixels.assign(p, p + size_t(r.width) * size_t(r.height) * 4);
    stbi_image_free(p);
  }
  return r;
}

// IHDR of a PNG: bit depth and colour type.
void expectRgba8(const std::string& png) {
  // The 8-byte signature and the IHDR chunk of 4 + 4 + 13 + 4 bytes make 33, so the fixed
  // positions below exist. The chunk's data starts at 16, which puts bit depth at 24, colour type
  // at 25 and interlacing at 28. A failed ASSERT leaves only this helper, not the calling test.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(uint8_t(png[24]), 8) << "bit depth";
  EXPECT_EQ(uint8_t(png[25]), 6) << "colour type RGBA";
  EXPECT_EQ(uint8_t(png[28]), 0) << "not interlaced";
}

std::string runCommand(const std::string& command) {
  // pclose waits for the command to end, and it runs as the pointer goes out of scope. Files the
  // command makes are therefore complete once this function returns.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (pipe == nullptr) {
    return out;
  }
  char buffer[4096];
  size_t n = 0;
  // Read in blocks until the command closes its output, so the result may be of any length and
  // contain zero bytes.
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
    out.append(buffer, n);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The archive

TEST(Jar, StoredAndDeflatedEntriesComeOutWhole) {
  std::string text(5000, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    // Ten letters repeated, shifted by one for each thousand: position 0 is 'm' and position 2000
    // is 'o'. It packs well, yet a piece copied from the wrong thousand is noticed.
    text[i] = char("minecraft "[i % 10] + (i / 1000));
  }
  mojang::JarIndex index;
  // The last number of each entry is the ZIP method: 0 is stored, 8 is deflate, 12 is bzip2.
  ASSERT_TRUE(mojang::indexJar(
      media::zipArchive(
          {{"a/stored.txt", text, 0}, {"a/deflated.txt", text, 8}, {"a/bzip2.txt", text, 12}, {"a/empty.txt", "", 0}}),
      index));
  // An entry with an unsupported method is still indexed. It is refused only when somebody reads
  // it, so it doesn't spoil the rest of the archive.
  EXPECT_EQ(index.entries.size(), 4u);
  std::string out;
  ASSERT_TRUE(mojang::readJarEntry(index, "a/stored.txt", out));
  EXPECT_EQ(out, text);
  ASSERT_TRUE(mojang::readJarEntry(index, "a/deflated.txt", out));
  EXPECT_EQ(out, text);
  EXPECT_LT(index.entries["a/deflated.txt"].compressedSize, text.size());
  EXPECT_FALSE(mojang::readJarEntry(index, "a/bzip2.txt", out));
  ASSERT_TRUE(mojang::readJarEntry(index, "a/empty.txt", out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(mojang::readJarEntry(index, "A/STORED.TXT", out)) << "names are matched as stored";
  EXPECT_FALSE(mojang::readJarEntry(index, "a/missing.txt", out));
}

TEST(Jar, DamagedEntriesAreMissing) {
  std::string data(3000, 'x');
  // A stored entry whose sizes disagree, and deflated ones that come out short or long.
  mojang::JarIndex index;
  // The index accepts the archive because only the entries' sizes are wrong. Such damage comes to
  // light when an entry is read, and then counts as missing.
  ASSERT_TRUE(mojang::indexJar(
      media::zipArchive({{"stored", data, 0, 1}, {"short", data, 8, 1}, {"long", data, 8, -1}}), index));
  std::string out;
  EXPECT_FALSE(mojang::readJarEntry(index, "stored", out));
  EXPECT_FALSE(mojang::readJarEntry(index, "short", out));
  EXPECT_FALSE(mojang::readJarEntry(index, "long", out));

  // A local header pointing past the archive, or at something else.
  mojang::JarIndex moved;
  ASSERT_TRUE(mojang::indexJar(media::zipArchive({{"x", data, 0}}), moved));
  // Ten bytes before the end there is no room for the 30 bytes of a local header, so the reader
  // must check the range before looking at it.
  moved.entries["x"].headerOffset = uint32_t(moved.bytes.size() - 10);
  EXPECT_FALSE(mojang::readJarEntry(moved, "x", out));
  // Here a header would fit, but the bytes don't start with its signature.
  moved.entries["x"].headerOffset = 1;
  EXPECT_FALSE(mojang::readJarEntry(moved, "x", out));
  moved.entries["x"].headerOffset = 0;
  // The header is right again, but data as long as the whole archive can't fit behind it.
  moved.entries["x"].compressedSize = uint32_t(moved.bytes.size());
  EXPECT_FALSE(mojang::readJarEntry(moved, "x", out));
}

TEST(Jar, AClaimBeyondWhatDeflateCanReachIsMissingAndSizesNoBuffer) {
  // Zeros are deflate's best case, near its 1,032 : 1 limit: they still come out.
  std::string zeros(4 << 20, '\0');
  mojang::JarIndex index;
  ASSERT_TRUE(mojang::indexJar(media::zipArchive({{"zeros", zeros, 8}, {"claims", zeros, 8}}), index));
  std::string out;
  ASSERT_TRUE(mojang::readJarEntry(index, "zeros", out));
  EXPECT_EQ(out, zeros);

  // The same stream claiming 1 GiB: far more than its few kilobytes can make.
  index.entries["claims"].size = 1u << 30;
  // Reset directly before the call, so the check below sees only what this read allocates.
  resetLargestAllocation();
  EXPECT_FALSE(mojang::readJarEntry(index, "claims", out));
  // Far below the claimed 1 GiB: the claim has to be judged against the compressed size before a
  // buffer of that size is made.
  EXPECT_LT(largestAllocation(), size_t(64) << 20);

  for (const std::string& name : hostileNames("jar")) {
    SCOPED_TRACE(name);
    mojang::JarIndex hostile;
    // These archives are sound enough to be indexed, and at least one entry must be there, or the
    // loop below would check nothing.
    ASSERT_TRUE(mojang::indexJar(hostileBytes("jar", name), hostile));
    ASSERT_FALSE(hostile.entries.empty());
    for (const auto& [entry, record] : hostile.entries) {
      resetLargestAllocation();
      EXPECT_FALSE(mojang::readJarEntry(hostile, entry, out)) << entry;
      // A picture whose entry can't be read is reported as Missing. Unreadable is kept for bytes
      // that came out but aren't a usable picture.
      EXPECT_EQ(mojang::convertPictureBytes(hostile, entry, out), mojang::PictureResult::Missing) << entry;
      EXPECT_LT(largestAllocation(), size_t(1) << 20) << entry << " claims " << record.size;
    }
  }
}

TEST(Jar, TheLaterOfTwoRecordsWithOneNameWins) {
  mojang::JarIndex index;
  ASSERT_TRUE(mojang::indexJar(media::zipArchive({{"same.png", "first", 0}, {"same.png", "second!", 8}}), index));
  // The two records differ in method and length as well, so reading "second!" correctly needs the
  // whole later record and not a mixture of both.
  ASSERT_EQ(index.entries.size(), 1u);
  std::string out;
  ASSERT_TRUE(mojang::readJarEntry(index, "same.png", out));
  EXPECT_EQ(out, "second!");
}

TEST(Jar, EndRecordSearchAndBrokenDirectories) {
  std::string plain = media::zipArchive({{"a", "abc", 0}});
  mojang::JarIndex index;
  EXPECT_TRUE(mojang::indexJar(plain, index));
  // One byte less than the 22 of an end record, so there is nothing to search.
  EXPECT_FALSE(mojang::indexJar(std::string(21, '\0'), index));
  EXPECT_FALSE(mojang::indexJar(std::string(5000, 'z'), index));

  // The end record may sit before a comment, as long as it lies within the
  // last 69,999 bytes.
  EXPECT_TRUE(mojang::indexJar(media::zipArchive({{"a", "abc", 0}}, std::string(60000, 'c')), index));
  EXPECT_EQ(index.entries.size(), 1u);
  // 22 + 69,978 bytes put the start of the end record 70,000 bytes before the end of the file.
  std::string farAway = plain + std::string(69999 - 22 + 1, 'c');  // one byte too far
  EXPECT_FALSE(mojang::indexJar(farAway, index));
  // One byte fewer puts it at 69,999, the furthest place that is still searched.
  std::string justReached = plain + std::string(69999 - 22, 'c');
  EXPECT_TRUE(mojang::indexJar(justReached, index));

  // An empty archive is fine; a directory that runs off the end or holds
  // something else is not.
  EXPECT_TRUE(mojang::indexJar(media::zipArchive({}), index));
  EXPECT_TRUE(index.entries.empty());
  // Without a comment the end record is the last 22 bytes. The fields changed below are counted
  // from its start: the number of records at 10, the directory's offset at 16.
  size_t end = plain.size() - 22;
  std::string tooMany = plain;
  tooMany[end + 10] = 2;  // two records promised, one there
  EXPECT_FALSE(mojang::indexJar(tooMany, index));
  // A record cut short by the end of the file: its fixed part must not be read.
  std::string cut = plain.substr(end);
  cut[16] = 22;  // the directory starts right after the end record
  cut[17] = cut[18] = cut[19] = 0;
  // A record's signature and 20 more bytes, 24 in all, where the fixed part of a directory record
  // takes 46.
  cut += std::string("PK\x01\x02", 4) + std::string(20, '\0');
  EXPECT_FALSE(mojang::indexJar(cut, index));
  std::string wrongOffset = plain;
  // Changes the lowest byte of the directory's offset, so no record is found where the directory
  // is said to start.
  wrongOffset[wrongOffset.size() - 22 + 16] = char(0xff);
  EXPECT_FALSE(mojang::indexJar(wrongOffset, index));
  std::string longName = plain;
  longName[end - (46 + 1 + 3) + 28] = char(0xff);  // the record's name runs past the end
  EXPECT_FALSE(mojang::indexJar(longName, index));
}

TEST(Jar, ReadsAnArchiveMadeByZip) {
  if (std::system("command -v zip >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "the zip command isn't installed";
  }
  TempDir dir;
  std::string words;
  // Repeated text, so that zip chooses deflate for it, which the check of the method relies on.
  for (int i = 0; i < 400; ++i) {
    words += "assets/minecraft/textures/block/stone.png ";
  }
  std::string noise;
  for (int i = 0; i < 3000; ++i) {
    // Steps through all values from 0 to 250 before repeating, so the file holds zero bytes and
    // bytes above 127 that text handling would spoil.
    noise.push_back(char((i * 7919) % 251));
  }
  dir.write("in/assets/minecraft/lang/words.txt", words);
  dir.write("in/assets/minecraft/noise.bin", noise);
  dir.write("in/pack.mcmeta", "{}");
  std::string quoted = "'" + dir.path() + "'";
  // The first call makes the archive with pack.mcmeta stored (-0), the second adds the assets
  // folder compressed (-9). One archive thus holds both methods, and zip -r also records the
  // folders themselves as entries.
  runCommand("cd " + quoted + "in && zip -q -0 ../client.jar pack.mcmeta && zip -q -r -9 ../client.jar assets");
  std::string jar = dir.read("client.jar");
  ASSERT_FALSE(jar.empty());

  mojang::JarIndex index;
  ASSERT_TRUE(mojang::indexJar(jar, index));
  std::string out;
  ASSERT_TRUE(mojang::readJarEntry(index, "assets/minecraft/lang/words.txt", out));
  EXPECT_EQ(out, words);
  EXPECT_EQ(index.entries["assets/minecraft/lang/words.txt"].method, 8);
  ASSERT_TRUE(mojang::readJarEntry(index, "assets/minecraft/noise.bin", out));
  EXPECT_EQ(out, noise);
  ASSERT_TRUE(mojang::readJarEntry(index, "pack.mcmeta", out));
  EXPECT_EQ(out, "{}");
  EXPECT_EQ(index.entries["pack.mcmeta"].method, 0);
}

// ---------------------------------------------------------------------------
// Pictures

TEST(Picture, PaletteAndGreyBecomeRgbaWithTheSameColours) {
  std::vector<uint8_t> grey(kLetterF.size());
  std::vector<uint8_t> greyAlpha;
  for (size_t i = 0; i < kLetterF.size(); ++i) {
    // Indices 0 to 3 become the greys 10, 70, 130 and 190, and below the alphas 255, 205, 155 and
    // 105. All differ, so a swap of grey and alpha can't pass.
    grey[i] = uint8_t(kLetterF[i] * 60 + 10);
    greyAlpha.push_back(grey[i]);
    greyAlpha.push_back(uint8_t(255 - kLetterF[i] * 50));
  }
  mojang::JarIndex index;
  ASSERT_TRUE(mojang::indexJar(
      media::zipArchive({{"textures/palette.png", media::palettePng(kWidth, kHeight, kPalette, kLetterF), 8},
                         {"textures/grey.png", media::greyPng(kWidth, kHeight, 1, grey), 0},
                         {"textures/grey_alpha.png", media::greyPng(kWidth, kHeight, 2, greyAlpha), 8}}),
      index));

  std::string png;
  ASSERT_EQ(mojang::convertPictureBytes(index, "textures/palette.png", png), mojang::PictureResult::Ok);
  expectRgba8(png);
  Rgba palette = decodePng(png);
  ASSERT_EQ(palette.width, kWidth);
  ASSERT_EQ(palette.height, kHeight);
  for (size_t i = 0; i < kLetterF.size(); ++i) {
    // 0xff2040e0 must come out as R 0x20, G 0x40, B 0xe0 and A 0xff, the order in which the four
    // checks take it apart.
    uint32_t c = kPalette[kLetterF[i]];
    EXPECT_EQ(palette.pixels[4 * i + 0], (c >> 16) & 0xff) << "pixel " << i;
    EXPECT_EQ(palette.pixels[4 * i + 1], (c >> 8) & 0xff) << "pixel " << i;
    EXPECT_EQ(palette.pixels[4 * i + 2], c & 0xff) << "pixel " << i;
    EXPECT_EQ(palette.pixels[4 * i + 3], c >> 24) << "pixel " << i;
  }

  ASSERT_EQ(mojang::convertPictureBytes(index, "textures/grey.png", png), mojang::PictureResult::Ok);
  expectRgba8(png);
  Rgba g = decodePng(png);
  ASSERT_EQ(g.width, kWidth);
  for (size_t i = 0; i < grey.size(); ++i) {
    EXPECT_EQ(g.pixels[4 * i], grey[i]);
    EXPECT_EQ(g.pixels[4 * i + 1], grey[i]);
    EXPECT_EQ(g.pixels[4 * i + 2], grey[i]);
    // A grey picture without alpha must become fully opaque.
    EXPECT_EQ(g.pixels[4 * i + 3], 255);
  }

  ASSERT_EQ(mojang::convertPictureBytes(index, "textures/grey_alpha.png", png), mojang::PictureResult::Ok);
  Rgba ga = decodePng(png);
  for (size_t i = 0; i < grey.size(); ++i) {
    EXPECT_EQ(ga.pixels[4 * i], grey[i]);
    // Grey and alpha alternate in the source, so pixel i has its alpha at 2 * i + 1.
    EXPECT_EQ(ga.pixels[4 * i + 3], greyAlpha[2 * i + 1]);
  }
}

TEST(Picture, MissingDamagedOrUnreadable) {
  std::string picture = media::palettePng(kWidth, kHeight, kPalette, kLetterF);
  mojang::JarIndex index;
  // The first is a good picture packed with a method the reader doesn't support, so its bytes
  // don't come out and it is Missing. The other two come out whole but don't decode, so they are
  // Unreadable.
  ASSERT_TRUE(mojang::indexJar(media::zipArchive({{"odd_method.png", picture, 14},
                                                  {"not_a_picture.png", "this is text, not a PNG", 8},
                                                  {"cut.png", picture.substr(0, picture.size() / 2), 0}}),
                               index));
  std::string png;
  EXPECT_EQ(mojang::convertPictureBytes(index, "absent.png", png), mojang::PictureResult::Missing);
  EXPECT_EQ(mojang::convertPictureBytes(index, "odd_method.png", png), mojang::PictureResult::Missing);
  EXPECT_EQ(mojang::convertPictureBytes(index, "not_a_picture.png", png), mojang::PictureResult::Unreadable);
  EXPECT_EQ(mojang::convertPictureBytes(index, "cut.png", png), mojang::PictureResult::Unreadable);
}

TEST(Picture, TooLargeIsRefusedBeforeItsPixelsAreMade) {
  // Both allowed sizes hold exactly 16,777,216 pixels, and 8192 is the longest side allowed.
  EXPECT_TRUE(mojang::pictureSizeAllowed(8192, 2048));
  EXPECT_TRUE(mojang::pictureSizeAllowed(4096, 4096));
  EXPECT_FALSE(mojang::pictureSizeAllowed(0, 5));
  struct Case {
    int width;
    // Two sizes pass the limit for a side by one while having few pixels. The third has short
    // enough sides, but its 16,781,312 pixels are too many.
    int height;
  } cases[] = {{8193, 1}, {1, 8193}, {4097, 4096}};
  for (const Case& c : cases) {
    // One colour: the PNG is small however many pixels it holds.
    std::string big = media::palettePng(c.width, c.height, {0xff336699},
                                        std::vector<uint8_t>(size_t(c.width) * size_t(c.height), 0));
    mojang::JarIndex index;
    ASSERT_TRUE(mojang::indexJar(media::zipArchive({{"big.png", big, 8}}), index));
    std::string png;
    // The PNG is well formed and its entry reads without trouble, so only the size can be the
    // reason for the refusal.
    EXPECT_EQ(mojang::convertPictureBytes(index, "big.png", png), mojang::PictureResult::Unreadable)
        << c.width << " x " << c.height;
  }
}

// ---------------------------------------------------------------------------
// Packs

TEST(Pack, MembersAndWhichOfThemMayBeUsed) {
  std::string pack = media::hbpkPack({{"ok.bin", "first"},
                                      {"sub/dir.bin", "slash"},
                                      {"..hidden", "dots"},
                                      {"c:drive", "colon"},
                                      {"\\back", "backslash first"},
                                      {"", "no name"},
                                      {".", "the folder itself"},
                                      {"trailing\\", "a folder"},
                                      {"in\\folder", "backslash inside"},
                                      {std::string("ctrl\x01", 5), "control character"},
                                      {".hidden", "a dot first is a name"},
                                      {"last.txt", "end"}});
  std::vector<mojang::PackMember> members;
  // Names that may not be used don't spoil the pack. Those members are still listed, with their
  // flag off, and leaving them out is up to the caller.
  ASSERT_EQ(mojang::readPack(pack, members), mojang::PackResult::Ok);
  ASSERT_EQ(members.size(), 12u);
  // In the order of the pack above. Two dots in front are refused even in "..hidden", while a
  // single dot is an ordinary start of a name.
  const bool usable[] = {true, false, false, false, false, false, false, false, false, false, true, true};
  for (size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].usable, usable[i]) << "member " << i << " '" << members[i].name << "'";
  }
  // Offsets count from the start of the pack, not of its data part. Checking the first and last
  // member shows that the ones between didn't shift them.
  EXPECT_EQ(pack.substr(members[0].offset, members[0].length), "first");
  EXPECT_EQ(pack.substr(members[11].offset, members[11].length), "end");
}

TEST(Pack, DataPastTheEndIsSkippedAndTheCountIsHonoured) {
  std::string pack = media::hbpkPack({{"a", "aaaa"}, {"b", "bbbb"}, {"c", "cccc"}});
  // Member b claims more data than the file has.
  std::string longer = pack;
  // Member b's directory entry comes after the 16-byte header and the 11 bytes of a's entry. Its
  // data length starts at byte 4, so the next line claims 100 bytes instead of 4.
  size_t bEntry = 16 + 11;
  longer[bEntry + 4] = char(100);
  std::vector<mojang::PackMember> members;
  ASSERT_EQ(mojang::readPack(longer, members), mojang::PackResult::Ok);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_TRUE(members[0].usable);
  EXPECT_FALSE(members[1].usable);
  // Member c stays usable: a wrong length in one entry doesn't affect where the next is read.
  EXPECT_TRUE(members[2].usable);

  // A count of 2 stops after two members, whatever the directory holds.
  std::string two = pack;
  // Byte 8 is the lowest byte of the member count.
  two[8] = 2;
  ASSERT_EQ(mojang::readPack(two, members), mojang::PackResult::Ok);
  EXPECT_EQ(members.size(), 2u);
}

TEST(Pack, NotAPackOrEmptyOrMalformed) {
  std::vector<mojang::PackMember> members;
  EXPECT_EQ(mojang::readPack("", members), mojang::PackResult::NotAPack);
  // One byte short of the 16-byte header, although the tag is right.
  EXPECT_EQ(mojang::readPack("HBPK01234567890", members), mojang::PackResult::NotAPack);  // 15 bytes
  std::string pack = media::hbpkPack({{"a", "aaaa"}});
  std::string otherTag = pack;
  otherTag[0] = 'X';
  EXPECT_EQ(mojang::readPack(otherTag, members), mojang::PackResult::NotAPack);
  std::string noMembers = pack;
  noMembers[8] = 0;
  EXPECT_EQ(mojang::readPack(noMembers, members), mojang::PackResult::NotAPack);
  std::string tinyDirectory = pack;
  // Byte 12 is the lowest byte of the directory's size. 16 + 9 = 25 leaves less than the 11 bytes
  // that an entry with a one-letter name takes.
  tinyDirectory[12] = 9;  // directory ends at 25
  EXPECT_EQ(mojang::readPack(tinyDirectory, members), mojang::PackResult::NotAPack);

  // A directory that goes on past the end of the file.
  std::string cut = media::hbpkPack({{"a", ""}, {"b", ""}, {"c", ""}}).substr(0, 16 + 11 + 5);
  // The header is good and promises three members, but the file ends 5 bytes into the second
  // entry. That is told apart from NotAPack, and the builder's tests show it failing a run.
  EXPECT_EQ(mojang::readPack(cut, members), mojang::PackResult::Malformed);
}
