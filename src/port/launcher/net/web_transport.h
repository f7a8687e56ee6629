// The seam between the web client's own rules (web.cpp: sentences, address check,
// retry rule, forms and JSON) and the system's HTTP stack underneath. A transport
// (curl_transport.cpp here; a WinHTTP one on Windows) moves bytes and reports
// what went wrong as a failure kind; web.cpp turns that into the player's sentence.
// Internal to net/: callers use web.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "net/web.h"

// What stopped an exchange, as far as the player's sentence cares.
enum class WebFailure {
  none,               // the exchange completed; status holds the answer's code
  badAddress,         // the stack could not take the address apart; nothing was sent
  unsafeRequest,      // the method or a header line could be read as more than itself; nothing was sent
  cancelled,          // the caller's cancel flag was seen
  timedOut,           // no progress within the time-outs
  nameNotResolved,    // the host name has no address
  cannotConnect,      // nobody answered or the connection was refused
  connectionDropped,  // the connection broke during the exchange
  secureFailure,      // TLS handshake or certificate check failed
  tooLarge,           // the answer announced or sent more than maxBytes; status holds its code
  other,              // anything else: reported with the phase and the stack's code
};

struct TransportOutcome {
  int status = 0;  // the answer's status when failure is none or tooLarge
  WebFailure failure = WebFailure::none;
  const char* phase = "The request";  // for `other`: "Connecting", "Opening the request", "The request", "Reading"
  unsigned long code = 0;             // for `other`: the stack's own error number
  std::string etag;                   // the final answer's validators, "" when it had none
  std::string lastModified;
};

struct TransportRequest {
  const std::string& method;
  const std::string& url;  // already known to start with http:// or https://
  const std::vector<std::string>& headers;
  const std::string& body;
  // The most body bytes to take. A transport checks the final answer's
  // Content-Length before reading its body (HEAD answers and 204/304 have none),
  // and stops the exchange on the chunk that would take the body past it; never
  // keeps more than maxBytes; and reports `tooLarge` with the answer's status.
  std::uint64_t maxBytes;
  const std::atomic<bool>* cancel;
  const WebProgress& progress;
  bool followRedirects = true;  // false: a 3xx answer is the answer
  // When set, the final answer's head goes to stream->head before its body, and
  // the body to stream->body instead of `body`; either returning false stops the
  // exchange as `cancelled`. maxBytes still bounds the body.
  const WebStream* stream = nullptr;
};

// The limits every request uses; the tests shorten them through web.h's hooks.
struct TransportLimits {
  std::uint32_t connectMs = 15000;  // name look-up, connect and TLS handshake together
  std::uint32_t idleSeconds = 30;   // the longest stretch without a byte either way
  std::string caBundle;             // empty: the system's trusted authorities
};
TransportLimits transportLimits();

// The player's sentence for a failed exchange ("" for none): the five kinds of the
// stack have their own, other failures "<phase> failed (error <code>).".
std::string webFailureSentence(const TransportOutcome& outcome);

// Makes the process-wide session once; false for the rest of the process when the
// stack refused. Safe from any thread.
bool transportStart();

// Runs one exchange, appending the answer's body to `body` (what had arrived stays
// there when it fails while reading; web.cpp empties it for `tooLarge`). Exceptions
// thrown by the progress callback, and running out of memory (std::bad_alloc), reach
// the caller after the exchange has been cleaned up.
TransportOutcome transportRun(const TransportRequest& request, std::string& body);

// Pieces both transports share.
bool isCancelled(const std::atomic<bool>* cancel);  // null: never
TransportOutcome transportFailure(WebFailure kind, const char* phase = "The request", unsigned long code = 0);
// What is checked before anything is sent: a method that isn't an HTTP token could
// rewrite the request line, and a line break or NUL inside a header line (a token
// from a server, say) would smuggle in lines of its own.
bool isHttpToken(const std::string& text);
bool isSafeHeaderLine(const std::string& line);
// Both checks on a request: its method and every header line.
bool isSafeRequest(const TransportRequest& request);
// True when a header line (without its line break) is the header `name`, in any letter case.
bool headerNameIs(const char* line, std::size_t length, const char* name);
