/*
 * Plays the sign-in, profile and texture services over two loopback servers, checking requests and
 * recording deviations as it answers. A request to the service server passes through the `guarded`
 * wrapper, which takes the state's mutex, serves a queued redirect if there is one, and otherwise
 * calls the handler for that path. The handlers form a chain through sets of issued tokens: device
 * code, account token, user token, XSTS token, Minecraft token, and each step accepts what the
 * step before it put in its set. Tests steer the answers and read the results through
 * AccountStandIns methods, which lock the same mutex. The texture server has its own handler,
 * because a held download must let go of that mutex while it waits.
 */
#include "support/account_services.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "build_settings.h"
#include "net/web.h"
#include "util/stb_extra.h"

using nlohmann::json;

namespace standin {

// A const array at namespace scope would normally be private to its source file; the extern
// declarations in the header, seen first, give these names external linkage.
const char kDeviceCodePath[] = "/consumers/oauth2/v2.0/devicecode";
const char kTokenPath[] = "/consumers/oauth2/v2.0/token";
const char kUserAuthPath[] = "/user/authenticate";
const char kXstsPath[] = "/xsts/authorize";
const char kLoginPath[] = "/authentication/login_with_xbox";
const char kProfilePath[] = "/minecraft/profile";
const char kSkinsPath[] = "/minecraft/profile/skins";
const char kSkinResetPath[] = "/minecraft/profile/skins/active";
const char kStandInClientId[] = "00000000-0000-4000-8000-000000000000";

namespace {

// Handed out by the user authentication and XSTS answers, and expected back inside the login's
// identityToken, so the three handlers must share it.
const char kUserHash[] = "2535405290926547";
// The encoded spelling is searched for in the raw body, while kDeviceGrant is compared with the
// parsed field. The pair checks both the value and how it was escaped.
const char kDeviceGrantRaw[] = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code";
const char kDeviceGrant[] = "urn:ietf:params:oauth:grant-type:device_code";
const char kScope[] = "XboxLive.signin offline_access";
// Requires the space as %20: a body that writes it as "+" is noted as a problem even if the parsed
// scope is right.
const char kScopeRaw[] = "scope=XboxLive.signin%20offline_access";

struct Skin {
  std::string id;
  std::string state;
  std::string url;
  std::string variant;
};

HttpReply jsonReply(int status, const json& body) {
  HttpReply reply;
  reply.status = status;
  reply.contentType = "application/json";
  reply.body = body.dump();
  return reply;
}

HttpReply emptyReply(int status) {
  HttpReply reply;
  reply.status = status;
  reply.contentType = "application/json";
  return reply;
}

}  // namespace

std::string skinPng(uint32_t seed, int height) {
  const int width = 64;
  std::vector<unsigned char> pixels(size_t(width * height * 4));
  // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each platform. Seed 0
  // starts from 12345.
  uint32_t x = seed * 2654435761u + 12345u;
  for (int y = 0; y < height; ++y) {
    for (int col = 0; col < width; ++col) {
      x = x * 1103515245u + 12345u;
      unsigned char* p = &pixels[size_t((y * width + col) * 4)];
      // Red takes the top byte of the generator, since the low bits of such a sequence repeat
      // after short periods. Green and blue are gradients: column 63 with seed 0 gives 252, and
      // larger sums wrap at 256.
      p[0] = (unsigned char)(x >> 24);
      p[1] = (unsigned char)(col * 4 + seed);
      p[2] = (unsigned char)(y * 4);
      p[3] = 255;
    }
  }
  int length = 0;
  unsigned char* bytes = stbi_write_png_to_mem(pixels.data(), width * 4, width, height, 4, &length);
  // The encoder's buffer comes from malloc, so it needs free rather than delete. Taking ownership
  // before the null check is fine, as unique_ptr doesn't call its deleter on null.
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(bytes, &std::free);
  if (owned == nullptr) {
    throw std::runtime_error("stbi_write_png_to_mem failed");
  }
  return std::string(reinterpret_cast<const char*>(owned.get()), size_t(length));
}

// Everything below is guarded by `mutex`; handlers run on the servers' threads.
struct StandInState {
  std::mutex mutex;
  std::string clientId;
  std::string textureBase;         // "http://localhost:PORT/texture/" (the launcher asks for it over https)

