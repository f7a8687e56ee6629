// The loopback test server's knobs, checked through the launcher's own client, since
// the tests of the updater, the asset builder and the account jobs stand on them.
#include "support/http_server.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include "net/web.h"

namespace {

// Each test sets up its own HttpServer with files, handlers, scripts or faults, then fetches from
// it over loopback with get() or webRequest(). The checks compare two views of the same exchange:
// the WebResponse the client returns, and what the server recorded, such as request counts,
// headers, parts and connection numbers. Requests run on the test's own thread, except in the
// stall test, where the client needs a second thread so that the server can be stopped during a
// transfer.
const std::uint64_t kLimit = 256 * kWebMiB;  // above every body served here

WebResponse get(const std::string& url) { return webRequest("GET", url, {}, "", kLimit, nullptr, WebProgress()); }

TEST(HttpServer, ScriptedStatusesComeFirstThenTheNormalAnswer) {
  HttpServer server;
  server.addFile("/f", "file");
  // One entry is used up per request, and 0 leaves the normal answer in place: 503, 429, 200 with
  // the file, 500. The fifth request finds the script spent and gets the file again.
  server.scriptStatuses("/f", {503, 429, 0, 500});
  std::vector<int> statuses;
  std::vector<std::string> bodies;
  for (int i = 0; i < 5; ++i) {
    WebResponse r = get(server.url("/f"));
    statuses.push_back(r.status);
    bodies.push_back(r.body);
  }
  EXPECT_EQ(statuses, (std::vector<int>{503, 429, 200, 500, 200}));
  EXPECT_EQ(bodies[0], "status 503");
  EXPECT_EQ(bodies[2], "file");
  EXPECT_EQ(bodies[4], "file");
  EXPECT_EQ(server.requestCount("/f"), 5);
}

TEST(HttpServer, ShortAndWrongBodiesAreCompleteAnswers) {
  HttpServer server;
  server.addFile("/f", "abcdefgh");
  // Status 0 keeps the 200, so only the bodies differ: the first is cut from 8 bytes to 4, the
  // second keeps its length but has a changed first byte.
  server.script("/f", {HttpStep{0, "", HttpFault::shortBody, 0}, HttpStep{0, "", HttpFault::wrongBody, 0}});
  WebResponse shortened = get(server.url("/f"));
  WebResponse wrong = get(server.url("/f"));
  EXPECT_EQ(shortened.status, 200);
  EXPECT_EQ(shortened.body, "abcd");
  EXPECT_EQ(wrong.status, 200);
  ASSERT_EQ(wrong.body.size(), 8u);
  // The served byte is 'a' with its bits flipped, 0x61 to 0x9E, so flipping again restores it. The
  // cast drops the upper bits that a signed char gains when widened to int.
  EXPECT_EQ(char(wrong.body[0] ^ 0xFF), 'a');
  EXPECT_EQ(get(server.url("/f")).body, "abcdefgh");
}

TEST(HttpServer, ExactHandlersAndFilesBeatPrefixesAndTheLongestPrefixWins) {
  HttpServer server;
  auto answer = [](std::string text) {
    // Captured by copy, because the handler runs after answer() has returned and its parameter is
    // gone.
    return [text](const HttpRequest&) {
      HttpReply reply;
      reply.body = text;
      return reply;
    };
  };
  // The broadest prefix goes in first, so a server that took the first registered match would
  // answer "root" and fail.
  server.handlePrefix("/", answer("root"));
  server.handlePrefix("/objects/", answer("objects"));
  server.handle("/objects/exact", answer("exact"));
  server.addFile("/objects/file", "file");
  EXPECT_EQ(get(server.url("/objects/ab/cd")).body, "objects");
  EXPECT_EQ(get(server.url("/objects/exact")).body, "exact");
  EXPECT_EQ(get(server.url("/objects/file")).body, "file");
  EXPECT_EQ(get(server.url("/other")).body, "root");
}

TEST(HttpServer, FilesAnswerOnlyReadsAndUnknownPathsAre404) {
  HttpServer server;
  server.addFile("/f", "file");
  EXPECT_EQ(webRequest("POST", server.url("/f"), {}, "x", kLimit, nullptr, WebProgress()).status, 405);
  EXPECT_EQ(get(server.url("/missing")).status, 404);
  server.removeFile("/f");
  EXPECT_EQ(get(server.url("/f")).status, 404);
}

TEST(HttpServer, SeesOnlyTheHeadersTheClientSent) {
  HttpServer server;
  server.addFile("/f", "file");
  EXPECT_EQ(webRequest("GET", server.url("/f"), {"X-One: 1"}, "", kLimit, nullptr, WebProgress()).status, 200);
  HttpRequest seen = server.lastRequest("/f");
  std::vector<std::string> names;
  for (const auto& header : seen.headers) {
    names.push_back(header.first);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "X-One"}));
}

