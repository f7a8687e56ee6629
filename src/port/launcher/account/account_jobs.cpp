// The account's jobs, each on a detached thread of its own: the device-code and
// refresh sign-ins (RFC 8628, then the Xbox Live, XSTS and Minecraft services
// chain) and the skin upload and reset. A job reaches the shared record only
// through its AccountRun, which refuses every write once the job is stale.
//
// Index of this file
// [SECTION] Job context (AccountRun)
// [SECTION] Sign-in jobs: device code and refresh
// [SECTION] Xbox Live, XSTS and the Minecraft services
// [SECTION] Skin upload and reset
// [SECTION] Starting jobs
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "account/account.h"
#include "account/account_impl.h"
#include "i18n/i18n.h"
#include "account/account_parts.h"
#include "net/web.h"
#include "skins/skin_picture.h"
#include "storage/paths.h"
#include "util/text.h"

using nlohmann::json;

namespace {

int64_t nowSeconds() { return int64_t(std::time(nullptr)); }

bool is2xx(int status) { return status >= 200 && status <= 299; }

// RFC 8628 answers carry small integers; anything outside this range is nonsense
// and is clamped so that the wait arithmetic cannot overflow.
int64_t intOr(const json& value, const char* key, int64_t fallback) {
  if (!value.is_object()) {
    return fallback;
  }
  auto it = value.find(key);
  if (it == value.end() || !it->is_number_integer()) {
    return fallback;
  }
  int64_t n = it->is_number_unsigned() ? int64_t(std::min<uint64_t>(it->get<uint64_t>(), 1000000)) : it->get<int64_t>();
  return std::clamp<int64_t>(n, -1000000, 1000000);
}

const char kScope[] = "XboxLive.signin offline_access";
const char kDeviceCodeGrant[] = "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code";

const char* const kSignInWentWrong = i18n::N_("The sign-in went wrong. Please try again.");
const char* const kSignInFirst = i18n::N_("Sign in first (the button at the top right).");
const char* const kXboxDidntAccept = i18n::N_("Xbox Live didn't accept this sign-in. Please sign in again.");
const char* const kMicrosoftDidntAccept = i18n::N_("Microsoft didn't accept the sign-in. Try again.");
const char* const kCodeRanOut = i18n::N_("The code ran out before it was used. Try again for a new one.");

//-----------------------------------------------------------------------------
// [SECTION] Job context (AccountRun)
//-----------------------------------------------------------------------------

// One job: a sign-in (go) or a skin change (goSkin). Owned by the job's thread.
class AccountRun {
 public:
  // Ends a job with a sentence for the player (empty: a silent stop).
  struct Fail {
    std::string message;
    bool transient = false;  // the service was unreachable or overloaded
  };

  AccountRun(std::shared_ptr<Account::Impl> i, int g, std::shared_ptr<std::atomic<bool>> c)
      : impl(std::move(i)), generation(g), cancel(std::move(c)) {}

  std::shared_ptr<Account::Impl> impl;
  int generation;
  std::shared_ptr<std::atomic<bool>> cancel;

  void go(bool newSignIn);
  void goSkin(bool reset, const std::string& png, bool slim);

  // Judges an answer from the named service; throws Fail unless the caller should read it.
  void check(const WebResponse& response, const std::string& service) const;
  // A token endpoint that says "too many requests" hasn't refused the refresh token;
  // like its 5xx answers it is passing trouble, and the stored account stays.
  static void throwIfBusy(const WebResponse& tokenAnswer) {
    if (tokenAnswer.status == 429) {
      fail(i18n::N_("Microsoft isn't answering right now. Try again in a little while."), true);
    }
  }
  // Sets the state and message unless the job is stale; leaving ShowingCode hides the code.
  void setStatus(AccountState state, const std::string& message) const;
  // Generation unchanged and not cancelled (a hint; writes check again under the mutex).
  bool isCurrent() const { return impl->generation.load() == generation && !cancel->load(); }

 private:
  const AccountServices& services() const { return impl->setup.services; }
  // With the mutex held.
  bool currentLocked() const { return isCurrent(); }

  // The sentence in the player's language when the catalogue has it (texts marked with N_).
  [[noreturn]] static void fail(const std::string& message, bool transient = false) {
    throw Fail{i18n::tr(message.c_str()), transient};
  }
  [[noreturn]] static void stop() { throw Fail{}; }

