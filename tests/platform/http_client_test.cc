#include "platform/http_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/error.h"
#include "support/part_server.h"

namespace com::quillfen::upload::platform {
namespace {

using test_support::PartReply;
using test_support::PartServer;
using test_support::PartServerOptions;
using test_support::RecordedRequest;

char patternByte(std::int64_t i) { return static_cast<char>((i * 31 + 7) % 251); }

std::string pattern(std::int64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (std::int64_t i = 0; i < size; ++i) bytes[static_cast<std::size_t>(i)] = patternByte(i);
  return bytes;
}

struct DiskGone : std::runtime_error {
  DiskGone() : std::runtime_error("disk gone") {}
};

// A body of patterned bytes that records every read it is asked for and every close.
class FakeBody : public InputStream {
 public:
  explicit FakeBody(std::int64_t size) : size_(size) {}

  std::optional<std::int64_t> throwAt;  // the read that would pass this offset throws DiskGone
  bool closeThrows = false;

  std::vector<std::int64_t> asked;  // the buffer size of each read
  int closes = 0;

  std::int64_t askedInAll() const {
    return std::accumulate(asked.begin(), asked.end(), std::int64_t{0});
  }
  std::int64_t largestRead() const {
    return asked.empty() ? 0 : *std::max_element(asked.begin(), asked.end());
  }

  int read() override {
    char byte;
    return read(std::span<char>(&byte, 1)) == kEndOfStream ? kEndOfStream
                                                           : static_cast<unsigned char>(byte);
  }
  std::int64_t read(std::span<char> buffer) override {
    asked.push_back(static_cast<std::int64_t>(buffer.size()));
    if (closes > 0) throw IoError("read after close");
    std::int64_t n =
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), size_ - position_);
    if (throwAt && position_ + n > *throwAt) throw DiskGone();
    if (n == 0 && !buffer.empty()) return kEndOfStream;
    for (std::int64_t i = 0; i < n; ++i)
      buffer[static_cast<std::size_t>(i)] = patternByte(position_ + i);
    position_ += n;
    return n;
  }
  std::int64_t skip(std::int64_t) override { throw IoError("skip not expected"); }
  void close() override {
    ++closes;
    if (closeThrows) throw IoError("close failed");
  }

 private:
  std::int64_t size_;
  std::int64_t position_ = 0;
};

// What every request must look like on the wire: a PUT of exactly the declared bytes, with no
// header beyond the protocol's own and the content type.
void expectPutOf(const RecordedRequest& request, std::int64_t size) {
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.version, "HTTP/1.1");
  EXPECT_EQ(request.headerCount("Content-Length"), 1);
  EXPECT_EQ(request.header("Content-Length"), std::to_string(size));
  EXPECT_EQ(request.headerCount("Content-Type"), 1);
  EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
  const std::set<std::string> allowed = {"host", "accept", "content-type", "content-length"};
  for (const auto& header : request.headers) {
    std::string name = header.name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(allowed.contains(name))
        << "unexpected header " << header.name << ": " << header.value;
  }
  EXPECT_TRUE(request.bodyComplete);
  EXPECT_EQ(request.bodyBytes, size);
  EXPECT_TRUE(request.body == pattern(size)) << "body bytes differ";
}

// Every read asks for at most 4096 bytes and never for more than is left of the declared length.
void expectReadsWithin(const FakeBody& body, std::int64_t declared) {
  EXPECT_LE(body.largestRead(), 4096);
  EXPECT_LE(body.askedInAll(), declared);
  EXPECT_EQ(body.closes, 1);
}