  // Overrides for the device-code answer. A null is kept here as a marker, and deviceCode() turns
  // it into a removed key.
  json codeFields = json::object();
  // The latest code only: a new device-code request replaces it, and polls with the earlier one
  // are then refused.
  std::string deviceCode;
  std::deque<std::string> polls;
  bool held = false;
  bool approved = false;
  // Counts polls that carried the current device code; those refused for a wrong one aren't
  // included.
  int pollCount = 0;

  RefreshAnswer refreshAnswer = RefreshAnswer::rotate;
  bool userHashMissing = false;
  std::set<std::string> accessTokens;
  std::set<std::string> refreshTokens;  // those the token endpoint still takes
  std::set<std::string> userTokens;
  std::set<std::string> xstsTokens;
  std::set<std::string> minecraftTokens;
  // Keeps a token after rotation has taken it out of refreshTokens, so this is the history and the
  // set is what still works.
  std::vector<std::string> refreshIssued;
  std::vector<std::string> secrets;
  // Shared by tokens, skin ids and the "set-" textures, and never reset, so no number is used
  // twice among them.
  int counter = 0;
  int logins = 0;

  bool profileExists = true;
  std::string name = "Quill_Tester";
  std::string id = "0f1e2d3c4b5a49788796a5b4c3d2e1f0";
  // Grows with each upload, reset or setActiveSkin; earlier skins stay in the list as INACTIVE.
  std::vector<Skin> skins;
  std::string defaultPng;
  bool changeAnswersProfile = true;
  std::vector<ReceivedUpload> uploads;
  int resets = 0;

  std::vector<std::string> problems;

  std::map<std::string, std::deque<std::pair<int, std::string>>> redirects;  // path -> (status, location)
  std::map<std::string, std::string> textureFiles;  // name under /texture/ -> bytes
  bool texturesHeld = false;
  bool closing = false;
  // Downloads blocked in texture() at this moment, not a running total.
  int texturesWaiting = 0;
  std::condition_variable texturesCv;

