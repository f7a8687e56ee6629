/*
 * Writes skins into temporary game folders and checks what ends up there. A written skin is a pack
 * file plus two text files: java-skin.txt describes the skin now in the pack, and
 * java-skin-select.txt holds the change the game has yet to pick up. The pack is read back with
 * pck::readPack, the text files are compared as text or as key and value maps. Where a test writes
 * more than once, each write depends on the files the earlier ones left, so the order of the calls
 * matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "skins/skin_pack.h"
#include "skins/skin_picture.h"
#include "support/skin_pack_reader.h"
#include "support/temp_dir.h"
#include "test_pictures.h"
#include "util/sha1.h"

namespace {

const char kPackPath[] = "Windows64Media/DLC/Java Skin/JavaSkin.pck";

using pck::Pack;
using pck::Property;

// The cleared block covers more than the two pairs of arm columns that looksSlim tests, so the
// picture has the slim shape whichever flag a test passes. Only alpha changes: for pixel (50, 16)
// that is byte (16 * 64 + 50) * 4 + 3 = 4299.
SkinPicture slimSkin() {
  SkinPicture p = testpics::coordinates(64, 64);
  for (int y = 16; y <= 31; ++y) {
    for (int x = 50; x <= 55; ++x) {
      p.pixels[size_t(y * 64 + x) * 4 + 3] = 0;
    }
  }
  return p;
}

// Works the name out separately from gameSkinFileName, so an error there can't hide in both. The
// remainder is below 40,000,000, so the number runs from 50000000 to 89999999 and has eight
// digits. The digest must start with hex digits, or std::stoul throws.
std::string expectedName(const std::string& digest) {
  uint32_t n = uint32_t(std::stoul(digest.substr(0, 8), nullptr, 16));
  char name[32];
  std::snprintf(name, sizeof name, "dlcskin%08u.png", n % 40000000u + 50000000u);
  return name;
}

}  // namespace

TEST(SkinPack, PackParsesBackFieldByField) {
  TempDir game("qm-game");
  // Written by stb with a grey picture: the pack must hold the re-encoded RGBA PNG, not these bytes.
  std::string input = testpics::png(std::vector<uint8_t>(64 * 64, 120), 64, 64, 1);
  std::string error;
  GameSkinWrite result;
  ASSERT_TRUE(writeGameSkin(game.path(), input, true, false, error, &result)) << error;

  SkinPicture decoded;
  ASSERT_TRUE(loadSkinPicture(input, decoded, error));
  std::string skinPng = encodeSkinPng(decoded);
  // If both were the same bytes, the checks below couldn't tell the re-encoded picture from the
  // input.
  ASSERT_NE(skinPng, input);
  // An opaque grey picture is not slim-shaped, but the flag given is what counts.
  std::string digest = sha1Hex(skinPng + "slim");
  std::string name = expectedName(digest);
  EXPECT_EQ(result.digest, digest);
  EXPECT_EQ(result.skinName, name);
  EXPECT_TRUE(result.written);

  Pack pack;
  ASSERT_TRUE(pck::readPack(game.read(kPackPath), pack));
  EXPECT_EQ(pack.version, 3u);
  // The properties below refer to these names by number: {0, "9100"} is the PACKID and {4,
  // "0x80000"} the ANIM value.
  EXPECT_EQ(pack.parameters, (std::vector<std::pair<uint32_t, std::string>>{
                                 {0, "PACKID"}, {1, "PACKVERSION"}, {2, "DISPLAYNAME"}, {3, "FREE"}, {4, "ANIM"}}));
  ASSERT_EQ(pack.files.size(), 2u);
  EXPECT_EQ(pack.files[0].size, 0u);
  EXPECT_EQ(pack.files[0].type, 4u);
  EXPECT_EQ(pack.files[0].name, "0");
  EXPECT_EQ(pack.files[0].properties, (std::vector<Property>{{0, "9100"}, {1, "1"}}));
  EXPECT_EQ(pack.files[0].data, "");
  EXPECT_EQ(pack.files[1].size, skinPng.size());
  EXPECT_EQ(pack.files[1].type, 0u);
  EXPECT_EQ(pack.files[1].name, name);
  // ANIM follows the arm shape: 0x80000 for slim here, and in ArmShapeAndOldSkins 0x40000 for wide
  // and 0 for a 64 x 32 skin.
  EXPECT_EQ(pack.files[1].properties, (std::vector<Property>{{2, "Java Skin"}, {3, "1"}, {4, "0x80000"}}));
  EXPECT_EQ(pack.files[1].data, skinPng);

  EXPECT_EQ(game.read("java-skin.txt"), "id=" + name + "\nsha1=" + digest + "\nslim=1\n");
  EXPECT_EQ(game.read("java-skin-select.txt"), "new=" + name + "\nold=\nforce=0\n");
}

TEST(SkinPack, SkinFileNames) {
  struct Case {
    const char* digest;
    const char* name;
  };
  // The first eight hex digits decide the name; the longer digests have tails that must change
  // nothing.
  const Case cases[] = {
      {"00000000aaaa", "dlcskin50000000.png"},
      {"02625a00ffff", "dlcskin50000000.png"},  // 40,000,000 wraps to the first name
      {"ffffffff0000", "dlcskin64967295.png"},  // 4,294,967,295 mod 40,000,000 = 14,967,295
      {"0000000a", "dlcskin50000010.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gameSkinFileName(c.digest), c.name) << c.digest;
  }
  EXPECT_EQ(gameSkinFileName("026259ff"), "dlcskin89999999.png");  // 39,999,999: the last name
}

TEST(SkinPack, ArmShapeAndOldSkins) {
  TempDir a("qm-game");
  TempDir b("qm-game");
  TempDir c("qm-game");
  std::string png = testpics::png(slimSkin());
  std::string error;
  GameSkinWrite slim;
  GameSkinWrite wide;
  ASSERT_TRUE(writeGameSkin(a.path(), png, true, false, error, &slim));
  ASSERT_TRUE(writeGameSkin(b.path(), png, false, false, error, &wide));
  EXPECT_NE(slim.skinName, wide.skinName) << "the same picture with two arm shapes is two skins";
  Pack pack;
  ASSERT_TRUE(pck::readPack(b.read(kPackPath), pack));
  EXPECT_EQ(pack.files[1].properties.back(), (Property{4, "0x40000"}));

  GameSkinWrite old;
  // Slim is asked for, but a 64 x 32 skin can't be slim, so the flag is dropped in the result, the
  // pack and java-skin.txt alike.
  ASSERT_TRUE(writeGameSkin(c.path(), testpics::png(testpics::coordinates(64, 32)), true, false, error, &old));
  EXPECT_FALSE(old.slim);
  Pack oldPack;
  ASSERT_TRUE(pck::readPack(c.read(kPackPath), oldPack));
  EXPECT_EQ(oldPack.files[1].properties.back(), (Property{4, "0"}));
  SkinPicture inPack;
  ASSERT_TRUE(loadSkinPicture(oldPack.files[1].data, inPack, error));
  EXPECT_EQ(inPack.height, 32) << "the pack keeps the old layout; the game reads ANIM 0";
  EXPECT_EQ(c.read("java-skin.txt").substr(c.read("java-skin.txt").rfind("slim=")), "slim=0\n");
}

TEST(SkinPack, SamePictureTwiceWritesNothingUnlessForced) {
  TempDir game("qm-game");
  std::string png = testpics::png(slimSkin());
  std::string error;
  GameSkinWrite r;
  ASSERT_TRUE(writeGameSkin(game.path(), png, false, false, error, &r));
  ASSERT_TRUE(r.written);
  // Mark all three files so a rewrite shows.
  game.write(kPackPath, game.read(kPackPath) + "MARK");
  game.write("java-skin-select.txt", "new=" + r.skinName + "\nold=x\nforce=0\nMARK\n");
  // This file gets no mark; its text is compared instead, because a forced write of the same skin
  // must give the same lines.
  std::string info = game.read("java-skin.txt");

  // Success and written are separate answers: a skin that is already in place returns true with
  // written false. The bytes added to the pack don't count as a change.
  ASSERT_TRUE(writeGameSkin(game.path(), png, false, false, error, &r));
  EXPECT_FALSE(r.written);
  EXPECT_EQ(game.read(kPackPath).substr(game.read(kPackPath).size() - 4), "MARK");
  EXPECT_NE(game.read("java-skin-select.txt").find("MARK"), std::string::npos);

  ASSERT_TRUE(writeGameSkin(game.path(), png, false, true, error, &r));
  EXPECT_TRUE(r.written);
  Pack pack;
  EXPECT_TRUE(pck::readPack(game.read(kPackPath), pack)) << "the pack was written again";
  EXPECT_EQ(game.read("java-skin.txt"), info);
  std::string select = game.read("java-skin-select.txt");
  EXPECT_EQ(select.find("MARK"), std::string::npos);
  EXPECT_EQ(select.substr(select.rfind("force=")), "force=1\n");

  // The pack itself gone: written again even without force.
  ASSERT_EQ(std::remove((game.path() + kPackPath).c_str()), 0);
  // The text files still name this skin, so the write has to notice the missing pack itself.
  ASSERT_TRUE(writeGameSkin(game.path(), png, false, false, error, &r));
  EXPECT_TRUE(r.written);
}

TEST(SkinPack, WindowsLineEndsInJavaSkinTxtReadTheSame) {
  TempDir game("qm-game");
  std::string png = testpics::png(slimSkin());
  std::string error;
  GameSkinWrite r;
  ASSERT_TRUE(writeGameSkin(game.path(), png, true, false, error, &r));
  // If the \r stayed on the values, id and sha1 would no longer match those of the same skin, and
  // it would be written again.
  game.write("java-skin.txt", "id=" + r.skinName + "\r\nsha1=" + r.digest + "\r\nslim=1\r\n");
  ASSERT_TRUE(writeGameSkin(game.path(), png, true, false, error, &r));
  EXPECT_FALSE(r.written);
}

// The select file remembers, across changes the game hasn't consumed, the skin
// from before the first of them, and a forced request stays forced.
TEST(SkinPack, SelectFileKeepsTheOldSkinAndTheForce) {
  TempDir game("qm-game");
  // shade replaces the red byte of pixel (0, 0), so each number gives a different picture and
  // name, while skin(1) gives the same one each time.
  auto skin = [](uint8_t shade) {
    SkinPicture p = testpics::coordinates(64, 64);
    p.pixels[0] = shade;
    return testpics::png(p);
  };
  // EXPECT_TRUE and not ASSERT_TRUE: a fatal check returns without a value, which a lambda that
  // returns the name can't do.
  auto write = [&](const std::string& png, bool force) {
    std::string error;
    GameSkinWrite r;
    EXPECT_TRUE(writeGameSkin(game.path(), png, false, force, error, &r)) << error;
    return r.skinName;
  };
  auto select = [&] { return parseKeyValueText(game.read("java-skin-select.txt")); };

  std::string a = write(skin(1), false);
  EXPECT_EQ(select(), (std::map<std::string, std::string>{{"new", a}, {"old", ""}, {"force", "0"}}));

  ASSERT_EQ(std::remove((game.path() + "java-skin-select.txt").c_str()), 0);  // the game took it
  // With no request pending, old is taken from java-skin.txt, which still names a.
  std::string b = write(skin(2), false);
  EXPECT_EQ(select(), (std::map<std::string, std::string>{{"new", b}, {"old", a}, {"force", "0"}}));

  std::string c = write(skin(3), true);  // not consumed: old stays a
  EXPECT_EQ(select(), (std::map<std::string, std::string>{{"new", c}, {"old", a}, {"force", "1"}}));

  std::string d = write(skin(4), false);  // force stays while pending
  EXPECT_EQ(select(), (std::map<std::string, std::string>{{"new", d}, {"old", a}, {"force", "1"}}));

  std::string back = write(skin(1), false);  // back to the skin from before: nothing to go back to
  EXPECT_EQ(back, a);
  EXPECT_EQ(select(), (std::map<std::string, std::string>{{"new", a}, {"old", ""}, {"force", "1"}}));

  // A select file without "new" is not a pending request: old comes from java-skin.txt.
  game.write("java-skin-select.txt", "old=zzz\nforce=1x\n");
  // java-skin.txt names a since the write before this one, so old becomes a and not zzz. With
  // nothing pending there is no force to carry over either.
  std::string e = write(skin(5), false);
  EXPECT_EQ(select(), (std::map<std::string, std::string>{{"new", e}, {"old", a}, {"force", "0"}}));
}

TEST(SkinPack, Failures) {
  TempDir game("qm-game");
  std::string error;
  EXPECT_FALSE(writeGameSkin(game.path(), "not a png", false, false, error));
  EXPECT_EQ(error, "That file isn't a PNG picture.");
  EXPECT_FALSE(writeGameSkin(game.path(), testpics::solidPng(64, 16), false, false, error));
  EXPECT_EQ(error, "A skin is a 64 x 64 picture (or the old 64 x 32 kind). This one is 64 x 16.");

  // The pack's folder is a file: nothing can be written, and the text files stay as they were.
  game.write("Windows64Media/DLC/Java Skin", "in the way");
  game.write("java-skin.txt", "id=before\n");
  error.clear();
  EXPECT_FALSE(writeGameSkin(game.path(), testpics::png(slimSkin()), false, true, error));
  EXPECT_EQ(error, "Couldn't write the skin into the game folder.");
  EXPECT_EQ(game.read("java-skin.txt"), "id=before\n");
  struct stat st;
  EXPECT_NE(::stat((game.path() + "java-skin-select.txt").c_str(), &st), 0);

  // The pack's name taken by a folder with something in it: the move fails twice.
  TempDir other("qm-game");
  // A file can't be renamed over a folder, and the file inside keeps the folder from being removed
  // as an empty one could be.
  other.write(std::string(kPackPath) + "/keep", "x");
  // The failure above left this same message in error; without clearing it the check below could
  // pass on the old text.
  error.clear();
  EXPECT_FALSE(writeGameSkin(other.path(), testpics::png(slimSkin()), false, false, error));
  EXPECT_EQ(error, "Couldn't write the skin into the game folder.");
  EXPECT_NE(::stat((other.path() + kPackPath + ".tmp").c_str(), &st), 0) << "no stray copy left";
}

TEST(SkinPack, ClearingTakesTheSkinOutOfTheGame) {
  TempDir game("qm-game");
  std::string error;
  ASSERT_TRUE(writeGameSkin(game.path(), testpics::png(slimSkin()), true, true, error)) << error;
  // The pack's folder isn't the launcher's alone, so clearing must leave it and this file in
  // place.
  game.write("Windows64Media/DLC/Java Skin/other.txt", "the game's own");
  EXPECT_TRUE(clearGameSkin(game.path(), error)) << error;
  struct stat st;
  for (const char* gone : {kPackPath, "java-skin.txt", "java-skin-select.txt"}) {
    EXPECT_NE(::stat((game.path() + gone).c_str(), &st), 0) << gone;
  }
  EXPECT_EQ(game.read("Windows64Media/DLC/Java Skin/other.txt"), "the game's own");
  EXPECT_TRUE(clearGameSkin(game.path(), error)) << "nothing there is cleared already";

  // The pack's name taken by a folder with something in it: it stays, and so do the text files.
  TempDir other("qm-game");
  other.write(std::string(kPackPath) + "/keep", "x");
  other.write("java-skin.txt", "id=before\n");
  EXPECT_FALSE(clearGameSkin(other.path(), error));
  EXPECT_EQ(error, "Couldn't take the skin out of the game folder.");
  EXPECT_EQ(other.read("java-skin.txt"), "id=before\n");
}

TEST(SkinPack, KeyValueFiles) {
  TempDir dir("qm-kv");
  EXPECT_TRUE(readKeyValueFile(dir / "missing.txt").empty());
  dir.write("kv.txt", "a=1\r\nb=2=3\nno equals here\n=empty key\nc=\r\r\na=4\nlast=x");
  std::map<std::string, std::string> kv = readKeyValueFile(dir / "kv.txt");
  // A key ends at the first '=', so b is "2=3". A line without '=' is dropped, an empty key is
  // kept and the later a wins. One \r is taken off the line end, which leaves one of the two after
  // c. The last line counts without a newline.
  EXPECT_EQ(kv, (std::map<std::string, std::string>{
                    {"a", "4"}, {"b", "2=3"}, {"", "empty key"}, {"c", "\r"}, {"last", "x"}}));
}
