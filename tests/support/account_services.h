// Test support: loopback stand-ins for the account's services, for tests and the
// local demo. One HTTP server on 127.0.0.1 plays all four hosts (their paths don't
// clash): the Microsoft identity platform (device code, token), Xbox Live user
// authentication and XSTS, and the Minecraft services (login, profile, skins). A
// second server, HTTPS with a certificate of the test authority, plays the texture
// server; the profile names its pictures with "http://" addresses, so a client
// that fetches them without moving to https gets nothing.
//
// The stand-ins behave like the real services when left alone: they hand out
// tokens, accept only the tokens they handed out, answer the device-code poll with
// success, keep a profile whose skin the uploads and resets change. Every request
// is checked against the protocol; anything off is answered 400 and noted in
// problems(), which a test expects to be empty. Failures are scripted per test with
// the knobs below or with server()'s own fault knobs (script, scriptStatuses,
// setFault, setDelay) on the paths named here.
//
// Threads: every method is safe from any thread. Constructing one makes the web
// client trust the test authority (setCaBundleForTesting) until it is destroyed;
// use one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account/account.h"
#include "support/http_server.h"

namespace standin {

struct StandInState;  // internal: what the handlers share

extern const char kDeviceCodePath[];  // "/consumers/oauth2/v2.0/devicecode"
extern const char kTokenPath[];       // "/consumers/oauth2/v2.0/token" (polls and refreshes)
extern const char kUserAuthPath[];    // "/user/authenticate"
extern const char kXstsPath[];        // "/xsts/authorize"
extern const char kLoginPath[];       // "/authentication/login_with_xbox"
extern const char kProfilePath[];     // "/minecraft/profile"
extern const char kSkinsPath[];       // "/minecraft/profile/skins"
extern const char kSkinResetPath[];   // "/minecraft/profile/skins/active"

// The client id the stand-ins expect unless told otherwise: the one a build without
// its own id uses under QM_SERVICES_BASE.
extern const char kStandInClientId[];

// A real 64 x height RGBA PNG (stb_image_write) whose pixels depend on seed, so
// two seeds give different pictures. height 64 or 32.
std::string skinPng(uint32_t seed, int height = 64);

// How the token endpoint answers a refresh.
enum class RefreshAnswer {
  rotate,  // 200 with a new access token and a new refresh token (the old one stops working)
  keep,    // 200 with a new access token and no refresh token
  refuse,  // 400 {"error": "invalid_grant"}
};

// One skin upload as the Minecraft services stand-in received it.
struct ReceivedUpload {
  std::string boundary;
  std::string variant;  // the "variant" field: "slim" or "classic"
  std::string png;      // the "file" part's bytes
};

class AccountStandIns {
 public:
  explicit AccountStandIns(std::string clientId = kStandInClientId);
  ~AccountStandIns();
  AccountStandIns(const AccountStandIns&) = delete;
  AccountStandIns& operator=(const AccountStandIns&) = delete;

  // The four hosts at the stand-in, this client id and the real protocol values.
  AccountServices services() const;
  // What QM_SERVICES_BASE takes: "http://127.0.0.1:PORT".
  std::string baseUrl() const;
  HttpServer& server();    // the four services
  HttpServer& textures();  // the texture server (HTTPS)

  // --- Device code ----------------------------------------------------------
  // Merged into the device-code answer; a null value removes the key. The answer
  // starts as {"user_code": "QMTE5T42", "device_code": <issued>, "verification_uri":
  // "https://www.microsoft.com/link", "interval": 1, "expires_in": 900, "message": ...}.
  void setCodeFields(const nlohmann::json& fields);
  std::string userCode() const;
  // The poll's answers in order: "authorization_pending", "slow_down",
  // "authorization_declined", "expired_token" (each 400 with that error), "drop"
  // (the connection breaks mid-answer), "no_refresh_token" (200 without one),
  // "success". Once used up, every poll succeeds.
  void scriptPolls(std::vector<std::string> answers);
  // Answers every poll with authorization_pending until approve() (the demo's player).
  void holdPolls();
  void approve();
  int pollCount() const;

  // --- Tokens ---------------------------------------------------------------
  void setRefreshAnswer(RefreshAnswer answer);
  // A refresh token the token endpoint accepts, as if handed out by an earlier sign-in.
  std::string issueRefreshToken();
  // Every refresh token handed out so far (to look for them where they must not be).
  std::vector<std::string> refreshTokensIssued() const;
  // Every secret handed out so far: refresh, access, Xbox, XSTS, Minecraft tokens, device codes.
  std::vector<std::string> secretsIssued() const;
  // The user authentication answers without "DisplayClaims" (no user hash).
  void setUserHashMissing(bool missing);
  // Minecraft tokens handed out so far stop working (their next use gets 401).
  void expireMinecraftTokens();
  int minecraftLogins() const;

  // --- Profile and skins ----------------------------------------------------
  void setProfile(const std::string& name, const std::string& id);
  void setNoProfile();  // the profile answers 404, as for an account without Java
  // Puts png on the texture server and makes it the active skin (variant "CLASSIC" or "SLIM").
  // Returns its address as the profile names it ("http://127.0.0.1:PORT/texture/...").
  std::string setActiveSkin(const std::string& png, const std::string& variant);
  // Same address, other variant (the picture is unchanged).
  void setActiveVariant(const std::string& variant);
  void setNoActiveSkin();  // keeps the skins, none "ACTIVE"
  // The picture a reset puts back, and its address.
  std::string defaultSkinPng() const;
  std::string defaultSkinUrl() const;
  // Whether an accepted upload or reset answers with the updated profile (true) or
  // with an empty 200 (the client then reads the profile itself).
  void setChangeAnswersProfile(bool withProfile);
  std::vector<ReceivedUpload> uploads() const;
  int resets() const;

  // --- Faults ---------------------------------------------------------------
  // The next request for path (one of the paths above) is answered with status
  // (301, 302, 307 or 308) and a Location header naming location, instead of
  // its normal answer.
  void redirectOnce(const std::string& path, int status, const std::string& location);
  // Skin pictures are not sent until releaseTextures() (or the stand-ins go, or
  // 30 seconds pass): a download then sits waiting, and heldTextureRequests()
  // says how many do.
  void holdTextures();
  void releaseTextures();
  int heldTextureRequests() const;

  // Protocol deviations seen so far, one sentence each; empty when all was well.
  std::vector<std::string> problems() const;

 private:
  std::shared_ptr<StandInState> state_;  // shared with the handlers
  // Declared after the state: they stop (and their handlers end) before it goes.
  std::unique_ptr<HttpServer> textures_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace standin