  // With the mutex held.
  std::string issue(const std::string& kind, std::set<std::string>* valid) {
    // On a fresh object a plain sign-in yields device-code-1-secret, ms-access-2-secret,
    // ms-refresh-3-secret, xbl-user-4-secret, xsts-5-secret and mc-access-6-secret. The kind in
    // front shows which stage a leaked or misplaced token came from.
    std::string token = kind + "-" + std::to_string(++counter) + "-secret";
    // Device codes pass null, because poll() compares them with the single deviceCode field
    // instead of a set.
    if (valid != nullptr) {
      valid->insert(token);
    }
    secrets.push_back(token);
    return token;
  }
  void problem(const std::string& what) { problems.push_back(what); }
  std::string addTexture(const std::string& name, const std::string& png) {
    // Storing under a name already in use replaces the picture while its address stays the same.
    textureFiles[name] = png;
    return textureBase + name;
  }
  json profileJson() const {
    json list = json::array();
    for (const Skin& skin : skins) {
      list.push_back({{"id", skin.id}, {"state", skin.state}, {"url", skin.url}, {"variant", skin.variant}});
    }
    return {{"id", id}, {"name", name}, {"skins", list}, {"capes", json::array()}};
  }
  void makeActive(const std::string& url, const std::string& variant) {
    // Clearing the others first keeps the rule that at most one skin is ACTIVE, which
    // setActiveVariant() and the profile's readers rely on.
    for (Skin& skin : skins) {
      skin.state = "INACTIVE";
    }
    skins.push_back({"skin-" + std::to_string(++counter), "ACTIVE", url, variant});
  }
};

namespace {

using State = StandInState;

// A string member at the end of a path of object keys, or "" (never throws).
std::string stringAt(const json& value, std::initializer_list<const char*> path) {
  const json* at = &value;
  for (const char* key : path) {
    // The check must come before the lookup: on a const json, operator[] with a missing key is
    // undefined behaviour instead of an insertion.
    if (!at->is_object() || !at->contains(key)) {
      return std::string();
    }
    at = &(*at)[key];
  }
  return at->is_string() ? at->get<std::string>() : std::string();
}

// Notes each deviation separately and refuses nothing, so the caller still answers and one request
// can leave several problems.
void checkFormHeaders(State& s, const HttpRequest& r, const char* what) {
  if (r.method != "POST") {
    s.problem(std::string(what) + ": method " + r.method);
  }
  if (r.header("Content-Type") != "application/x-www-form-urlencoded") {
    s.problem(std::string(what) + ": Content-Type " + r.header("Content-Type"));
  }
  if (r.header("Accept") != "application/json") {
    s.problem(std::string(what) + ": Accept " + r.header("Accept"));
  }
  if (r.formField("client_id") != s.clientId) {
    s.problem(std::string(what) + ": client_id " + r.formField("client_id"));
  }
}

// The JSON calls of the Xbox chain: compact JSON, no bearer token.
json jsonBody(State& s, const HttpRequest& r, const char* what) {
  if (r.method != "POST") {
    s.problem(std::string(what) + ": method " + r.method);
  }
  if (r.header("Content-Type") != "application/json" || r.header("Accept") != "application/json") {
    s.problem(std::string(what) + ": headers " + r.header("Content-Type") + " / " + r.header("Accept"));
  }
  if (r.hasHeader("Authorization")) {
    s.problem(std::string(what) + ": carries an Authorization header");
  }
  // The last argument turns exceptions off: malformed text gives a discarded value, which the next
  // test catches.
  json body = json::parse(r.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    s.problem(std::string(what) + ": body isn't a JSON object");
    // With an empty object the callers carry on without special cases: they find no ticket, user
    // token or identityToken and answer 400.
    return json::object();
  }
  return body;
}

// "Bearer <a Minecraft token we handed out>"; false (answer 401) otherwise.
bool bearerOk(State& s, const HttpRequest& r) {
  std::string auth = r.header("Authorization");
  const std::string prefix = "Bearer ";
  // rfind with position 0 matches only at the start, so this is a "starts with" test. The other
  // handlers use the same idiom.
  if (auth.rfind(prefix, 0) != 0) {
    s.problem(r.path + ": no bearer token");
    return false;
  }
  // An unknown token isn't noted as a problem, because after expireMinecraftTokens() a
  // well-behaved client sends one once and has to cope with the 401.
  return s.minecraftTokens.count(auth.substr(prefix.size())) > 0;
}

HttpReply deviceCode(State& s, const HttpRequest& r) {
  checkFormHeaders(s, r, "devicecode");
  if (r.formField("scope") != kScope || r.body.find(kScopeRaw) == std::string::npos) {
    s.problem("devicecode: scope " + r.body);
  }
  s.deviceCode = s.issue("device-code", nullptr);
  json answer = {{"user_code", "QMTE5T42"},
                 {"device_code", s.deviceCode},
                 {"verification_uri", "https://www.microsoft.com/link"},
                 {"interval", 1},
                 {"expires_in", 900},
                 {"message", "To sign in, use a web browser to open the page and enter the code."}};
  // Overrides are applied last, so they win over the defaults: {"interval": 5, "message": null}
  // changes one key and drops another. Overriding device_code changes just the answer; polls are
  // still compared with s.deviceCode.
  for (auto it = s.codeFields.begin(); it != s.codeFields.end(); ++it) {
    if (it.value().is_null()) {
      answer.erase(it.key());
    } else {
      answer[it.key()] = it.value();
    }
  }
  return jsonReply(200, answer);
}

HttpReply tokens(State& s, bool withRefresh) {
  json answer = {{"token_type", "Bearer"},
                 {"scope", kScope},
                 {"expires_in", 3600},
                 {"access_token", s.issue("ms-access", &s.accessTokens)}};
  if (withRefresh) {
    std::string refresh = s.issue("ms-refresh", &s.refreshTokens);
    // Recorded here as well as in the valid set, since a later rotation erases it from that set.
    s.refreshIssued.push_back(refresh);
    answer["refresh_token"] = refresh;
  }
  return jsonReply(200, answer);
}

HttpReply poll(State& s, const HttpRequest& r) {
  if (r.body.find(kDeviceGrantRaw) == std::string::npos) {
    s.problem("poll: grant_type not sent literally: " + r.body);
  }
  // The empty check matters before the first device-code request: an empty field would otherwise
  // equal the empty stored code and be given tokens.
  if (r.formField("device_code") != s.deviceCode || s.deviceCode.empty()) {
    s.problem("poll: device_code " + r.formField("device_code"));
    return jsonReply(400, {{"error", "bad_verification_code"}});
  }
  ++s.pollCount;
  std::string answer = "success";
  // A scripted answer goes first, then the hold, then success. With {"slow_down"} scripted and
  // polls held, the first poll gets slow_down and later ones authorization_pending until
  // approve().
  if (!s.polls.empty()) {
    answer = s.polls.front();
    s.polls.pop_front();
  } else if (s.held && !s.approved) {
    answer = "authorization_pending";
  }
  if (answer == "success") {
    return tokens(s, true);
  }
  if (answer == "no_refresh_token") {
    return tokens(s, false);
  }
  if (answer == "drop") {
    // The padding gives the answer a body long enough to be cut off partway.
    HttpReply reply = jsonReply(200, {{"padding", std::string(200, 'x')}});
    reply.fault = HttpFault::dropMidBody;
    return reply;
  }
  // Any other scripted word is passed through as the error code, so a test can use a new one
  // without a change here.
  return jsonReply(400, {{"error", answer}, {"error_description", "stand-in: " + answer}});
}

HttpReply refresh(State& s, const HttpRequest& r) {
  if (r.formField("scope") != kScope || r.body.find(kScopeRaw) == std::string::npos) {
    s.problem("refresh: scope " + r.body);
  }
  std::string token = r.formField("refresh_token");
  // A token that was rotated away or never issued gets the same answer as a scripted refusal, and
  // neither counts as a protocol problem.
  if (s.refreshAnswer == RefreshAnswer::refuse || s.refreshTokens.count(token) == 0) {
    return jsonReply(400, {{"error", "invalid_grant"}, {"error_description", "stand-in: refresh token refused"}});
  }
  if (s.refreshAnswer == RefreshAnswer::rotate) {
    // The old token goes before its successor is issued, so sending it again gets invalid_grant.
    // In the keep case below it stays in the set and can be used again.
    s.refreshTokens.erase(token);
    return tokens(s, true);
  }
  return tokens(s, false);
}

// Sign-in polls and refreshes share this address; grant_type picks between them after the header
// checks they have in common.
HttpReply token(State& s, const HttpRequest& r) {
  checkFormHeaders(s, r, "token");
  std::string grant = r.formField("grant_type");
  if (grant == kDeviceGrant) {
    return poll(s, r);
  }
  if (grant == "refresh_token") {
    return refresh(s, r);
  }
  s.problem("token: grant_type " + grant);
  return jsonReply(400, {{"error", "unsupported_grant_type"}});
}

HttpReply userAuth(State& s, const HttpRequest& r) {
  json body = jsonBody(s, r, "user authenticate");
  json expected = {{"Properties", {{"AuthMethod", "RPS"}, {"SiteName", QM_BUILD_XBL_SITE_NAME}, {"RpsTicket", ""}}},
                   {"RelyingParty", QM_BUILD_XBL_RELYING_PARTY},
                   {"TokenType", "JWT"}};
  std::string ticket = stringAt(body, {"Properties", "RpsTicket"});
  // Blanking the ticket in a copy lets the rest of the body be compared whole, so a missing, extra
  // or misspelt key is noted. A body without RpsTicket gains a blank one here, but fails the
  // ticket test below.
  json shape = body;
  if (shape.contains("Properties") && shape["Properties"].is_object()) {
    shape["Properties"]["RpsTicket"] = "";
  }
  if (shape != expected) {
    s.problem("user authenticate: body " + r.body);
  }
  // The ticket is "d=" followed by an account token, for example "d=ms-access-2-secret"; substr(2)
  // leaves the part looked up in accessTokens.
  if (ticket.rfind("d=", 0) != 0 || s.accessTokens.count(ticket.substr(2)) == 0) {
    s.problem("user authenticate: unknown ticket");
    return emptyReply(400);
  }
  json answer = {{"IssueInstant", "2024-01-01T00:00:00Z"}, {"Token", s.issue("xbl-user", &s.userTokens)}};
  if (!s.userHashMissing) {
    answer["DisplayClaims"] = {{"xui", json::array({{{"uhs", kUserHash}}})}};
  }
  return jsonReply(200, answer);
}

HttpReply xsts(State& s, const HttpRequest& r) {
  json body = jsonBody(s, r, "xsts");
  // A missing or misplaced UserTokens becomes a JSON null, which fails the is_array test below and
  // leads to the 400.
  json tokensSent =
      body.contains("Properties") && body["Properties"].is_object() && body["Properties"].contains("UserTokens")
          ? body["Properties"]["UserTokens"]
          : json();
  json shape = body;
  if (shape.contains("Properties") && shape["Properties"].is_object()) {
    shape["Properties"]["UserTokens"] = json::array();
  }
  json expected = {{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", json::array()}}},
                   {"RelyingParty", QM_BUILD_MC_RELYING_PARTY},
                   {"TokenType", "JWT"}};
  if (shape != expected) {
    s.problem("xsts: body " + r.body);
  }
  // The order of these tests matters: element 0 is read only once the size is known to be 1, and
  // get<std::string>() would throw on a value that isn't a string.
  if (!tokensSent.is_array() || tokensSent.size() != 1 || !tokensSent[0].is_string() ||
      s.userTokens.count(tokensSent[0].get<std::string>()) == 0) {
    s.problem("xsts: unknown user token");
    return emptyReply(400);
  }
  return jsonReply(200, {{"Token", s.issue("xsts", &s.xstsTokens)},
                         {"DisplayClaims", {{"xui", json::array({{{"uhs", kUserHash}}})}}}});
}

HttpReply login(State& s, const HttpRequest& r) {
  json body = jsonBody(s, r, "login_with_xbox");
  std::string identity = stringAt(body, {"identityToken"});
  std::string prefix = std::string("XBL3.0 x=") + kUserHash + ";";
  // identityToken must be the sole key. A good value reads "XBL3.0
  // x=2535405290926547;xsts-5-secret", and what follows the semicolon must be an issued XSTS
  // token.
  if (body.size() != 1 || identity.rfind(prefix, 0) != 0 || s.xstsTokens.count(identity.substr(prefix.size())) == 0) {
    s.problem("login_with_xbox: identityToken");
    return emptyReply(400);
  }
  ++s.logins;
  return jsonReply(200, {{"username", "stand-in"},
                         {"access_token", s.issue("mc-access", &s.minecraftTokens)},
                         {"token_type", "Bearer"},
                         {"expires_in", 86400}});
}

HttpReply profile(State& s, const HttpRequest& r) {
  if (r.method != "GET" || r.header("Accept") != "application/json" || r.hasHeader("Content-Type") || !r.body.empty()) {
    s.problem("profile: request shape");
  }
  // Authorization is settled before the profile is looked at, so an expired token gets 401 even
  // when setNoProfile() is in force.
  if (!bearerOk(s, r)) {
    return emptyReply(401);
  }
  if (!s.profileExists) {
    return jsonReply(404, {{"path", "/minecraft/profile"}, {"errorType", "NOT_FOUND"}, {"error", "NOT_FOUND"}});
  }
  return jsonReply(200, s.profileJson());
}

HttpReply changed(State& s) { return s.changeAnswersProfile ? jsonReply(200, s.profileJson()) : emptyReply(200); }

HttpReply upload(State& s, const HttpRequest& r) {
  if (r.method != "POST" || r.header("Accept") != "application/json") {
    s.problem("upload: method or Accept");
  }
  if (!bearerOk(s, r)) {
    return emptyReply(401);
  }
  std::string type = r.header("Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  ReceivedUpload received;
  if (type.rfind(prefix, 0) == 0) {
    received.boundary = type.substr(prefix.size());
  }
  // A different boundary is noted but the upload goes on; wrong parts, checked next, stop it
  // before anything is stored.
  if (received.boundary.size() != 24 || received.boundary.rfind("QMSkin", 0) != 0) {
    s.problem("upload: boundary " + received.boundary);
  }
  // The order is fixed: the variant field first, without a filename, then the picture. The reads
  // by index below depend on this check.
  if (r.parts.size() != 2 || r.parts[0].name != "variant" || !r.parts[0].filename.empty() ||
      r.parts[1].name != "file" || r.parts[1].filename != "skin.png" || r.parts[1].contentType != "image/png") {
    s.problem("upload: parts");
    return jsonReply(400, {{"errorMessage", "stand-in: malformed upload"}});
  }
  received.variant = r.parts[0].content;
  received.png = r.parts[1].content;
  if (received.variant != "slim" && received.variant != "classic") {
    s.problem("upload: variant " + received.variant);
  }
  s.uploads.push_back(received);
  // The upload is already in the list, so numbering starts at "upload-1". The prefix keeps these
  // names apart from the "set-" ones.
  std::string url = s.addTexture("upload-" + std::to_string(s.uploads.size()), received.png);
  // The form field is in lower case while the profile lists variants in upper case.
  s.makeActive(url, received.variant == "slim" ? "SLIM" : "CLASSIC");
  return changed(s);
}

// The texture server's pictures, held back while a test says so.
HttpReply texture(State& s, std::unique_lock<std::mutex>& lock, const HttpRequest& r) {
  if (s.texturesHeld && !s.closing) {
    // Counted before the wait so that heldTextureRequests() can see it. The wait releases the
    // mutex, letting other requests and test calls through, and holds it again on return. After 30
    // seconds the picture is sent even if still held.
    ++s.texturesWaiting;
    (void)s.texturesCv.wait_for(lock, std::chrono::seconds(30), [&] { return !s.texturesHeld || s.closing; });
    --s.texturesWaiting;
  }
  const std::string prefix = "/texture/";
  // Looked up after the wait, so a picture stored or replaced meanwhile is the one served.
  // "/texture/upload-1" is found as "upload-1".
  auto it = s.textureFiles.find(r.path.substr(prefix.size()));
  if (r.method != "GET" || it == s.textureFiles.end()) {
    return emptyReply(r.method != "GET" ? 405 : 404);
  }
  HttpReply reply;
  reply.contentType = "image/png";
  reply.body = it->second;
  return reply;
}

HttpReply reset(State& s, const HttpRequest& r) {
  if (r.method != "DELETE" || r.header("Accept") != "application/json" || !r.body.empty()) {
    s.problem("reset: request shape");
  }
  if (!bearerOk(s, r)) {
    return emptyReply(401);
  }
  ++s.resets;
  // The default picture was stored by the constructor, so just its address is needed. Each reset
  // still appends a new skin entry with its own id.
  s.makeActive(s.textureBase + "default", "CLASSIC");
  return changed(s);
}

}  // namespace

AccountStandIns::AccountStandIns(std::string clientId) : state_(std::make_shared<StandInState>()) {
  HttpServerOptions tls;
  tls.https = httpsTestServersAvailable();  // without them the skin downloads' tests are skipped
  tls.trustedByTestCa = true;
  // Created before textureBase is built, because the address contains this server's port.
  textures_ = std::make_unique<HttpServer>(tls);
  server_ = std::make_unique<HttpServer>();
  setCaBundleForTesting(testCaBundlePath());

  // The state is filled in without the lock; no handler that could read it is registered until
  // further down.
  state_->clientId = std::move(clientId);
  // The profile names pictures as the real one does, with http://; the texture server only speaks https,
  // under the name its certificate carries.
  state_->textureBase = std::string(tls.https ? "http://localhost:" : "http://127.0.0.1:") +
                        std::to_string(textures_->port()) + "/texture/";
  state_->defaultPng = skinPng(0);
  (void)state_->addTexture("default", state_->defaultPng);  // the address is rebuilt on each reset

  // Each handler keeps its own shared_ptr copy, so the state outlives any handler still
  // registered.
  std::shared_ptr<State> s = state_;
  auto guarded = [s](HttpReply (*handler)(State&, const HttpRequest&)) {
    return [s, handler](const HttpRequest& request) {
      // Held for the whole handler. Handlers must therefore use the state directly: an
      // AccountStandIns method would lock this non-recursive mutex a second time.
      std::lock_guard<std::mutex> lock(s->mutex);
      auto redirect = s->redirects.find(request.path);
      if (redirect != s->redirects.end() && !redirect->second.empty()) {
        // auto copies the pair, so status and location stay valid after pop_front() destroys the
        // queue's element. The handler is skipped, so a redirected request changes no counters and
        // notes no problems.
        auto [status, location] = redirect->second.front();
        redirect->second.pop_front();
        return httpRedirect(status, location);
      }
      return handler(*s, request);
    };
  };
  textures_->handlePrefix("/texture/", [s](const HttpRequest& request) {
    // A unique_lock, since the condition variable has to unlock it during the wait. This path
    // doesn't look at the queued redirects.
    std::unique_lock<std::mutex> lock(s->mutex);
    return texture(*s, lock, request);
  });
  server_->handle(kDeviceCodePath, guarded(deviceCode));
  server_->handle(kTokenPath, guarded(token));
  server_->handle(kUserAuthPath, guarded(userAuth));
  server_->handle(kXstsPath, guarded(xsts));
  server_->handle(kLoginPath, guarded(login));
  server_->handle(kProfilePath, guarded(profile));
  server_->handle(kSkinsPath, guarded(upload));
  server_->handle(kSkinResetPath, guarded(reset));
}

AccountStandIns::~AccountStandIns() {
  {
    // A held download must end before the servers can stop.
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Set under the mutex so that a download between testing its condition and going to sleep
    // can't miss the wake-up. Requests arriving later see it and don't wait at all.
    state_->closing = true;
  }
  state_->texturesCv.notify_all();
  server_->stop();
  textures_->stop();
  setCaBundleForTesting(std::string());
}

AccountServices AccountStandIns::services() const {
  AccountServices services;
  services.identityHost = baseUrl();
  services.xblUserHost = baseUrl();
  services.xstsHost = baseUrl();
  services.minecraftHost = baseUrl();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    services.clientId = state_->clientId;
  }
  services.verificationPage = QM_BUILD_VERIFICATION_PAGE;
  services.siteName = QM_BUILD_XBL_SITE_NAME;
  services.userRelyingParty = QM_BUILD_XBL_RELYING_PARTY;
  services.minecraftRelyingParty = QM_BUILD_MC_RELYING_PARTY;
  services.xboxWebsite = QM_BUILD_XBOX_WEBSITE;
  return services;
}

std::string AccountStandIns::baseUrl() const { return server_->baseUrl(); }
HttpServer& AccountStandIns::server() { return *server_; }
HttpServer& AccountStandIns::textures() { return *textures_; }

void AccountStandIns::setCodeFields(const json& fields) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Merges with earlier calls instead of replacing them; keys set before and not named now keep
  // their values.
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    state_->codeFields[it.key()] = it.value();
  }
}

