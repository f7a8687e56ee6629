// Streamed downloads and the headers a resumed download needs: range requests
// against a server that honours them and one that ignores them, validators,
// conditional requests, and the Content-Range reader.
#include <gtest/gtest.h>

#include "net/web.h"
#include "support/http_server.h"

namespace {

// Downloads go through stream(), which runs webGetStream and gathers each head and body piece into
// a Streamed, so that the tests can compare them with the bytes served. The Ranges fixture serves
// the same text on two routes, one that answers ranges when If-Range allows it and one that never
// looks at them. Tests add further routes to the fixture's server for conditional requests and bad
// validators. The validator and Content-Range readers are also called directly with tables of good
// and bad input.
std::string numbered(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    // Stepping by 7 visits all 26 letters, and each block of 26 is shifted by one: index 0 gives
    // 'a', 1 gives 'h', 26 gives 'b'. Bytes taken from the wrong offset therefore rarely match, as
    // they would in a uniform body.
    s[i] = char('a' + (i * 7 + i / 26) % 26);
  }
  return s;
}

// heads is a list so that a test can tell one head from several, and body is kept apart from
// response.body, which should stay empty when streaming.
struct Streamed {
  WebResponse response;
  std::vector<WebHead> heads;
  std::string body;
};

// With the default stopAfter the size test can't fail, so the body runs to its end. The callbacks
// hold references to locals here, so they must not be called once webGetStream has returned.
Streamed stream(const std::string& url, const std::vector<std::string>& headers, uint64_t maxBytes = kWebMiB,
                size_t stopAfter = std::string::npos) {
  Streamed out;
  WebStream s;
  s.head = [&out](const WebHead& head) {
    out.heads.push_back(head);
    return true;
  };
  s.body = [&out, stopAfter](const char* data, size_t size) {
    out.body.append(data, size);
    // The piece is appended before the test, so the body may end somewhat past stopAfter.
    return out.body.size() < stopAfter;
  };
  out.response = webGetStream(url, headers, maxBytes, nullptr, s, WebProgress());
  return out;
}

// cpp-httplib cuts a body to the request's range by itself; a handler that
// answers 206 with the whole file gets exactly what a static server sends.
class Ranges : public ::testing::Test {
 protected:
  Ranges() {
    server.handle("/honours", [this](const HttpRequest& request) {
      HttpReply reply;
      reply.headers.push_back({"ETag", "\"e1\""});
      reply.headers.push_back({"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"});
      // A range is honoured when If-Range is absent, empty or equal to the current tag. A stale
      // tag means the client's partial file belongs to other content, so it gets the whole file
      // with 200.
      bool ranged = request.hasHeader("Range") && (request.header("If-Range").empty() || request.header("If-Range") == "\"e1\"");
      reply.status = ranged ? 206 : 200;
      // A refused range still carries its Range header, by which the library would cut the body;
      // chunked sending keeps it whole. Other answers are sent normally and announce their length,
      // which the limit test needs.
      reply.fault = request.hasHeader("Range") && !ranged ? HttpFault::chunked : HttpFault::none;
      reply.body = file;
      return reply;
    });
    server.handle("/ignores", [this](const HttpRequest&) {
      HttpReply reply;
      reply.fault = HttpFault::chunked;  // whole, never cut
      reply.body = file;
      return reply;
    });
  }
  // Declared before the server so that it is built first and destroyed last, because the handlers
  // read it through this.
  const std::string file = numbered(200000);
  HttpServer server;
};

TEST_F(Ranges, AServerThatHonoursThemSendsTheRestWithItsRange) {
  Streamed s = stream(server.url("/honours"), {"Range: bytes=150000-", "If-Range: \"e1\""});
  EXPECT_EQ(s.response.status, 206);
  ASSERT_EQ(s.heads.size(), 1u) << "one head, before the body";
  EXPECT_EQ(s.heads[0].status, 206);
  EXPECT_EQ(s.heads[0].contentRange, "bytes 150000-199999/200000");
  EXPECT_TRUE(s.heads[0].lengthKnown);
  // The length is that of the part sent, 200000 - 150000 = 50000, not of the whole file. The
  // range's last position is inclusive, hence 199999.
  EXPECT_EQ(s.heads[0].length, 50000u);
  EXPECT_EQ(s.heads[0].etag, "\"e1\"");
  EXPECT_EQ(s.body, file.substr(150000));
  EXPECT_TRUE(s.response.body.empty()) << "a streamed body isn't gathered";
}

