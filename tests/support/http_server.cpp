#include "support/http_server.h"

#include <httplib.h>
#ifdef _WIN32
#define strcasecmp _stricmp
#else
#include <dirent.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include "support/http_cert.h"
#else
#include "support/tls_front.h"
#endif

namespace {

const std::size_t kPiece = 64 * 1024;
const std::size_t kChunk = 16 * 1024;

// Which accepted connection the current server thread is serving (0: none).
thread_local int currentConnection = 0;

// The server hands every accepted socket to its task queue exactly once, so
// counting enqueues counts TCP connections.
class CountingQueue : public httplib::TaskQueue {
 public:
  CountingQueue(std::size_t threads, std::atomic<int>& connections) : pool_(threads), connections_(connections) {}

  void enqueue(std::function<void()> work) override {
    int id = ++connections_;
    pool_.enqueue([work = std::move(work), id] {
      currentConnection = id;
      work();
      currentConnection = 0;
    });
  }

  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<int>& connections_;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Form decoding: %XX and '+' for a space.
std::string decodeFormText(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
      continue;
    }
    if (c == '%' && i + 2 < text.size()) {
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += char(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string formValue(const std::string& encoded, const std::string& name) {
  std::size_t start = 0;
  while (start <= encoded.size()) {
    std::size_t end = encoded.find('&', start);
    if (end == std::string::npos) {
      end = encoded.size();
    }
    std::string pair = encoded.substr(start, end - start);
    std::size_t equals = pair.find('=');
    std::string key = decodeFormText(pair.substr(0, equals));
    if (key == name) {
      return equals == std::string::npos ? std::string() : decodeFormText(pair.substr(equals + 1));
    }
    start = end + 1;
  }
  return "";
}

std::string statusText(int status) { return "status " + std::to_string(status); }

// The library leaves an idle kept-alive connection open until its keep-alive time
// runs out, even after stop(). Shutting down every accepted socket of our port (the
// server's side has our port as its local port; clients in this process have it as
// the remote one) lets stop() return at once.
void shutDownAcceptedSockets(int port) {
#ifdef _WIN32
  // Windows has no list of a process's sockets to walk; kept-alive connections
  // then end with the server's keep-alive time.
  (void)port;
#else
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) {
    return;
  }
  std::vector<int> descriptors;
  for (dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') {
      descriptors.push_back(std::atoi(entry->d_name));
    }
  }
  closedir(folder);
  for (int fd : descriptors) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port) {
      continue;
    }
    int listening = 0;
    socklen_t size = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening != 0) {
      continue;
    }
    (void)shutdown(fd, SHUT_RDWR);  // the server thread sees the end and closes it itself
  }
#endif
}

}  // namespace

// ---------------------------------------------------------------------------
// HttpRequest

std::string HttpRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      return value;
    }
  }
  return "";
}

bool HttpRequest::hasHeader(const std::string& name) const { return headerCount(name) > 0; }

int HttpRequest::headerCount(const std::string& name) const {
  int count = 0;
  for (const auto& entry : headers) {
    if (strcasecmp(entry.first.c_str(), name.c_str()) == 0) {
      ++count;
    }
  }
  return count;
}

std::string HttpRequest::param(const std::string& name) const { return formValue(query, name); }

std::string HttpRequest::formField(const std::string& name) const { return formValue(body, name); }

// ---------------------------------------------------------------------------
// The server's state

struct HttpServer::State {
  HttpServerOptions options;
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  int port = 0;
  std::atomic<int> connections{0};
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
  // HTTPS without a TLS library: the plain server behind a front on the Linux side.
  std::unique_ptr<TlsFront> front;
#endif

  struct File {
    std::shared_ptr<const std::string> bytes;
    std::string contentType;
  };

  // Every field below is read and written with `mutex` held; handlers are copied
  // out and called without it.
  mutable std::mutex mutex;
  std::condition_variable wake;  // delays and stalls wait here for stop() or releaseStalls()
  bool stopping = false;
  std::uint64_t stallRelease = 0;  // releaseStalls() bumps it
  std::map<std::string, File> files;
  std::map<std::string, HttpHandler> exact;
  std::map<std::string, HttpHandler> prefixes;
  std::map<std::string, std::deque<HttpStep>> scripts;
  std::map<std::string, HttpFault> faults;
  std::map<std::string, int> delays;
  std::map<std::string, int> counts;
  int total = 0;
  std::vector<HttpRequest> log;

  // Waits up to `milliseconds`, less if the server stops.
  void pause(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return stopping; });
  }

  bool isStopping() const {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
  }

  // Waits until the server stops or the stalls are released.
  void stall() {
    std::unique_lock<std::mutex> lock(mutex);
    std::uint64_t seen = stallRelease;
    wake.wait(lock, [&] { return stopping || stallRelease != seen; });
  }

  void answer(const httplib::Request& in, httplib::Response& out, std::string body, std::vector<HttpFormPart> parts);
  void send(httplib::Response& out, const HttpReply& reply, std::shared_ptr<const std::string> bytes, HttpFault fault);
};