  // Every request to the services goes through these, so that no token, code or
  // refresh token ever travels in the clear to another machine.
  WebResponse post(const std::string& url, const std::string& form) const;
  WebResponse call(const std::string& url, const json* document, const std::string& bearer) const;
  WebResponse send(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                   const std::string& body) const;

  std::string refreshForm(const std::string& refreshToken) const;

  // RFC 8628's device authorization answer, as the job keeps it.
  struct DeviceCode {
    std::string userCode;
    std::string deviceCode;
    std::string page;      // where the code is typed
    int64_t interval = 5;  // seconds between polls, at least 1
    int64_t deadline = 0;  // wall-clock seconds when the code stops working
  };
  struct Tokens {
    std::string access;
    std::string refresh;
  };

  void deviceCodeSignIn();
  DeviceCode requestCode();
  void showCode(const DeviceCode& code);
  Tokens pollForTokens(const DeviceCode& code);
  void refreshSignIn();
  // Asks Microsoft for fresh tokens with the stored refresh token (wiped here);
  // throws on passing trouble, else returns the answer for the caller to judge.
  WebResponse redeemRefreshToken(std::string& stored);
  // Keeps a new refresh token Microsoft handed out ("" keeps the old one);
  // a stale job stops here.
  void keepRefreshToken(const std::string& refreshToken);
  void waitInterval(int seconds) const;
  std::string xboxChain(const std::string& microsoftToken, bool showProgress);
  // newAccount: a device-code sign-in, possibly of another account than the one
  // whose profile id was previousUuid.
  void finishSignIn(const std::string& microsoftToken, bool newAccount = false,
                    const std::string& previousUuid = std::string());
  // False only when the profile's picture couldn't be fetched, so the stored skin
  // stayed as it was. sinceVersion (-1: none) is the skinVersion when the profile
  // was asked for; if the skin has changed since, the profile may be older than
  // that change, and nothing is written.
  bool applySkin(const json& profile, bool userChange, const std::string& picture, int sinceVersion = -1);
  // False when the service took the change but the new skin's picture couldn't be fetched.
  bool changeSkin(bool reset, const std::string& png, bool slim);
  std::string minecraftTokenForSkin(bool mayReuse);
};

void AccountRun::check(const WebResponse& response, const std::string& service) const {
  // First, so that a request that ended with "Cancelled." stops silently.
  if (!isCurrent()) {
    stop();
  }
  // The requests don't follow redirects (see send), so a 3xx is a service that
  // isn't where it should be: passing trouble, like an unreachable one.
  if (response.status >= 300 && response.status <= 399) {
    fail("Couldn't reach " + service + ".", true);
  }
  if (response.status >= 1 && response.status <= 499) {
    return;
  }
  if (response.status >= 500) {
    fail(service + " isn't answering right now. Try again in a little while.", true);
  }
  fail(response.error.empty() ? "Couldn't reach " + service + "." : response.error, true);
}

void AccountRun::setStatus(AccountState state, const std::string& shown) const {
  const std::string message = i18n::tr(shown.c_str());  // in the player's language when marked with N_
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (!currentLocked()) {
    return;
  }
  impl->status.state = state;
  impl->status.message = message;
  if (state != AccountState::ShowingCode) {
    impl->status.code.clear();
  }
}

// The same requests as postForm and callJson, sent through send.
WebResponse AccountRun::post(const std::string& url, const std::string& form) const {
  static const std::vector<std::string> headers = {"Content-Type: application/x-www-form-urlencoded",
                                                   "Accept: application/json"};
  return send("POST", url, headers, form);
}

WebResponse AccountRun::call(const std::string& url, const json* document, const std::string& bearer) const {
  std::vector<std::string> headers = {"Accept: application/json"};
  if (!bearer.empty()) {
    headers.push_back("Authorization: Bearer " + bearer);
  }
  if (document == nullptr) {
    return send("GET", url, headers, std::string());
  }
  headers.push_back("Content-Type: application/json");
  return send("POST", url, headers, document->dump(-1, ' ', false, json::error_handler_t::replace));
}

// Only the checked address may see the request: a redirect would carry the form,
// the body or the bearer token to an address nobody checked (a 307 re-posts the
// body as it is), so none is followed and its 3xx comes back to `check`.
WebResponse AccountRun::send(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                      const std::string& body) const {
  if (!tokenSafeUrl(url)) {
    fail(kUnsafeServiceSentence);
  }
  return webRequestNoRedirect(method, url, headers, body, kWebMiB, cancel.get());
}

//-----------------------------------------------------------------------------
// [SECTION] Sign-in jobs: device code and refresh
//-----------------------------------------------------------------------------

void AccountRun::go(bool newSignIn) {
  try {
    if (newSignIn) {
      deviceCodeSignIn();
    } else {
      refreshSignIn();
    }
  } catch (const Fail& failure) {
    if (failure.message.empty() || !isCurrent()) {
      return;
    }
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!currentLocked()) {
      return;
    }
    // A start-up refresh that can't reach the services keeps the stored profile in use.
    if (!newSignIn && failure.transient) {
      impl->status.state = AccountState::SignedIn;
      impl->status.offline = true;
    } else {
      impl->status.state = AccountState::Failed;
    }
    impl->status.message = failure.message;
    impl->status.code.clear();
  } catch (...) {
    setStatus(AccountState::Failed, kSignInWentWrong);
  }
}

