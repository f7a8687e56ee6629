// Test support (POSIX only): an update site served by nginx from Debian, as a
// maker would host it, with the cache rules the publishing tool writes. The
// site folder is served at /pc/; the test owns the process and stops it (by its
// id) when the object goes away. Tests skip when nginx isn't installed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "storage/paths.h"
#include "support/child_process.h"
#include "upd/site.h"

inline constexpr const char* kNginxProgram = "/usr/sbin/nginx";

class NginxSite {
 public:
  // Serves `site` (a folder ending in '/') at http://127.0.0.1:port/pc/; `work` is
  // a folder of the test's for nginx's own files. started() tells whether it runs.
  NginxSite(const std::string& site, const std::string& work) {
    if (::access(kNginxProgram, X_OK) != 0) {
      return;
    }
    std::string prefix = work + "nginx/";
    std::string www = prefix + "www/";
    if (!makeFolders(prefix + "tmp/") || !makeFolders(www) || ::symlink(site.c_str(), (www + "pc").c_str()) != 0) {
      return;
    }
    port_ = freePort();
    std::string user;
    if (::geteuid() == 0) {
      passwd* me = ::getpwuid(::geteuid());
      user = std::string("user ") + (me != nullptr ? me->pw_name : "root") + ";\n";
    }
    std::string conf = user + "worker_processes 1;\npid " + prefix + "nginx.pid;\nerror_log " + prefix +
                       "error.log warn;\nevents { worker_connections 256; }\nhttp {\n"
                       "  types { application/json json; }\n  default_type application/octet-stream;\n"
                       "  access_log off;\n  server_tokens off;\n"
                       "  client_body_temp_path " + prefix + "tmp/body;\n  proxy_temp_path " + prefix + "tmp/proxy;\n"
                       "  fastcgi_temp_path " + prefix + "tmp/fastcgi;\n  uwsgi_temp_path " + prefix + "tmp/uwsgi;\n"
                       "  scgi_temp_path " + prefix + "tmp/scgi;\n"
                       "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n    root " + www + ";\n" +
                       upd::cacheRulesNginx("/pc/", "") + "  }\n}\n";
    if (!writeFileAtomic(prefix + "nginx.conf", conf)) {
      return;
    }
    child::Options o;
    o.program = kNginxProgram;
    o.arguments = {"-p", prefix, "-c", prefix + "nginx.conf", "-e", prefix + "error.log", "-g", "daemon off;"};
    o.environment = child::environmentWithout();
    o.output = prefix + "out.txt";
    o.errorsToOutput = true;
    pid_ = child::start(o);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && !portOpen(port_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    started_ = pid_ > 0 && portOpen(port_);
  }
  ~NginxSite() { stop(); }
  NginxSite(const NginxSite&) = delete;
  NginxSite& operator=(const NginxSite&) = delete;

  bool started() const { return started_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/pc/"; }
  // Stops the server (its port then refuses connections).
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      child::waitFor(pid_, 20, "nginx");
      pid_ = -1;
    }
    started_ = false;
  }

  static bool portOpen(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return open;
  }
  static int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool started_ = false;
};
