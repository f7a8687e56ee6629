// The account's pure pieces: answers, file text, upload body, sentences, addresses.
#include <gtest/gtest.h>

#include <set>

#include "account/account_parts.h"
#include "support/temp_dir.h"
#include "util/base64.h"

using nlohmann::json;

// Text that doesn't parse, whether empty, plain words or cut off in the middle, comes back as an
// empty object, so a caller can look up fields without guarding against an exception. Text that
// does parse is returned in its own shape: "[1,2]" stays an array, and callers have to cope with
// that.
TEST(AccountParts, ParseJsonNeverThrows) {
  struct Case {
    std::string body;
    json expected;
  } cases[] = {
      {"", json::object()},
      {"not json", json::object()},
      {"{\"a\":", json::object()},
      {"[1,2]", json::array({1, 2})},
      {"{\"user_code\":\"AB-CD\"}", json{{"user_code", "AB-CD"}}},
  };
  for (const Case& c : cases) {
    WebResponse response;
    response.status = 200;
    response.body = c.body;
    EXPECT_EQ(parseJson(response), c.expected) << c.body;
  }
}

// A value of another type isn't converted: the number 5 under "n" gives empty text, not "5". The
// caller can't tell a missing key from a text that is really empty, as "e" and "missing" show.
TEST(AccountParts, JsonStringTakesOnlyStrings) {
  json value = {{"s", "text"}, {"n", 5}, {"o", {{"s", "inner"}}}, {"e", ""}};
  EXPECT_EQ(jsonString(value, "s"), "text");
  EXPECT_EQ(jsonString(value, "n"), "");
  // The lookup doesn't go down into a nested object, though the one under "o" has an "s" of its
  // own.
  EXPECT_EQ(jsonString(value, "o"), "");
  EXPECT_EQ(jsonString(value, "e"), "");
  EXPECT_EQ(jsonString(value, "missing"), "");
  // Here "s" is an element, not a key. Looking up a key in an array or a bare string makes the
  // JSON library throw, so the container's type has to be checked first.
  EXPECT_EQ(jsonString(json::array({"s"}), "s"), "");
  EXPECT_EQ(jsonString(json("s"), "s"), "");
}

TEST(AccountParts, NewUuidIsVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string id = newUuid();
    // Asserted before the loop, because the fixed positions read below, up to 23, need the full
    // length: 32 hex digits and 4 hyphens.
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(id[k], '-') << id;
      } else {
        ASSERT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    // Position 14 opens the third group, where a UUID keeps its version number.
    EXPECT_EQ(id[14], '4') << id;
    // Position 19 opens the fourth group. Its two highest bits must be 10, which leaves 1000 to
    // 1011, the digits 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  // A set drops duplicates, so a single repeated id would leave fewer than 2000.
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(AccountParts, AccountFileTextIsSortedIndentedUtf8) {
  std::string text = accountFileText("Zo\xc3\xab", "dpapi:QUJD", true, "http://textures.minecraft.net/texture/ab",
                                     "069a79f444e94726a5befca90e38aaf5");
  // The whole text is compared, so the key order, the one-space indent, the raw UTF-8 bytes of the
  // name and the missing final newline are all fixed. "v" isn't passed in; the function adds it.
  EXPECT_EQ(text,
            "{\n"
            " \"name\": \"Zo\xc3\xab\",\n"
            " \"refresh\": \"dpapi:QUJD\",\n"
            " \"skinSlim\": true,\n"
            " \"skinUrl\": \"http://textures.minecraft.net/texture/ab\",\n"
            " \"uuid\": \"069a79f444e94726a5befca90e38aaf5\",\n"
            " \"v\": 1\n"
            "}");
  // A broken byte in a name from elsewhere still saves.
  EXPECT_NE(accountFileText("bad\xff", "", false, "", "").find("\"name\": \"bad\xef\xbf\xbd\""), std::string::npos);
}

TEST(AccountParts, SealedRefreshTextOpensOnlyForTheSameKey) {
  TempDir dir;
  std::string key = dir / "seal.key";
  std::string text = sealRefreshToken("M.R3_BAY.refresh-token", key);
  // Searching backwards from position 0 can match at the very start and nowhere else, so this is a
  // test for the prefix. The cuts at 6 and 20 below rely on it.
  ASSERT_EQ(text.rfind("dpapi:", 0), 0u) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find("refresh-token"), std::string::npos);
  EXPECT_EQ(unsealRefreshToken(text, key), "M.R3_BAY.refresh-token");

  // Base64 read leniently: wrapped text opens the same.
  std::string wrapped = text.substr(0, 20) + "\r\n" + text.substr(20);
  EXPECT_EQ(unsealRefreshToken(wrapped, key), "M.R3_BAY.refresh-token");

  EXPECT_EQ(unsealRefreshToken("M.R3_BAY.refresh-token", key), "") << "a plain token is no account";
  // The sealed part is untouched; the capital letters of the prefix alone make it unreadable, so
  // the prefix is compared with its case.
  EXPECT_EQ(unsealRefreshToken("DPAPI:" + text.substr(6), key), "");
  EXPECT_EQ(unsealRefreshToken("dpapi:", key), "");
  // This decodes as Base64 without trouble; it is the unsealing after it that fails, and the
  // result is the same empty text.
  EXPECT_EQ(unsealRefreshToken("dpapi:" + base64Encode("not sealed at all"), key), "");
  EXPECT_EQ(unsealRefreshToken(text, dir / "other.key"), "");
  // Sealing that can't get a key gives the empty text, never the token.
  std::string blocker = dir.write("blocker", "a file where a folder should be");
  EXPECT_EQ(sealRefreshToken("M.R3_BAY.refresh-token", blocker + "/seal.key"), "");
}

