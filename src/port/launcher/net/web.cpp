// The web client's own rules, independent of the HTTP stack underneath: the
// address check, the player's sentences, the form and JSON conveniences and the
// downloaders' retry rule. The stack itself sits behind web_transport.h.
#include "net/web.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "build_settings.h"
#include "i18n/i18n.h"
#include "net/web_transport.h"
#include "util/text.h"

namespace {

std::atomic<std::uint32_t> retryStepMs{250};
std::atomic<std::uint32_t> connectLimitMs{0};  // 0: the launcher's own limit
std::atomic<std::uint32_t> idleLimitSeconds{0};

std::mutex caBundleMutex;
std::string caBundlePath = QM_BUILD_CA_BUNDLE;  // guarded by caBundleMutex; empty: the system's list

bool isSet(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); }

// Only the two web schemes are ours, and they need a host: anything else (no
// scheme, ftp:, file:, "http:///x") is a bad address and never reaches the stack,
// so it costs no network activity. (Some stacks would read "http:///x" as host "x".)
bool isWebAddress(const std::string& url) {
  std::size_t hostStart = 0;
  if (startsWithNoCase(url, "http://")) {
    hostStart = 7;
  } else if (startsWithNoCase(url, "https://")) {
    hostStart = 8;
  } else {
    return false;
  }
  std::size_t hostEnd = url.find_first_of("/?#", hostStart);
  return hostEnd == std::string::npos ? url.size() > hostStart : hostEnd > hostStart;
}

WebResponse failed(std::string sentence) {
  WebResponse response;
  response.error = std::move(sentence);
  return response;
}

}  // namespace

// The transports' phases (web_transport.h), marked here for the catalogues and
// looked up in the generic sentence below.
[[maybe_unused]] const char* const kTransportPhases[] = {i18n::N_("Connecting"), i18n::N_("Opening the request"),
                                                         i18n::N_("The request"), i18n::N_("Reading")};

std::string webFailureSentence(const TransportOutcome& outcome) {
  switch (outcome.failure) {
    case WebFailure::none:
      return "";
    case WebFailure::badAddress:
      return i18n::tr("Bad web address.");
    case WebFailure::unsafeRequest:
      return i18n::tr("The request couldn't be sent: one of its headers wasn't valid.");
    case WebFailure::cancelled:
      return i18n::tr("Cancelled.");
    case WebFailure::timedOut:
      return i18n::tr("The connection timed out.");
    case WebFailure::nameNotResolved:
      return i18n::tr("Couldn't find the server. Check the internet connection.");
    case WebFailure::cannotConnect:
      return i18n::tr("Couldn't reach the server. Check the internet connection.");
    case WebFailure::connectionDropped:
      return i18n::tr("The connection was dropped.");
    case WebFailure::secureFailure:
      return i18n::tr("The secure connection failed (check the PC's date and time).");
    case WebFailure::tooLarge:
      return "";  // not a failure of the exchange: the answer keeps its status
    case WebFailure::other:
      break;
  }
#ifdef _WIN32
  return formatText(i18n::trf("%s failed (Windows error %lu)."), i18n::tr(outcome.phase), outcome.code);
#else
  return formatText(i18n::trf("%s failed (error %lu)."), i18n::tr(outcome.phase), outcome.code);
#endif
}

TransportLimits transportLimits() {
  TransportLimits limits;
  std::uint32_t connectMs = connectLimitMs.load();
  std::uint32_t idleSeconds = idleLimitSeconds.load();
  if (connectMs != 0) {
    limits.connectMs = connectMs;
  }
  if (idleSeconds != 0) {
    limits.idleSeconds = idleSeconds;
  }
  std::lock_guard<std::mutex> lock(caBundleMutex);
  limits.caBundle = caBundlePath;
  return limits;
}