std::string AccountStandIns::userCode() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->codeFields.find("user_code");
  // Falls back to the code deviceCode() starts from, so the two literals must stay equal. It is
  // also returned when the key was overridden with null or a non-string.
  return it != state_->codeFields.end() && it->is_string() ? it->get<std::string>() : "QMTE5T42";
}

void AccountStandIns::scriptPolls(std::vector<std::string> answers) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Replaces whatever was left of an earlier script.
  state_->polls.assign(answers.begin(), answers.end());
}

void AccountStandIns::holdPolls() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->held = true;
  // Clearing the approval lets a test hold again after an earlier approve().
  state_->approved = false;
}

void AccountStandIns::approve() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->approved = true;
}

int AccountStandIns::pollCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->pollCount;
}

void AccountStandIns::setRefreshAnswer(RefreshAnswer answer) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->refreshAnswer = answer;
}

std::string AccountStandIns::issueRefreshToken() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Enters both the valid set and the history, so it can be refreshed or rotated like one from a
  // sign-in.
  std::string token = state_->issue("ms-refresh", &state_->refreshTokens);
  state_->refreshIssued.push_back(token);
  return token;
}

std::vector<std::string> AccountStandIns::refreshTokensIssued() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->refreshIssued;
}

std::vector<std::string> AccountStandIns::secretsIssued() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->secrets;
}

