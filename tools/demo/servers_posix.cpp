// Child processes and the static web servers of the demo world (POSIX).
//
// The update site and the resource files are plain static files, served the way
// a publisher would host them: by nginx from Debian, as the demo user, from a
// configuration written into the world. Where nginx isn't installed, two
// `quillmark-publish serve` take its place. Both log one line per answer,
// "METHOD TARGET STATUS BYTES", which the tour reads for answers nobody should get.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "demo.h"
#include "upd/site.h"

// Runs child processes by fork and exec and builds two loopback file servers on top of them.
// StaticServers::start checks the ports, clears the old access logs, launches nginx or the
// fallback through startChild, and returns true once both ports accept connections. The Child
// records it keeps are what stop() later ends, and the access log paths it keeps are what
// unexpected() reads back. A pid of zero or less means there is nothing to wait for or signal, and
// waitChild sets it to zero once a child has ended.
extern char** environ;

namespace demo {

namespace {

// Resolves symlinks so the result can be compared with a /proc exe link, which names the real
// file. A path that can't be resolved comes back as given.
std::string canonical(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) {
    return path;
  }
  return buffer;
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return bool(out);
}

}  // namespace

// True means only that the fork worked: a program that can't be executed shows up later as exit
// code 127 from waitChild. On false, child is left untouched and error is set.
bool startChild(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
                const std::string& logPath, Child& child, std::string& error) {
  // argv points into these strings, so the vector must be complete before any pointer is taken;
  // growing it later could move them. Everything is built before the fork, which leaves the child
  // only plain system calls to make.
  std::vector<std::string> argStore;
  argStore.push_back(program);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  // The child's environment: ours, with the given names replaced or added.
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Names are compared up to the equals sign, so HOME=/world in env drops an inherited
    // HOME=/root, and the child sees one HOME.
    for (const std::string& mine : env) {
      if (mine.substr(0, mine.find('=')) == name) {
        replaced = true;
      }
    }
    if (!replaced) {
      envStore.push_back(entry);
    }
  }
  envStore.insert(envStore.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : envStore) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  int logFd = -1;
  if (!logPath.empty()) {
    // Append mode lets several children share one log without overwriting each other.
    // Close-on-exec drops this descriptor in the new program, while the copies dup2 makes on 1 and
    // 2 stay open.
    logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) {
      error = "can't write " + logPath;
      return false;
    }
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    if (logFd >= 0) {
      ::close(logFd);
    }
    return false;
  }
  if (pid == 0) {
    // Its own process group, so the terminal's Ctrl-C reaches the demo, which then
    // closes everything in order, instead of hitting every child at once.
    (void)::setpgid(0, 0);
    if (logFd >= 0) {
      (void)::dup2(logFd, 1);
      (void)::dup2(logFd, 2);
    }
    // Standard input comes from /dev/null, so a child never waits for or takes the terminal's
    // input.
    int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) {
      (void)::dup2(devNull, 0);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the parent's exit handlers and buffered output,
    // which the fork copied; 127 is the shell's code for a command that can't be found.
    _exit(127);
  }
  if (logFd >= 0) {
    ::close(logFd);
  }
  child.pid = int(pid);
  child.name = program;
  return true;
}

// Returns true once the child has ended and been reaped, false if it still runs at the timeout,
// with exitCode then unchanged. A timeout of 0 polls once, and a negative one waits as long as it
// takes.
bool waitChild(Child& child, int timeoutMs, int& exitCode) {
  if (child.pid <= 0) {
    exitCode = 0;
    return true;
  }
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid || (done < 0 && errno == ECHILD)) {
      // A normal exit keeps its code; death by signal gives 128 plus the signal number, so SIGKILL
      // (9) becomes 137.
      exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
      // The system may give a reaped pid to another process, so it is forgotten here and a later
      // stopChild sends no signal.
      child.pid = 0;
      return true;
    }
    auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (timeoutMs >= 0 && ran.count() >= timeoutMs) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Asks with SIGTERM, allows graceMs for an orderly end, then forces it with SIGKILL. The last wait
