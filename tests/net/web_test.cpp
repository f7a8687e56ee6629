// The web client against real servers on 127.0.0.1: statuses, bodies, failures and
// their sentences, cancellation, progress, headers as sent, TLS checks, connection
// reuse. Every call that could hang runs under a deadline that stops the server.
#include "net/web.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <curl/curl.h>
#endif

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>

#include "net/winhttp_transport.h"
#else
#include "net/curl_transport.h"
#endif
#include "raw_listener.h"
#include "support/http_server.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

// Shared by the calls that test something other than headers, so that what the server sees comes
// from the client itself.
const std::vector<std::string> kNoHeaders;
const std::uint64_t kLimit = 256 * kWebMiB;  // above every body served here unless a test says otherwise

// Bytes whose every 64 KiB piece differs from its neighbours, so a shifted, repeated
// or dropped chunk shows.
std::string patternBytes(std::size_t size) {
  // The size is set up front and each byte overwritten in place. Seed and steps are fixed, so
  // equal sizes give equal bytes and a shorter pattern is a prefix of a longer one. Tests rely on
  // this when they call the function again to get the expected body.
  std::string bytes(size, '\0');
  // A xorshift generator must start from a nonzero state: zero would stay zero through all three
  // shifts and fill the body with one repeated byte.
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Only the low 8 bits of the 32-bit state are kept, so the bytes take any value, NUL included.
    // Bodies must therefore be compared as std::string with their size, not as C strings.
    bytes[i] = char(x);
  }
  return bytes;
}

// The plain GET most tests use: no headers, no body and the wide limit. It sets no deadline of its
// own, so a test whose server may stall wraps it in within().
WebResponse get(const std::string& url, const std::atomic<bool>* cancel = nullptr,
                const WebProgress& progress = WebProgress()) {
  return webRequest("GET", url, kNoHeaders, "", kLimit, cancel, progress);
}

// Runs a request on another thread; if it is not back within `limit` the test fails
// and the server is stopped, which ends the request instead of hanging the suite.
WebResponse within(HttpServer& server, std::chrono::seconds limit, std::function<WebResponse()> call) {
  // The launch policy matters: a deferred task would make wait_for return "deferred" at once,
  // which counts as not ready here and would fail every call. The callers' lambdas capture locals
  // by reference, which holds because this function doesn't return before the call has ended.
  auto pending = std::async(std::launch::async, std::move(call));
  if (pending.wait_for(limit) != std::future_status::ready) {
    // ADD_FAILURE records the failure and goes on, so the stop and the get() below still run.
    ADD_FAILURE() << "the request did not end within " << limit.count() << " s";
    server.stop();
  }
  // get() also rethrows whatever the call threw and makes the thread's writes visible, so callers
  // may read plain variables set in a progress callback afterwards.
  return pending.get();
}

// Options of an HTTPS server whose certificate the test authority signed; the web
// client is told to trust that authority (the Web fixture forgets it after the test).
HttpServerOptions trustedHttps() {
  // This is state of the whole process, not of the returned options. Call this only from a test on
  // the Web fixture, whose TearDown resets it; from a plain TEST the trust would carry over into
  // later tests.
  setCaBundleForTesting(testCaBundlePath());
  HttpServerOptions options;
  options.https = true;
  options.trustedByTestCa = true;
  return options;
}

