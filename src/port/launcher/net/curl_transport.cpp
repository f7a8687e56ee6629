// The web client's transport on libcurl (the POSIX stand-in for WinHTTP).
//
// Index of this file
//   [SECTION] Loading libcurl
//   [SECTION] Session: the process-wide share and the pool of easy handles
//   [SECTION] Callbacks: body, headers, progress and cancel
//   [SECTION] One exchange
//
// What is shared, and why this way:
//   - DNS answers and TLS sessions live in one CURLSH share, guarded by its lock
//     callbacks, so every thread reuses look-ups and resumes TLS sessions.
//   - Connections are not put in the share: this libcurl documents a shared
//     connection cache as unsafe between concurrent threads (KNOWN_BUGS 11.11,
//     "A shared connection cache is not thread-safe"). Instead finished easy handles
//     go back to a pool with their live connection and the next request for the
//     same origin takes one, so parallel downloads still run on a few kept-alive
//     connections while each handle is only ever used by one thread at a time.
// The session and the pool are made once and never freed: worker threads may still
// be inside a request while the process exits.
#include "net/curl_transport.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

namespace {

const char kUserAgent[] = "QuillmarkLauncher/1.0";
// Bodies up to the request's maxBytes still arrive whole; this only bounds what one
// announced length can make us allocate before a single byte has come.
const curl_off_t kMaxReserve = curl_off_t(256) << 20;
const std::size_t kMaxIdleHandles = 32;
const long kMaxRedirects = 10;
const long kChunkBytes = 65536;

// =============================================================================
// [SECTION] Loading libcurl
// =============================================================================
//
// libcurl is loaded when the first request needs it, not when the program
// starts: with the thirty-odd libraries it brings (TLS, HTTP/2, IDN, LDAP,
// Kerberos...) loading it took about a fifth of the launcher's start-up, and
// the launcher's first frame needs none of it.

struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_share_init) share_init;
  decltype(&curl_share_setopt) share_setopt;
  decltype(&curl_share_cleanup) share_cleanup;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_free) free;
};

CurlApi loadedApi;  // written once under sessionOnce (openSession), read-only afterwards

// Every call below is made only once openSession has loaded the library.
const CurlApi& curl() { return loadedApi; }