void HttpServer::State::answer(const httplib::Request& in, httplib::Response& out, std::string body,
                               std::vector<HttpFormPart> parts) {
  HttpRequest request;
  request.method = in.method;
  request.path = in.path;
  request.target = in.target;
  std::size_t question = in.target.find('?');
  if (question != std::string::npos) {
    request.query = in.target.substr(question + 1);
  }
  for (const auto& entry : in.headers) {
    // The library files the peer's and its own address among the headers; they were never sent.
    bool invented = entry.first == "REMOTE_ADDR" || entry.first == "REMOTE_PORT" || entry.first == "LOCAL_ADDR" ||
                    entry.first == "LOCAL_PORT";
    if (!invented) {
      request.headers.push_back(entry);
    }
  }
  request.body = std::move(body);
  request.parts = std::move(parts);
  request.connection = currentConnection;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  if (in.ssl != nullptr) {
    request.tlsResumed = SSL_session_reused(in.ssl) == 1;
  }
#else
  if (front) {
    request.tlsResumed = front->resumed(in.remote_port);
  }
#endif

  bool stepped = false;
  HttpStep step;
  HttpFault pathFault = HttpFault::none;
  int pathDelay = 0;
  HttpHandler handler;
  File file;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++counts[request.path];
    ++total;
    log.push_back(request);

    auto script = scripts.find(request.path);
    if (script != scripts.end() && !script->second.empty()) {
      step = std::move(script->second.front());
      script->second.pop_front();
      stepped = true;
    }
    auto fault = faults.find(request.path);
    if (fault == faults.end()) {
      fault = faults.find("*");
    }
    if (fault != faults.end()) {
      pathFault = fault->second;
    }
    for (const char* key : {request.path.c_str(), "*"}) {
      auto delay = delays.find(key);
      if (delay != delays.end()) {
        pathDelay += delay->second;
      }
    }
    if (!stepped || step.status == 0) {
      auto handled = exact.find(request.path);
      auto served = files.find(request.path);
      if (handled != exact.end()) {
        handler = handled->second;
      } else if (served != files.end()) {
        file = served->second;
      } else {
        std::size_t longest = 0;
        for (const auto& [prefix, candidate] : prefixes) {
          bool matches = request.path.compare(0, prefix.size(), prefix) == 0;
          if (matches && prefix.size() >= longest) {
            longest = prefix.size();
            handler = candidate;
          }
        }
      }
    }
  }

  HttpReply reply;
  std::shared_ptr<const std::string> bytes;
  if (stepped && step.status != 0) {
    reply.status = step.status;
    reply.contentType = "text/plain";
    reply.body = step.body.empty() ? statusText(step.status) : step.body;
  } else if (handler) {
    reply = handler(request);
  } else if (file.bytes) {
    if (request.method == "GET" || request.method == "HEAD") {
      bytes = file.bytes;
      reply.contentType = file.contentType;
    } else {
      reply.status = 405;
      reply.contentType = "text/plain";
      reply.body = statusText(405);
    }
  } else {
    reply.status = 404;
    reply.contentType = "text/plain";
    reply.body = statusText(404);
  }
  if (!bytes) {
    bytes = std::make_shared<const std::string>(std::move(reply.body));
  }

  HttpFault fault = pathFault;
  if (reply.fault != HttpFault::none) {
    fault = reply.fault;
  }
  if (stepped && step.fault != HttpFault::none) {
    fault = step.fault;
  }
  int delay = (stepped ? step.delayMs : 0) + reply.delayMs + pathDelay;
  if (delay > 0) {
    pause(delay);
  }
  send(out, reply, std::move(bytes), fault);
}

