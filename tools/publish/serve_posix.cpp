// A small static file server for a site folder, on the loopback address only:
// enough HTTP/1.1 for the launcher, curl and browsers (GET and HEAD, kept-alive
// connections, Content-Length, an ETag with If-None-Match, and one byte range
// with If-Range, as the launcher's resumed downloads ask), with file bodies sent
// straight from the page cache. It is a maker's and a test's tool, not a public web server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "publish.h"
#include "platform/process.h"
#include "storage/paths.h"
#include "util/text.h"

namespace {

std::atomic<bool> gStop{false};
std::atomic<int> gConnections{0};
constexpr int kMaxConnections = 256;
constexpr int kIdleSeconds = 30;

void onSignal(int) { gStop.store(true); }

struct Log {
  std::mutex mutex;
  std::FILE* file = nullptr;

  void line(const std::string& method, const std::string& path, int status, unsigned long long bytes) {
    if (file == nullptr) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(file, "%s %s %d %llu\n", method.c_str(), path.c_str(), status, bytes);
    std::fflush(file);
  }
};

bool sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    sent += size_t(n);
  }
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The request target as a path inside the site, or "" when it isn't one:
// the query is dropped, %XX decoded, and anything that could leave the folder refused.
std::string sitePath(const std::string& target) {
  std::string raw = target.substr(0, target.find('?'));
  std::string path;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hexDigit(raw[i + 1]) >= 0 && hexDigit(raw[i + 2]) >= 0) {
      path.push_back(char(hexDigit(raw[i + 1]) * 16 + hexDigit(raw[i + 2])));
      i += 2;
    } else {
      path.push_back(raw[i]);
    }
  }
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) {
    return std::string();
  }
  // No "." or ".." segment anywhere.
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (segment == "." || segment == "..") {
      return std::string();
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return path.substr(1);
}

std::string simpleAnswer(int status, const char* reason, bool keepAlive) {
  std::string body = std::to_string(status) + " " + reason + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + (keepAlive ? "\r\n" : "\r\nConnection: close\r\n") + "\r\n" + body;
}

struct Request {
  std::string method;
  std::string target;
  bool keepAlive = false;
  unsigned long long bodyBytes = 0;
  std::string range;        // the Range header's value, folded to lower case
  std::string ifRange;      // as sent
  std::string ifNoneMatch;  // as sent
};

// Reads up to the end of the next request head, which leaves the buffer; false
// when the connection closed, failed, stayed idle or sent a head too large.
bool readHead(int fd, std::string& buffer, std::string& head) {
  char chunk[16384];
  size_t headEnd = buffer.find("\r\n\r\n");
  while (headEnd == std::string::npos) {
    if (buffer.size() > 65536 || gStop.load()) {
      return false;
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;  // closed, failed or idle too long
    }
    buffer.append(chunk, size_t(n));
    headEnd = buffer.find("\r\n\r\n");
  }
  head = buffer.substr(0, headEnd);
  buffer.erase(0, headEnd + 4);
  return true;
}

// The request line and the two header lines this server cares about.
Request parseHead(const std::string& head) {
  Request request;
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  request.method = requestLine.substr(0, requestLine.find(' '));
  size_t targetStart = requestLine.find(' ');
  size_t targetEnd = requestLine.rfind(' ');
  if (targetStart != std::string::npos && targetEnd > targetStart) {
    request.target = requestLine.substr(targetStart + 1, targetEnd - targetStart - 1);
  }
  std::string version = targetEnd != std::string::npos ? requestLine.substr(targetEnd + 1) : std::string();
  request.keepAlive = version == "HTTP/1.1";
  std::string original = head.substr(lineEnd == std::string::npos ? head.size() : lineEnd);
  std::string headers = foldCase(original);
  size_t at = 0;
  while ((at = headers.find("\r\n", at)) != std::string::npos) {
    at += 2;
    size_t end = headers.find("\r\n", at);
    std::string line = headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::string value = trim(original.substr(at, line.size()).substr(line.find(':') == std::string::npos ? 0 : line.find(':') + 1));
    if (line.rfind("range:", 0) == 0) {
      request.range = foldCase(value);
    } else if (line.rfind("if-range:", 0) == 0) {
      request.ifRange = value;
    } else if (line.rfind("if-none-match:", 0) == 0) {
      request.ifNoneMatch = value;
    } else if (line.rfind("connection:", 0) == 0) {
      if (line.find("close") != std::string::npos) request.keepAlive = false;
      if (line.find("keep-alive") != std::string::npos) request.keepAlive = true;
    } else if (line.rfind("content-length:", 0) == 0) {
      request.bodyBytes = std::strtoull(line.c_str() + 15, nullptr, 10);
    }
  }
  return request;
}

// A request body is read and dropped: nothing here takes one. False when the
// connection ended first.
bool skipBody(int fd, std::string& buffer, unsigned long long bytes) {
  char chunk[16384];
  while (bytes > 0) {
    if (!buffer.empty()) {
      size_t used = size_t(std::min<unsigned long long>(bytes, buffer.size()));
      buffer.erase(0, used);
      bytes -= used;
      continue;
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      return false;
    }
    buffer.append(chunk, size_t(n));
  }
  return true;
}