template <typename Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// The one system call outside platform/: the transport loads libcurl itself
// (dlopen, dlsym) because the library is this transport's alone. Going through
// platform/ would give every other folder a way to load code, which nothing else
// needs, and loading it lazily keeps libcurl's start-up off the first frame.
bool loadCurl() {
  // The library's own name with its ABI version, as every system ships it; never a
  // path, so it comes from the system's library folders only.
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    return false;
  }
  // The library stays loaded for the life of the process, and so does its TLS
  // library's state: OpenSSL would otherwise free that state from an exit handler
  // while a worker thread may still be inside a request (or still setting OpenSSL
  // up), and that thread then crashes the exiting process.
  if (void* crypto = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD)) {
    using InitCrypto = int (*)(uint64_t, const void*);
    const uint64_t kNoAtExit = 0x00080000;  // OPENSSL_INIT_NO_ATEXIT
    if (auto init = reinterpret_cast<InitCrypto>(::dlsym(crypto, "OPENSSL_init_crypto"))) {
      (void)init(kNoAtExit, nullptr);
    }
    ::dlclose(crypto);  // only drops the count this look-up added
  }
  CurlApi& a = loadedApi;
  return find(library, "curl_global_init", a.global_init) && find(library, "curl_easy_init", a.easy_init) &&
         find(library, "curl_easy_cleanup", a.easy_cleanup) && find(library, "curl_easy_reset", a.easy_reset) &&
         find(library, "curl_easy_setopt", a.easy_setopt) && find(library, "curl_easy_getinfo", a.easy_getinfo) &&
         find(library, "curl_easy_perform", a.easy_perform) && find(library, "curl_share_init", a.share_init) &&
         find(library, "curl_share_setopt", a.share_setopt) && find(library, "curl_share_cleanup", a.share_cleanup) &&
         find(library, "curl_slist_append", a.slist_append) && find(library, "curl_slist_free_all", a.slist_free_all) &&
         find(library, "curl_url", a.url) && find(library, "curl_url_set", a.url_set) &&
         find(library, "curl_url_get", a.url_get) && find(library, "curl_url_cleanup", a.url_cleanup) &&
         find(library, "curl_free", a.free);
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlTextDeleter {
  void operator()(char* text) const { curl().free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// =============================================================================
// [SECTION] Session: the process-wide share and the pool of easy handles
// =============================================================================

// Idle easy handles, each keeping the connection of its last exchange alive in its
// own connection cache. Every field below is read and written with `mutex` held;
// a handle taken out belongs to one thread until it is given back.
class HandlePool {
 public:
  explicit HandlePool(CURLSH* share) : share_(share) {}

  // An idle handle last used for `origin` (its connection is likely still open),
  // else a fresh one. Null only when curl cannot make a handle.
  EasyHandle take(const std::string& origin) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (it->origin == origin) {
          EasyHandle handle = std::move(it->handle);
          idle_.erase(std::next(it).base());
          return handle;
        }
      }
    }
    return fresh();
  }

  // A new handle on the share; null only when curl cannot make one.
  EasyHandle fresh() {
    EasyHandle handle(curl().easy_init());
    if (!handle) {
      return handle;
    }
    CURLcode shared = curl().easy_setopt(handle.get(), CURLOPT_SHARE, share_);
    if (shared != CURLE_OK) {
      handle.reset();
    }
    return handle;
  }

  void give(EasyHandle handle, std::string origin) {
    // The reset drops this exchange's options but keeps the live connection and the share.
    curl().easy_reset(handle.get());
    EasyHandle evicted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      idle_.push_back(Idle{std::move(origin), std::move(handle)});
      if (idle_.size() > kMaxIdleHandles) {
        evicted = std::move(idle_.front().handle);
        idle_.pop_front();
      }
    }
    // `evicted` closes its connections here, outside the lock.
  }

 private:
  struct Idle {
    std::string origin;
    EasyHandle handle;
  };
  CURLSH* share_;
  std::mutex mutex_;
  std::deque<Idle> idle_;  // oldest first
};

struct Session {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  std::unique_ptr<HandlePool> pool;
};

Session* session = nullptr;  // written once under sessionOnce, read-only afterwards
std::once_flag sessionOnce;

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Session*>(user)->locks[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void* user) { static_cast<Session*>(user)->locks[data].unlock(); }

