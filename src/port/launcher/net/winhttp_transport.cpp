// The web client's transport on Windows HTTP Services (WinHTTP), synchronous.
//
// What is shared, and why this way:
//   - One session handle for the whole process, made once and never closed
//     (worker threads may still be inside a request while the process exits).
//     WinHTTP keeps its kept-alive connections in the session, so every thread
//     reuses them.
//   - Redirects are followed here rather than by WinHTTP, which would resend the
//     caller's headers (the bearer token among them) to whatever host a server
//     names. At most 10, never from https down to http, and the Authorization line
//     only ever goes to the host it was meant for.
//   - A synchronous read waits until data comes or the receive time-out passes.
//     So that a cancel also ends a stalled exchange promptly, one small watcher
//     thread looks at the cancel flags of the running exchanges every 100 ms and
//     closes the request of a cancelled one, which ends its blocked call.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "net/winhttp_transport.h"
#include "platform/win32/wide.h"

namespace {

using platform::win::toUtf8;
using platform::win::toWide;

const wchar_t kUserAgent[] = L"QuillmarkLauncher/1.0";
const DWORD kChunkBytes = 65536;
// Larger bodies still arrive whole; this only bounds what one announced length can
// make us allocate before a single byte has come.
const std::uint64_t kMaxReserve = std::uint64_t(256) << 20;
const int kMaxRedirects = 10;

// The same numbers curl gives these troubles, so a sentence names one code for
// one fault whichever stack ran it.
const unsigned long kTooManyRedirects = ERROR_WINHTTP_REDIRECT_FAILED;

// =============================================================================
// Session
// =============================================================================

HINTERNET session = nullptr;  // written once under sessionOnce, read-only afterwards
std::once_flag sessionOnce;

void openSession() {
  HINTERNET made = WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
  if (made == nullptr) {
    made = WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                       0);
  }
  if (made == nullptr) {
    return;
  }
  (void)WinHttpSetTimeouts(made, 15000, 15000, 30000, 30000);  // every request sets its own as well
  DWORD protocols = 0x800 | 0x2000;                            // TLS 1.2 and TLS 1.3
  if (!WinHttpSetOption(made, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = 0x800;  // systems without TLS 1.3: 1.2 alone
    (void)WinHttpSetOption(made, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  session = made;
}

// =============================================================================
// Cancel watcher
// =============================================================================

struct Watched {
  const std::atomic<bool>* cancel;
  HINTERNET request;
  bool closedByWatcher = false;
};

std::mutex watchMutex;
std::list<Watched> watched;  // guarded by watchMutex
bool watcherStarted = false;  // guarded by watchMutex

void watchLoop() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> lock(watchMutex);
    for (Watched& w : watched) {
      if (!w.closedByWatcher && isCancelled(w.cancel)) {
        w.closedByWatcher = true;
        (void)WinHttpCloseHandle(w.request);  // ends the blocked call with ERROR_WINHTTP_OPERATION_CANCELLED
      }
    }
  }
}

// Owns one request handle; while a cancel flag is given the watcher may close it
// first, and then this does not close it again.
class RequestHandle {
 public:
  RequestHandle(HINTERNET request, const std::atomic<bool>* cancel) : request_(request) {
    if (cancel == nullptr || request == nullptr) {
      return;
    }
    std::lock_guard<std::mutex> lock(watchMutex);
    if (!watcherStarted) {
      std::thread(watchLoop).detach();
      watcherStarted = true;
    }
    entry_ = watched.insert(watched.end(), Watched{cancel, request});
    registered_ = true;
  }
  ~RequestHandle() {
    if (request_ == nullptr) {
      return;
    }
    bool closed = false;
    if (registered_) {
      std::lock_guard<std::mutex> lock(watchMutex);
      closed = entry_->closedByWatcher;
      watched.erase(entry_);
    }
    if (!closed) {
      (void)WinHttpCloseHandle(request_);
    }
  }
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;
  HINTERNET get() const { return request_; }