std::string AccountRun::refreshForm(const std::string& refreshToken) const {
  return "client_id=" + services().clientId + "&scope=" + urlEncode(kScope) +
         "&grant_type=refresh_token&refresh_token=" + urlEncode(refreshToken);
}

void AccountRun::waitInterval(int seconds) const {
  if (impl->setup.onPollWait) {
    impl->setup.onPollWait(seconds);
  }
  std::chrono::milliseconds step(impl->setup.waitStepMs);
  for (int i = 0; i < seconds * 10; ++i) {
    if (!isCurrent()) {
      stop();
    }
    std::this_thread::sleep_for(step);
  }
}

// RFC 8628: ask for a code, show it, poll the token endpoint until the player is done.
void AccountRun::deviceCodeSignIn() {
  setStatus(AccountState::RequestingCode, i18n::N_("Asking Microsoft for a sign-in code…"));
  if (services().clientId.empty()) {
    fail(kNoClientIdSentence);
  }
  DeviceCode code = requestCode();
  showCode(code);
  Tokens tokens = pollForTokens(code);
  std::string previousUuid;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!currentLocked()) {
      stop();
    }
    previousUuid = impl->uuid;
    impl->refreshToken = tokens.refresh;
    impl->status.name.clear();
    impl->uuid.clear();
    recordChangedLocked(*impl);
  }
  saveAccountFiles(*impl, true);
  finishSignIn(tokens.access, true, previousUuid);
}

AccountRun::DeviceCode AccountRun::requestCode() {
  const AccountServices& s = services();
  WebResponse answer = post(s.identityHost + "/consumers/oauth2/v2.0/devicecode",
                            "client_id=" + s.clientId + "&scope=" + urlEncode(kScope));
  check(answer, "Microsoft");
  json codeAnswer = parseJson(answer);
  DeviceCode code;
  code.userCode = jsonString(codeAnswer, "user_code");
  code.deviceCode = jsonString(codeAnswer, "device_code");
  code.page = jsonString(codeAnswer, "verification_uri");
  if (!is2xx(answer.status) || code.userCode.empty() || code.deviceCode.empty()) {
    fail(i18n::N_("Microsoft didn't give a sign-in code. Try again."));
  }
  if (code.page.empty()) {
    code.page = s.verificationPage;
  }
  code.interval = std::max<int64_t>(intOr(codeAnswer, "interval", 5), 1);
  code.deadline = nowSeconds() + intOr(codeAnswer, "expires_in", 900);
  return code;
}

void AccountRun::showCode(const DeviceCode& code) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (!currentLocked()) {
    stop();
  }
  impl->status.state = AccountState::ShowingCode;
  impl->status.code = code.userCode;
  impl->status.verificationUri = code.page;
  impl->status.codeDeadline = code.deadline;
  impl->status.message.clear();
}