TEST(HttpClient, PutsTheDeclaredBytesOnOneConnection) {
  PartServer server;
  HttpClient client;
  const std::vector<std::int64_t> sizes = {0, 1, 4095, 4096, 4097, 65536 + 123, (1 << 20) + 5};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE("size " + std::to_string(sizes[i]));
    FakeBody body(sizes[i]);
    HttpResponse response =
        client.put(server.url("/parts/7?sig=a%2Fb&n=" + std::to_string(i)), body, sizes[i]);
    EXPECT_EQ(response.code, 200);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    ASSERT_EQ(server.requestCount(), i + 1);
    RecordedRequest request = server.requests().back();
    EXPECT_EQ(request.target, "/parts/7?sig=a%2Fb&n=" + std::to_string(i));
    expectPutOf(request, sizes[i]);
    expectReadsWithin(body, sizes[i]);
    // Each read asks for 4096 bytes or what is left, whichever is less: nothing for no body.
    std::vector<std::int64_t> schedule;
    for (std::int64_t left = sizes[i]; left > 0; left -= 4096)
      schedule.push_back(std::min<std::int64_t>(left, 4096));
    EXPECT_EQ(body.asked, schedule);
  }
  EXPECT_EQ(server.connectionCount(), 1u);
}

TEST(HttpClient, GivesTheStatusLineOfTheFinalAnswer) {
  struct Case {
    PartReply reply;
    long code;
    std::string statusLine;
  };
  auto raw = [](std::string line) {
    PartReply reply;
    reply.statusLine = std::move(line);
    return reply;
  };
  auto withBody = [](PartReply reply, std::string body) {
    reply.body = std::move(body);
    return reply;
  };
  PartReply interim;
  interim.interimContinue = true;
  const std::vector<Case> cases = {
      {PartReply::withStatus(200, "OK"), 200, "HTTP/1.1 200 OK"},
      {PartReply::withStatus(201, "Created"), 201, "HTTP/1.1 201 Created"},
      {PartReply::withStatus(204, "No Content"), 204, "HTTP/1.1 204 No Content"},
      {PartReply::withStatus(404, "Not Found"), 404, "HTTP/1.1 404 Not Found"},
      {PartReply::withStatus(500, ""), 500, "HTTP/1.1 500 "},
      {raw("HTTP/1.1 500"), 500, "HTTP/1.1 500 "},
      {raw("HTTP/1.1 503  Slow Down "), 503, "HTTP/1.1 503 Slow Down"},
      {raw("HTTP/1.0 200 OK"), 200, "HTTP/1.0 200 OK"},
      {interim, 200, "HTTP/1.1 200 OK"},
      // The response body is never read, and stopping at it is no error.
      {withBody(PartReply::withStatus(404, "Not Found"), "no such part"), 404,
       "HTTP/1.1 404 Not Found"},
      {withBody(PartReply::withStatus(200, "OK"), std::string(1 << 20, 'x')), 200,
       "HTTP/1.1 200 OK"},
  };
  PartServer server;
  HttpClient client;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].statusLine);
    std::string path = "/status/" + std::to_string(i);
    server.setReply(path, cases[i].reply);
    FakeBody body(10000);
    HttpResponse response = client.put(server.url(path), body, 10000);
    EXPECT_EQ(response.code, cases[i].code);
    EXPECT_EQ(response.statusLine, cases[i].statusLine);
    ASSERT_EQ(server.requestCount(), i + 1);
    expectPutOf(server.requests().back(), 10000);
    expectReadsWithin(body, 10000);
  }
}

TEST(HttpClient, FollowsNoRedirect) {
  PartServer server;
  HttpClient client;
  const std::vector<std::pair<int, std::string>> redirects = {{301, "Moved Permanently"},
                                                              {302, "Found"},
                                                              {303, "See Other"},
                                                              {307, "Temporary Redirect"},
                                                              {308, "Permanent Redirect"}};
  for (const auto& [code, reason] : redirects) {
    SCOPED_TRACE(code);
    PartReply reply = PartReply::withStatus(code, reason);
    reply.headers.push_back({"Location", server.url("/elsewhere")});
    server.setReply("/moved", reply);
    std::size_t before = server.requestCount();
    FakeBody body(5000);
    HttpResponse response = client.put(server.url("/moved"), body, 5000);
    EXPECT_EQ(response.code, code);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 " + std::to_string(code) + " " + reason);
    EXPECT_EQ(server.requestCount(), before + 1);
    expectReadsWithin(body, 5000);
  }
  for (const auto& request : server.requests()) EXPECT_EQ(request.target, "/moved");
}

