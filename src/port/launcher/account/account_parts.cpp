/*
 * Helpers behind account sign-in and skins: address checks, JSON reading, identifiers, token
 * sealing, the account file's text and the skin upload body. The functions share no changing
 * state, and failure mostly comes back as an empty string, an empty object or false. A refresh
 * token passes through sealRefreshToken before accountFileText receives it, and unsealRefreshToken
 * reverses the sealing with the same key file and entropy. JSON replies go from parseJson to
 * readers that check types before using a value.
 */
#include "account/account_parts.h"

#include <cctype>
#include <ctime>
#include <random>

#include "platform/seal.h"
#include "util/base64.h"
#include "util/text.h"

const char kUnsafeServiceSentence[] =
    "The sign-in services are set to an address without a secure connection, so the launcher won't send your "
    "sign-in there.";
const char kNoClientIdSentence[] =
    "This copy of the launcher was built without a Microsoft application id, so it can't sign in.";

namespace {

// What Windows' data protection is given for the account file, kept so that a
// file sealed by one build opens in the next.
const char kSealDescription[] = "Quillmark sign-in";
// The 20 characters and their terminating zero byte: 21 bytes of entropy.
const std::string kSealEntropy("BrassLanternKeyring1", 21);

// Must stay an array: unsealRefreshToken takes its length with sizeof, which on a pointer would
// give the pointer's size.
const char kSealedPrefix[] = "dpapi:";

// The host of an address with the given scheme length ("http://" is 7), or ""
// when the authority carries user information (which could hide the real host).
std::string hostOf(const std::string& url, size_t schemeLength) {
  // The backslash counts as an end too, because some URL parsers treat it like a slash and would
  // otherwise see a different host.
  size_t end = url.find_first_of("/?#\\", schemeLength);
  std::string authority = url.substr(schemeLength, end == std::string::npos ? std::string::npos : end - schemeLength);
  if (authority.find('@') != std::string::npos) {
    return std::string();
  }
  // An IPv6 literal has colons of its own, so it is cut at the bracket: "[::1]:8080" gives
  // "[::1]". Cutting at the first colon would leave only "[".
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return close == std::string::npos ? std::string() : authority.substr(0, close + 1);
  }
  return foldCase(authority.substr(0, authority.find(':')));
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") {
    return true;
  }
  // 127.0.0.0/8 written as four decimal parts.
  int parts = 0;
  // -1 means no digit seen yet in this part, so "127..0.1" and an empty host are refused.
  int value = -1;
  // Runs one step past the end and supplies a final '.', so the last part is closed by the same
  // checks as the others.
  for (size_t i = 0; i <= host.size(); ++i) {
    char c = i < host.size() ? host[i] : '.';
    if (c == '.') {
      if (value < 0 || value > 255) {
        return false;
      }
      if (parts == 0 && value != 127) {
        return false;
      }
      ++parts;
      value = -1;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
    value = (value < 0 ? 0 : value * 10) + (c - '0');
    // Checked after each digit, so a long run of digits can't overflow the int.
    if (value > 255) {
      return false;
    }
  }
  // Short forms are refused: "127.1" closes only two parts.
  return parts == 4;
}

bool isLoopbackHttp(const std::string& url) {
  return startsWithNoCase(url, "http://") && isLoopbackHost(hostOf(url, 7));
}

}  // namespace

// Parses without exceptions; a malformed body becomes an empty object. Valid JSON of another kind,
// such as an array, is returned as it is, so callers still have to check the type.
nlohmann::json parseJson(const WebResponse& response) {
  nlohmann::json value = nlohmann::json::parse(response.body, nullptr, false);
  if (value.is_discarded()) {
    return nlohmann::json::object();
  }
  return value;
}

// A missing key, a value that isn't a string and a parent that isn't an object all give "", so
// callers can't tell them from a string that is really empty.
std::string jsonString(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) {
    return std::string();
  }
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) {
    return std::string();
  }
  return it->get<std::string>();
}

std::string newUuid() {
  std::random_device device;
  uint64_t high = uint64_t(device()) << 32;
  uint64_t low = uint64_t(device());
  uint64_t seed = high ^ low ^ uint64_t(std::time(nullptr));
  std::mt19937_64 generator(seed);
  uint64_t c = generator();
  uint64_t d = generator();
  // Sets the version 4 and variant bits over the random ones. With c = 0x123456789abcdef0 the
  // first three groups are 12345678-9abc-4ef0; the fourth always starts with 8, 9, a or b.
  return formatText("%08x-%04x-%04x-%04x-%012llx", unsigned(c >> 32), unsigned((c >> 16) & 0xffff),
                    unsigned((c & 0xfff) | 0x4000), unsigned(((d >> 48) & 0x3fff) | 0x8000),
                    static_cast<unsigned long long>(d & 0xffffffffffffULL));
}

