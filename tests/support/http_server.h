// Test support: a real HTTP(S) server inside the test process, on 127.0.0.1 at a
// random free port (cpp-httplib underneath), for tests and benchmarks that play the
// update site, Mojang's resource server or the account services.
//
// Quick use:
//   HttpServer server;                                   // listening from here on
//   server.addFile("/pc/manifest.json", manifestBytes);  // GET/HEAD answers 200 with these bytes
//   server.handle("/token", [](const HttpRequest& request) {
//     HttpReply reply;
//     reply.contentType = "application/json";
//     reply.body = request.formField("grant_type") == "refresh_token" ? R"({"access_token":"A"})" : "{}";
//     return reply;
//   });
//   server.scriptStatuses("/pc/manifest.json", {503, 503});  // two 503s, then the file again
//   server.addRedirect("/old", 301, "/pc/manifest.json");      // every request for /old is sent on
//   WebResponse r = webRequest("GET", server.url("/pc/manifest.json"), {}, "", kWebMiB, nullptr, {});
//   EXPECT_EQ(server.requestCount("/pc/manifest.json"), 1);
//
// How an incoming request is answered, in this order:
//   1. It is logged and counted (requestCount, requests, lastRequest).
//   2. If the path has scripted steps left (script, scriptStatuses), the next step is
//      used up: a step with a status answers that status at once; a step with status 0
//      serves the path normally with the step's fault and delay.
//   3. Normally: the exact-path handler, else the file (GET and HEAD only; other
//      methods get 405), else the handler of the longest matching prefix, else 404.
//   4. The fault (step's, else the reply's, else the path's, else "*"'s) shapes how the
//      body goes out; the delays (step + reply + path + "*") are waited before answering.
//
// Threads: every method is safe from any thread, also while requests are running.
// Handlers run on the server's threads (one per open connection, `threads` of them),
// without any lock of the server held, and may be called concurrently.
// Lifetime: the destructor (or stop()) ends stalls and delays at once, closes every
// connection and joins the server's threads. A stopped server's port refuses
// connections, which is how tests get a refused connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// How the body of an answer goes out. Faults apply to any answer, file or handler.
enum class HttpFault {
  none,         // Content-Length and the whole body
  chunked,      // no Content-Length: Transfer-Encoding chunked, 16 KiB pieces
  dropMidBody,  // announces the full Content-Length, sends the first half, closes the connection
  stall,        // announces the full Content-Length, sends the first half, then nothing more until the
                // server stops or releaseStalls() is called, then closes the connection
  shortBody,    // a complete, well-formed answer whose body is only the first half
  wrongBody,    // a complete answer of the right length with every byte inverted (b ^ 0xFF)
  endless,      // no Content-Length: the body's bytes repeated without end (chunked), until the
                // client goes away or the server stops
  endlessAnnounced,  // the same endless body under a Content-Length of 2^40 bytes
};

// One part of a multipart/form-data body (a skin upload, say).
struct HttpFormPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string content;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", "HEAD", ...
  std::string path;    // percent-decoded path without the query: "/a b" for "/a%20b?x=1"
  std::string query;   // the raw text after '?', "" when there is none
  std::string target;  // the raw request target as sent: "/a%20b?x=1"
  // Header lines as received, ordered by name (case-insensitively); same-name lines in arrival order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                 // the raw body; "" for multipart/form-data, which arrives in `parts`
  std::vector<HttpFormPart> parts;  // multipart/form-data bodies, part by part
  int connection = 0;               // which TCP connection carried it: 1 for the first accepted, 2, ...
  bool tlsResumed = false;          // HTTPS: the client resumed an earlier TLS session

  std::string header(const std::string& name) const;  // case-insensitive; "" when absent
  bool hasHeader(const std::string& name) const;
  int headerCount(const std::string& name) const;
  std::string param(const std::string& name) const;      // a query parameter, decoded; "" when absent
  std::string formField(const std::string& name) const;  // a field of a form-encoded body, decoded
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers, e.g. {"Location", "/other"}
  HttpFault fault = HttpFault::none;
  int delayMs = 0;  // waited before the answer goes out
};

using HttpHandler = std::function<HttpReply(const HttpRequest& request)>;