// Asks the token endpoint every interval until the player confirms, turns the
// sign-in down, or the code runs out.
AccountRun::Tokens AccountRun::pollForTokens(const DeviceCode& code) {
  const AccountServices& s = services();
  std::string pollForm =
      "client_id=" + s.clientId + "&grant_type=" + kDeviceCodeGrant + "&device_code=" + urlEncode(code.deviceCode);
  int64_t interval = code.interval;
  for (;;) {
    waitInterval(int(interval));
    if (nowSeconds() > code.deadline) {
      fail(kCodeRanOut);
    }
    WebResponse poll = post(s.identityHost + "/consumers/oauth2/v2.0/token", pollForm);
    if (!isCurrent()) {
      stop();
    }
    // Network trouble while polling is retried quietly until the code runs out.
    if (poll.status == 0) {
      continue;
    }
    json answer = parseJson(poll);
    std::string error = jsonString(answer, "error");
    if (error == "authorization_pending") {
      continue;
    }
    if (error == "slow_down") {
      interval += 5;  // RFC 8628 section 3.5
      continue;
    }
    if (error == "authorization_declined") {
      fail(i18n::N_("The sign-in was turned down on the Microsoft page."));
    }
    if (error == "expired_token") {
      fail(kCodeRanOut);
    }
    if (!is2xx(poll.status)) {
      fail(kMicrosoftDidntAccept);
    }
    Tokens tokens{jsonString(answer, "access_token"), jsonString(answer, "refresh_token")};
    if (tokens.access.empty() || tokens.refresh.empty()) {
      fail(kMicrosoftDidntAccept);
    }
    return tokens;
  }
}

WebResponse AccountRun::redeemRefreshToken(std::string& stored) {
  if (services().clientId.empty()) {
    wipe(stored);
    fail(kNoClientIdSentence);
  }
  WebResponse answer = post(services().identityHost + "/consumers/oauth2/v2.0/token", refreshForm(stored));
  wipe(stored);
  check(answer, "Microsoft");
  throwIfBusy(answer);
  return answer;
}

void AccountRun::keepRefreshToken(const std::string& refreshToken) {
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!currentLocked()) {
      stop();
    }
    // Microsoft may hand out a new refresh token; the newest is the one kept.
    if (refreshToken.empty()) {
      return;
    }
    impl->refreshToken = refreshToken;
    recordChangedLocked(*impl);
  }
  saveAccountFiles(*impl, true);
}

void AccountRun::refreshSignIn() {
  std::string stored;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    stored = impl->refreshToken;
  }
  WebResponse answer = redeemRefreshToken(stored);
  if (is2xx(answer.status)) {
    json tokens = parseJson(answer);
    keepRefreshToken(jsonString(tokens, "refresh_token"));
    finishSignIn(jsonString(tokens, "access_token"));
    return;
  }
  // Refused or expired: the stored account is of no more use.
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!currentLocked()) {
      stop();
    }
    wipe(impl->refreshToken);
    recordChangedLocked(*impl);
  }
  saveAccountFiles(*impl, true);
  setStatus(AccountState::SignedOut, i18n::N_("Your sign-in ran out. Please sign in again."));
}

//-----------------------------------------------------------------------------
// [SECTION] Xbox Live, XSTS and the Minecraft services
//-----------------------------------------------------------------------------

// "DisplayClaims" -> "xui" -> [0] -> "uhs", or "" when any step is missing.
std::string userHashOf(const json& answer) {
  if (!answer.is_object()) {
    return std::string();
  }
  auto claims = answer.find("DisplayClaims");
  if (claims == answer.end() || !claims->is_object()) {
    return std::string();
  }
  auto xui = claims->find("xui");
  if (xui == claims->end() || !xui->is_array() || xui->empty()) {
    return std::string();
  }
  return jsonString((*xui)[0], "uhs");
}

// XSTS writes XErr as an unsigned 32-bit number; a signed reading of the same bits is taken too.
bool xerrOf(const json& answer, uint64_t& xerr) {
  if (!answer.is_object()) {
    return false;
  }
  auto it = answer.find("XErr");
  if (it == answer.end() || !it->is_number_integer()) {
    return false;
  }
  if (it->is_number_unsigned()) {
    xerr = it->get<uint64_t>();
  } else {
    xerr = uint64_t(uint32_t(int32_t(it->get<int64_t>())));
  }
  return true;
}