void HttpServer::State::send(httplib::Response& out, const HttpReply& reply, std::shared_ptr<const std::string> bytes,
                             HttpFault fault) {
  out.status = reply.status;
  for (const auto& [name, value] : reply.headers) {
    out.set_header(name, value);
  }
  const std::string& type = reply.contentType;

  if (fault == HttpFault::shortBody) {
    bytes = std::make_shared<const std::string>(bytes->substr(0, bytes->size() / 2));
    fault = HttpFault::none;
  } else if (fault == HttpFault::wrongBody) {
    std::string inverted = *bytes;
    for (char& c : inverted) {
      c = char(c ^ 0xFF);
    }
    bytes = std::make_shared<const std::string>(std::move(inverted));
    fault = HttpFault::none;
  }

  std::size_t size = bytes->size();
  std::size_t half = size / 2;
  switch (fault) {
    case HttpFault::none:
    case HttpFault::shortBody:
    case HttpFault::wrongBody:
      if (size <= kPiece) {
        out.set_content(*bytes, type);
        return;
      }
      out.set_content_provider(size, type, [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(bytes->data() + offset, std::min(length, kPiece));
      });
      return;
    case HttpFault::chunked:
      out.set_chunked_content_provider(type, [bytes](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= bytes->size()) {
          sink.done();
          return true;
        }
        return sink.write(bytes->data() + offset, std::min(bytes->size() - offset, kChunk));
      });
      return;
    case HttpFault::dropMidBody:
      out.set_content_provider(size, type,
                               [bytes, half](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (offset >= half) {
                                   return false;  // the server closes the connection here
                                 }
                                 return sink.write(bytes->data() + offset, std::min({length, half - offset, kPiece}));
                               });
      return;
    case HttpFault::endless:
    case HttpFault::endlessAnnounced: {
      if (bytes->empty()) {
        bytes = std::make_shared<const std::string>("x");
      }
      // Writes go on from where the body's bytes left off, round and round.
      auto provide = [this, bytes](std::size_t offset, httplib::DataSink& sink) {
        if (isStopping()) {
          return false;
        }
        std::size_t at = offset % bytes->size();
        return sink.write(bytes->data() + at, std::min(bytes->size() - at, kChunk));
      };
      if (fault == HttpFault::endless) {
        out.set_chunked_content_provider(type, provide);
      } else {
        out.set_content_provider(std::size_t(1) << 40, type,
                                 [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   return provide(offset, sink);
                                 });
      }
      return;
    }
    case HttpFault::stall:
      out.set_content_provider(size, type,
                               [this, bytes, half](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (offset < half) {
                                   return sink.write(bytes->data() + offset, std::min({length, half - offset, kPiece}));
                                 }
                                 stall();
                                 return false;
                               });
      return;
  }
}

// ---------------------------------------------------------------------------
// HttpServer

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
bool httpsTestServersAvailable() { return true; }
#else
bool httpsTestServersAvailable() { return TlsFront::available(); }
// The front's authority is trusted by the system (the Wine prefix), not through a bundle.
std::string testCaBundlePath() { return std::string(); }
#endif

HttpServer::HttpServer(HttpServerOptions options) : state_(std::make_shared<State>()) {
  State* s = state_.get();
  s->options = std::move(options);
  const HttpServerOptions& o = s->options;

  if (o.https) {
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
    if (!TlsFront::available()) {
      throw std::runtime_error("HttpServer: this build has no TLS library and no TLS front (QM_TLS_FRONT)");
    }
    s->server = std::make_unique<httplib::Server>();  // the front is made once the port is known
#else
    TestCertificate made = makeServerCertificate(o.certificateNames, o.trustedByTestCa);
    auto secure = std::make_unique<httplib::SSLServer>(made.certificate.get(), made.key.get());
    if (secure->is_valid() && o.maxTlsVersion != 0) {
      SSL_CTX* context = secure->ssl_context();
      // Old protocol versions need the lowest security level to be offered at all.
      SSL_CTX_set_security_level(context, 0);
      SSL_CTX_set_min_proto_version(context, 0);
      SSL_CTX_set_max_proto_version(context, o.maxTlsVersion);
    }
    s->server = std::move(secure);
#endif
  } else {
    s->server = std::make_unique<httplib::Server>();
  }
  if (!s->server->is_valid()) {
    throw std::runtime_error("HttpServer: could not set up the server");
  }

  httplib::Server& server = *s->server;
  int threads = std::max(o.threads, 1);
  server.new_task_queue = [s, threads] { return new CountingQueue(std::size_t(threads), s->connections); };
  server.set_keep_alive_max_count(o.maxRequestsPerConnection > 0 ? std::size_t(o.maxRequestsPerConnection)
                                                                 : std::size_t(1) << 30);
#ifdef _WIN32
  // Without the socket walk of shutDownAcceptedSockets, stop() waits out this time for
  // each kept-alive connection; short enough not to drag every test by seconds. Behind
  // a TLS front, stop() closes the front and so every connection at once, and a long
  // time keeps a kept-alive connection from closing just as the client reuses it
  // (Wine's WinHTTP takes a connection whose TLS close has arrived for a live one).
  server.set_keep_alive_timeout(o.https ? 60 : 1);
#else
  server.set_keep_alive_timeout(5);
#endif
  // Headers and body go out in separate writes; without this, Nagle's algorithm and
  // the client's delayed ACK hold every small answer back by ~40 ms.
  server.set_tcp_nodelay(true);

  auto plain = [s](const httplib::Request& in, httplib::Response& out) { s->answer(in, out, in.body, {}); };
  // Bodies are read here rather than by the library so that a form body stays raw
  // and a multipart body arrives part by part.
  auto withBody = [s](const httplib::Request& in, httplib::Response& out, const httplib::ContentReader& reader) {
    std::string body;
    std::vector<HttpFormPart> parts;
    if (in.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& part) {
            parts.push_back(HttpFormPart{part.name, part.filename, part.content_type, ""});
            return true;
          },
          [&](const char* data, std::size_t length) {
            parts.back().content.append(data, length);
            return true;
          });
    } else {
      reader([&](const char* data, std::size_t length) {
        body.append(data, length);
        return true;
      });
    }
    s->answer(in, out, std::move(body), std::move(parts));
  };
  server.Get(".*", plain);
  server.Options(".*", plain);
  server.Post(".*", withBody);
  server.Put(".*", withBody);
  server.Patch(".*", withBody);
  server.Delete(".*", withBody);

  s->port = server.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) {
    throw std::runtime_error("HttpServer: no free port on 127.0.0.1");
  }
  s->listener = std::thread([s] { (void)s->server->listen_after_bind(); });  // ends when stop() closes the socket

  // stop() only works on a running server, so be sure it runs before anyone can stop it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      throw std::runtime_error("HttpServer: the server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
  if (o.https) {
    try {
      s->front = std::make_unique<TlsFront>(s->port, o.trustedByTestCa, o.maxTlsVersion, o.certificateNames);
    } catch (...) {
      stop();
      throw;
    }
  }