void AccountStandIns::setUserHashMissing(bool missing) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->userHashMissing = missing;
}

void AccountStandIns::expireMinecraftTokens() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // The tokens stay in secretsIssued(); a new login is needed to get one that works.
  state_->minecraftTokens.clear();
}

int AccountStandIns::minecraftLogins() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->logins;
}

void AccountStandIns::setProfile(const std::string& name, const std::string& id) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Undoes an earlier setNoProfile(). The skins are left as they were.
  state_->profileExists = true;
  state_->name = name;
  state_->id = id;
}

void AccountStandIns::setNoProfile() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->profileExists = false;
}

std::string AccountStandIns::setActiveSkin(const std::string& png, const std::string& variant) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // The number makes a new address on each call, even for the same picture, so a client that
  // caches by address sees a change. On a fresh object the first call gives "set-1", and the skin
  // entry becomes "skin-2".
  std::string url = state_->addTexture("set-" + std::to_string(++state_->counter), png);
  state_->makeActive(url, variant);
  return url;
}

void AccountStandIns::setActiveVariant(const std::string& variant) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (Skin& skin : state_->skins) {
    // Does nothing when no skin is active, as after setNoActiveSkin().
    if (skin.state == "ACTIVE") {
      skin.variant = variant;
    }
  }
}

