// Sealing on Windows: the system's data protection for the logged-in user, and
// the account file it leads to. (POSIX sealing has seal_test.cpp.)
#ifdef _WIN32
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/account_parts.h"
#include "platform/seal.h"
#include "storage/paths.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace {

const std::string kEntropy("BrassLanternKeyring1", 21);

}  // namespace

TEST(WindowsSeal, RoundTripKeepsBytesAndDescription) {
  // Zero bytes and high bytes inside: a token is bytes, not a C string.
  std::string secret("M.C5\0\xff refresh\xc3\xa9", 16);
  std::string sealed;
  ASSERT_TRUE(platform::sealForUser(secret, "Quillmark sign-in", kEntropy, sealed));
  EXPECT_EQ(sealed.find("refresh"), std::string::npos) << "the secret must not travel in the clear";

  std::string opened;
  std::string description;
  ASSERT_TRUE(platform::unsealForUser(sealed, kEntropy, opened, &description));
  EXPECT_EQ(opened, secret);
  EXPECT_EQ(description, "Quillmark sign-in");
}

TEST(WindowsSeal, OtherEntropyOrAChangedByteOpensNothing) {
  std::string sealed;
  ASSERT_TRUE(platform::sealForUser("refresh", "Quillmark sign-in", kEntropy, sealed));
  std::string opened = "left over";
  // The entropy's final zero byte counts.
  EXPECT_FALSE(platform::unsealForUser(sealed, kEntropy.substr(0, 20), opened));
  EXPECT_EQ(opened, "");
  EXPECT_FALSE(platform::unsealForUser(sealed, "OtherEntropy", opened));
  EXPECT_FALSE(platform::unsealForUser(sealed, "", opened));
  std::string changed = sealed;
  changed[changed.size() - 5] ^= 0x01;
  EXPECT_FALSE(platform::unsealForUser(changed, kEntropy, opened));
  EXPECT_FALSE(platform::unsealForUser("", kEntropy, opened));
  ASSERT_TRUE(platform::unsealForUser(sealed, kEntropy, opened));
  EXPECT_EQ(opened, "refresh");
}

TEST(WindowsSeal, TheAccountFileCarriesTheDpapiForm) {
  std::string text = sealRefreshToken("M.R3_BAY.refresh-token", "");
  ASSERT_EQ(text.rfind("dpapi:", 0), 0u) << text;
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(text.find("refresh-token"), std::string::npos);
  EXPECT_EQ(unsealRefreshToken(text, ""), "M.R3_BAY.refresh-token");

  // What follows the prefix is standard Base64 of the system's own sealed blob.
  std::string blob = base64Decode(text.substr(6));
  std::string opened;
  std::string description;
  ASSERT_TRUE(platform::unsealForUser(blob, kEntropy, opened, &description));
  EXPECT_EQ(opened, "M.R3_BAY.refresh-token");
  EXPECT_EQ(description, "Quillmark sign-in");

  // And the whole account file as the launcher writes it.
  TempDir dir;
  std::string file = accountFileText("Zo\xc3\xab", text, false, "", "0f0e0d0c-0b0a-4908-8706-050403020100");
  ASSERT_TRUE(writeFileAtomic(dir / "account.dat", file));
  std::string back;
  ASSERT_TRUE(readFile(dir / "account.dat", back, kFileMiB));
  nlohmann::json json = nlohmann::json::parse(back);
  EXPECT_EQ(json["refresh"], text);
  EXPECT_EQ(unsealRefreshToken(json["refresh"].get<std::string>(), ""), "M.R3_BAY.refresh-token");
  EXPECT_EQ(unsealRefreshToken("dpapi:" + base64Encode("not sealed at all"), ""), "");
}

TEST(WindowsUserOnlyFile, IsWrittenWholeAndReplaces) {
  TempDir dir;
  ASSERT_TRUE(platform::writeUserOnlyFile(dir / "a.dat", "first"));
  ASSERT_TRUE(platform::writeUserOnlyFile(dir / "a.dat", "second"));
  EXPECT_EQ(dir.read("a.dat"), "second");
  EXPECT_FALSE(fileExists(dir / "a.dat.tmp"));
}
#endif  // _WIN32