std::string AccountRun::xboxChain(const std::string& microsoftToken, bool showProgress) {
  const AccountServices& s = services();
  if (showProgress) {
    setStatus(AccountState::Working, i18n::N_("Checking your Xbox profile…"));
  }

  json userRequest = {
      {"Properties", {{"AuthMethod", "RPS"}, {"SiteName", s.siteName}, {"RpsTicket", "d=" + microsoftToken}}},
      {"RelyingParty", s.userRelyingParty},
      {"TokenType", "JWT"}};
  WebResponse user = call(s.xblUserHost + "/user/authenticate", &userRequest, std::string());
  check(user, "Xbox Live");
  json userAnswer = parseJson(user);
  std::string userToken = jsonString(userAnswer, "Token");
  std::string userHash = userHashOf(userAnswer);
  if (!is2xx(user.status) || userToken.empty() || userHash.empty()) {
    fail(kXboxDidntAccept);
  }

  json xstsRequest = {{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", json::array({userToken})}}},
                      {"RelyingParty", s.minecraftRelyingParty},
                      {"TokenType", "JWT"}};
  WebResponse xsts = call(s.xstsHost + "/xsts/authorize", &xstsRequest, std::string());
  check(xsts, "Xbox Live");
  json xstsAnswer = parseJson(xsts);
  if (xsts.status == 401) {
    uint64_t xerr = 0;
    bool hasCode = xerrOf(xstsAnswer, xerr);
    fail(xstsRefusalSentence(xerr, hasCode, s.xboxWebsite));
  }
  std::string xstsToken = jsonString(xstsAnswer, "Token");
  if (!is2xx(xsts.status) || xstsToken.empty()) {
    fail(kXboxDidntAccept);
  }

  json loginRequest = {{"identityToken", "XBL3.0 x=" + userHash + ";" + xstsToken}};
  WebResponse login = call(s.minecraftHost + "/authentication/login_with_xbox", &loginRequest, std::string());
  check(login, "Minecraft's servers");
  if (login.status == 403) {
    fail(i18n::N_("Minecraft's servers turned this sign-in down. Try again later."));
  }
  if (login.status == 429) {
    fail(i18n::N_("Minecraft's servers are busy. Wait a minute and try again."), true);
  }
  std::string minecraftToken = jsonString(parseJson(login), "access_token");
  if (!is2xx(login.status) || minecraftToken.empty()) {
    fail(i18n::N_("Minecraft's servers didn't accept this sign-in."));
  }
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (currentLocked()) {
      impl->minecraftToken = minecraftToken;
      impl->minecraftTokenTime = nowSeconds();
    }
  }
  // Also when stale: the caller's next write is refused anyway.
  return minecraftToken;
}

void AccountRun::finishSignIn(const std::string& microsoftToken, bool newAccount, const std::string& previousUuid) {
  std::string minecraftToken = xboxChain(microsoftToken, true);
  int skinSeen = 0;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    skinSeen = impl->skin.skinVersion;
  }
  WebResponse answer = call(services().minecraftHost + "/minecraft/profile", nullptr, minecraftToken);
  check(answer, "Minecraft's servers");
  // An account without a Java profile answers 404; the sign-in still completes.
  json profile;
  std::string name;
  std::string id;
  if (is2xx(answer.status)) {
    profile = parseJson(answer);
    name = jsonString(profile, "name");
    id = jsonString(profile, "id");
  }
  bool dropSkin = false;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!currentLocked()) {
      stop();
    }
    if (!name.empty()) {
      impl->status.name = name;
    }
    if (!id.empty()) {
      impl->uuid = id;
    }
    // The stored skin belongs to the profile signed in before. Another profile
    // must not show it or keep it on disk; an account without a Java profile has
    // no skin at all, so the game lets go of the one it holds too (it may be left
    // from an account signed out earlier). A skin change made for the new account
    // meanwhile stays.
    // The files let go of it now; the skin screen and the game see it go with
    // the signed-in state, below, so that they know whose skin went.
    bool hadSkin = impl->skin.hasSkin || !impl->skinUrl.empty();
    dropSkin = newAccount && (id.empty() || (id != previousUuid && hadSkin)) && impl->skin.skinVersion == skinSeen;
    if (dropSkin) {
      forgetSkinFilesLocked(*impl);
    }
    recordChangedLocked(*impl);
  }
  // Signed in shows only once account.dat holds the account.
  saveAccountFiles(*impl, true);
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!currentLocked()) {
      stop();
    }
    if (dropSkin && impl->skin.skinVersion == skinSeen) {
      skinGoneLocked(*impl);
      skinSeen = impl->skin.skinVersion;
    }
    impl->status.offline = false;
    impl->status.state = AccountState::SignedIn;
    impl->status.message.clear();
    impl->status.code.clear();
  }
  if (profile.is_object()) {
    {
      std::lock_guard<std::mutex> lock(impl->mutex);
      impl->skin.arriving = true;  // the game waits a little for it as it starts
    }
    (void)applySkin(profile, false, std::string(), skinSeen);  // a failed download is silent here
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->skin.arriving = false;
  }
}