TEST(HttpClient, SendsTheUrlAsWrittenAndDirect) {
  PartServer server;
  HttpClient client;
  std::string url = server.url("/a/./b/../c?x=%2F&y=..#frag");
  url.replace(0, 4, "HTTP");
  // A proxy named by the environment is not used.
  ASSERT_EQ(setenv("http_proxy", "http://127.0.0.1:1", 1), 0);
  FakeBody body(10);
  HttpResponse response = client.put(url, body, 10);
  unsetenv("http_proxy");
  EXPECT_EQ(response.code, 200);
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/a/./b/../c?x=%2F&y=..");
  expectPutOf(server.requests()[0], 10);
}

class HttpClientTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "http-client-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

using HttpClientUnusableUrl = HttpClientTempDir;

TEST_F(HttpClientUnusableUrl, FailsTheSendWithoutTouchingAnything) {
  PartServer server;
  std::filesystem::path kept = dir_ / "kept";
  std::ofstream(kept) << "keep";
  std::filesystem::path absent = dir_ / "absent";
  std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  const std::vector<std::string> urls = {
      "ftp://" + hostPort + "/part",
      "file://" + kept.string(),
      "file://" + absent.string(),
      "FILE://" + absent.string(),
      "file:" + absent.string(),
      "mailto:someone@example.com",
      "gopher://" + hostPort + "/",
      "/parts/7",
      "parts/7",
      "",
      "?x=1",
      "//" + hostPort + "/parts/7",
      "http:///parts/7",
      "http://",
      "http:parts/7",
      "https://:" + std::to_string(server.port()) + "/parts/7",
      "http://user:secret@" + hostPort + "/parts/7",
  };
  HttpClient client;
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    FakeBody body(100);
    try {
      client.put(url, body, 100);
      ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(body.asked.empty());
    EXPECT_EQ(body.closes, 1);
  }
  EXPECT_EQ(server.connectionCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(absent));
  std::ifstream in(kept);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep");
}

TEST(HttpClient, RefusesMalformedUrlsBeforeSending) {
  PartServer server;
  HttpClient client;
  std::string base = server.url("");
  const std::vector<std::string> urls = {
      base + "/a b",      base + "/%zz",
      base + "/%4",       base + "/a|b",
      base + "/\"q\"",    base + "/<x>",
      base + "/a#b#c",    base + "/x\r\nX-Injected: 1",
      base + "/\xc3\xa4", base + "/a\\b",
      base + "/{x}",      base + "/[x]",
      base + " /x",       "http://127.0.0.1:" + std::to_string(server.port()) + "x/",
      "http://[::1/",     "1http://h/",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    EXPECT_THROW(HttpClient::checkUrl(url), ArgumentError);
    FakeBody body(100);
    EXPECT_THROW(client.put(url, body, 100), ArgumentError);
    EXPECT_TRUE(body.asked.empty());
    EXPECT_EQ(body.closes, 1);
  }
  EXPECT_NO_THROW(HttpClient::checkUrl(base + "/parts/7?sig=a%2Fb#frag"));
  EXPECT_NO_THROW(HttpClient::checkUrl("parts/7"));  // well-formed; only put refuses it
  EXPECT_EQ(server.connectionCount(), 0u);
}

TEST(HttpClient, RefusesANegativeLength) {
  HttpClient client;
  FakeBody body(0);
  EXPECT_THROW(client.put("http://127.0.0.1:1/", body, -1), ArgumentError);
  EXPECT_EQ(body.closes, 1);
}

int freePort() {
  PartServer gone;
  return gone.port();
}