void AccountStandIns::setNoActiveSkin() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (Skin& skin : state_->skins) {
    skin.state = "INACTIVE";
  }
}

std::string AccountStandIns::defaultSkinPng() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->defaultPng;
}

std::string AccountStandIns::defaultSkinUrl() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->textureBase + "default";
}

void AccountStandIns::setChangeAnswersProfile(bool withProfile) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->changeAnswersProfile = withProfile;
}

std::vector<ReceivedUpload> AccountStandIns::uploads() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Returns a copy made under the lock, so the caller can read it while handlers add more uploads.
  return state_->uploads;
}

int AccountStandIns::resets() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->resets;
}

void AccountStandIns::redirectOnce(const std::string& path, int status, const std::string& location) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Redirects queue up per path: two calls redirect the next two requests in the order given, and
  // the third gets its normal answer.
  state_->redirects[path].emplace_back(status, location);
}

void AccountStandIns::holdTextures() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->texturesHeld = true;
}

void AccountStandIns::releaseTextures() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->texturesHeld = false;
  }
  // Wakes all waiting downloads, as several may be held at once. Notifying after the lock is
  // released lets them take the mutex straight away.
  state_->texturesCv.notify_all();
}

int AccountStandIns::heldTextureRequests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->texturesWaiting;
}

std::vector<std::string> AccountStandIns::problems() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->problems;
}

}  // namespace standin