TEST_F(Ranges, AServerThatIgnoresThemOrWhoseFileChangedSendsItWhole) {
  for (const char* path : {"/ignores", "/honours"}) {
    // "old" doesn't match the tag of /honours, and /ignores doesn't read it. In both cases the 200
    // tells the caller to start over instead of appending to what it has.
    Streamed s = stream(server.url(path), {"Range: bytes=150000-", "If-Range: \"old\""});
    EXPECT_EQ(s.response.status, 200) << path;
    ASSERT_EQ(s.heads.size(), 1u);
    EXPECT_EQ(s.heads[0].status, 200);
    EXPECT_EQ(s.heads[0].contentRange, "");
    EXPECT_EQ(s.body, file) << path;
  }
}

TEST_F(Ranges, TheStreamStopsTheExchangeAndTheLimitStillHolds) {
  // 70000 is below both the file's 200000 bytes and the 1 MiB limit, so only the body callback can
  // end this download.
  Streamed stopped = stream(server.url("/honours"), {}, kWebMiB, 70000);
  EXPECT_EQ(stopped.response.status, 0);
  EXPECT_EQ(stopped.response.error, "Cancelled.");
  EXPECT_LT(stopped.body.size(), file.size());

  Streamed limited = stream(server.url("/honours"), {}, 1000);
  // Unlike a cancelled download, one over the limit keeps the server's status and sets tooLarge.
  EXPECT_EQ(limited.response.status, 200);
  EXPECT_TRUE(limited.response.tooLarge);
  EXPECT_EQ(limited.body.size(), 0u) << "refused by its announced length before any of it";

  // A head the caller refuses stops it before the body.
  WebStream refuse;
  size_t got = 0;
  refuse.head = [](const WebHead&) { return false; };
  // Accepts any bytes, so only the refused head can be what stops the exchange.
  refuse.body = [&got](const char*, size_t size) {
    got += size;
    return true;
  };
  WebResponse r = webGetStream(server.url("/honours"), {}, kWebMiB, nullptr, refuse, WebProgress());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(got, 0u);
}

TEST_F(Ranges, ValidatorsComeBackAndAConditionalRequestGets304) {
  WebResponse r = webRequest("GET", server.url("/honours"), {}, "", kWebMiB, nullptr, WebProgress());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.etag, "\"e1\"");
  EXPECT_EQ(r.lastModified, "Wed, 21 Oct 2015 07:28:00 GMT");

  server.handle("/manifest", [](const HttpRequest& request) {
    HttpReply reply;
    reply.headers.push_back({"ETag", "\"m7\""});
    // The tag is added before this early return, so the 304 carries it too. The client must report
    // the 304 as a plain answer with an empty body and no error.
    if (request.header("If-None-Match") == "\"m7\"") {
      reply.status = 304;
      return reply;
    }
    reply.body = "{}";
    return reply;
  });
  WebResponse unchanged =
      webRequest("GET", server.url("/manifest"), {"If-None-Match: \"m7\""}, "", kWebMiB, nullptr, WebProgress());
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.body, "");
  EXPECT_EQ(unchanged.error, "");
  EXPECT_EQ(unchanged.etag, "\"m7\"");
}