void openSession() {
  if (!loadCurl()) {
    return;
  }
  CURLcode started = curl().global_init(CURL_GLOBAL_DEFAULT);
  if (started != CURLE_OK) {
    return;
  }
  auto* made = new Session;
  made->share = curl().share_init();
  if (made->share == nullptr) {
    delete made;
    return;
  }
  CURLSHcode rc = curl().share_setopt(made->share, CURLSHOPT_LOCKFUNC, lockShare);
  if (rc == CURLSHE_OK) {
    rc = curl().share_setopt(made->share, CURLSHOPT_UNLOCKFUNC, unlockShare);
  }
  if (rc == CURLSHE_OK) {
    rc = curl().share_setopt(made->share, CURLSHOPT_USERDATA, made);
  }
  if (rc == CURLSHE_OK) {
    rc = curl().share_setopt(made->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  if (rc == CURLSHE_OK) {
    rc = curl().share_setopt(made->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  if (rc != CURLSHE_OK) {
    (void)curl().share_cleanup(made->share);  // nothing uses it yet; a failure here changes nothing
    delete made;
    return;
  }
  made->pool = std::make_unique<HandlePool>(made->share);
  session = made;
}

// =============================================================================
// [SECTION] Callbacks: body, headers, progress and cancel
// =============================================================================

// One exchange's state, touched only by the requesting thread (curl calls back on it).
struct Exchange {
  Exchange(CURL* easyHandle, std::string& bodyOut, const TransportRequest& request)
      : easy(easyHandle),
        body(bodyOut),
        cancel(request.cancel),
        progress(request.progress),
        maxBytes(request.maxBytes),
        expectsBody(request.method != "HEAD"),
        stream(request.stream) {}

  CURL* easy;
  std::string& body;
  const std::atomic<bool>* cancel;
  const WebProgress& progress;
  std::uint64_t maxBytes;
  bool expectsBody;         // a HEAD answer's Content-Length describes a body that never comes
  std::uint64_t total = 0;  // the final answer's Content-Length, 0 when unknown
  std::uint64_t received = 0;
  std::uint64_t announced = 0;  // Content-Length of the answer whose headers are arriving
  bool hasAnnounced = false;
  bool bodyStarted = false;
  bool finalHeadersDone = false;  // the answer whose body we keep has all its headers
  bool sawLocation = false;
  bool followsRedirects = true;  // false: a 3xx answer is the final one
  bool cancelled = false;
  bool tooLarge = false;      // the answer passed maxBytes; the transfer was stopped
  std::exception_ptr thrown;  // from the progress callback or an allocation; rethrown after cleanup
  const WebStream* stream;    // null: the body is gathered in `body`
  // The headers of the answer whose head is arriving, then of the final one.
  std::string etag;
  std::string lastModified;
  std::string contentRange;
};

void startBody(Exchange& exchange) {
  exchange.bodyStarted = true;
  curl_off_t length = -1;
  CURLcode known = curl().easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (known != CURLE_OK || length <= 0) {
    return;
  }
  exchange.total = std::uint64_t(length);
  if (exchange.stream != nullptr) {
    return;  // nothing is gathered here
  }
  // The length was checked against maxBytes with the headers, so this stays within it.
  exchange.body.reserve(std::size_t(length < kMaxReserve ? length : kMaxReserve));
}

// Checking the flag before keeping each chunk means a cancel costs at most the
// chunk in flight, and the body holds exactly what had been kept before it.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::size_t bytes = size * count;
  if (isCancelled(exchange.cancel)) {
    exchange.cancelled = true;
    return 0;
  }
  // Nothing past the limit is kept, not even the part of this chunk that would fit.
  if (bytes > exchange.maxBytes - exchange.received) {
    exchange.tooLarge = true;
    return 0;
  }
  try {
    if (!exchange.bodyStarted) {
      startBody(exchange);
    }
    if (exchange.stream != nullptr) {
      if (!exchange.stream->body(data, bytes)) {
        exchange.cancelled = true;  // the caller's own reason; it knows what it was
        return 0;
      }
    } else {
      exchange.body.append(data, bytes);
    }
    exchange.received += bytes;
    if (exchange.progress) {
      exchange.progress(exchange.received, exchange.total);
    }
  } catch (...) {
    // An exception must not unwind through curl's C frames.
    exchange.thrown = std::current_exception();
    return 0;
  }
  return bytes;
}

// The decimal value of a Content-Length line; a value too long for 64 bits counts
// as the largest there is, and one that isn't a number as none at all.
bool contentLengthOf(const char* line, std::size_t length, std::uint64_t& value) {
  std::size_t i = std::strlen("Content-Length:");
  while (i < length && (line[i] == ' ' || line[i] == '\t')) {
    ++i;
  }
  if (i >= length || line[i] < '0' || line[i] > '9') {
    return false;
  }
  value = 0;
  for (; i < length && line[i] >= '0' && line[i] <= '9'; ++i) {
    std::uint64_t digit = std::uint64_t(line[i] - '0');
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return true;
}

// A header line's value without the spaces around it and the line end.
std::string headerValue(const char* line, std::size_t length) {
  const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
  std::size_t at = colon == nullptr ? length : std::size_t(colon - line) + 1;
  std::size_t end = length;
  while (at < end && (line[at] == ' ' || line[at] == '\t')) {
    ++at;
  }
  while (end > at && (line[end - 1] == '\r' || line[end - 1] == '\n' || line[end - 1] == ' ' || line[end - 1] == '\t')) {
    --end;
  }
  return std::string(line + at, end - at);
}

// Hands a streamed exchange's head to its caller; false stops the exchange.
bool giveHead(Exchange& exchange, long code) {
  if (exchange.stream == nullptr || !exchange.stream->head) {
    return true;
  }
  WebHead head;
  head.status = int(code);
  head.lengthKnown = exchange.hasAnnounced;
  head.length = exchange.announced;
  head.etag = exchange.etag;
  head.lastModified = exchange.lastModified;
  head.contentRange = exchange.contentRange;
  try {
    if (!exchange.stream->head(head)) {
      exchange.cancelled = true;
      return false;
    }
  } catch (...) {
    exchange.thrown = std::current_exception();  // must not unwind through curl's C frames
    return false;
  }
  return true;
}

// Tells the phases apart for the generic sentence: a failure after the final
// answer's headers is a failure while "Reading".
std::size_t onHeader(char* line, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::size_t length = size * count;
  if (length >= 5 && std::strncmp(line, "HTTP/", 5) == 0) {
    exchange.sawLocation = false;
    exchange.hasAnnounced = false;
    exchange.etag.clear();
    exchange.lastModified.clear();
    exchange.contentRange.clear();
    return length;
  }
  try {
    if (headerNameIs(line, length, "ETag")) {
      exchange.etag = headerValue(line, length);
      return length;
    }
    if (headerNameIs(line, length, "Last-Modified")) {
      exchange.lastModified = headerValue(line, length);
      return length;
    }
    if (headerNameIs(line, length, "Content-Range")) {
      exchange.contentRange = headerValue(line, length);
      return length;
    }
  } catch (...) {
    exchange.thrown = std::current_exception();
    return 0;
  }
  if (headerNameIs(line, length, "Content-Length")) {
    std::uint64_t value = 0;
    if (contentLengthOf(line, length, value)) {
      exchange.announced = value;
      exchange.hasAnnounced = true;
    }
    return length;
  }
  if (headerNameIs(line, length, "Location")) {
    exchange.sawLocation = true;
    return length;
  }
  bool blank = (length == 2 && line[0] == '\r') || (length == 1 && line[0] == '\n');
  if (!blank) {
    return length;
  }
  long code = 0;
  (void)curl().easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &code);  // 0 keeps the phase as it is
  bool followed = exchange.followsRedirects && code >= 300 && code < 400 && exchange.sawLocation;
  if (code >= 200 && !followed) {
    exchange.finalHeadersDone = true;
    // An announced body above the limit is refused before any of it is read.
    bool bodyless = !exchange.expectsBody || code == 204 || code == 304;
    if (!bodyless && exchange.hasAnnounced && exchange.announced > exchange.maxBytes) {
      exchange.tooLarge = true;
      return 0;
    }
    if (!giveHead(exchange, code)) {
      return 0;
    }
  }
  return length;
}

// Called by curl about once a second even when nothing arrives, so a cancel also
// ends a stalled exchange promptly.
int onTick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (isCancelled(exchange.cancel)) {
    exchange.cancelled = true;
    return 1;
  }
  return 0;
}

// =============================================================================
// [SECTION] One exchange
// =============================================================================

bool hasHeader(const std::vector<std::string>& headers, const char* name) {
  for (const std::string& line : headers) {
    if (headerNameIs(line.c_str(), line.size(), name)) {
      return true;
    }
  }
  return false;
}

// The caller's lines in the caller's order. curl's own Accept and default
// Content-Type are removed so that an empty list really sends no extra headers,
// and Expect is removed because the servers we talk to never need the extra round trip.
HeaderList buildHeaders(const std::vector<std::string>& headers) {
  std::vector<std::string> lines = headers;
  if (!hasHeader(headers, "Accept")) {
    lines.push_back("Accept:");
  }
  if (!hasHeader(headers, "Content-Type")) {
    lines.push_back("Content-Type:");
  }
  lines.push_back("Expect:");
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    curl_slist* longer = curl().slist_append(list, line.c_str());
    if (longer == nullptr) {
      curl().slist_free_all(list);
      return HeaderList();
    }
    list = longer;
  }
  return HeaderList(list);
}

// The origin ("https://host:443") picks a pooled handle whose connection fits.
bool originOf(const std::string& url, std::string& scheme, std::string& origin) {
  UrlHandle parsed(curl().url());
  if (!parsed) {
    return false;
  }
  CURLUcode rc = curl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    return false;
  }
  char* part = nullptr;
  rc = curl().url_get(parsed.get(), CURLUPART_SCHEME, &part, 0);
  CurlText schemeText(part);
  if (rc != CURLUE_OK) {
    return false;
  }
  part = nullptr;
  rc = curl().url_get(parsed.get(), CURLUPART_HOST, &part, 0);
  CurlText hostText(part);
  if (rc != CURLUE_OK || hostText == nullptr || hostText.get()[0] == '\0') {
    return false;
  }
  part = nullptr;
  rc = curl().url_get(parsed.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT);
  CurlText portText(part);
  if (rc != CURLUE_OK) {
    return false;
  }
  scheme = schemeText.get();
  origin = scheme + "://" + hostText.get() + ":" + portText.get();
  return true;
}