TEST(AccountParts, SkinUploadBodyByteForByte) {
  // The length is given because a C string would end at the zero byte. The 19 bytes are the 8 of
  // the PNG signature, 8 that look like the start of a delimiter, the zero and "da"; all must
  // reach the body unchanged.
  std::string png("\x89PNG\r\n\x1a\n--QMSkin\0data", 19);
  std::string boundary = "QMSkin0f1e2d3c-4b5a-4968";
  ASSERT_EQ(boundary.size(), 24u);
  // Delimiters are "--" and the boundary, and the last one has another "--" behind it. An empty
  // line parts the headers of a section from its content.
  std::string expected = std::string("--QMSkin0f1e2d3c-4b5a-4968\r\n") +
                         "Content-Disposition: form-data; name=\"variant\"\r\n\r\n" + "slim" +
                         "\r\n--QMSkin0f1e2d3c-4b5a-4968\r\n" +
                         "Content-Disposition: form-data; name=\"file\"; filename=\"skin.png\"\r\n" +
                         "Content-Type: image/png\r\n\r\n" + png + "\r\n--QMSkin0f1e2d3c-4b5a-4968--\r\n";
  EXPECT_EQ(skinUploadBody(boundary, png, true), expected);
  std::string classic = skinUploadBody(boundary, png, false);
  EXPECT_NE(classic.find("\r\n\r\nclassic\r\n"), std::string::npos);
  // "classic" has 7 letters and "slim" has 4; nothing else in the body depends on the model.
  EXPECT_EQ(classic.size(), expected.size() + 3);
}

