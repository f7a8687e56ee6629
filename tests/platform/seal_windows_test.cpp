// Sealing on Windows: the system's data protection for the logged-in user.
// (POSIX sealing has seal_test.cpp; the account file it leads to has
// tests/account/account_file_windows_test.cpp.)
#ifdef _WIN32
#include <gtest/gtest.h>

#include "platform/seal.h"
#include "storage/paths.h"
#include "support/temp_dir.h"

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

TEST(WindowsUserOnlyFile, IsWrittenWholeAndReplaces) {
  TempDir dir;
  ASSERT_TRUE(platform::writeUserOnlyFile(dir / "a.dat", "first"));
  ASSERT_TRUE(platform::writeUserOnlyFile(dir / "a.dat", "second"));
  EXPECT_EQ(dir.read("a.dat"), "second");
  EXPECT_FALSE(fileExists(dir / "a.dat.tmp"));
}
#endif  // _WIN32