// A GET from the server that TLS must refuse before any request reaches it.
void expectRefusedByTls(HttpServer& server) {
  // The file exists, so a client that accepted the connection would get status 200 and this body.
  // A refusal can then not be confused with a missing path.
  server.addFile("/x", "secret");
  WebResponse r = within(server, 20s, [&] { return get(server.url("/x")); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "The secure connection failed (check the PC's date and time).");
  EXPECT_EQ(r.body, "");
  // The count is of HTTP requests, not connections: the handshake needs a connection, but no
  // request line or header may follow it.
  EXPECT_EQ(server.requestCount(), 0);
}

// Whether the HTTP stack resumes a TLS session on a new connection. curl and Windows'
// own WinHTTP do (both keep a session cache); Wine's WinHTTP makes a full handshake
// every time.
bool stackResumesTlsSessions() {
#ifdef _WIN32
  // Wine's ntdll exports wine_get_version and Windows' own does not, so the export tells them
  // apart at run time; the same test binary runs on both. If the module handle can't be had, the
  // answer is true and the caller's check stays strict.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
#else
  return true;
#endif
}

bool isPrefixOf(const std::string& part, const std::string& whole) {
  // An empty part is a prefix of anything, so tests that expect a partial body also check that its
  // size is above zero.
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// Puts the process-wide test settings back after each test, also when an ASSERT left the test
// early. Tests that change timeouts or the trusted authority belong on this fixture; the plain
// ShouldRetry tests put the retry step back themselves.
class Web : public ::testing::Test {
 protected:
  void TearDown() override {
    setTimeoutsForTesting(0, 0);
    setCaBundleForTesting("");
    setRetryStepForTesting(250);
  }
};

// ---------------------------------------------------------------------------
// urlEncode

TEST(UrlEncode, KeepsUnreservedAndEncodesEveryOtherByte) {
  // The space and the slash are encoded too, so the function suits a single path segment or form
  // value, not a whole path. "é" is two bytes in UTF-8 and gives two escapes, %C3%A9. The case
  // with a NUL passes its length of 3, since the constructor from a C string would stop at the
  // first byte and test nothing.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a b/é", "a%20b%2F%C3%A9"},
      {"-._~", "-._~"},
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"+&=?#%", "%2B%26%3D%3F%23%25"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(urlEncode(c.in), c.out) << c.in;
  }
}

// ---------------------------------------------------------------------------
// Addresses and statuses

TEST_F(Web, StartsItsSession) {
  // The text is set beforehand so the test can tell "left alone" from "cleared": a successful
  // start must not write to the caller's error.
  std::string error = "untouched";
  EXPECT_TRUE(webStart(error));
  EXPECT_EQ(error, "untouched");
}

TEST_F(Web, BadAddressesFailWithoutTouchingTheNetwork) {
  // Many of the addresses below name this live server, so a client that guessed a missing scheme
  // or repaired a typo would reach it and show up in the counts at the end.
  HttpServer server;
  std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  // The groups are: nothing at all, a missing, foreign or misspelt scheme, an empty host followed
  // by the end, a path, a query, a fragment or a port, and a raw space in the path. The space must
  // be refused, not quietly encoded.
  const std::string urls[] = {
      "",
      hostPort + "/x",
      "ftp://" + hostPort + "/x",
      "htp://" + hostPort + "/x",
      "http//" + hostPort + "/x",
      "file:///etc/hostname",
      "http://",
      "https://",
      "http:///x",
      "http://?x=1",
      "https://#top",
      "http://:" + std::to_string(server.port()) + "/x",
      "http://" + hostPort + "/a b",
  };
  for (const std::string& url : urls) {
    WebResponse r = get(url);
    EXPECT_EQ(r.status, 0) << url;
    EXPECT_EQ(r.error, "Bad web address.") << url;
    // notSent separates these from network failures, which have status 0 as well; the address must
    // be rejected before anything goes out.
    EXPECT_TRUE(r.notSent) << url;
    EXPECT_EQ(r.body, "") << url;
  }
  EXPECT_EQ(server.connectionCount(), 0);
  EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(Web, CarriesEveryStatusAsItIsWithItsBody) {
  HttpServer server;
  server.handlePrefix("/status/", [](const HttpRequest& request) {
    HttpReply reply;
    // "/status/" is 8 characters long, so "/status/404" leaves "404" for stoi. The test asks only
    // for numbers; anything else would make stoi throw inside the handler.
    reply.status = std::stoi(request.path.substr(8));
    reply.body = reply.status == 204 ? "" : "answer " + std::to_string(reply.status);
    return reply;
  });
  // An HTTP error such as 404 or 503 is still an answer: the status and body are kept and error
  // stays empty. The 301 here is given no target to go to, so it comes back like the others. 204
  // is the one case without a body.
  for (int status : {200, 201, 204, 301, 400, 401, 403, 404, 429, 500, 502, 503}) {
    WebResponse r = get(server.url("/status/" + std::to_string(status)));
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, status == 204 ? "" : "answer " + std::to_string(status));
    EXPECT_EQ(r.error, "") << status;
  }
}

TEST_F(Web, SendsThePathWithItsQuery) {
  HttpServer server;
  // The server files paths in decoded form, so the file is registered and looked up as "a b.json"
  // while the URL says "a%20b.json". The query is kept as sent, and only param() decodes it.
  server.addFile("/files/a b.json", "{}");
  WebResponse r = get(server.url("/files/a%20b.json?name=x%20y&n=2"));
  EXPECT_EQ(r.status, 200);
  HttpRequest seen = server.lastRequest("/files/a b.json");
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.query, "name=x%20y&n=2");
  EXPECT_EQ(seen.param("name"), "x y");
}

TEST_F(Web, SendsMethodsAndBodiesAsGiven) {
  HttpServer server;
  server.handle("/echo", [](const HttpRequest&) { return HttpReply(); });
  struct Case {
    std::string method;
    std::string body;
    std::string contentLength;  // as the server saw it
  } cases[] = {
      {"POST", "a=1&b=2", "7"},
      {"POST", "", "0"},  // an empty body declares length 0
      {"PUT", std::string("\x00\x01\x02", 3), "3"},
      {"DELETE", "", ""},
      {"PATCH", "{\"x\":1}", "7"},
  };
  for (const Case& c : cases) {
    WebResponse r = webRequest(c.method, server.url("/echo"), kNoHeaders, c.body, kLimit, nullptr, WebProgress());
    EXPECT_EQ(r.status, 200) << c.method;
    // Every case uses the same path, so the request has to be read back before the next one
    // replaces it as the last.
    HttpRequest seen = server.lastRequest("/echo");
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body) << c.method;
    EXPECT_EQ(seen.header("Content-Length"), c.contentLength) << c.method;
    EXPECT_EQ(seen.header("User-Agent"), "QuillmarkLauncher/1.0");
  }
}

TEST_F(Web, RefusesHeaderLinesThatWouldSmuggleOthers) {
  HttpServer server;
  server.addFile("/x", "x");
  // CR LF ends a header line, so sent as it stands this one string would arrive as two headers.
  // The client must refuse the whole request; dropping the second half would send something the
  // caller didn't ask for.
  WebResponse r =
      webRequest("GET", server.url("/x"), {"Authorization: Bearer a\r\nX-Evil: 1"}, "", kLimit, nullptr, WebProgress());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "The request couldn't be sent: one of its headers wasn't valid.");
  EXPECT_TRUE(r.notSent) << "the caller may ask again without what was refused";
  EXPECT_EQ(server.requestCount(), 0);
  // A failure of the network is not "not sent".
  WebResponse nobody = webRequest("GET", "http://127.0.0.1:1/x", {}, "", kLimit, nullptr, WebProgress());
  // Port 1 on the loopback address is expected to have no listener, so this fails while
  // connecting. Both failures have status 0, and only notSent tells the caller which one it was.
  EXPECT_EQ(nobody.status, 0);
  EXPECT_FALSE(nobody.notSent);
}

// ---------------------------------------------------------------------------
// Headers and bodies exactly as they go over the wire

