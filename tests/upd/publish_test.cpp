// The maker's side: keys, objects, lists and the signed manifest.
#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

#include <nlohmann/json.hpp>

#include "platform/file_mode.h"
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

}  // namespace