// Brings skinPng, skin.png and the stored skin fields in line with the profile's
// active skin. A job that goes stale on the way changes nothing.
bool AccountRun::applySkin(const json& profile, bool userChange, const std::string& picture, int sinceVersion) {
  ActiveSkin active = activeSkinOf(profile);
  std::string png = picture;
  // A sign-in's profile read before the player's upload or reset finished would
  // put the old skin back over the new one.
  auto overtaken = [&] { return sinceVersion >= 0 && impl->skin.skinVersion != sinceVersion; };
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!currentLocked() || overtaken()) {
      return true;
    }
    if (png.empty() && !active.url.empty() && active.url == impl->skinUrl && !impl->skinPng.empty()) {
      if (!userChange && active.slim == impl->skin.slim) {
        return true;  // nothing changed
      }
      png = impl->skinPng;
    }
  }
  if (png.empty() && !active.url.empty()) {
    WebResponse download =
        webRequest("GET", skinDownloadUrl(active.url), {}, std::string(), 4 * kWebMiB, cancel.get(), WebProgress());
    SkinPicture checked;
    std::string error;
    if (!is2xx(download.status) || !loadSkinPicture(download.body, checked, error)) {
      return false;  // the stored skin stays as it was
    }
    png = std::move(download.body);
  }

  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!currentLocked() || overtaken()) {
      return true;
    }
    impl->skinUrl = active.url;
    impl->skinPng = png;
    impl->skin.slim = active.slim;
    impl->skin.hasSkin = !png.empty();
    ++impl->skin.skinVersion;
    if (userChange) {
      impl->skin.skinUserVersion = impl->skin.skinVersion;
    }
    skinFileChangedLocked(*impl);
  }
  saveAccountFiles(*impl, true);
  return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Skin upload and reset
//-----------------------------------------------------------------------------

void AccountRun::goSkin(bool reset, const std::string& png, bool slim) {
  std::string message;
  bool failed = true;
  try {
    if (!changeSkin(reset, png, slim)) {
      // The profile has the default skin, but its picture never arrived: the
      // launcher and the game still show the old one.
      message = i18n::tr("Your Java skin is back to the default, but the game still has your old skin: the default skin "
                "couldn't be downloaded. Try again in a little while.");
    } else {
      message = reset ? i18n::tr("Your skin is back to the default, on Java servers and in the game.")
                      : i18n::tr("Done! Your new skin shows on Java servers and in the game.");
      failed = false;
    }
  } catch (const Fail& failure) {
    // Silent means the account was signed out, cancelled or signed in again meanwhile.
    message = failure.message.empty() ? i18n::tr("Stopped.") : failure.message;
  } catch (...) {
    message = i18n::tr("The skin change went wrong. Please try again.");
  }
  // Whatever happened to the account, the skin screen must leave its busy state.
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->skin.busy = false;
  impl->skin.failed = failed;
  impl->skin.message = message;
}

// A Minecraft token younger than 20 hours is used again; otherwise a fresh one is made.
std::string AccountRun::minecraftTokenForSkin(bool mayReuse) {
  std::string stored;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (mayReuse && !impl->minecraftToken.empty() && nowSeconds() - impl->minecraftTokenTime <= 71999) {
      return impl->minecraftToken;
    }
    stored = impl->refreshToken;
  }
  if (stored.empty()) {
    fail(kSignInFirst);
  }
  WebResponse answer = redeemRefreshToken(stored);
  json tokens = parseJson(answer);
  std::string accessToken = jsonString(tokens, "access_token");
  if (!is2xx(answer.status) || accessToken.empty()) {
    fail(i18n::N_("Your sign-in ran out. Sign out and sign in again on the Account screen."));
  }
  keepRefreshToken(jsonString(tokens, "refresh_token"));
  return xboxChain(accessToken, false);
}