CURLcode setOptions(CURL* easy, const TransportRequest& request, const std::string& scheme, curl_slist* headers,
                    Exchange& exchange) {
  TransportLimits limits = transportLimits();
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) {
      rc = curl().easy_setopt(easy, option, value);
    }
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Like the system stack: follow redirects, but never from https down to plain http.
  set(CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  set(CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_USERAGENT, kUserAgent);
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, long(limits.connectMs));
  // "30 s without data": slower than one byte a second for that long ends the exchange.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, long(limits.idleSeconds));
  set(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!limits.caBundle.empty()) {
    set(CURLOPT_CAINFO, limits.caBundle.c_str());
  }
  set(CURLOPT_BUFFERSIZE, kChunkBytes);
  set(CURLOPT_MAXCONNECTS, 8L);
  set(CURLOPT_WRITEFUNCTION, onBody);
  set(CURLOPT_WRITEDATA, &exchange);
  set(CURLOPT_HEADERFUNCTION, onHeader);
  set(CURLOPT_HEADERDATA, &exchange);
  set(CURLOPT_XFERINFOFUNCTION, onTick);
  set(CURLOPT_XFERINFODATA, &exchange);
  set(CURLOPT_NOPROGRESS, 0L);

  const std::string& method = request.method;
  const std::string& body = request.body;
  if (method == "GET" && body.empty()) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD" && body.empty()) {
    set(CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    set(CURLOPT_POST, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // An empty POST still declares "Content-Length: 0".
  if (!body.empty() || method == "POST") {
    set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    set(CURLOPT_POSTFIELDS, body.data());
  }
  return rc;
}

const char* phaseOf(CURL* easy, const Exchange& exchange) {
  if (exchange.bodyStarted || exchange.finalHeadersDone) {
    return "Reading";
  }
  curl_off_t pretransfer = 0;
  (void)curl().easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);  // stays 0 if unknown
  return pretransfer == 0 ? "Connecting" : "The request";
}