TEST_F(Web, AnEmptyHeaderListSendsNoExtraHeaders) {
  // The listener serves a single connection and its answer is fixed, which is where the body "ok"
  // comes from. Each test that looks at raw bytes needs a listener of its own.
  RawListener listener;
  WebResponse r = get(listener.url("/plain"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  auto lines = RawListener::headLines(listener.request());
  // ASSERT, because the lines are indexed below and a shorter list would be read out of bounds.
  // The exact count is the real check: an Accept or other header added by the HTTP stack itself
  // would make it 4.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "GET /plain HTTP/1.1");
  // rfind with position 0 can match only at the start, so this is a "starts with" test; the port
  // after it changes from run to run.
  EXPECT_EQ(lines[1].rfind("Host: 127.0.0.1:", 0), 0u);
  EXPECT_EQ(lines[2], "User-Agent: QuillmarkLauncher/1.0");
}

TEST_F(Web, PostFormSendsItsTwoHeadersInOrder) {
  RawListener listener;
  std::string form = "grant_type=x&code=" + urlEncode("a b");
  WebResponse r = postForm(listener.url("/token"), form, kLimit, nullptr);
  EXPECT_EQ(r.status, 200);
  // Keep the result in a variable: request() takes the value out of its future, so it can be
  // called only once per listener, and both the head and the body are needed here.
  std::string raw = listener.request();
  auto lines = RawListener::headLines(raw);
  std::vector<std::string> expected = {
      "POST /token HTTP/1.1",
      "Host: 127.0.0.1:" + listener.url("").substr(17),
      "User-Agent: QuillmarkLauncher/1.0",
      "Content-Type: application/x-www-form-urlencoded",
      "Accept: application/json",
      "Content-Length: " + std::to_string(form.size()),
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(RawListener::bodyOf(raw), "grant_type=x&code=a%20b");
}

TEST_F(Web, CallJsonWithoutDocumentOrTokenIsAPlainGet) {
  RawListener listener;
  // A null document selects GET, and without a token no Authorization line is sent. The four lines
  // are the request line, Host, User-Agent and Accept.
  WebResponse r = callJson(listener.url("/profile"), nullptr, "", kLimit, nullptr);
  EXPECT_EQ(r.status, 200);
  auto lines = RawListener::headLines(listener.request());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "GET /profile HTTP/1.1");
  EXPECT_EQ(lines[3], "Accept: application/json");
}

TEST_F(Web, CallJsonPostsCompactUtf8WithItsHeadersInOrder) {
  RawListener listener;
  // A list of pairs that each begin with a string becomes an object; {1, 2} doesn't and becomes an
  // array. The library's default object keeps its keys sorted, so "list" is written before "name"
  // although it was given second.
  nlohmann::json document = {{"name", "Zoë"}, {"list", {1, 2}}};
  WebResponse r = callJson(listener.url("/skins"), &document, "tok.en", kLimit, nullptr);
  EXPECT_EQ(r.status, 200);
  std::string raw = listener.request();
  auto lines = RawListener::headLines(raw);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "POST /skins HTTP/1.1");
  EXPECT_EQ(lines[3], "Accept: application/json");
  EXPECT_EQ(lines[4], "Authorization: Bearer tok.en");
  EXPECT_EQ(lines[5], "Content-Type: application/json");
  std::string body = "{\"list\":[1,2],\"name\":\"Zo\xC3\xAB\"}";
  EXPECT_EQ(lines[6], "Content-Length: " + std::to_string(body.size()));
  EXPECT_EQ(RawListener::bodyOf(raw), body);
}

TEST_F(Web, CallJsonAndPostFormCarryServerAnswers) {
  HttpServer server;
  server.handle("/token", [](const HttpRequest& request) {
    HttpReply reply;
    // The value contains "&", which separates form fields. Had it been sent unencoded, the server
    // would read the code as "a b" and answer 400, so status 200 proves the round trip through
    // urlEncode and the form parser.
    reply.status = request.formField("code") == "a b&c" ? 200 : 400;
    reply.contentType = "application/json";
    reply.body = R"({"error":"authorization_pending"})";
    return reply;
  });
  server.handle("/me", [](const HttpRequest& request) {
    HttpReply reply;
    reply.status = request.header("Authorization") == "Bearer T" ? 200 : 401;
    // The body is echoed, so the check below sees what the server received.
    reply.body = request.body;
    return reply;
  });
  WebResponse form = postForm(server.url("/token"), "code=" + urlEncode("a b&c"), kLimit, nullptr);
  EXPECT_EQ(form.status, 200);
  EXPECT_EQ(form.body, R"({"error":"authorization_pending"})");

  nlohmann::json document = {{"k", 1}};
  WebResponse json = callJson(server.url("/me"), &document, "T", kLimit, nullptr);
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.body, R"({"k":1})");
  EXPECT_EQ(callJson(server.url("/me"), nullptr, "", kLimit, nullptr).status, 401);
}

// ---------------------------------------------------------------------------
// Failures and their sentences

#ifdef _WIN32
// The numbers Windows and Wine report, as the transport's names for them.
static_assert(ERROR_WINHTTP_SECURE_FAILURE == 12175 && ERROR_WINHTTP_SECURE_CHANNEL_ERROR == 12157);