TEST(HttpServer, CountsConnectionsAndTellsWhichOneCarriedARequest) {
  HttpServerOptions options;
  // Forces a new connection for each request, so three fetches must be numbered 1 to 3 whatever
  // the client does about reuse.
  options.maxRequestsPerConnection = 1;
  HttpServer server(options);
  server.addFile("/f", "file");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(get(server.url("/f")).status, 200);
  }
  EXPECT_EQ(server.connectionCount(), 3);
  std::vector<HttpRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].connection, 1);
  EXPECT_EQ(seen[2].connection, 3);
  server.resetCounts();
  EXPECT_EQ(server.connectionCount(), 0);
  EXPECT_EQ(server.requestCount(), 0);
}

TEST(HttpServer, MultipartBodiesArrivePartByPart) {
  HttpServer server;
  server.handle("/upload", [](const HttpRequest&) { return HttpReply(); });
  std::string boundary = "qm-boundary-7";
  // The line break before each delimiter belongs to the delimiter, so the parts' contents are
  // "slim" and "\x89PNG" with nothing after them. The closing delimiter ends in an extra "--".
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"variant\"\r\n\r\nslim\r\n"
                     "--" +
                     boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"skin.png\"\r\n"
                     "Content-Type: image/png\r\n\r\n\x89PNG\r\n"
                     "--" +
                     boundary + "--\r\n";
  WebResponse r = webRequest("POST", server.url("/upload"), {"Content-Type: multipart/form-data; boundary=" + boundary},
                             body, kLimit, nullptr, WebProgress());
  EXPECT_EQ(r.status, 200);
  HttpRequest seen = server.lastRequest("/upload");
  ASSERT_EQ(seen.parts.size(), 2u);
  EXPECT_EQ(seen.parts[0].name, "variant");
  EXPECT_EQ(seen.parts[0].content, "slim");
  EXPECT_EQ(seen.parts[1].filename, "skin.png");
  EXPECT_EQ(seen.parts[1].contentType, "image/png");
  EXPECT_EQ(seen.parts[1].content, "\x89PNG");
}

TEST(HttpServer, StopEndsStallsAndTheStoppedPortRefuses) {
  HttpServer server;
  server.addFile("/f", std::string(100000, 'x'));
  server.setFault("/f", HttpFault::stall);
  std::atomic<bool> firstChunk{false};
  std::thread client([&] {
    WebResponse r =
        webRequest("GET", server.url("/f"), {}, "", kLimit, nullptr, [&](std::uint64_t, std::uint64_t) { firstChunk = true; });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, "The connection was dropped.");
  });
  // Waits until the transfer is under way; stopping earlier could give the connection error
  // instead. This must not be an ASSERT: returning early would destroy a joinable thread and
  // terminate the program.
  EXPECT_TRUE(waitFor([&] { return firstChunk.load(); }, 20));
  // Stopping has to come before the join, since the stall is what keeps the client thread waiting.
  server.stop();
  client.join();
  EXPECT_EQ(get(server.url("/f")).error, "Couldn't reach the server. Check the internet connection.");
}

}  // namespace