 private:
  HINTERNET request_;
  bool registered_ = false;
  std::list<Watched>::iterator entry_;
};

struct Handle {
  HINTERNET h;
  explicit Handle(HINTERNET handle) : h(handle) {}
  ~Handle() {
    if (h != nullptr) {
      (void)WinHttpCloseHandle(h);
    }
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// =============================================================================
// One exchange
// =============================================================================

}  // namespace

WebFailure webFailureForWinHttp(unsigned long code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine's WinHTTP passes the socket's own time-out through
      return WebFailure::timedOut;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return WebFailure::nameNotResolved;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return WebFailure::cannotConnect;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return WebFailure::connectionDropped;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return WebFailure::secureFailure;
    default:
      return WebFailure::other;
  }
}

namespace {

// The outcome for the Windows error just raised by a call of the given phase.
TransportOutcome failed(const char* phase, const std::atomic<bool>* cancel) {
  unsigned long code = GetLastError();
  if (isCancelled(cancel) && (code == ERROR_WINHTTP_OPERATION_CANCELLED || code == ERROR_INVALID_HANDLE)) {
    return transportFailure(WebFailure::cancelled);
  }
  return transportFailure(webFailureForWinHttp(code), phase, code);
}

struct Address {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring object;  // path and query
};

bool crack(const std::wstring& url, Address& out) {
  URL_COMPONENTS parts;
  ZeroMemory(&parts, sizeof parts);
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = DWORD(-1);
  parts.dwHostNameLength = DWORD(-1);
  parts.dwUrlPathLength = DWORD(-1);
  parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    return false;
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return false;
  }
  if (parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) {
    return false;
  }
  out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  out.port = parts.nPort;
  out.object.clear();
  if (parts.lpszUrlPath != nullptr) {
    out.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  }
  if (parts.lpszExtraInfo != nullptr) {
    std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // The fragment stays with the client.
    size_t hash = extra.find(L'#');
    out.object += extra.substr(0, hash);
  }
  if (out.object.empty()) {
    out.object = L"/";
  }
  return true;
}

// The address a Location header names, resolved against the current one.
bool resolveLocation(const std::wstring& current, const std::wstring& location, std::wstring& next) {
  if (location.find(L"://") != std::wstring::npos) {
    next = location;
    return true;
  }
  Address here;
  if (!crack(current, here)) {
    return false;
  }
  std::wstring origin = std::wstring(here.secure ? L"https://" : L"http://") + here.host + L":" +
                        std::to_wstring(unsigned(here.port));
  if (location.compare(0, 2, L"//") == 0) {
    next = std::wstring(here.secure ? L"https:" : L"http:") + location;
  } else if (!location.empty() && location[0] == L'/') {
    next = origin + location;
  } else {
    std::wstring path = here.object.substr(0, here.object.find(L'?'));
    next = origin + path.substr(0, path.rfind(L'/') + 1) + location;
  }
  return true;
}

bool queryNumber(HINTERNET request, DWORD what, DWORD& value) {
  DWORD size = sizeof value;
  return WinHttpQueryHeaders(request, what | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value, &size,
                             WINHTTP_NO_HEADER_INDEX) != 0;
}

std::wstring queryText(HINTERNET request, DWORD what) {
  DWORD size = 0;
  (void)WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                            WINHTTP_NO_HEADER_INDEX);  // asks for the size only
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
    return std::wstring();
  }
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::wstring();
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// A request on the connection with this hop's time limits, and WinHTTP's own
// redirect following switched off (the caller follows them itself, see above).
HINTERNET openRequest(HINTERNET connection, const Address& address, const std::string& method,
                      const TransportLimits& limits) {
  std::wstring verb = toWide(method);
  HINTERNET req = WinHttpOpenRequest(connection, verb.c_str(), address.object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, address.secure ? WINHTTP_FLAG_SECURE : 0);
  if (req == nullptr) {
    return nullptr;
  }
  int idleMs = int(std::min<std::uint32_t>(limits.idleSeconds, 3600) * 1000);
  (void)WinHttpSetTimeouts(req, int(limits.connectMs), int(limits.connectMs), idleMs, idleMs);
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  (void)WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
  return req;
}

// The header lines as WinHTTP takes them: one block, each line ended by CR LF.
std::wstring headerBlock(const std::vector<std::string>& headers) {
  std::string block;
  for (const std::string& line : headers) {
    block += line;
    block += "\r\n";
  }
  return toWide(block);
}

