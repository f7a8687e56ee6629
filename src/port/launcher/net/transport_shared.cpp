// The checks and small pieces both web transports share.
#include <cstring>

#include "net/web_transport.h"
#include "util/text.h"

bool isCancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// The outcome keeps the phase pointer itself, so pass a literal or text that outlives it; status
// stays 0 unless the caller sets it, as readBody does for tooLarge.
TransportOutcome transportFailure(WebFailure kind, const char* phase, unsigned long code) {
  TransportOutcome outcome;
  outcome.failure = kind;
  outcome.phase = phase;
  outcome.code = code;
  return outcome;
}

bool isHttpToken(const std::string& text) {
  if (text.empty()) {
    return false;
  }
  for (unsigned char c : text) {
    // strchr also matches the terminator of its string, so without the NUL test a zero byte would
    // pass.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
    if (!ok) {
      return false;
    }
  }
  return true;
}

bool isSafeHeaderLine(const std::string& line) {
  // The length 3 keeps the NUL in the search set; the bare literal would end before it.
  return line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool isSafeRequest(const TransportRequest& request) {
  if (!isHttpToken(request.method)) {
    return false;
  }
  for (const std::string& line : request.headers) {
    if (!isSafeHeaderLine(line)) {
      return false;
    }
  }
  return true;
}

bool headerNameIs(const char* line, std::size_t length, const char* name) {
  std::size_t n = std::strlen(name);
  // The length test keeps line[n] in bounds. For "Cookie" n is 6, so "Cookie2: x" fails on its
  // '2'.
  if (length <= n || line[n] != ':') {
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (foldCase(line[i]) != foldCase(name[i])) {
      return false;
    }
  }
  return true;
}