// Gives the handle back to the pool when its exchange completed, and closes it on
// every other way out. A handle whose exchange failed is not to be trusted again:
// after a failed name look-up this libcurl keeps the handle's receive buffer, and
// then refuses CURLOPT_BUFFERSIZE on every later use (error 43), so each retry of a
// download "failed" at once without reaching the network. Its connection, if any,
// is in an unknown state anyway.
struct PoolReturn {
  HandlePool& pool;
  EasyHandle& handle;
  std::string origin;
  bool completed = false;
  ~PoolReturn() {
    if (completed) {
      pool.give(std::move(handle), std::move(origin));
    }
  }
};

}  // namespace

WebFailure webFailureForCurl(int curlCode) {
  switch (CURLcode(curlCode)) {
    case CURLE_OK:
      return WebFailure::none;
    case CURLE_URL_MALFORMAT:
      return WebFailure::badAddress;
    case CURLE_ABORTED_BY_CALLBACK:
      return WebFailure::cancelled;
    case CURLE_OPERATION_TIMEDOUT:
      return WebFailure::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return WebFailure::nameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return WebFailure::cannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return WebFailure::connectionDropped;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return WebFailure::secureFailure;
    default:
      return WebFailure::other;
  }
}

namespace {

// What a performed exchange came to.
TransportOutcome outcomeWithoutValidators(CURL* easy, CURLcode rc, const Exchange& exchange) {
  if (exchange.cancelled) {
    return transportFailure(WebFailure::cancelled);
  }
  if (exchange.tooLarge) {
    long code = 0;
    (void)curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);  // known: the final headers had arrived
    TransportOutcome outcome = transportFailure(WebFailure::tooLarge, "Reading");
    outcome.status = int(code);
    return outcome;
  }
  if (rc == CURLE_OK) {
    long code = 0;
    (void)curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);  // checked just below
    if (code <= 0) {
      // Completed without a status line we could read: say so rather than leave the sentence empty.
      return transportFailure(WebFailure::other, "The request", CURLE_WEIRD_SERVER_REPLY);
    }
    TransportOutcome outcome;
    outcome.status = int(code);
    return outcome;
  }
  WebFailure kind = webFailureForCurl(rc);
  if (kind == WebFailure::none) {
    kind = WebFailure::other;
  }
  return transportFailure(kind, phaseOf(easy, exchange), unsigned(rc));
}