// Sends the header block and the body, and waits for the answer's head. Nothing
// runs after the failing call, so the caller still reads its error.
bool sendRequest(HINTERNET req, const std::wstring& wideBlock, const std::string& requestBody) {
  DWORD bodySize = DWORD(requestBody.size());
  BOOL sent = WinHttpSendRequest(req, wideBlock.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wideBlock.c_str(),
                                 wideBlock.empty() ? 0 : DWORD(-1),
                                 requestBody.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(requestBody.data()),
                                 bodySize, bodySize, 0);
  return sent && WinHttpReceiveResponse(req, nullptr);
}

bool isRedirectStatus(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Reads the answer's body into `body` (or hands it to the request's stream),
// within the caller's limit; the outcome carries the status once the body is whole.
TransportOutcome readBody(HINTERNET req, const std::string& method, DWORD status, const TransportRequest& request,
                          std::string& body) {
  DWORD length = 0;
  bool lengthKnown = queryNumber(req, WINHTTP_QUERY_CONTENT_LENGTH, length);
  std::uint64_t total = lengthKnown ? length : 0;
  // An answer that announces more than the caller takes is stopped before its body
  // (HEAD answers and 204/304 announce a body that never comes).
  bool hasBody = method != "HEAD" && status != 204 && status != 304;
  TransportOutcome tooLarge = transportFailure(WebFailure::tooLarge, "Reading");
  tooLarge.status = int(status);
  if (hasBody && total > request.maxBytes) {
    return tooLarge;
  }
  const WebStream* stream = request.stream;
  if (stream != nullptr && stream->head) {
    WebHead head;
    head.status = int(status);
    head.lengthKnown = lengthKnown;
    head.length = total;
    head.etag = toUtf8(queryText(req, WINHTTP_QUERY_ETAG));
    head.lastModified = toUtf8(queryText(req, WINHTTP_QUERY_LAST_MODIFIED));
    head.contentRange = toUtf8(queryText(req, WINHTTP_QUERY_CONTENT_RANGE));
    if (!stream->head(head)) {
      return transportFailure(WebFailure::cancelled);
    }
  }
  if (total > 0 && stream == nullptr) {
    body.reserve(size_t(std::min(total, kMaxReserve)));
  }
  std::uint64_t received = 0;
  std::string chunk(kChunkBytes, '\0');
  for (;;) {
    if (isCancelled(request.cancel)) {
      return transportFailure(WebFailure::cancelled);
    }
    DWORD got = 0;
    if (!WinHttpReadData(req, chunk.data(), kChunkBytes, &got)) {
      return failed("Reading", request.cancel);
    }
    if (got == 0) {
      // The end of the data before the announced length is a connection that
      // broke, not a whole body (a HEAD answer announces a length and has none).
      if (total > 0 && received < total && method != "HEAD") {
        return transportFailure(WebFailure::connectionDropped, "Reading");
      }
      break;
    }
    // The chunk that would take the body past the limit ends the exchange unkept.
    if (received + got > request.maxBytes) {
      return tooLarge;
    }
    if (stream != nullptr) {
      if (!stream->body(chunk.data(), got)) {
        return transportFailure(WebFailure::cancelled);
      }
    } else {
      body.append(chunk.data(), got);
    }
    received += got;
    if (request.progress) {
      request.progress(received, total);
    }
  }
  TransportOutcome outcome;
  outcome.status = int(status);
  return outcome;
}

// One hop: sends the request and, unless it is a redirect the caller follows,
// reads the answer's body into `body`.
struct Hop {
  TransportOutcome outcome;
  bool redirect = false;
  std::wstring location;
};