// Checks the two steps behind an error text apart from any network: a system code is sorted into a
// failure kind, then the kind is turned into a sentence. Codes without a kind of their own fall
// back to the phase and the number, as in "Reading failed (Windows error 12152)."
TEST(WebSentences, EachWinHttpFailureHasItsSentence) {
  struct Case {
    unsigned long code;
    std::string sentence;
  } cases[] = {
      {ERROR_WINHTTP_TIMEOUT, "The connection timed out."},
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, "Couldn't find the server. Check the internet connection."},
      {ERROR_WINHTTP_CANNOT_CONNECT, "Couldn't reach the server. Check the internet connection."},
      {ERROR_WINHTTP_CONNECTION_ERROR, "The connection was dropped."},
      // What Windows itself reports for a certificate it refuses (the detail comes in a callback).
      {12175, "The secure connection failed (check the PC's date and time)."},
      {ERROR_WINHTTP_SECURE_INVALID_CA, "The secure connection failed (check the PC's date and time)."},
      // Wine reports every certificate failure (unknown authority, wrong name, expired) this way.
      {12157, "The secure connection failed (check the PC's date and time)."},
      {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "Reading failed (Windows error 12152)."},
      {ERROR_WINHTTP_REDIRECT_FAILED, "Reading failed (Windows error 12156)."},
  };
  for (const Case& c : cases) {
    TransportOutcome outcome;
    outcome.failure = webFailureForWinHttp(c.code);
    // The phase shows up only in the fallback sentence; the named kinds ignore it. Any new kind
    // needs a row in the table so that both uses stay covered.
    outcome.phase = "Reading";
    outcome.code = c.code;
    EXPECT_EQ(webFailureSentence(outcome), c.sentence) << c.code;
  }
}
#else
// The curl counterpart of the two-step check: code to kind, kind to sentence. Several codes share
// one kind, such as the four that mean a dropped connection, while codes without their own kind
// give the phase and the number, as in "Reading failed (error 47)."
TEST(WebSentences, EachFailureKindHasItsSentence) {
  struct Case {
    int curlCode;
    std::string sentence;
  } cases[] = {
      {CURLE_OPERATION_TIMEDOUT, "The connection timed out."},
      {CURLE_COULDNT_RESOLVE_HOST, "Couldn't find the server. Check the internet connection."},
      {CURLE_COULDNT_CONNECT, "Couldn't reach the server. Check the internet connection."},
      {CURLE_RECV_ERROR, "The connection was dropped."},
      {CURLE_PARTIAL_FILE, "The connection was dropped."},
      {CURLE_SEND_ERROR, "The connection was dropped."},
      {CURLE_GOT_NOTHING, "The connection was dropped."},
      {CURLE_PEER_FAILED_VERIFICATION, "The secure connection failed (check the PC's date and time)."},
      {CURLE_SSL_CONNECT_ERROR, "The secure connection failed (check the PC's date and time)."},
      {CURLE_TOO_MANY_REDIRECTS, "Reading failed (error 47)."},
      {CURLE_WEIRD_SERVER_REPLY, "Reading failed (error 8)."},
  };
  for (const Case& c : cases) {
    TransportOutcome outcome;
    outcome.failure = webFailureForCurl(c.curlCode);
    outcome.phase = "Reading";
    outcome.code = unsigned(c.curlCode);
    EXPECT_EQ(webFailureSentence(outcome), c.sentence) << c.curlCode;
  }
  // Success must map to no failure, or a completed transfer would be reported with an error
  // sentence.
  EXPECT_EQ(webFailureForCurl(CURLE_OK), WebFailure::none);
}
#endif

TEST_F(Web, ARefusedConnectionSaysTheServerCannotBeReached) {
  HttpServer server;
  // The address is taken while the server runs, then the server is stopped so that nothing listens
  // on that port any more.
  std::string url = server.url("/gone");
  server.stop();
  WebResponse r = get(url);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "Couldn't reach the server. Check the internet connection.");
  EXPECT_EQ(r.body, "");
}