TransportOutcome outcomeOf(CURL* easy, CURLcode rc, const Exchange& exchange) {
  TransportOutcome outcome = outcomeWithoutValidators(easy, rc, exchange);
  if (exchange.finalHeadersDone) {
    outcome.etag = exchange.etag;
    outcome.lastModified = exchange.lastModified;
  }
  return outcome;
}

}  // namespace

bool transportStart() {
  std::call_once(sessionOnce, openSession);
  return session != nullptr;
}

TransportOutcome transportRun(const TransportRequest& request, std::string& body) {
  std::string scheme;
  std::string origin;
  if (!originOf(request.url, scheme, origin)) {
    return transportFailure(WebFailure::badAddress);
  }
  if (!isSafeRequest(request)) {
    return transportFailure(WebFailure::unsafeRequest);
  }
  // A request cancelled before it starts is not worth a connection.
  if (isCancelled(request.cancel)) {
    return transportFailure(WebFailure::cancelled);
  }

  HeaderList headers = buildHeaders(request.headers);
  if (!headers) {
    return transportFailure(WebFailure::other, "Opening the request", CURLE_OUT_OF_MEMORY);
  }
  EasyHandle handle = session->pool->take(origin);
  if (!handle) {
    return transportFailure(WebFailure::other, "Opening the request", CURLE_FAILED_INIT);
  }
  CURL* easy = handle.get();
  PoolReturn giveBack{*session->pool, handle, origin};

  Exchange exchange(easy, body, request);
  exchange.followsRedirects = request.followRedirects;
  CURLcode rc = setOptions(easy, request, scheme, headers.get(), exchange);
  if (rc != CURLE_OK) {
    // A pooled handle that won't take our options is dropped (by giveBack) and
    // the request gets a fresh one, which starts from curl's own defaults.
    EasyHandle fresh = session->pool->fresh();
    if (!fresh) {
      return transportFailure(WebFailure::other, "Opening the request", CURLE_FAILED_INIT);
    }
    handle = std::move(fresh);  // the old handle is closed here
    easy = handle.get();
    exchange.easy = easy;
    rc = setOptions(easy, request, scheme, headers.get(), exchange);
  }
  if (rc != CURLE_OK) {
    return transportFailure(WebFailure::other, "Opening the request", unsigned(rc));
  }

  rc = curl().easy_perform(easy);
  if (exchange.thrown) {
    std::rethrow_exception(exchange.thrown);
  }
  TransportOutcome outcome = outcomeOf(easy, rc, exchange);
  // Only a handle whose exchange completed goes back to the pool.
  giveBack.completed = rc == CURLE_OK && outcome.failure == WebFailure::none;
  return outcome;
}