bool AccountRun::changeSkin(bool reset, const std::string& png, bool slim) {
  const std::string host = services().minecraftHost;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // A 401 on the first attempt means the cached token went bad; the second makes a fresh one.
    std::string token = minecraftTokenForSkin(attempt == 1);
    std::vector<std::string> headers = {"Authorization: Bearer " + token, "Accept: application/json"};
    WebResponse answer;
    if (reset) {
      answer = send("DELETE", host + "/minecraft/profile/skins/active", headers, std::string());
    } else {
      std::string boundary = "QMSkin" + newUuid().substr(0, 18);
      headers.push_back("Content-Type: multipart/form-data; boundary=" + boundary);
      answer = send("POST", host + "/minecraft/profile/skins", headers, skinUploadBody(boundary, png, slim));
    }
    check(answer, "Minecraft's servers");
    if (answer.status == 401 && attempt == 1) {
      continue;
    }
    if (answer.status == 429) {
      fail(i18n::N_("Minecraft only takes a few skin changes a minute. Wait a minute and try again."));
    }
    if (answer.status == 400) {
      std::string reason = jsonString(parseJson(answer), "errorMessage");
      fail(reason.empty() ? std::string(i18n::tr("Minecraft didn't accept that picture."))
                          : formatText("Minecraft didn't accept that picture: %s", reason.c_str()));
    }
    if (!is2xx(answer.status)) {
      fail(formatText(i18n::trf("Minecraft's servers didn't take the change (error %d). Try again later."), answer.status));
    }
    json profile = parseJson(answer);
    if (!profile.is_object() || !profile.contains("skins")) {
      WebResponse reread = call(host + "/minecraft/profile", nullptr, token);
      check(reread, "Minecraft's servers");
      profile = parseJson(reread);
    }
    // A reset fetches the default skin's picture from the profile's active skin address.
    return applySkin(profile, true, reset ? std::string() : png);
  }
  return true;  // not reached: the second attempt always ends above
}

//-----------------------------------------------------------------------------
// [SECTION] Starting jobs
//-----------------------------------------------------------------------------

// Runs body on a detached thread that keeps the record alive. False when the
// system wouldn't start a thread.
bool launch(const std::shared_ptr<Account::Impl>& impl, std::function<void()> body) {
  ++impl->jobs;
  try {
    std::thread([impl, body = std::move(body)] {
      body();
      --impl->jobs;
    }).detach();
    return true;
  } catch (const std::system_error&) {
    --impl->jobs;
    return false;
  }
}

}  // namespace

void skinJob(std::shared_ptr<Account::Impl> impl, bool reset, std::string png, bool slim) {
  int generation = 0;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->skin.busy) {
      return;
    }
    impl->skin.busy = true;
    impl->skin.failed = false;
    if (impl->refreshToken.empty()) {
      impl->skin.busy = false;
      impl->skin.failed = true;
      impl->skin.message = kSignInFirst;
      return;
    }
    impl->skin.message = reset ? i18n::tr("Putting the default skin back…") : i18n::tr("Sending your skin to Minecraft…");
    generation = impl->generation.load();
  }
  // The skin job's own flag is never raised; it stops when the account's generation moves.
  auto run = std::make_shared<AccountRun>(impl, generation, std::make_shared<std::atomic<bool>>(false));
  bool started = launch(impl, [run, reset, png = std::move(png), slim] { run->goSkin(reset, png, slim); });
  if (!started) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->skin.busy = false;
    impl->skin.failed = true;
    impl->skin.message = i18n::tr("The skin change went wrong. Please try again.");
  }
}


void startSignInJob(const std::shared_ptr<Account::Impl>& impl, int generation,
                    std::shared_ptr<std::atomic<bool>> cancel, bool newSignIn) {
  auto run = std::make_shared<AccountRun>(impl, generation, std::move(cancel));
  if (!launch(impl, [run, newSignIn] { run->go(newSignIn); })) {
    run->setStatus(AccountState::Failed, kSignInWentWrong);
  }
}