TEST_F(Web, AConnectionDroppedMidBodyKeepsWhatArrived) {
  HttpServer server;
  std::string file = patternBytes(1 << 20);
  server.addFile("/big", file);
  server.setFault("/big", HttpFault::dropMidBody);
  WebResponse r = within(server, 20s, [&] { return get(server.url("/big")); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "The connection was dropped.");
  EXPECT_GT(r.body.size(), 0u);
  // The fault cuts the connection by the middle of the file, so at most 524288 of the 1048576
  // bytes can arrive. Status is 0 even though a status line came first: a body cut short is a
  // failure, and the part is kept for the caller to judge.
  EXPECT_LE(r.body.size(), file.size() / 2);
  EXPECT_TRUE(isPrefixOf(r.body, file));
}

TEST_F(Web, AStalledServerTimesOut) {
  // Shortened so that the client's own timeout ends the request well before the 20 second deadline
  // of within(). Otherwise the server would be stopped and the error would be a different one.
  setTimeoutsForTesting(0, 1);
  HttpServer server;
  std::string file = patternBytes(300000);
  server.addFile("/slow", file);
  server.setFault("/slow", HttpFault::stall);
  WebResponse r = within(server, 20s, [&] { return get(server.url("/slow")); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "The connection timed out.");
  // The stall comes after some of the body, so the bytes received before the timeout must be
  // handed back in order, as after a dropped connection.
  EXPECT_TRUE(isPrefixOf(r.body, file));
  EXPECT_GT(r.body.size(), 0u);
}

TEST_F(Web, AnAnswerThatNeverComesTimesOut) {
  setTimeoutsForTesting(0, 1);
  HttpServer server;
  server.addFile("/late", "late");
  // The delay must outlast both the client's shortened timeout and the deadline, so that an answer
  // can't arrive in time and hide a timeout that doesn't work. Unlike the stalled download,
  // nothing of the body has come by then.
  server.setDelay("/late", 60000);
  WebResponse r = within(server, 20s, [&] { return get(server.url("/late")); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "The connection timed out.");
  EXPECT_EQ(r.body, "");
}

TEST_F(Web, TooManyRedirectsIsAFailureWithCurlsCode) {
  HttpServer server;
  server.addRedirect("/loop", 302, "/loop");
  WebResponse r = get(server.url("/loop"));
  EXPECT_EQ(r.status, 0);
#ifdef _WIN32
  EXPECT_EQ(r.error, "The request failed (Windows error 12156).");  // ERROR_WINHTTP_REDIRECT_FAILED
#else
  EXPECT_EQ(r.error, "The request failed (error 47).");
#endif
  // The first request plus 10 followed redirects make 11; the redirect in the eleventh answer is
  // the one refused. This pins the same limit on both HTTP stacks.
  EXPECT_EQ(server.requestCount("/loop"), 11);
}

// ---------------------------------------------------------------------------
// Cancellation and progress

TEST_F(Web, CancellingMidBodyStopsWithinOneChunkAndKeepsThePart) {
  HttpServer server;
  std::string file = patternBytes(8 << 20);
  server.addFile("/large", file);
  std::atomic<bool> cancel{false};
  std::uint64_t doneAtCancel = 0;
  int callsAfterCancel = 0;
  // Runs during the transfer and cancels from inside the callback. Once the flag is set the client
  // must not report another chunk, so any later call is counted as an error.
  WebProgress progress = [&](std::uint64_t done, std::uint64_t) {
    if (cancel) {
      ++callsAfterCancel;
      return;
    }
    // The threshold is passed partway through a chunk. With chunks of at most 65536 bytes the
    // cancel comes at 165535 bytes at the latest, far from the file's 8388608, so the body is sure
    // to be incomplete.
    if (done >= 100000) {
      doneAtCancel = done;
      cancel = true;
    }
  };
  WebResponse r = within(server, 20s, [&] { return get(server.url("/large"), &cancel, progress); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "Cancelled.");
  EXPECT_EQ(callsAfterCancel, 0);
  // The chunk that was being reported is part of the result and nothing after it is, so progress
  // and body must agree to the byte.
  EXPECT_EQ(r.body.size(), doneAtCancel);
  EXPECT_LT(r.body.size(), file.size());
  EXPECT_TRUE(isPrefixOf(r.body, file));
}

TEST_F(Web, CancellingFromAnotherThreadEndsAStalledDownload) {
  HttpServer server;
  std::string file = patternBytes(400000);
  server.addFile("/stuck", file);
  server.setFault("/stuck", HttpFault::stall);
  std::atomic<bool> cancel{false};
  std::promise<void> firstChunk;
  std::atomic<bool> signalled{false};
  WebProgress progress = [&](std::uint64_t, std::uint64_t) {
    // A promise can be set only once; a second set_value would throw out of the progress callback
    // and end the request with the wrong failure. The exchange lets only the first chunk through.
    if (!signalled.exchange(true)) {
      firstChunk.set_value();
    }
  };
  auto pending = std::async(std::launch::async, [&] { return get(server.url("/stuck"), &cancel, progress); });
  // EXPECT and not ASSERT: if no chunk came, the test must still go on to set the flag and collect
  // the request, which uses these locals by reference.
  EXPECT_EQ(firstChunk.get_future().wait_for(20s), std::future_status::ready);
  // At this point the server sends nothing more, so no further chunk can prompt a look at the
  // flag. The client has to notice it while it waits for data.
  cancel = true;
  if (pending.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the cancelled request did not end";
    server.stop();
  }
  WebResponse r = pending.get();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "Cancelled.");
  EXPECT_GT(r.body.size(), 0u);
  EXPECT_TRUE(isPrefixOf(r.body, file));
}

TEST_F(Web, ARequestCancelledBeforeItStartsMakesNoConnection) {
  HttpServer server;
  server.addFile("/x", "x");
  std::atomic<bool> cancel{true};
  WebResponse r = get(server.url("/x"), &cancel);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "Cancelled.");
  // Counting connections is stricter than counting requests: the flag must be looked at before the
  // client even connects.
  EXPECT_EQ(server.connectionCount(), 0);
}

struct ProgressCall {
  std::uint64_t done;
  std::uint64_t total;
};

std::vector<ProgressCall> fetchWithProgress(HttpServer& server, const std::string& path, WebResponse& response) {
  std::vector<ProgressCall> calls;
  // Records each report in order. The null is the cancel flag: these downloads are meant to run to
  // their end.
  response = get(server.url(path), nullptr, [&](std::uint64_t done, std::uint64_t total) {
    calls.push_back({done, total});
  });
  return calls;
}

TEST_F(Web, ProgressReportsTheAnnouncedLength) {
  HttpServer server;
  std::string file = patternBytes((1 << 20) + 3);  // not a multiple of any chunk size
  server.addFile("/file", file);
  WebResponse r;
  // The file has 1048579 bytes: sixteen full chunks of 65536 and 3 bytes more, so the last report
  // is a short one.
  std::vector<ProgressCall> calls = fetchWithProgress(server, "/file", r);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, file);
  ASSERT_GE(calls.size(), 16u);  // at most 64 KiB a chunk
  std::uint64_t previous = 0;
  for (const ProgressCall& call : calls) {
    EXPECT_EQ(call.total, file.size());
    // Strictly greater: a report must bring new bytes, so an empty read may not lead to a call.
    // With the size check below and the final total, this proves that no report skips or repeats a
    // part.
    EXPECT_GT(call.done, previous);
    EXPECT_LE(call.done - previous, 65536u);
    previous = call.done;
  }
  EXPECT_EQ(calls.back().done, file.size());
}

TEST_F(Web, ABodyWithoutLengthIsReadToItsEndWithTotalZero) {
  HttpServer server;
  std::string file = patternBytes(200001);
  server.addFile("/chunked", file);
  // Chunked transfer announces no length, so the client can't know the total. It reports 0 for
  // "unknown" throughout and has to find the end from the transfer itself.
  server.setFault("/chunked", HttpFault::chunked);
  WebResponse r;
  std::vector<ProgressCall> calls = fetchWithProgress(server, "/chunked", r);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, file);
  ASSERT_FALSE(calls.empty());
  for (const ProgressCall& call : calls) {
    EXPECT_EQ(call.total, 0u);
  }
  EXPECT_EQ(calls.back().done, file.size());
}

TEST_F(Web, AnExceptionFromProgressReachesTheCallerAndTheClientGoesOn) {
  HttpServer server;
  server.addFile("/x", patternBytes(100000));
  // The callback's exception must leave through get() instead of becoming an error text in the
  // response.
  EXPECT_THROW(get(server.url("/x"), nullptr, [](std::uint64_t, std::uint64_t) { throw std::runtime_error("stop"); }),
               std::runtime_error);
  // The same server is asked again because the exception left a half-read transfer behind;
  // whatever the client keeps between requests must still be usable.
  EXPECT_EQ(get(server.url("/x")).status, 200);
}