// The file's bytes from `from` to its end, no faster than rate bytes a second (0:
// as fast as they go); sent counts what went. False when the connection failed.
bool sendBody(int fd, int file, off_t from, off_t size, long rate, unsigned long long& sent) {
  off_t offset = from;
  bool ok = true;
  auto begun = std::chrono::steady_clock::now();
  while (offset < size) {
    size_t piece = size_t(size - offset);
    if (rate > 0) {
      // Ahead of the allowed rate: wait until the bytes sent so far are due.
      piece = std::min<size_t>(piece, 16384);
      auto due = begun + std::chrono::microseconds(int64_t(double(offset - from) * 1e6 / double(rate)));
      std::this_thread::sleep_until(due);
    }
    ssize_t n = ::sendfile(fd, file, &offset, piece);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      ok = false;
      break;
    }
  }
  sent = (unsigned long long)(offset - from);
  return ok;
}

// The first byte of "bytes=N-" (the one kind of range the launcher asks for);
// false for anything else, which is then answered whole.
bool rangeStart(const std::string& range, unsigned long long& start) {
  if (range.rfind("bytes=", 0) != 0 || range.size() < 8 || range.back() != '-') {
    return false;
  }
  char* end = nullptr;
  start = std::strtoull(range.c_str() + 6, &end, 10);
  return end == range.c_str() + range.size() - 1 && range[6] >= '0' && range[6] <= '9';
}

// Answers one request from the site folder; false when the connection is to be closed.
bool answerRequest(int fd, const std::string& site, const Request& request, Log* log, long rate) {
  if (request.method != "GET" && request.method != "HEAD") {
    log->line(request.method, request.target, 405, 0);
    (void)sendAll(fd, simpleAnswer(405, "Method Not Allowed", false));  // closing anyway
    return false;
  }
  std::string path = sitePath(request.target);
  int file = path.empty() ? -1 : ::open((site + path).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (file >= 0 && (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(file);
    file = -1;
  }
  if (file < 0) {
    log->line(request.method, request.target, 404, 0);
    return sendAll(fd, simpleAnswer(404, "Not Found", request.keepAlive)) && request.keepAlive;
  }
  bool json = path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0;
  // The validator: the file's time and size, as nginx makes its own.
  char etag[64];
  std::snprintf(etag, sizeof etag, "\"%llx-%llx\"", (unsigned long long)st.st_mtime, (unsigned long long)st.st_size);
  std::string common = "Content-Type: " + std::string(json ? "application/json" : "application/octet-stream") +
                       "\r\nETag: " + etag + "\r\nCache-Control: no-cache" +
                       (request.keepAlive ? "\r\n" : "\r\nConnection: close\r\n");
  unsigned long long size = (unsigned long long)st.st_size;
  if (request.ifNoneMatch == etag) {
    ::close(file);
    log->line(request.method, request.target, 304, 0);
    return sendAll(fd, "HTTP/1.1 304 Not Modified\r\n" + common + "\r\n") && request.keepAlive;
  }
  unsigned long long from = 0;
  bool ranged = rangeStart(request.range, from) && (request.ifRange.empty() || request.ifRange == etag);
  if (ranged && from >= size) {
    ::close(file);
    log->line(request.method, request.target, 416, 0);
    return sendAll(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                           "\r\nContent-Length: 0\r\n" + common + "\r\n") &&
           request.keepAlive;
  }
  if (!ranged) {
    from = 0;
  }
  std::string answer = std::string(ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n") +
                       (ranged ? "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                                     std::to_string(size) + "\r\n"
                               : std::string()) +
                       "Content-Length: " + std::to_string(size - from) + "\r\n" + common + "\r\n";
  bool ok = sendAll(fd, answer);
  unsigned long long sent = 0;
  if (ok && request.method == "GET") {
    ok = sendBody(fd, file, off_t(from), st.st_size, rate, sent);
  }
  ::close(file);
  log->line(request.method, request.target, ranged ? 206 : 200, sent);
  return ok && request.keepAlive;
}

// Serves one connection until the client closes it, asks to, or stays idle.
void serveConnection(int fd, std::string site, Log* log, long rate) {
  std::string buffer;
  for (;;) {
    std::string head;
    if (!readHead(fd, buffer, head)) {
      break;
    }
    Request request = parseHead(head);
    if (!skipBody(fd, buffer, request.bodyBytes) || !answerRequest(fd, site, request, log, rate)) {
      break;
    }
  }
  ::close(fd);
}

}  // namespace

int serveSite(const std::string& site, int port, const std::string& logPath, long rate) {
  std::signal(SIGPIPE, SIG_IGN);
  platform::onStopRequest(onSignal);  // without it the signals still end the program

  static Log log;  // outlives the detached connection threads
  if (!logPath.empty()) {
    log.file = std::fopen(logPath.c_str(), "a");
    if (log.file == nullptr) {
      std::fprintf(stderr, "quillmark-publish: can't write %s\n", logPath.c_str());
      return 1;
    }
  }

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    std::perror("quillmark-publish: socket");
    return 1;
  }
  int one = 1;
  (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // only speeds up restarts
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(uint16_t(port));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 128) != 0) {
    std::fprintf(stderr, "quillmark-publish: can't listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
    ::close(listener);
    return 1;
  }
  socklen_t length = sizeof address;
  (void)::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);  // the port was set by bind
  std::printf("serving %s at http://127.0.0.1:%d/\n", site.c_str(), int(ntohs(address.sin_port)));
  std::fflush(stdout);

  while (!gStop.load()) {
    pollfd waiting{listener, POLLIN, 0};
    int ready = ::poll(&waiting, 1, 200);
    if (ready <= 0) {
      continue;  // time to look at the stop flag, or a signal came
    }
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    if (gConnections.load() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    timeval idle{kIdleSeconds, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);  // an idle client is dropped
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);    // only a latency hint
    gConnections.fetch_add(1);
    std::thread([fd, site, rate] {
      serveConnection(fd, site, &log, rate);
      gConnections.fetch_sub(1);
    }).detach();
  }
  ::close(listener);
  return 0;
}
