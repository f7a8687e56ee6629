// The account file on Windows: its refresh token in the form the system's data
// protection seals for the logged-in user. (The sealing itself has
// tests/platform/seal_windows_test.cpp.)
#ifdef _WIN32
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/account_parts.h"
#include "platform/seal.h"
#include "storage/paths.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace {

const std::string kEntropy("BrassLanternKeyring1", 21);  // the account's, with its final zero byte

}  // namespace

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
#endif  // _WIN32