TEST_F(Web, OutOfMemoryWhileReadingReachesTheCallerAsItself) {
  HttpServer server;
  server.addFile("/x", patternBytes(100000));
  // The exact type matters: a catch that turned every exception into a network failure, or into a
  // runtime_error, would fail here.
  EXPECT_THROW(get(server.url("/x"), nullptr, [](std::uint64_t, std::uint64_t) { throw std::bad_alloc(); }),
               std::bad_alloc);
}

// ---------------------------------------------------------------------------
// The byte limit

WebResponse getWithin(HttpServer& server, const std::string& method, const std::string& path, std::uint64_t maxBytes,
                      std::uint64_t& mostSeen) {
  // Reset first, so one variable can serve several calls. The largest value reported shows how
  // many bytes were taken even when the response hands back an empty body.
  mostSeen = 0;
  return within(server, 20s, [&] {
    return webRequest(method, server.url(path), kNoHeaders, "", maxBytes, nullptr,
                      [&](std::uint64_t done, std::uint64_t) { mostSeen = std::max(mostSeen, done); });
  });
}

// An announced length above the limit ends the exchange before any of the body is
// taken; one at the limit is read whole. The status stays the answer's own.
TEST_F(Web, TheLimitIsCheckedAgainstTheAnnouncedLengthFirst) {
  HttpServer server;
  const std::string file = patternBytes(100001);  // odd, and above one 64 KiB chunk
  server.addFile("/f", file);
  server.handle("/missing", [&](const HttpRequest&) {
    HttpReply reply;
    reply.status = 404;
    reply.body = file;
    return reply;
  });
  server.addFile("/stalls", file);
  server.setFault("/stalls", HttpFault::stall);  // would hang a client that waited for the body
  // The first and third rows sit on the edge: with 100001 bytes, a limit of 100000 refuses and
  // 100001 accepts. A limit of 0 means no bytes at all, not "unlimited". The 404 row shows that an
  // error answer is limited in the same way and keeps its status.
  struct Case {
    std::string method;
    std::string path;
    std::uint64_t maxBytes;
    int status;
    bool tooLarge;
  } cases[] = {
      {"GET", "/f", file.size() - 1, 200, true},
      {"GET", "/f", 0, 200, true},
      {"GET", "/f", file.size(), 200, false},
      {"GET", "/missing", 1000, 404, true},
      {"GET", "/stalls", 1000, 200, true},
      {"HEAD", "/f", 0, 200, false},  // a HEAD answer's length describes a body that never comes
  };
  for (const Case& c : cases) {
    std::uint64_t seen = 0;
    WebResponse r = getWithin(server, c.method, c.path, c.maxBytes, seen);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.maxBytes;
    EXPECT_EQ(r.tooLarge, c.tooLarge) << c.method << " " << c.path << " " << c.maxBytes;
    // Being too large is not an error text: status may be 200 and error empty while the body is
    // missing. Callers must look at tooLarge before they use the body.
    EXPECT_EQ(r.error, "") << c.path;
    if (c.tooLarge) {
      EXPECT_EQ(r.body, "") << c.path;
      EXPECT_EQ(seen, 0u) << "no byte of a refused body is taken: " << c.path;
    } else if (c.method == "GET") {
      EXPECT_EQ(r.body, file);
    }
  }
  EXPECT_EQ(get(server.url("/f")).body, file) << "the client goes on after a refused answer";
}

// A body that never ends, with no length or with a huge one, is stopped at the
// limit: nothing past it is kept, and the caller gets no part of it.
TEST_F(Web, AnEndlessBodyIsStoppedAtTheLimit) {
  HttpServer server;
  server.addFile("/endless", patternBytes(70000));
  server.setFault("/endless", HttpFault::endless);
  server.addFile("/announced", patternBytes(70000));
  server.setFault("/announced", HttpFault::endlessAnnounced);
  // 1048583 bytes, which is not a multiple of a chunk or of the 70000-byte file, so the limit
  // falls inside a piece of data. Reading on to the end of that piece would overshoot it, and the
  // progress check below would show it.
  const std::uint64_t limit = (1 << 20) + 7;
  for (const char* path : {"/endless", "/announced"}) {
    std::uint64_t seen = 0;
    WebResponse r = getWithin(server, "GET", path, limit, seen);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_TRUE(r.tooLarge) << path;
    EXPECT_EQ(r.error, "") << path;
    EXPECT_EQ(r.body, "") << path;
    EXPECT_LE(seen, limit) << path;
  }
  // A chunked body that ends within the limit is whole.
  server.addFile("/short", patternBytes(5000));
  server.setFault("/short", HttpFault::chunked);
  std::uint64_t seen = 0;
  // The body is exactly as long as the limit. Without an announced length the client must read to
  // the end to know that it fits, and reaching the limit alone must not count as exceeding it.
  WebResponse whole = getWithin(server, "GET", "/short", 5000, seen);
  EXPECT_EQ(whole.status, 200);
  EXPECT_FALSE(whole.tooLarge);
  EXPECT_EQ(whole.body, patternBytes(5000));
}

// ---------------------------------------------------------------------------
// Name look-ups

// A host name with a 64-character label can't be put in a DNS query (RFC 1035
// allows 63), so the system's resolver fails it on the spot: a look-up failure
// that sends nothing off this machine. Each attempt must really look the name up
// again and say so; a retried request that ended "Opening the request failed"
// without a look-up was a handle left broken by the first attempt.
TEST_F(Web, EveryRetryAfterAFailedNameLookUpLooksTheNameUpAgain) {
  const std::string host = std::string(64, 'q') + ".invalid";
  for (const std::string& url : {"http://" + host + "/objects/ab", "https://" + host + "/objects/ab"}) {
    // The first pass shows the failure, the later two show that it left nothing behind. Both
    // schemes are tried because each is a connection of a different kind.
    for (int attempt = 0; attempt < 3; ++attempt) {
      WebResponse r = get(url);
      EXPECT_EQ(r.status, 0) << url << " attempt " << attempt;
      EXPECT_EQ(r.error, "Couldn't find the server. Check the internet connection.") << url << " attempt " << attempt;
    }
  }
  // And the client still works for a server that is there.
  HttpServer server;
  server.addFile("/x", "x");
  EXPECT_EQ(get(server.url("/x")).body, "x");
}

