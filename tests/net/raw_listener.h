// A one-shot listener on 127.0.0.1 that keeps the exact bytes of one request, so a
// test can check header lines and their order as they went over the wire (an HTTP
// server library sorts them away). It answers "200 ok" and closes.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// The few differences of Winsock that matter here.
#define close closesocket
#define poll WSAPoll
#define strncasecmp _strnicmp
#define MSG_NOSIGNAL 0
using RawSocket = SOCKET;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
using RawSocket = int;
#endif

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class RawListener {
 public:
  RawListener() {
#ifdef _WIN32
    WSADATA data;
    (void)WSAStartup(MAKEWORD(2, 2), &data);  // counted: harmless when already started
#endif
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ == RawSocket(-1)) {
      throw std::runtime_error("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    bool ok = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(listener_, 4) == 0 && getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (!ok) {
      close(listener_);
      throw std::runtime_error("bind");
    }
    port_ = ntohs(address.sin_port);
    future_ = promise_.get_future();
    thread_ = std::thread([this] { promise_.set_value(serveOne()); });
  }

  ~RawListener() {
    if (thread_.joinable()) {
      thread_.join();
    }
    close(listener_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // The raw request (head and body); "" if none came within 10 seconds.
  std::string request() {
    if (future_.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
      return "";
    }
    return future_.get();
  }

  // The head's lines without line ends, request line first.
  static std::vector<std::string> headLines(const std::string& raw) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
      std::size_t end = raw.find("\r\n", start);
      if (end == std::string::npos || end == start) {
        return lines;
      }
      lines.push_back(raw.substr(start, end - start));
      start = end + 2;
    }
  }

  static std::string bodyOf(const std::string& raw) {
    std::size_t end = raw.find("\r\n\r\n");
    return end == std::string::npos ? "" : raw.substr(end + 4);
  }

 private:
  bool waitReadable(RawSocket fd) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 10000) == 1;
  }

  std::string serveOne() {
    if (!waitReadable(listener_)) {
      return "";
    }
    RawSocket connection = accept(listener_, nullptr, nullptr);
    if (connection == RawSocket(-1)) {
      return "";
    }
    std::string raw;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    while (wanted == std::string::npos || raw.size() < wanted) {
      if (!waitReadable(connection)) {
        break;
      }
      auto got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) {
        break;
      }
      raw.append(buffer, std::size_t(got));
      std::size_t headEnd = raw.find("\r\n\r\n");
      if (wanted == std::string::npos && headEnd != std::string::npos) {
        wanted = headEnd + 4 + contentLength(raw.substr(0, headEnd));
      }
    }
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)send(connection, answer, sizeof answer - 1, MSG_NOSIGNAL);  // the test checks what it received, not this
    close(connection);
    return raw;
  }

  static std::size_t contentLength(const std::string& head) {
    for (const std::string& line : headLines(head + "\r\n")) {
      if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
        return std::stoul(line.substr(15));
      }
    }
    return 0;
  }

  RawSocket listener_ = RawSocket(-1);
  int port_ = 0;
  std::promise<std::string> promise_;
  std::future<std::string> future_;
  std::thread thread_;
};
