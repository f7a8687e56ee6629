// The launcher's one web client: blocking HTTP(S) requests that turn every
// outcome into a plain record, never an exception.
//
// Call only from worker threads; every function is safe from many threads at
// once (one process-wide session is shared, so connections, name look-ups and
// TLS sessions are reused across calls and threads). HTTPS always checks the
// server's certificate and name and needs TLS 1.2 or newer; redirects are
// followed (at most 10, never from https down to plain http) except by
// webRequestNoRedirect. A completed
// exchange carries its status whatever it is (4xx and 5xx included); status 0
// means the exchange did not complete and `error` holds one sentence a player
// can read. The cancel flag belongs to the caller, who may set it from any
// thread; it is only read here.
//
// Every request names the most body bytes it will take (`maxBytes`, chosen by the
// caller for what it asks for). An answer that announces more (Content-Length) is
// stopped before its body; one that sends more is stopped at the byte that crosses
// the limit. Either way the exchange completed as far as its status goes: `status`
// keeps the answer's code, `tooLarge` is set, `body` is empty and `error` is empty.
// A 2xx answer that was too large is therefore the same case as a 2xx with a bad
// body (the retry rule counts it as a wrong answer), and no caller ever sees a
// cut-off body that might pass its own checks.
//
// Running out of memory while gathering a body is not a web failure: std::bad_alloc
// reaches the caller (after the exchange has been cleaned up), so the job's edge can
// give its out-of-memory sentence rather than blame the server.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

struct WebResponse {
  int status = 0;     // HTTP status of a completed exchange; 0 when it did not complete
  std::string body;   // everything read; on a failure while reading, what had arrived
  std::string error;  // empty unless status is 0
  bool tooLarge = false;  // the answer passed the request's maxBytes; status kept, body empty
  // Nothing was sent: the address or a header line was refused here (status 0).
  // Asking again the same way can't help; asking without what was refused may.
  bool notSent = false;
  // Validators of the final answer for asking again with If-None-Match /
  // If-Modified-Since / If-Range: only in the form HTTP gives them (cleanEntityTag,
  // cleanHttpDate), "" when the server sent none or something else.
  std::string etag;
  std::string lastModified;
};

using WebProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The head of a streamed answer (webGetStream), handed out once, before its first
// body byte: the final answer's status and the headers a resumed download needs.
struct WebHead {
  int status = 0;
  bool lengthKnown = false;  // a Content-Length was sent
  std::uint64_t length = 0;  // its value
  std::string etag;  // cleaned as WebResponse's are
  std::string lastModified;
  std::string contentRange;  // "" when the answer has none (a 206 always has one)
};

// Where a streamed answer goes. Both run on the requesting thread; either may
// return false to stop the exchange at once (it then ends as "Cancelled.", and
// the caller knows its own reason). Exceptions they throw reach the caller.
struct WebStream {
  std::function<bool(const WebHead& head)> head;
  std::function<bool(const char* data, std::size_t size)> body;
};

// A mebibyte, for writing maxBytes limits ("4 * kWebMiB").
constexpr std::uint64_t kWebMiB = std::uint64_t(1) << 20;

// One request. headers are whole lines ("Accept: application/json") without line
// ends; an empty body sends none. maxBytes bounds the answer's body (see above).
// cancel (may be null) is read before every read of the body; progress (may be
// empty) is called after each chunk with the bytes so far and the announced
// Content-Length (0 when unknown). Blocks until the exchange ends.
WebResponse webRequest(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                       const std::string& body, std::uint64_t maxBytes, const std::atomic<bool>* cancel,
                       const WebProgress& progress);

// A GET whose body is handed to `stream` piece by piece as it arrives instead of
// being gathered (WebResponse::body stays empty), for downloads written straight
// to disk. maxBytes bounds the streamed body as it bounds webRequest's; headers may
// carry "Range: bytes=N-" and "If-Range: <validator>" to resume a download.
WebResponse webGetStream(const std::string& url, const std::vector<std::string>& headers, std::uint64_t maxBytes,
                         const std::atomic<bool>* cancel, const WebStream& stream, const WebProgress& progress);