TEST(AccountParts, SkinDownloadUrl) {
  struct Case {
    const char* url;
    const char* fetched;
  } cases[] = {
      {"http://textures.minecraft.net/texture/1a2b", "https://textures.minecraft.net/texture/1a2b"},
      {"https://textures.minecraft.net/texture/1a2b", "https://textures.minecraft.net/texture/1a2b"},
      {"http://127.0.0.1.example.com/s.png", "https://127.0.0.1.example.com/s.png"},
      {"http://127.0.0.1@example.com/s.png", "https://127.0.0.1@example.com/s.png"},
      {"http://127.0.0.1:8080/s.png", "https://127.0.0.1:8080/s.png"},
      {"HTTP://textures.minecraft.net/t", "HTTP://textures.minecraft.net/t"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(skinDownloadUrl(c.url), c.fetched) << c.url;
  }
}

TEST(AccountParts, XstsRefusalSentences) {
  struct Case {
    uint64_t xerr;
    bool has;
    const char* sentence;
  } cases[] = {
      {2148916233ULL, true,
       "This Microsoft account has no Xbox profile yet. Sign in once at xbox.com to make one, then try again."},
      {2148916235ULL, true, "Xbox Live isn't available in this account's country."},
      {2148916236ULL, true, "This account needs adult verification on xbox.com first."},
      {2148916237ULL, true, "This account needs adult verification on xbox.com first."},
      {2148916238ULL, true, "This is a child account: an adult has to add it to a Microsoft family first."},
      {2148916234ULL, true, "Xbox Live didn't allow this account to sign in."},
      {0, true, "Xbox Live didn't allow this account to sign in."},
      {0, false, "Xbox Live didn't allow this account to sign in."},
  };
  for (const Case& c : cases) {
    // The third argument is the website named in the sentences. A code between two known ones,
    // such as 2148916234, gets the general sentence, as does a missing code.
    EXPECT_EQ(xstsRefusalSentence(c.xerr, c.has, "xbox.com"), c.sentence) << c.xerr;
  }
}

TEST(AccountParts, ActiveSkinIsTheFirstExactlyActiveOne) {
  json profile = json::parse(R"({"skins": [
      {"state": "INACTIVE", "url": "u0", "variant": "CLASSIC"},
      {"state": "active", "url": "u1", "variant": "SLIM"},
      {"state": "ACTIVE", "url": "u2", "variant": "SLIM"},
      {"state": "ACTIVE", "url": "u3", "variant": "CLASSIC"}]})");
  ActiveSkin skin = activeSkinOf(profile);
  // "u1" is passed over because its state is in small letters, and "u3" because "u2" comes first.
  EXPECT_EQ(skin.url, "u2");
  EXPECT_EQ(skin.variant, "SLIM");
  EXPECT_TRUE(skin.slim);

  struct Case {
    const char* profile;
    const char* url;
    bool slim;
  } cases[] = {
      {R"({"skins": [{"state": "ACTIVE", "url": "u", "variant": "slim"}]})", "u", true},
      {R"({"skins": [{"state": "ACTIVE", "url": "u", "variant": "Slim"}]})", "u", false},
      {R"({"skins": [{"state": "ACTIVE", "url": "u"}]})", "u", false},
      {R"({"skins": [{"state": "INACTIVE", "url": "u"}]})", "", false},
      {R"({"skins": {"state": "ACTIVE", "url": "u"}})", "", false},
      {R"({"skins": [5, "x", {"state": "ACTIVE", "url": 7}]})", "", false},
      {R"({})", "", false},
      {R"([])", "", false},
  };
  // The variant counts as slim when written all in capitals or all in small letters, but not as
  // "Slim". Entries that aren't objects and addresses that aren't text give no skin, and so does a
  // list that isn't an array.
  for (const Case& c : cases) {
    ActiveSkin s = activeSkinOf(json::parse(c.profile));
    EXPECT_EQ(s.url, c.url) << c.profile;
    EXPECT_EQ(s.slim, c.slim) << c.profile;
  }
}

TEST(AccountParts, TokensTravelOnlyOverTlsOrToThisMachine) {
  struct Case {
    const char* url;
    bool safe;
  } cases[] = {
      {"https://login.microsoftonline.com/consumers/oauth2/v2.0/token", true},
      {"HTTPS://user.auth.xboxlive.com/user/authenticate", true},
      {"http://127.0.0.1:40123/xsts/authorize", true},
      {"http://127.1.2.3/x", true},
      {"http://localhost:8080/minecraft/profile", true},
      {"http://LOCALHOST/x", true},
      {"http://[::1]:9000/x", true},
      {"http://login.microsoftonline.com/consumers/oauth2/v2.0/token", false},
      {"http://127.0.0.1.example.com/x", false},
      {"http://127.0.0.1@example.com/x", false},
      {"http://localhost.example.com/x", false},
      {"http://128.0.0.1/x", false},
      {"http://127.0.0.256/x", false},
      {"http://127.0.0/x", false},
      {"https://", false},
      {"ftp://127.0.0.1/x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokenSafeUrl(c.url), c.safe) << c.url;
  }
}