namespace {

WebResponse runRequest(const TransportRequest& request) {
  if (!transportStart()) {
    return failed(i18n::tr("Windows could not start its web connection."));
  }
  if (!isWebAddress(request.url)) {
    WebResponse refused = failed(i18n::tr("Bad web address."));
    refused.notSent = true;
    return refused;
  }

  // What a server says of its answer is data: its validators reach no caller (nor
  // a file, nor a later request) in any but the form HTTP gives them.
  WebStream cleaned;
  TransportRequest checked = request;
  if (request.stream != nullptr) {
    cleaned.head = [&request](const WebHead& head) {
      WebHead clean = head;
      clean.etag = cleanEntityTag(head.etag);
      clean.lastModified = cleanHttpDate(head.lastModified);
      return !request.stream->head || request.stream->head(clean);
    };
    cleaned.body = request.stream->body;
    checked.stream = &cleaned;
  }
  WebResponse response;
  TransportOutcome outcome = transportRun(checked, response.body);
  response.etag = cleanEntityTag(outcome.etag);
  response.lastModified = cleanHttpDate(outcome.lastModified);
  if (outcome.failure == WebFailure::none) {
    response.status = outcome.status;
    return response;
  }
  if (outcome.failure == WebFailure::tooLarge) {
    // Never hand out the part that fitted: it could pass a caller's checks.
    response.status = outcome.status;
    response.tooLarge = true;
    response.body = std::string();
    return response;
  }
  response.status = 0;
  response.error = webFailureSentence(outcome);
  response.notSent = outcome.failure == WebFailure::badAddress || outcome.failure == WebFailure::unsafeRequest;
  // Failures before the answer keep no body; while reading, what arrived stays.
  if (response.notSent) {
    response.body.clear();
  }
  return response;
}

}  // namespace

WebResponse webRequest(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                       const std::string& body, std::uint64_t maxBytes, const std::atomic<bool>* cancel,
                       const WebProgress& progress) {
  return runRequest(TransportRequest{method, url, headers, body, maxBytes, cancel, progress});
}

WebResponse webGetStream(const std::string& url, const std::vector<std::string>& headers, std::uint64_t maxBytes,
                         const std::atomic<bool>* cancel, const WebStream& stream, const WebProgress& progress) {
  static const std::string get = "GET";
  static const std::string noBody;
  TransportRequest request{get, url, headers, noBody, maxBytes, cancel, progress};
  request.stream = &stream;
  return runRequest(request);
}

namespace {

// Decimal digits from `at` into value; false for none or for more than 64 bits hold.
bool readDecimal(const std::string& text, std::size_t& at, std::uint64_t& value) {
  std::size_t start = at;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    std::uint64_t digit = std::uint64_t(text[at] - '0');
    if (value > (UINT64_MAX - digit) / 10) {
      return false;
    }
    value = value * 10 + digit;
    ++at;
  }
  return at > start;
}

}  // namespace

std::string cleanEntityTag(const std::string& value) {
  // entity-tag = [ "W/" ] DQUOTE *etagc DQUOTE, etagc = '!' / '#'..'~' (RFC 9110 8.8.3);
  // the bytes above 127 that it also allows are left out: no server of ours sends them.
  std::size_t at = value.compare(0, 2, "W/") == 0 ? 2 : 0;
  if (value.size() > kMaxValidatorBytes || value.size() < at + 2 || value[at] != '"' || value.back() != '"') {
    return std::string();
  }
  for (std::size_t i = at + 1; i + 1 < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x21 || c > 0x7e || c == '"') {
      return std::string();
    }
  }
  return value;
}

std::string cleanHttpDate(const std::string& value) {
  // An HTTP-date is 29 characters ("Sun, 06 Nov 1994 08:49:37 GMT"); the older forms
  // a little more. Letters, digits, spaces and ",:-" are all any of them holds.
  if (value.empty() || value.size() > kMaxHttpDateBytes) {
    return std::string();
  }
  for (char c : value) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
              c == ',' || c == ':' || c == '-';
    if (!ok) {
      return std::string();
    }
  }
  return value;
}