// ---------------------------------------------------------------------------
// Redirects

TEST_F(Web, FollowsRedirectsAndTurnsA303PostIntoAGet) {
  HttpServer server;
  server.addFile("/new", "moved here");
  // The two redirects differ in what they do to the method: the 301 is followed by a GET as
  // before, while a 303 asks for the result to be fetched with GET, without the form that was
  // posted.
  server.addRedirect("/old", 301, "/new");
  server.addRedirect("/submit", 303, "/new");
  WebResponse r = get(server.url("/old"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "moved here");
  WebResponse posted = webRequest("POST", server.url("/submit"), kNoHeaders, "a=1", kLimit, nullptr, WebProgress());
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(server.lastRequest("/new").method, "GET");
}

TEST_F(Web, ARedirectToAnotherHostDoesNotCarryTheToken) {
  HttpServer target;
  target.handle("/landing", [](const HttpRequest&) { return HttpReply(); });
  HttpServer origin;
  std::string elsewhere = "http://localhost:" + std::to_string(target.port()) + "/landing";
  origin.addRedirect("/start", 302, elsewhere);
  WebResponse r = callJson(origin.url("/start"), nullptr, "secret", kLimit, nullptr);
  EXPECT_EQ(r.status, 200);
  // Shows that the token was sent to the first server, so its absence at the second means it was
  // dropped on the way and not simply left out.
  EXPECT_EQ(origin.lastRequest("/start").header("Authorization"), "Bearer secret");
  HttpRequest landed = target.lastRequest("/landing");
  EXPECT_EQ(landed.method, "GET");
  EXPECT_FALSE(landed.hasHeader("Authorization"));
}

// ---------------------------------------------------------------------------
// TLS

TEST_F(Web, AnUntrustedCertificateIsRefused) {
  HttpServerOptions options;
  options.https = true;  // self-signed
  HttpServer server(options);
  expectRefusedByTls(server);
}

TEST_F(Web, ATrustedCertificateWorksAndResumesItsSession) {
  HttpServerOptions options = trustedHttps();
  options.maxRequestsPerConnection = 1;  // every request needs a new TLS connection
  HttpServer server(options);
  std::string file = patternBytes(300000);
  server.addFile("/file", file);
  // The first round has to make a full handshake; the later ones open new connections and can
  // resume the session that it left.
  for (int i = 0; i < 3; ++i) {
    WebResponse r = within(server, 20s, [&] { return get(server.url("/file")); });
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, file);
  }
  EXPECT_EQ(server.connectionCount(), 3);
  if (stackResumesTlsSessions()) {
    // The last request is the one checked, since by then a session exists. Each round also
    // compares the whole 300000-byte body, so a resumed connection must carry data as well as a
    // fresh one.
    EXPECT_TRUE(server.requests().back().tlsResumed);
  }
}

TEST_F(Web, ATrustedCertificateForAnotherNameIsRefused) {
  HttpServerOptions options = trustedHttps();
  // The authority is trusted and only the name is wrong, so a client that checked the signature
  // but not the name would fail this test.
  options.certificateNames = {"updates.example.test"};
  HttpServer server(options);
  expectRefusedByTls(server);
}

TEST_F(Web, AServerOfferingOnlyTls11IsRefused) {
  HttpServerOptions options = trustedHttps();
  // The certificate is one the client would accept, which leaves the protocol version as the only
  // ground for refusal.
  options.maxTlsVersion = 0x0302;  // TLS 1.1
  HttpServer server(options);
  expectRefusedByTls(server);
}

TEST_F(Web, NeverFollowsARedirectFromHttpsDownToHttp) {
  HttpServer plain;
  plain.addFile("/landing", "plain");
  HttpServer secure(trustedHttps());
  std::string down = plain.url("/landing");
  secure.addRedirect("/start", 302, down);
  // The first request goes out over TLS with its token. Following the redirect would take the
  // exchange onto an unencrypted connection, so the client ends it with a failure instead of
  // returning the 302.
  WebResponse r = within(secure, 20s, [&] { return callJson(secure.url("/start"), nullptr, "secret", kLimit, nullptr); });
  EXPECT_EQ(r.status, 0);
#ifdef _WIN32
  EXPECT_EQ(r.error, "The request failed (Windows error 12156).");  // ERROR_WINHTTP_REDIRECT_FAILED
#else
  EXPECT_EQ(r.error, "The request failed (error 1).");  // curl: unsupported protocol
#endif
  EXPECT_EQ(plain.requestCount(), 0);
}

// ---------------------------------------------------------------------------
// Connections

TEST_F(Web, SequentialRequestsReuseOneConnection) {
  HttpServer server;
  server.addFile("/a", "alpha");
  server.addFile("/b", patternBytes(70000));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(get(server.url(i % 2 == 0 ? "/a" : "/b")).status, 200);
  }
  EXPECT_EQ(server.requestCount(), 20);
  // A connection can be used again only after the previous body was read to its end. "/b" is
  // longer than one 64 KiB chunk, so this also covers answers that take several reads.
  EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(Web, ManyThreadsGetWholeBodiesOnFewConnections) {
  HttpServer server;
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) {
    // Sizes run from 1000 to 265439 bytes, so some files fit in one chunk and others need several.
    // Bodies mixed up between threads would differ in length or content.
    files.push_back(patternBytes(std::size_t(1000 + i * 37777)));
    server.addFile("/f" + std::to_string(i), files.back());
  }
  const int kThreads = 16;
  const int kEach = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the thread runs. The rest is shared by
    // reference: files is filled before the first thread starts and only read afterwards, and good
    // is atomic.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        int n = (t + i) % 8;
        WebResponse r = get(server.url("/f" + std::to_string(n)));
        if (r.status == 200 && r.body == files[std::size_t(n)]) {
          ++good;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(good.load(), kThreads * kEach);
  // At most 16 connections for 400 requests: each thread has one request open at a time, so more
  // would mean that connections were not being reused.
  EXPECT_LE(server.connectionCount(), kThreads);
}