// has no limit, so the killed child is reaped too.
void stopChild(Child& child, int graceMs) {
  if (child.pid <= 0) {
    return;
  }
  (void)::kill(child.pid, SIGTERM);
  int code = 0;
  if (!waitChild(child, graceMs, code)) {
    (void)::kill(child.pid, SIGKILL);
    (void)waitChild(child, -1, code);
  }
}

bool portOpen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return 0;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 asks the kernel to choose an unused port; getsockname then tells which. The function
  // returns 0 if any step fails.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

std::vector<int> processesOf(const std::string& exe) {
  std::vector<int> found;
  std::string wanted = canonical(exe);
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    return found;
  }
  while (dirent* entry = ::readdir(proc)) {
    // Names that aren't numbers, such as "meminfo", give 0 and are skipped, as is the demo's own
    // process.
    int pid = std::atoi(entry->d_name);
    if (pid <= 0 || pid == ::getpid()) {
      continue;
    }
    char target[PATH_MAX];
    std::string link = std::string("/proc/") + entry->d_name + "/exe";
    // readlink writes no terminator, so one byte is held back for it. Links that can't be read,
    // such as those of processes that have just ended, are passed over.
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) {
      continue;
    }
    target[n] = '\0';
    if (wanted == target) {
      found.push_back(pid);
    }
  }
  ::closedir(proc);
  return found;
}

// ---------------------------------------------------------------------------
// [SECTION] Static servers