TEST(HttpClient, RefusedConnectionIsASendError) {
  HttpClient client;
  FakeBody body(100);
  try {
    client.put("http://127.0.0.1:" + std::to_string(freePort()) + "/part", body, 100);
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Couldn't connect to server")) << e.what();
  }
  EXPECT_TRUE(body.asked.empty());
  EXPECT_EQ(body.closes, 1);
}

TEST(HttpClient, BodyShorterThanDeclaredIsASendError) {
  PartServer server;
  HttpClient client;
  struct Case {
    std::int64_t has;
    std::int64_t declared;
  };
  for (const Case& c : {Case{0, 5}, Case{3000, 10000}, Case{8192, 8193}, Case{100000, 200000}}) {
    SCOPED_TRACE(std::to_string(c.has) + " of " + std::to_string(c.declared));
    std::size_t before = server.requestCount();
    FakeBody body(c.has);
    try {
      client.put(server.url("/short"), body, c.declared);
      FAIL() << "no error";
    } catch (const IoError& e) {
      EXPECT_TRUE(std::string(e.what()).ends_with("the body ended after " + std::to_string(c.has) +
                                                  " of " + std::to_string(c.declared) + " bytes"))
          << e.what();
    }
    expectReadsWithin(body, c.declared);
    ASSERT_TRUE(server.waitForRequests(before + 1));
    EXPECT_FALSE(server.requests().back().bodyComplete);
  }
  // The client is still good for the next part.
  FakeBody body(10);
  EXPECT_EQ(client.put(server.url("/after"), body, 10).code, 200);
}

TEST(HttpClient, PassesOnWhatTheBodyThrows) {
  PartServer server;
  HttpClient client;
  for (std::int64_t at : {0, 5000, 70000}) {
    SCOPED_TRACE(at);
    FakeBody body(100000);
    body.throwAt = at;
    EXPECT_THROW(client.put(server.url("/failing"), body, 100000), DiskGone);
    expectReadsWithin(body, 100000);
  }
  FakeBody body(10);
  EXPECT_EQ(client.put(server.url("/after"), body, 10).code, 200);
}

TEST(HttpClient, AFailedCloseFailsOnlyASuccessfulSend) {
  PartServer server;
  HttpClient client;
  FakeBody sent(100);
  sent.closeThrows = true;
  try {
    client.put(server.url("/part"), sent, 100);
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "close failed");
  }
  EXPECT_EQ(server.requestCount(), 1u);

  FakeBody refused(100);
  refused.closeThrows = true;
  try {
    client.put("http://127.0.0.1:" + std::to_string(freePort()) + "/part", refused, 100);
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Couldn't connect to server")) << e.what();
  }
  EXPECT_EQ(refused.closes, 1);
}

TEST(HttpClient, ServerFaults) {
  PartServer server;
  HttpClient client;
  const std::int64_t size = 8 << 20;

  {
    SCOPED_TRACE("connection closed in the middle of the body");
    PartReply drop;
    drop.dropAfterBodyBytes = 100000;
    server.setReply("/drop", drop);
    FakeBody body(size);
    EXPECT_THROW(client.put(server.url("/drop"), body, size), IoError);
    expectReadsWithin(body, size);
  }
  {
    SCOPED_TRACE("answer before the body is read");
    PartReply early = PartReply::withStatus(413, "Payload Too Large");
    early.answerBeforeBody = true;
    server.setReply("/early", early);
    FakeBody body(size);
    HttpResponse response = client.put(server.url("/early"), body, size);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 413 Payload Too Large");
    expectReadsWithin(body, size);
  }
  {
    SCOPED_TRACE("slow reader");
    PartReply slow;
    slow.readSize = 1000;
    slow.readDelay = std::chrono::milliseconds(1);
    server.setReply("/slow", slow);
    FakeBody body(50000);
    EXPECT_EQ(client.put(server.url("/slow"), body, 50000).code, 200);
    expectPutOf(server.requests().back(), 50000);
  }
  {
    SCOPED_TRACE("body counted, not kept");
    PartReply discard;
    discard.discardBody = true;
    server.setReply("/discard", discard);
    FakeBody body(size);
    EXPECT_EQ(client.put(server.url("/discard"), body, size).code, 200);
    RecordedRequest request = server.requests().back();
    EXPECT_EQ(request.bodyBytes, size);
    EXPECT_TRUE(request.bodyComplete);
    EXPECT_TRUE(request.body.empty());
  }
  FakeBody body(10);
  EXPECT_EQ(client.put(server.url("/after"), body, 10).code, 200);
}