// A redirect: `status` (301, 302, 303, 307, 308) with a Location header naming
// location (a path on the same server or a whole address) and `body`.
HttpReply httpRedirect(int status, const std::string& location, const std::string& body = "");

// One scripted answer for a path (see script()).
struct HttpStep {
  int status = 0;    // 0: serve the path normally (with this step's fault and delay); else answer this status
  std::string body;  // the body of a status answer; "" gives "status N"
  HttpFault fault = HttpFault::none;
  int delayMs = 0;
};

struct HttpServerOptions {
  bool https = false;
  // HTTPS only. false: a self-signed certificate nobody trusts (a client that checks
  // must refuse it); true: a certificate signed by the test authority whose PEM file
  // is testCaBundlePath() (trusted by a client told to use that bundle).
  bool trustedByTestCa = false;
  // HTTPS only: the names the certificate is for; entries that are IP addresses go in as IP names.
  std::vector<std::string> certificateNames = {"127.0.0.1", "localhost"};
  // HTTPS only: the newest TLS version offered (OpenSSL's number, e.g. 0x0302 for TLS 1.1); 0 = no limit.
  int maxTlsVersion = 0;
  int threads = 32;  // connections served at once; a kept-alive connection holds one thread
  // 0: a connection may carry any number of requests; 1: closed after every answer; n: after n.
  int maxRequestsPerConnection = 0;
};

class HttpServer {
 public:
  // Starts listening on 127.0.0.1 at a free port; throws std::runtime_error if it can't.
  explicit HttpServer(HttpServerOptions options = HttpServerOptions());
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Stops listening and closes every connection; the port then refuses. Idempotent.
  void stop();

  int port() const;                                // the port clients connect to (an HTTPS server's TLS front, if it has one)
  std::string baseUrl() const;                     // "http://127.0.0.1:PORT" or "https://localhost:PORT", no '/' at the end
  std::string url(const std::string& path) const;  // baseUrl() + path; path starts with '/'

  // --- Content ---------------------------------------------------------------
  void addFile(const std::string& path, std::string bytes, const std::string& contentType = "application/octet-stream");
  void addFiles(const std::map<std::string, std::string>& files);  // path -> bytes
  void removeFile(const std::string& path);
  // Every method on exactly this path (the query is not part of the path).
  void handle(const std::string& path, HttpHandler handler);
  // Every path starting with prefix that has no exact handler or file; the longest prefix wins.
  void handlePrefix(const std::string& prefix, HttpHandler handler);
  // Every method on exactly this path is answered with httpRedirect(status, location, body).
  void addRedirect(const std::string& path, int status, const std::string& location, const std::string& body = "");

  // --- Fault knobs (path "*" means every path) ---------------------------------
  // The next requests for path get these answers in order, then normal answers again.
  void script(const std::string& path, std::vector<HttpStep> steps);
  // Shorthand: each status answered once, in order (0 = a normal answer).
  void scriptStatuses(const std::string& path, const std::vector<int>& statuses);
  // A fault for every answer on path until set back to HttpFault::none.
  void setFault(const std::string& path, HttpFault fault);
  // A delay before every answer on path; 0 removes it.
  void setDelay(const std::string& path, int milliseconds);
  // Lets every stalled answer go on (it then closes its connection).
  void releaseStalls();

  // --- What the server saw ---------------------------------------------------
  int requestCount(const std::string& path) const;         // requests for this path (any method, any query)
  int requestCount() const;                                // all requests
  int connectionCount() const;                             // TCP connections accepted so far
  std::vector<HttpRequest> requests() const;               // every request so far, in arrival order
  HttpRequest lastRequest(const std::string& path) const;  // empty method when there was none
  void resetCounts();                                      // forgets the requests and zeroes both counts

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// False when a server made with `https` would throw: a build without a TLS library
// for the test servers (the Windows build) that has no TLS front to use either
// (tests/support/tls_front.h: scripts/windows.sh starts one for the suites).
bool httpsTestServersAvailable();

// The PEM file of the test certificate authority that signs the certificates of
// servers made with trustedByTestCa. Made once per test process. Empty behind a TLS
// front, whose authority the system itself trusts (the Wine prefix of the run).
std::string testCaBundlePath();
