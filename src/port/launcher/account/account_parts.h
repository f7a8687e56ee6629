// Pure pieces of the account jobs: reading service answers, the stored file's
// text, the skin upload's body, the refusal sentences and the address rules.
// No state, no threads of their own; safe from any thread. The jobs in
// account.cpp are built from these, and the tests check them one by one.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "net/web.h"

// The answer's body as JSON; an unparsable or empty body reads as an empty object.
nlohmann::json parseJson(const WebResponse& response);

// The member's text when value is an object holding key as a string; else "".
std::string jsonString(const nlohmann::json& value, const char* key);

// A random version-4 UUID in its 36-character lower-case text form.
std::string newUuid();

// How account.dat keeps the refresh token: "dpapi:" + Base64 of the token sealed
// for the user, or "" when sealing failed. keyFile "" is the user's own key.
std::string sealRefreshToken(const std::string& token, const std::string& keyFile);
// The token back from that text; "" for anything that doesn't unseal.
std::string unsealRefreshToken(const std::string& stored, const std::string& keyFile);

// The text of account.dat: a JSON object with the keys in alphabetical order,
// one space of indentation per level, UTF-8 as it is, no final line break.
std::string accountFileText(const std::string& name, const std::string& sealedRefresh, bool skinSlim,
                            const std::string& skinUrl, const std::string& uuid);

// The multipart form of a skin upload, byte for byte.
std::string skinUploadBody(const std::string& boundary, const std::string& png, bool slim);

// The address a profile's skin picture is fetched from: a leading "http://"
// becomes "https://" (the texture server answers both; the picture shouldn't be
// open to tampering on the way).
std::string skinDownloadUrl(const std::string& url);

// The sentence for an XSTS refusal's XErr (hasCode false when the answer had none).
std::string xstsRefusalSentence(uint64_t xerr, bool hasCode, const std::string& xboxWebsite);

// The profile's active skin: the first element of "skins" whose "state" is
// exactly "ACTIVE". Empty url and variant when there is none.
struct ActiveSkin {
  std::string url;
  std::string variant;
  bool slim = false;  // variant "SLIM" or "slim"
};
ActiveSkin activeSkinOf(const nlohmann::json& profile);

// True when the address may carry a token: https to anywhere, or plain http to
// this machine (127.0.0.0/8, localhost, [::1]).
bool tokenSafeUrl(const std::string& url);

// The sentence of a service address that would carry the sign-in in the clear.
extern const char kUnsafeServiceSentence[];
// The sentence of a build without a Microsoft client id.
extern const char kNoClientIdSentence[];
