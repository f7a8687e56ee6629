// The maker's side: keys, objects, lists and the signed manifest.
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

#include <nlohmann/json.hpp>

#include "platform/file_mode.h"
#include "upd/chunker.h"
#include "upd/inflate.h"
#include "upd/manifest.h"
#include "upd_fixture.h"

namespace {

#ifdef _WIN32
// True when the file's access list is its own (nothing inherited from the folder)
// and lets in this process's user alone.
bool onlyThisUserMayOpen(const std::string& path) {
  std::wstring wide(path.begin(), path.end());
  for (wchar_t& c : wide) {
    c = c == L'/' ? L'\\' : c;
  }
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  bool ok = GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0 &&
            acl != nullptr && acl->AceCount == 1;
  void* ace = nullptr;
  ok = ok && GetAce(acl, 0, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE;
  HANDLE token = nullptr;
  unsigned char user[256];
  DWORD size = 0;
  ok = ok && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
       GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
       EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
  if (token != nullptr) {
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return ok;
}
#endif

TEST(SigningKey, RoundTripsThroughItsFile) {
  TempDir dir;
  upd::SigningKey key = upd::newSigningKey();
  ASSERT_EQ(key.publicHex.size(), 64u);
  std::string path = dir / "update.secret";
  ASSERT_TRUE(platform::writePrivateFile(path, upd::signingKeyText(key)));
#ifdef _WIN32
  EXPECT_TRUE(onlyThisUserMayOpen(path));
#else
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  upd::SigningKey read;
  std::string error;
  ASSERT_TRUE(upd::readSigningKey(readFileText(path), read, error)) << error;
  EXPECT_EQ(read.publicHex, key.publicHex);
  EXPECT_TRUE(upd::verifyManifest("body", upd::signBody("body", read), key.publicHex));

  // A key whose public half was changed, a short key, and text that isn't hex.
  std::string text = upd::signingKeyText(key);
  text[100] = text[100] == '0' ? '1' : '0';
  EXPECT_FALSE(upd::readSigningKey(text, read, error));
  EXPECT_FALSE(upd::readSigningKey(text.substr(0, 64), read, error));
  EXPECT_FALSE(upd::readSigningKey(std::string(128, 'x'), read, error));
  EXPECT_FALSE(error.empty());
}

class PublishTest : public UpdTest {};

TEST_F(PublishTest, ReleaseWritesObjectsListAndSignedManifest) {
  Files files = {{"a.txt", "alpha"}, {"sub/b.bin", noiseContent(70000, 1)}, {"sub/c.txt", "alpha"}};
  std::string list = publish("game", "1.2.3", files);
  upd::FileList parsed;
  ASSERT_TRUE(upd::parseFileList(list, parsed));
  EXPECT_EQ(parsed.version, "1.2.3");
  ASSERT_EQ(parsed.files.size(), 3u);
  for (const upd::FileEntry& entry : parsed.files) {
    const std::string& content = files.at(entry.path);
    EXPECT_EQ(entry.sha1, sha1Hex(content));
    EXPECT_EQ(entry.size, content.size());
    std::string object = readFileText(siteFolder() + upd::objectPath(entry.sha1));
    EXPECT_EQ(entry.packedSize, object.size());
    std::string out(content.size(), '\0');
    EXPECT_TRUE(upd::inflateExact(object.data(), object.size(), out.data(), out.size()));
    EXPECT_EQ(out, content);
  }

  nlohmann::json envelope = nlohmann::json::parse(readFileText(siteFolder() + "latest.json"));
  std::string body = envelope["body"];
  EXPECT_TRUE(upd::verifyManifest(body, envelope["sig"], key.publicHex));
  nlohmann::json game = nlohmann::json::parse(body)["windows"]["game"];
  EXPECT_EQ(game["version"], "1.2.3");
  EXPECT_EQ(game["sha1"], sha1Hex(list));
  EXPECT_EQ(readFileText(siteFolder() + game["url"].get<std::string>()), list);

  // The launcher's release joins the game's; a new game release keeps the launcher's.
  publish("launcher", "0.9.0", {{"quillmark-launcher", "launcher"}});
  std::string list2 = publish("game", "1.3.0", files);
  body = nlohmann::json::parse(readFileText(siteFolder() + "latest.json"))["body"];
  nlohmann::json windows = nlohmann::json::parse(body)["windows"];
  EXPECT_EQ(windows["launcher"]["version"], "0.9.0");
  EXPECT_EQ(windows["game"]["sha1"], sha1Hex(list2));
}

TEST_F(PublishTest, RefusesWhatTheLauncherWouldRefuse) {
  std::string from = dir.path() + "bad/";
  dir.write("bad/GameHDD/save.dat", "a save");
  upd::ReleaseOptions options{siteFolder(), from, "game", "1.0.0"};
  upd::ReleaseResult result;
  std::string error;
  EXPECT_FALSE(upd::publishRelease(options, key, result, error));
  EXPECT_NE(error.find("GameHDD/save.dat"), std::string::npos) << error;

  dir.write("good/a.txt", "a");
  options.from = dir.path() + "good/";
  for (const char* version : {"1.0", "v1.0.0", "1.0.0-beta", ""}) {
    options.version = version;
    EXPECT_FALSE(upd::publishRelease(options, key, result, error)) << version;
  }
  options.version = "1.0.0";
  options.channel = "mac";
  EXPECT_FALSE(upd::publishRelease(options, key, result, error));
  EXPECT_FALSE(fileExists(siteFolder() + "latest.json"));

  // A manifest signed by someone else is never re-signed.
  options.channel = "game";
  ASSERT_TRUE(upd::publishRelease(options, key, result, error)) << error;
  std::string before = readFileText(siteFolder() + "latest.json");
  upd::SigningKey other = upd::newSigningKey();
  EXPECT_FALSE(upd::publishRelease(options, other, result, error));
  EXPECT_EQ(readFileText(siteFolder() + "latest.json"), before);
}


// An installer holding the earlier file weighs a patch against the chunks that
// file lacks (a request costing about 512 bytes beside each body); a patch it
// would never take is not listed, even when it is far smaller than the object.
TEST_F(PublishTest, APatchIsListedOnlyWhenItBeatsTheChunksTheEarlierFileLacks) {
  const std::string old = noiseContent(size_t(1) << 20, 7);
  std::vector<uint32_t> lengths = upd::chunkLengths(old);
  ASSERT_GE(lengths.size(), 5u);
  const size_t threeChunks = size_t(lengths[0]) + lengths[1] + lengths[2];
  std::string edited = old;
  edited[old.size() / 2] ^= 0x5a;

  struct Case {
    const char* name;
    std::string content;
    bool chunks;  // published with chunks
    bool listed;
  };
  const Case cases[] = {
      {"a byte edited in place: a patch of a few bytes against a whole chunk", edited, true, true},
      {"cut short inside a chunk: that chunk's head to fetch, still more than the patch",
       old.substr(0, threeChunks + lengths[3] / 2), true, true},
      {"cut short at a chunk's end: every chunk is at hand, any patch costs more", old.substr(0, threeChunks), true,
       false},
      {"the same without chunks: the object is all a patch has to beat", old.substr(0, threeChunks), false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    upd::ReleaseOptions options;
    options.site = dir.path() + "site-" + std::to_string(++n) + "/";
    options.channel = "game";
    options.chunks = c.chunks;
    options.patchLevel = 3;  // the choice, not the patch's size, is what's tested
    upd::ReleaseResult result;
    std::string error;
    for (int release = 1; release <= 2; ++release) {
      std::string from = "from-" + std::to_string(n) + "-" + std::to_string(release) + "/";
      dir.write(from + "data/world.pak", release == 1 ? old : c.content);
      options.from = dir.path() + from;
      options.version = release == 1 ? "1.0.0" : "1.1.0";
      ASSERT_TRUE(upd::publishRelease(options, key, result, error)) << error;
    }
    upd::FileList list;
    ASSERT_TRUE(upd::parseFileList(result.listText, list));
    ASSERT_EQ(list.files.size(), 1u);
    const upd::FileEntry& world = list.files[0];
    EXPECT_EQ(world.chunks.empty(), !c.chunks);
    ASSERT_EQ(world.patches.size(), c.listed ? 1u : 0u);
    if (c.listed) {
      EXPECT_EQ(world.patches[0].from, sha1Hex(old));
      EXPECT_LT(world.patches[0].size, 1000u);
      EXPECT_TRUE(fileExists(options.site + upd::patchPath(world.patches[0].sha256)));
    }
  }
}

// Static servers make the manifest's validators from its modification time (nginx:
// ETag from the time in seconds and the size, Last-Modified the time), so two
// manifests of one size written in one second would answer 304 to a launcher that
// read the first. Each new latest.json is later than the one it replaces.
TEST_F(PublishTest, EachManifestIsLaterThanTheOneItReplaces) {
  const std::string manifest = siteFolder() + "latest.json";
  auto modified = [&] {
    platform::FileInfo info;
    EXPECT_TRUE(platform::fileInfo(manifest, info));
    return info.modifiedSeconds;
  };
  // Two releases of one size, one straight after the other (within a second, nearly always).
  publish("game", "1.0.0", {{"a.txt", "first"}});
  int64_t first = modified();
  publish("game", "1.0.1", {{"a.txt", "secnd"}});
  int64_t second = modified();
  EXPECT_GT(second, first);

  // A manifest whose time is ahead of the clock (written on a machine whose clock ran
  // fast, or two more releases within the second): the next is still later, by a second.
  int64_t ahead = int64_t(std::time(nullptr)) + 1000;
  ASSERT_TRUE(platform::setModifiedTime(manifest, ahead));
  EXPECT_EQ(modified(), ahead);
  publish("game", "1.0.2", {{"a.txt", "third"}});
  EXPECT_EQ(modified(), ahead + 1);
  upd::ReleaseResult refreshed;
  std::string error;
  ASSERT_TRUE(upd::refreshManifest(siteFolder(), key, 30, refreshed, error)) << error;
  EXPECT_EQ(modified(), ahead + 2) << "a refresh is a new manifest too";
}

}  // namespace