// ---------------------------------------------------------------------------
// The retry rule

TEST(ShouldRetry, WrongAnswersAreTriedFourTimesInAll) {
  // The step scales the real pause only; waited goes on counting the planned seconds. These are
  // plain tests without the fixture, so the step is put back at the end.
  setRetryStepForTesting(1);
  for (int status : {404, 400, 200, 206}) {
    std::atomic<int> retrying{0};
    int waited = 0;
    std::vector<int> waits;
    int attempt = 0;
    // shouldRetry adds its pause to waited, but counting attempts is left to the caller. A loop
    // that forgot to raise attempt would get the first, shortest pause each time.
    while (shouldRetry(status, attempt, waited, nullptr, retrying)) {
      waits.push_back(waited);
      ++attempt;
    }
    // These are running totals: pauses of 1, 3 and 5 seconds give 1, 4 and 9. The fourth call,
    // with attempt 3, returns false and must leave waited at 9.
    EXPECT_EQ(waits, (std::vector<int>{1, 4, 9})) << status;
    EXPECT_EQ(attempt, 3);
    EXPECT_EQ(waited, 9);
    EXPECT_EQ(retrying.load(), 0);
  }
  setRetryStepForTesting(250);
}

TEST(ShouldRetry, NoAnswerAndServerTroubleAreRetriedUntil180Seconds) {
  setRetryStepForTesting(0);
  for (int status : {0, 429, 500, 503}) {
    std::atomic<int> retrying{0};
    int waited = 0;
    std::vector<int> waits;
    int attempt = 0;
    int before = 0;
    while (shouldRetry(status, attempt, waited, nullptr, retrying)) {
      // Here the single pauses are kept, as the difference from the total before, unlike the
      // running totals of the previous test.
      waits.push_back(waited - before);
      before = waited;
      ++attempt;
    }
    // Pauses grow by 3 seconds from 2 up to the cap of 15. The first five add up to 40 and nine
    // more of 15 make 175; another would reach 190, past the 180-second bound, so the rule gives
    // up there.
    EXPECT_EQ(waits, (std::vector<int>{2, 5, 8, 11, 14, 15, 15, 15, 15, 15, 15, 15, 15, 15})) << status;
    EXPECT_EQ(waited, 175);
    EXPECT_EQ(retrying.load(), 0);
  }
  setRetryStepForTesting(250);
}

TEST_F(Web, ARequestThatMayNotBeRedirectedGetsTheRedirectItself) {
  HttpServer target;
  target.handle("/landing", [](const HttpRequest&) { return HttpReply(); });
  HttpServer origin;
  std::string elsewhere = "http://localhost:" + std::to_string(target.port()) + "/landing";
  // A 307 keeps the method and the body, so a client that followed it would post the refresh token
  // to another host. That is why such requests go through the variant that hands the redirect back
  // with its own status and body.
  origin.addRedirect("/token", 307, elsewhere, "moved");
  WebResponse r = webRequestNoRedirect("POST", origin.url("/token"), {"Authorization: Bearer secret"},
                                       "refresh_token=secret", kWebMiB, nullptr);
  EXPECT_EQ(r.status, 307);
  EXPECT_EQ(r.body, "moved");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(target.requestCount(), 0);
  EXPECT_EQ(origin.lastRequest("/token").body, "refresh_token=secret");
  // The same address through the ordinary request is followed, body and all.
  EXPECT_EQ(webRequest("POST", origin.url("/token"), {}, "x=1", kWebMiB, nullptr, WebProgress()).status, 200);
  // The count rises from 0 to 1 only through the ordinary request, which shows that the redirect
  // itself was valid and that the first call chose not to follow it.
  EXPECT_EQ(target.requestCount(), 1);
}

TEST(ShouldRetry, ACancelledItemIsNotRetried) {
  std::atomic<bool> cancel{true};
  std::atomic<int> retrying{0};
  // Starts at a value other than 0, so both an added pause and a reset would show. Status 0 with
  // attempt 0 would otherwise be retried.
  int waited = 7;
  EXPECT_FALSE(shouldRetry(0, 0, waited, &cancel, retrying));
  EXPECT_EQ(waited, 7);
  EXPECT_EQ(retrying.load(), 0);
}

TEST(ShouldRetry, CountsItselfWhileWaitingAndStopsWhenCancelled) {
  setRetryStepForTesting(20);  // 15 s of waiting would take 1.2 s; the cancel comes first
  std::atomic<bool> cancel{false};
  std::atomic<int> retrying{0};
  // With attempt 7 the pause is at its cap of 15 seconds, and 100 plus 15 is still below the
  // 180-second bound, so the call really waits instead of giving up at once.
  int waited = 100;
  auto pending = std::async(std::launch::async, [&] { return shouldRetry(503, 7, waited, &cancel, retrying); });
  (void)waitFor([&] { return retrying.load() != 0; }, 10);  // the next line says what came instead
  // The counter is shared between downloads, so it must go up when a wait starts and come down
  // again on every way out, a cancelled wait included.
  EXPECT_EQ(retrying.load(), 1);
  cancel = true;
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(pending.get());
  EXPECT_EQ(retrying.load(), 0);
  // The whole planned pause is counted although the cancel cut it short: 100 + 15 = 115. waited is
  // a plain int written by the other thread, so it may be read only after get() has returned.
  EXPECT_EQ(waited, 115);
  setRetryStepForTesting(250);
}

}  // namespace