// A validator is sent back to the server later, so only what HTTP allows of one
// is kept: anything else is as if the server had sent none.
TEST(Validators, OnlyWhatHttpAllowsIsKept) {
  // A kept tag must come back unchanged and any other as an empty string, never as a repaired tag.
  struct Case {
    std::string etag;
    bool kept;
  };
  // The quotes count towards the limit: kMaxValidatorBytes - 2 letters plus two quotes just fit,
  // and one letter more doesn't. A line break inside a tag would start a new header when the tag
  // is sent back. The last row gives its length of 5 because the string would otherwise end at the
  // embedded null.
  const Case cases[] = {
      {"\"e1\"", true},
      {"W/\"5f2a-1c\"", true},
      {"\"\"", true},
      {"\"" + std::string(kMaxValidatorBytes - 2, 'a') + "\"", true},
      {"\"" + std::string(kMaxValidatorBytes - 1, 'a') + "\"", false},
      {"\"" + std::string(12000, 'a') + "\"", false},
      {"\"a\rb\"", false},
      {"\"a\nX-Evil: 1\"", false},
      {"\"a b\"", false},
      {"\"a\"b\"", false},
      {"\"caf\xc3\xa9\"", false},
      {"e1", false},
      {"\"e1", false},
      {"w/\"e1\"", false},
      {"W/", false},
      {"\"", false},
      {std::string("\"a\0b\"", 5), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanEntityTag(c.etag), c.kept ? c.etag : std::string()) << c.etag.substr(0, 40);
  }
  EXPECT_EQ(cleanHttpDate("Wed, 21 Oct 2015 07:28:00 GMT"), "Wed, 21 Oct 2015 07:28:00 GMT");
  EXPECT_EQ(cleanHttpDate("Wednesday, 21-Oct-15 07:28:00 GMT"), "Wednesday, 21-Oct-15 07:28:00 GMT");
  // A stray carriage return rejects the whole date; it isn't trimmed off.
  EXPECT_EQ(cleanHttpDate("Wed, 21 Oct 2015 07:28:00 GMT\r"), "");
  EXPECT_EQ(cleanHttpDate(std::string(65, '1')), "");
  EXPECT_EQ(cleanHttpDate("\"x\""), "");
}

TEST_F(Ranges, AValidatorHttpDoesNotAllowNeverReachesTheCaller) {
  server.handle("/poisoned", [](const HttpRequest&) {
    HttpReply reply;
    reply.body = "body";
    reply.headers.push_back({"ETag", "\"" + std::string(12000, 'e') + "\""});
    reply.headers.push_back({"Last-Modified", "<script>"});
    return reply;
  });
  WebResponse r = webRequest("GET", server.url("/poisoned"), {}, "", kWebMiB, nullptr, WebProgress());
  // Unusable validators don't fail the download: status and body arrive as usual, and only the two
  // fields are blank.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "body");
  EXPECT_EQ(r.etag, "");
  EXPECT_EQ(r.lastModified, "");
  WebStream stream;
  WebHead seen;
  // Starts non-empty, so an empty tag afterwards proves that the head callback ran and was given a
  // blank one.
  seen.etag = "unset";
  stream.head = [&seen](const WebHead& head) {
    seen = head;
    return true;
  };
  stream.body = [](const char*, size_t) { return true; };
  WebResponse streamed = webGetStream(server.url("/poisoned"), {}, kWebMiB, nullptr, stream, WebProgress());
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(seen.etag, "");
  EXPECT_EQ(seen.lastModified, "");
}

TEST(ContentRange, ReadsOnlyAWholeByteRange) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t first, last, total;
  };
  // The last position is inclusive and must be below the total, so 0-99/100 passes and 0-100/100
  // doesn't. The largest total accepted here is 2^64 - 1; one more must be refused, not wrapped to
  // 0. Spaces around the text are allowed, but other trailing characters and "*" are not.
  const Case cases[] = {
      {"bytes 0-99/100", true, 0, 99, 100},
      {"bytes 150000-199999/200000", true, 150000, 199999, 200000},
      {" bytes 5-5/6 ", true, 5, 5, 6},
      {"bytes 0-18446744073709551614/18446744073709551615", true, 0, 18446744073709551614ull, 18446744073709551615ull},
      {"bytes 0-99/*", false, 0, 0, 0},
      {"bytes */100", false, 0, 0, 0},
      {"bytes 10-9/100", false, 0, 0, 0},
      {"bytes 0-100/100", false, 0, 0, 0},
      {"bytes 0-99/18446744073709551616", false, 0, 0, 0},
      {"items 0-99/100", false, 0, 0, 0},
      {"bytes 0-99/100x", false, 0, 0, 0},
      {"bytes -5-99/100", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // No accepted row expects 7, so a reader that returned true without setting a value would be
    // caught. After a refusal the values aren't checked, so callers shouldn't rely on them.
    uint64_t first = 7, last = 7, total = 7;
    EXPECT_EQ(parseContentRange(c.text, first, last, total), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(first, c.first) << c.text;
      EXPECT_EQ(last, c.last) << c.text;
      EXPECT_EQ(total, c.total) << c.text;
    }
  }
}

}  // namespace