// A server's validators are kept, stored and sent back only in the form HTTP gives
// them; anything else becomes "", as if the server had sent none. An entity tag:
// optional "W/", then a quoted run of visible ASCII without '"', at most
// kMaxValidatorBytes in all. A date: at most kMaxHttpDateBytes of letters, digits,
// spaces and ",:-". Apply them again to a validator read back from a file.
constexpr std::size_t kMaxValidatorBytes = 256;
constexpr std::size_t kMaxHttpDateBytes = 64;
std::string cleanEntityTag(const std::string& value);
std::string cleanHttpDate(const std::string& value);

// Reads a Content-Range value "bytes FIRST-LAST/TOTAL" (RFC 9110); false for
// anything else, an unknown total ("*") included.
bool parseContentRange(const std::string& value, std::uint64_t& first, std::uint64_t& last, std::uint64_t& total);

// webRequest that never follows a redirect: a 3xx answer comes back as it is
// (status and body). For requests that carry a token or a secret, which must go
// to the address the caller checked and nowhere else.
WebResponse webRequestNoRedirect(const std::string& method, const std::string& url,
                                 const std::vector<std::string>& headers, const std::string& body,
                                 std::uint64_t maxBytes, const std::atomic<bool>* cancel);

// Makes sure the shared session exists. False with a sentence when the system
// refused to start its web connection.
bool webStart(std::string& error);

// Percent-encoding for form values: letters, digits and "-._~" stay; every other
// byte becomes %XX with upper-case hex (a space is "%20", never "+").
std::string urlEncode(const std::string& text);

// POST of a form body with "Content-Type: application/x-www-form-urlencoded" and
// "Accept: application/json". maxBytes bounds the answer as for webRequest.
WebResponse postForm(const std::string& url, const std::string& formBody, std::uint64_t maxBytes,
                     const std::atomic<bool>* cancel);

// JSON call: "Accept: application/json", then "Authorization: Bearer TOKEN" when a
// token is given, then "Content-Type: application/json" when a document is given.
// With a document: POST of its compact text; with null (nullptr): GET, no body.
// maxBytes bounds the answer as for webRequest.
WebResponse callJson(const std::string& url, const nlohmann::json* document, const std::string& bearerToken,
                     std::uint64_t maxBytes, const std::atomic<bool>* cancel);

// The retry rule of the file downloaders. Decides whether a failed item is tried
// again, and sleeps the wait itself (in 250 ms steps, watching cancel) while
// `retrying` counts it. `waited` is the seconds already waited for this item and
// grows by the wait.
//   status 4xx (not 429) or a bad 2xx body: waits 1, 3, 5 s, then gives up (4 tries);
//   no answer, 429, 5xx: waits 2, 5, 8, 11, 14, 15, 15, ... s until 180 s would be passed.
bool shouldRetry(int status, int attempt, int& waited, const std::atomic<bool>* cancel,
                 std::atomic<int>& retrying);

// Test hook: the length of one of shouldRetry's 250 ms sleeping steps, so tests can
// run the rule's waits quickly. Production code never changes it.
void setRetryStepForTesting(std::uint32_t milliseconds);

// Test hook: shorter time-outs (connect: name look-up, connect and TLS handshake;
// idle: the longest stretch without data) so a stalled server fails a test in a
// second. 0 restores the launcher's 15000 ms and 30 s. Production code never calls it.
void setTimeoutsForTesting(std::uint32_t connectMilliseconds, std::uint32_t idleSeconds);

// Test hook: trust the authorities in this PEM file instead of the system's, so a
// test can serve HTTPS on 127.0.0.1 with its own certificate authority. Peer and
// host name checks stay on; "" restores the system's list. Production code never calls it.
void setCaBundleForTesting(const std::string& pemPath);