#endif
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = true;
  }
  s.wake.notify_all();
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
  if (s.front) {
    s.front->close();  // no new connections, and the open ones end
  }
#endif
  s.server->stop();
  if (s.port > 0) {
    shutDownAcceptedSockets(s.port);
  }
  if (s.listener.joinable()) {
    s.listener.join();
  }
}

int HttpServer::port() const {
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
  if (state_->front) {
    return state_->front->port();
  }
#endif
  return state_->port;
}

// HTTPS by name: certificates name localhost (Wine's TLS ignores IP names in them).
std::string HttpServer::baseUrl() const {
  return std::string(state_->options.https ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port());
}

std::string HttpServer::url(const std::string& path) const { return baseUrl() + path; }

void HttpServer::addFile(const std::string& path, std::string bytes, const std::string& contentType) {
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->files[path] = State::File{std::move(shared), contentType};
}

void HttpServer::addFiles(const std::map<std::string, std::string>& files) {
  for (const auto& [path, bytes] : files) {
    addFile(path, bytes);
  }
}

void HttpServer::removeFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->files.erase(path);
}

void HttpServer::handle(const std::string& path, HttpHandler handler) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->exact[path] = std::move(handler);
}

void HttpServer::handlePrefix(const std::string& prefix, HttpHandler handler) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->prefixes[prefix] = std::move(handler);
}

HttpReply httpRedirect(int status, const std::string& location, const std::string& body) {
  HttpReply reply;
  reply.status = status;
  reply.body = body;
  reply.headers = {{"Location", location}};
  return reply;
}

void HttpServer::addRedirect(const std::string& path, int status, const std::string& location,
                             const std::string& body) {
  handle(path, [status, location, body](const HttpRequest&) { return httpRedirect(status, location, body); });
}

void HttpServer::script(const std::string& path, std::vector<HttpStep> steps) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto& queue = state_->scripts[path];
  for (HttpStep& step : steps) {
    queue.push_back(std::move(step));
  }
}

void HttpServer::scriptStatuses(const std::string& path, const std::vector<int>& statuses) {
  std::vector<HttpStep> steps;
  for (int status : statuses) {
    HttpStep step;
    step.status = status;
    steps.push_back(step);
  }
  script(path, std::move(steps));
}

void HttpServer::setFault(const std::string& path, HttpFault fault) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (fault == HttpFault::none) {
    state_->faults.erase(path);
    return;
  }
  state_->faults[path] = fault;
}

void HttpServer::setDelay(const std::string& path, int milliseconds) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (milliseconds <= 0) {
    state_->delays.erase(path);
    return;
  }
  state_->delays[path] = milliseconds;
}

void HttpServer::releaseStalls() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->stallRelease;
  }
  state_->wake.notify_all();
}

int HttpServer::requestCount(const std::string& path) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto found = state_->counts.find(path);
  return found == state_->counts.end() ? 0 : found->second;
}

int HttpServer::requestCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->total;
}

int HttpServer::connectionCount() const { return state_->connections.load(); }

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->log;
}

HttpRequest HttpServer::lastRequest(const std::string& path) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (auto it = state_->log.rbegin(); it != state_->log.rend(); ++it) {
    if (it->path == path) {
      return *it;
    }
  }
  return HttpRequest();
}

void HttpServer::resetCounts() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->counts.clear();
  state_->total = 0;
  state_->log.clear();
  state_->connections.store(0);
}