namespace {

const char* const kNginx = "/usr/sbin/nginx";

// Only builds the text. The site's server block includes cache-rules.conf, so that file must exist
// before nginx starts. The pid file and temp folders lie inside the world, where an ordinary user
// can write.
std::string nginxConfig(const World& world, bool slow) {
  std::string logs = world.logs();
  std::string prefix = world.root + "nginx/";
  std::ostringstream c;
  c << "# Written by quillmark-demo: the update site and the resource files, as static files.\n";
  if (::geteuid() == 0) {
    // Started as root, nginx would run its workers as nobody, who may not read the world.
    passwd* me = ::getpwuid(::geteuid());
    c << "user " << (me != nullptr ? me->pw_name : "root") << ";\n";
  }
  c << "worker_processes 1;\n"
    << "pid " << prefix << "nginx.pid;\n"
    << "error_log " << logs << "nginx-error.log warn;\n"
    << "events { worker_connections 256; }\n"
    << "http {\n"
    << "  types { application/json json; text/plain txt; image/png png; application/java-archive jar; }\n"
    << "  default_type application/octet-stream;\n"
    << "  sendfile on;\n"
    << "  keepalive_timeout 30;\n"
    << "  server_tokens off;\n"
    << "  access_log off;\n"
    << "  client_body_temp_path " << prefix << "tmp/body;\n"
    << "  proxy_temp_path " << prefix << "tmp/proxy;\n"
    << "  fastcgi_temp_path " << prefix << "tmp/fastcgi;\n"
    << "  uwsgi_temp_path " << prefix << "tmp/uwsgi;\n"
    << "  scgi_temp_path " << prefix << "tmp/scgi;\n"
    << "  log_format demo '$request_method $request_uri $status $body_bytes_sent $request_time';\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << world.sitePort << ";\n"
    << "    access_log " << logs << "site-access.log demo;\n"
    << "    root " << world.site() << ";\n"
    << "    include " << prefix << "cache-rules.conf;\n"
    << "  }\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << world.resourcePort << ";\n"
    << "    access_log " << logs << "resources-access.log demo;\n"
    << "    root " << world.resources() << ";\n";
  if (slow) {
    c << "    limit_rate 96k;\n";
  }
  c << "  }\n"
    << "}\n";
  return c.str();
}

// Watches the child as well as the port, so a server that dies at startup is noticed within about
// 20 ms instead of after the full timeout. If it ended, its pid in the caller's record is cleared.
bool waitForPort(int port, Child& child, int timeoutMs) {
  auto start = std::chrono::steady_clock::now();
  while (!portOpen(port)) {
    int code = 0;
    if (waitChild(child, 0, code)) {
      return false;  // it ended instead
    }
    auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (ran.count() > timeoutMs) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

bool StaticServers::start(const World& world, const std::string& publishExe, bool slow, bool noNginx,
                          std::string& error) {
  std::error_code ec;
  // Must come before any launch: waitForPort would otherwise connect to the stranger's server and
  // take it for ours.
  for (int port : {world.sitePort, world.resourcePort}) {
    if (portOpen(port)) {
      error = "port " + std::to_string(port) + " of this world is taken (another demo running?); "
              "stop it, or start again with --fresh";
      return false;
    }
  }
  std::string siteLog = world.logs() + "site-access.log";
  std::string resourceLog = world.logs() + "resources-access.log";
  // Servers append to their logs, so old ones are removed first and unexpected() sees this run's
  // answers only. A missing file is no error here.
  std::filesystem::remove(siteLog, ec);
  std::filesystem::remove(resourceLog, ec);
  logs_ = {siteLog, resourceLog};

  if (!noNginx && ::access(kNginx, X_OK) == 0) {
    std::string prefix = world.root + "nginx/";
    // nginx makes the last folder of each temp path itself but not its parents, so tmp has to be
    // there.
    std::filesystem::create_directories(prefix + "tmp", ec);
    std::filesystem::create_directories(prefix + "logs", ec);
    std::string conf = prefix + "nginx.conf";
    // The site's cache rules as the publishing tool writes them; in a tour the
    // downloads are slowed too, so that the progress screen is seen.
    std::string rules = upd::cacheRulesNginx("/pc/", slow ? "limit_rate 768k;" : "");
    if (!writeText(prefix + "cache-rules.conf", rules) || !writeText(conf, nginxConfig(world, slow))) {
      error = "can't write " + conf;
      return false;
    }
    Child nginx;
    // With "daemon off" nginx stays in the foreground and the pid we hold is its master process.
    // Otherwise the started process would exit at once and waitForPort would report a failure.
    if (!startChild(kNginx, {"-p", prefix, "-c", conf, "-e", world.logs() + "nginx-error.log", "-g", "daemon off;"},
                    {}, world.logs() + "nginx-error.log", nginx, error)) {
      return false;
    }
    // Stored before the wait, so that stop() can find it on failure and waitForPort clears the pid
    // in the stored record, not in a local copy.
    children_.push_back(nginx);
    if (!waitForPort(world.sitePort, children_.back(), 5000) ||
        !waitForPort(world.resourcePort, children_.back(), 5000)) {
      error = "nginx didn't start; see " + world.logs() + "nginx-error.log";
      stop();
      return false;
    }
    kind_ = "nginx";
    return true;
  }

  // No nginx here: the publish tool's own small server, one per folder.
  const std::string rate = slow ? "768" : "0";
  struct Site {
    std::string folder;
    int port;
    std::string log;
    std::string rate;
  };
  // Each folder gets its own process, and each is waited for before the next starts. If the second
  // fails, stop() also ends the first.
  for (const Site& s : {Site{world.site(), world.sitePort, siteLog, rate},
                        Site{world.resources(), world.resourcePort, resourceLog, slow ? "96" : "0"}}) {
    Child server;
    if (!startChild(publishExe,
                    {"serve", "--site", s.folder, "--port", std::to_string(s.port), "--log", s.log, "--rate", s.rate},
                    {}, world.logs() + "publish-serve.log", server, error)) {
      stop();
      return false;
    }
    children_.push_back(server);
    if (!waitForPort(s.port, children_.back(), 5000)) {
      error = "quillmark-publish serve didn't start; see " + world.logs() + "publish-serve.log";
      stop();
      return false;
    }
  }
  kind_ = "quillmark-publish serve";
  return true;
}

// Ends the servers in reverse order of starting, with up to 3 seconds' grace each. Clearing the
// list makes a second call harmless; logs_ stays, so unexpected() still works afterwards.
void StaticServers::stop() {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    stopChild(*it, 3000);
  }
  children_.clear();
}

std::vector<std::string> StaticServers::unexpected() const {
  std::vector<std::string> found;
  for (const std::string& path : logs_) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string method, target;
      int status = 0;
      fields >> method >> target >> status;
      // A line whose status can't be read leaves 0 and is reported too. "GET /pc/a 404 153" comes
      // back as "site-access.log: GET /pc/a 404 153", while 200, 206 and 304 pass.
      if (status >= 400 || status < 100) {
        found.push_back(std::filesystem::path(path).filename().string() + ": " + line);
      }
    }
  }
  return found;
}

}  // namespace demo