std::string sealRefreshToken(const std::string& token, const std::string& keyFile) {
  std::string sealed;
  if (!platform::sealForUser(token, kSealDescription, kSealEntropy, sealed, keyFile)) {
    return std::string();
  }
  return kSealedPrefix + base64Encode(sealed);
}

std::string unsealRefreshToken(const std::string& stored, const std::string& keyFile) {
  // Text without the prefix is never decoded; it gives "", the same result as a failed unseal.
  if (stored.rfind(kSealedPrefix, 0) != 0) {
    return std::string();
  }
  std::string sealed = base64Decode(stored.substr(sizeof kSealedPrefix - 1));
  std::string token;
  if (!platform::unsealForUser(sealed, kSealEntropy, token, nullptr, keyFile)) {
    return std::string();
  }
  return token;
}

std::string accountFileText(const std::string& name, const std::string& sealedRefresh, bool skinSlim,
                            const std::string& skinUrl, const std::string& uuid) {
  // nlohmann's default object keeps its keys sorted, which gives the file its order.
  nlohmann::json file = nlohmann::json::object();
  file["name"] = name;
  file["refresh"] = sealedRefresh;
  file["skinSlim"] = skinSlim;
  file["skinUrl"] = skinUrl;
  file["uuid"] = uuid;
  file["v"] = 1;
  // A broken UTF-8 byte in a name must not stop the save; it becomes U+FFFD.
  return file.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Builds a multipart form with the variant first and the image second. The boundary must not occur
// inside the PNG bytes and has to match the one announced in the request's Content-Type header.
std::string skinUploadBody(const std::string& boundary, const std::string& png, bool slim) {
  std::string body;
  body.reserve(png.size() + 256);
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"variant\"\r\n\r\n";
  body += slim ? "slim" : "classic";
  body += "\r\n--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"skin.png\"\r\nContent-Type: image/png\r\n\r\n";
  body += png;
  // The two extra dashes after the boundary mark the end of the whole form.
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

std::string skinDownloadUrl(const std::string& url) {
  if (url.rfind("http://", 0) != 0) {
    return url;
  }
  return "https://" + url.substr(7);
}

// The code is used only when hasCode is true; unknown codes get the same general sentence as no
// code.
std::string xstsRefusalSentence(uint64_t xerr, bool hasCode, const std::string& xboxWebsite) {
  if (!hasCode) {
    return "Xbox Live didn't allow this account to sign in.";
  }
  switch (xerr) {
    case 2148916233ULL:  // 0x8015DC09
      return "This Microsoft account has no Xbox profile yet. Sign in once at " + xboxWebsite +
             " to make one, then try again.";
    case 2148916235ULL:  // 0x8015DC0B
      return "Xbox Live isn't available in this account's country.";
    case 2148916236ULL:  // 0x8015DC0C
    case 2148916237ULL:  // 0x8015DC0D
      return "This account needs adult verification on " + xboxWebsite + " first.";
    case 2148916238ULL:  // 0x8015DC0E
      return "This is a child account: an adult has to add it to a Microsoft family first.";
    default:
      return "Xbox Live didn't allow this account to sign in.";
  }
}

ActiveSkin activeSkinOf(const nlohmann::json& profile) {
  ActiveSkin skin;
  if (!profile.is_object()) {
    return skin;
  }
  auto skins = profile.find("skins");
  if (skins == profile.end() || !skins->is_array()) {
    return skin;
  }
  // The first active entry wins. An entry that isn't an object reads as "" and is skipped, and
  // with no active entry the default ActiveSkin is returned.
  for (const nlohmann::json& entry : *skins) {
    if (jsonString(entry, "state") != "ACTIVE") {
      continue;
    }
    skin.url = jsonString(entry, "url");
    skin.variant = jsonString(entry, "variant");
    skin.slim = skin.variant == "SLIM" || skin.variant == "slim";
    break;
  }
  return skin;
}

bool tokenSafeUrl(const std::string& url) {
  if (startsWithNoCase(url, "https://")) {
    return !hostOf(url, 8).empty();
  }
  return isLoopbackHttp(url);
}