bool parseContentRange(const std::string& value, std::uint64_t& first, std::uint64_t& last, std::uint64_t& total) {
  std::size_t at = 0;
  while (at < value.size() && value[at] == ' ') {
    ++at;
  }
  if (value.compare(at, 6, "bytes ") != 0) {
    return false;
  }
  at += 6;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t t = 0;
  if (!readDecimal(value, at, a) || at >= value.size() || value[at++] != '-' || !readDecimal(value, at, b) ||
      at >= value.size() || value[at++] != '/' || !readDecimal(value, at, t)) {
    return false;
  }
  while (at < value.size() && value[at] == ' ') {
    ++at;
  }
  if (at != value.size() || a > b || b >= t) {
    return false;
  }
  first = a;
  last = b;
  total = t;
  return true;
}

WebResponse webRequestNoRedirect(const std::string& method, const std::string& url,
                                 const std::vector<std::string>& headers, const std::string& body,
                                 std::uint64_t maxBytes, const std::atomic<bool>* cancel) {
  static const WebProgress noProgress;
  TransportRequest request{method, url, headers, body, maxBytes, cancel, noProgress};
  request.followRedirects = false;
  return runRequest(request);
}

bool webStart(std::string& error) {
  if (transportStart()) {
    return true;
  }
  error = i18n::tr("Windows could not start its web connection (WinHTTP).");
  return false;
}

std::string urlEncode(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    if (plain) {
      out += char(c);
      continue;
    }
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

WebResponse postForm(const std::string& url, const std::string& formBody, std::uint64_t maxBytes,
                     const std::atomic<bool>* cancel) {
  static const std::vector<std::string> headers = {"Content-Type: application/x-www-form-urlencoded",
                                                   "Accept: application/json"};
  return webRequest("POST", url, headers, formBody, maxBytes, cancel, WebProgress());
}

WebResponse callJson(const std::string& url, const nlohmann::json* document, const std::string& bearerToken,
                     std::uint64_t maxBytes, const std::atomic<bool>* cancel) {
  std::vector<std::string> headers = {"Accept: application/json"};
  if (!bearerToken.empty()) {
    headers.push_back("Authorization: Bearer " + bearerToken);
  }
  if (document == nullptr) {
    return webRequest("GET", url, headers, std::string(), maxBytes, cancel, WebProgress());
  }
  headers.push_back("Content-Type: application/json");
  // Compact, UTF-8 as it is; a string that is not valid UTF-8 is sent with U+FFFD
  // in place of the bad bytes rather than throwing out of a worker thread.
  std::string text = document->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return webRequest("POST", url, headers, text, maxBytes, cancel, WebProgress());
}

// The waits, in seconds, by attempt (counted from 0):
//
//   attempt                    0  1  2  3   4   5   6 ...
//   4xx (not 429), bad body    1  3  5  -                       (4 tries in all)
//   no answer, 429, 5xx        2  5  8  11  14  15  15 ...      (until 180 s of waiting would be passed)
bool shouldRetry(int status, int attempt, int& waited, const std::atomic<bool>* cancel, std::atomic<int>& retrying) {
  if (isSet(cancel)) {
    return false;
  }
  attempt = std::max(attempt, 0);
  int wait = 0;
  if (status != 0 && status < 500 && status != 429) {
    if (attempt > 2) {
      return false;
    }
    wait = 2 * attempt + 1;
  } else {
    wait = attempt >= 5 ? 15 : 3 * attempt + 2;
    if (waited + wait > 180) {
      return false;
    }
  }

  ++retrying;
  // Sleeping in quarter seconds lets a cancel end the wait within 250 ms.
  std::chrono::milliseconds step(retryStepMs.load());
  for (int i = 0; i < wait * 4; ++i) {
    if (isSet(cancel)) {
      --retrying;
      waited += wait;
      return false;
    }
    std::this_thread::sleep_for(step);
  }
  --retrying;
  waited += wait;
  return !isSet(cancel);
}

void setRetryStepForTesting(std::uint32_t milliseconds) { retryStepMs.store(milliseconds); }

void setTimeoutsForTesting(std::uint32_t connectMilliseconds, std::uint32_t idleSeconds) {
  connectLimitMs.store(connectMilliseconds);
  idleLimitSeconds.store(idleSeconds);
}

void setCaBundleForTesting(const std::string& pemPath) {
  std::lock_guard<std::mutex> lock(caBundleMutex);
  caBundlePath = pemPath;
}