TEST(HttpClient, NeverSendsABodyTwice) {
  // A kept-alive connection that the server drops after taking the whole body and before
  // answering: curl would send again on a fresh connection, which needs the body again.
  PartServer server;
  PartReply drop;
  drop.dropAfterBodyBytes = 1 << 30;
  server.setReply("/drop", drop);
  HttpClient client;
  FakeBody first(1000);
  ASSERT_EQ(client.put(server.url("/ok"), first, 1000).code, 200);

  FakeBody body(200000);
  EXPECT_THROW(client.put(server.url("/drop"), body, 200000), IoError);
  EXPECT_EQ(body.askedInAll(), 200000);
  EXPECT_EQ(body.closes, 1);
  // curl may open the fresh connection before it asks to rewind, so only requests are counted.
  EXPECT_EQ(server.requestCount(), 2u);
}

// https against servers whose certificates come from throw-away authorities made here.
class HttpClientTls : public HttpClientTempDir {
 protected:
  std::filesystem::path makePki(const std::string& name, const std::string& host) {
    std::filesystem::path script = QUILLFEN_MAKE_PKI;
    std::filesystem::path out = dir_ / name;
    std::string command = "bash '" + script.string() + "' '" + out.string() + "' '" + host + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
  }
  static PartServerOptions serverFiles(const std::filesystem::path& pki) {
    return PartServerOptions{(pki / "server.crt").string(), (pki / "server.key").string()};
  }
};

TEST_F(HttpClientTls, VerifiesTheServer) {
  std::filesystem::path good = makePki("good", "127.0.0.1");
  std::filesystem::path otherName = makePki("other", "parts.example");

  {
    SCOPED_TRACE("trusted certificate for the URL's host");
    PartServer server(serverFiles(good));
    HttpClient client(HttpClientOptions{(good / "ca.crt").string()});
    FakeBody body(100000);
    HttpResponse response = client.put(server.url("/tls"), body, 100000);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    ASSERT_EQ(server.requestCount(), 1u);
    expectPutOf(server.requests()[0], 100000);
    expectReadsWithin(body, 100000);

    PartReply drop;
    drop.dropAfterBodyBytes = 50000;
    server.setReply("/drop", drop);
    FakeBody dropped(1 << 20);
    EXPECT_THROW(client.put(server.url("/drop"), dropped, 1 << 20), IoError);
    expectReadsWithin(dropped, 1 << 20);
  }
  {
    SCOPED_TRACE("authority missing from the platform's trust store");
    PartServer server(serverFiles(good));
    HttpClient client;
    FakeBody body(100);
    EXPECT_THROW(client.put(server.url("/tls"), body, 100), IoError);
    EXPECT_EQ(body.closes, 1);
    EXPECT_EQ(server.requestCount(), 0u);
  }
  {
    SCOPED_TRACE("certificate for another host name");
    PartServer server(serverFiles(otherName));
    HttpClient client(HttpClientOptions{(otherName / "ca.crt").string()});
    FakeBody body(100);
    EXPECT_THROW(client.put(server.url("/tls"), body, 100), IoError);
    EXPECT_EQ(body.closes, 1);
    EXPECT_EQ(server.requestCount(), 0u);
  }
}

}  // namespace
}  // namespace com::quillfen::upload::platform