Hop runHop(const Address& address, const std::string& method, const std::vector<std::string>& headers,
           const std::string& requestBody, const TransportRequest& request, const TransportLimits& limits,
           std::string& body) {
  Hop hop;
  Handle connection(WinHttpConnect(session, address.host.c_str(), address.port, 0));
  if (connection.h == nullptr) {
    hop.outcome = failed("Connecting", request.cancel);
    return hop;
  }
  RequestHandle handle(openRequest(connection.h, address, method, limits), request.cancel);
  HINTERNET req = handle.get();
  if (req == nullptr) {
    hop.outcome = failed("Opening the request", request.cancel);
    return hop;
  }
  std::wstring wideBlock = headerBlock(headers);
  if (!sendRequest(req, wideBlock, requestBody)) {
    hop.outcome = failed("The request", request.cancel);
    return hop;
  }
  DWORD status = 0;
  if (!queryNumber(req, WINHTTP_QUERY_STATUS_CODE, status) || status == 0) {
    // Completed without a status we could read: say so rather than leave the sentence empty.
    hop.outcome = transportFailure(WebFailure::other, "The request", ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    return hop;
  }
  if (isRedirectStatus(status) && request.followRedirects) {
    std::wstring location = queryText(req, WINHTTP_QUERY_LOCATION);
    if (!location.empty()) {
      hop.redirect = true;
      hop.location = location;
      hop.outcome.status = int(status);
      return hop;
    }
  }
  hop.outcome = readBody(req, method, status, request, body);
  hop.outcome.etag = toUtf8(queryText(req, WINHTTP_QUERY_ETAG));
  hop.outcome.lastModified = toUtf8(queryText(req, WINHTTP_QUERY_LAST_MODIFIED));
  return hop;
}

}  // namespace

bool transportStart() {
  std::call_once(sessionOnce, openSession);
  return session != nullptr;
}

TransportOutcome transportRun(const TransportRequest& request, std::string& body) {
  // WinHTTP takes spaces and control characters into the request line as they
  // are; such an address is refused like any other malformed one.
  for (unsigned char c : request.url) {
    if (c <= 0x20 || c == 0x7f) {
      return transportFailure(WebFailure::badAddress);
    }
  }
  std::wstring url = toWide(request.url);
  Address address;
  if (!crack(url, address)) {
    return transportFailure(WebFailure::badAddress);
  }
  if (!isSafeRequest(request)) {
    return transportFailure(WebFailure::unsafeRequest);
  }
  // A request cancelled before it starts is not worth a connection.
  if (isCancelled(request.cancel)) {
    return transportFailure(WebFailure::cancelled);
  }

  TransportLimits limits = transportLimits();
  std::string method = request.method;
  std::string requestBody = request.body;
  std::vector<std::string> headers = request.headers;
  std::wstring firstHost = address.host;
  for (int hops = 0;; ++hops) {
    Hop hop = runHop(address, method, headers, requestBody, request, limits, body);
    if (!hop.redirect) {
      return hop.outcome;
    }
    if (hops >= kMaxRedirects) {
      return transportFailure(WebFailure::other, "The request", kTooManyRedirects);
    }
    std::wstring next;
    Address nextAddress;
    if (!resolveLocation(url, hop.location, next) || !crack(next, nextAddress)) {
      return transportFailure(WebFailure::other, "The request", ERROR_WINHTTP_REDIRECT_FAILED);
    }
    if (address.secure && !nextAddress.secure) {
      return transportFailure(WebFailure::other, "The request", ERROR_WINHTTP_REDIRECT_FAILED);
    }
    // 303 always, and 301/302 after a POST, go on as a GET without the body, as browsers do.
    int status = hop.outcome.status;
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      if (method != "HEAD") {
        method = "GET";
      }
      requestBody.clear();
      headers.erase(std::remove_if(headers.begin(), headers.end(),
                                   [](const std::string& line) {
                                     return headerNameIs(line.c_str(), line.size(), "Content-Type") || headerNameIs(line.c_str(), line.size(), "Content-Length");
                                   }),
                    headers.end());
    }
    // The credentials were meant for the first host only.
    if (_wcsicmp(nextAddress.host.c_str(), firstHost.c_str()) != 0 || nextAddress.port != address.port) {
      headers.erase(std::remove_if(headers.begin(), headers.end(),
                                   [](const std::string& line) {
                                     return headerNameIs(line.c_str(), line.size(), "Authorization") || headerNameIs(line.c_str(), line.size(), "Cookie");
                                   }),
                    headers.end());
    }
    url = next;
    address = nextAddress;
  }
}
