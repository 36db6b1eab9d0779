#include "platform/http_client.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/error.h"
#include "support/part_server.h"
#include "support/scratch_dir.h"
#include "support/test_pki.h"

// The linker sends look-ups here, so that no test asks a name server: "nowhere.test" has no
// address and "two-homes.test" two, of which the servers listen on the second only.
extern "C" int __real_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo**);
extern "C" int __wrap_getaddrinfo(const char* name, const char* port, const addrinfo* hints,
                                  addrinfo** found) {
  const std::string_view host = name ? name : "";
  if (host == "nowhere.test") return EAI_NONAME;
  if (!host.starts_with("two-homes.test")) return __real_getaddrinfo(name, port, hints, found);
  const int error = __real_getaddrinfo("127.0.0.2", port, hints, found);
  return error ? error : __real_getaddrinfo("127.0.0.1", port, hints, &(*found)->ai_next);
}

namespace com::quillfen::upload::platform {
namespace {

using test_support::LoopbackPort;
using test_support::PartReply;
using test_support::PartServer;
using test_support::patternByte;
using test_support::patternBytes;
using test_support::RecordedRequest;
using test_support::TestPki;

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
  std::function<void()> onClose;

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
    if (onClose) onClose();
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
  const std::set<std::string> allowed = {"host", "content-type", "content-length"};
  for (const auto& header : request.headers) {
    std::string name = header.name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(allowed.contains(name))
        << "unexpected header " << header.name << ": " << header.value;
  }
  EXPECT_TRUE(request.bodyComplete);
  EXPECT_EQ(request.bodyBytes, size);
  EXPECT_TRUE(request.body == patternBytes(size)) << "body bytes differ";
}

// Every read asks for at most 4096 bytes and never for more than is left of the declared length.
void expectReadsWithin(const FakeBody& body, std::int64_t declared) {
  EXPECT_LE(body.largestRead(), 4096);
  EXPECT_LE(body.askedInAll(), declared);
  EXPECT_EQ(body.closes, 1);
}

PartReply thenClose(std::string answer) {
  PartReply reply = PartReply::raw(std::move(answer));
  reply.close = true;
  return reply;
}

PartReply headOfSize(std::size_t size) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX: ";
  head.resize(size - 4, 'x');
  return PartReply::raw(head + "\r\n\r\n");
}

// The server's URL under another spelling of its host.
std::string urlVia(const PartServer& server, const std::string& host) {
  std::string url = server.url("/p?sig=secret");
  return url.replace(url.find("127.0.0.1"), 9, host);
}

int statusOfPut(HttpClient& client, const std::string& url, std::int64_t size = 100) {
  FakeBody body(size);
  return client.put(Url(url), body, size).code;
}

// The message of the send error, which must not give the URL's credentials away.
std::string sendError(HttpClient& client, const std::string& url, FakeBody& body,
                      std::int64_t length) {
  try {
    client.put(Url(url), body, length);
  } catch (const IoError& e) {
    EXPECT_EQ(describe(e).find("secret"), std::string::npos) << e.what();
    EXPECT_EQ(body.closes, 1);
    return e.what();
  }
  ADD_FAILURE() << "no error";
  return "";
}

std::string sendError(HttpClient& client, const std::string& url, std::int64_t size = 100) {
  FakeBody body(size);
  return sendError(client, url, body, size);
}

TEST(HttpClient, PutsTheDeclaredBytesOnOneConnection) {
  PartServer server;
  HttpClient client;
  const std::vector<std::int64_t> sizes = {0, 1, 4095, 4096, 4097, 65536 + 123, (1 << 20) + 5};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE("size " + std::to_string(sizes[i]));
    FakeBody body(sizes[i]);
    HttpResponse response =
        client.put(Url(server.url("/parts/7?sig=a%2Fb&n=" + std::to_string(i))), body, sizes[i]);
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
  auto raw = [](const std::string& lines) {
    return PartReply::raw(lines + "\r\nContent-Length: 0\r\n\r\n");
  };
  const std::vector<Case> cases = {
      {PartReply::withStatus(200, "OK"), 200, "HTTP/1.1 200 OK"},
      {PartReply::withStatus(201, "Created"), 201, "HTTP/1.1 201 Created"},
      {PartReply::withStatus(204, "No Content"), 204, "HTTP/1.1 204 No Content"},
      {PartReply::withStatus(404, "Not Found"), 404, "HTTP/1.1 404 Not Found"},
      {PartReply::withStatus(500, ""), 500, "HTTP/1.1 500 "},
      {raw("HTTP/1.1 500"), 500, "HTTP/1.1 500 "},
      {raw("HTTP/1.1 503  Slow Down "), 503, "HTTP/1.1 503 Slow Down"},
      {raw("HTTP/1.0 200 OK"), 200, "HTTP/1.0 200 OK"},
      {raw("HTTP/1.1 599 Odd"), 599, "HTTP/1.1 599 Odd"},
      {PartReply::raw("HTTP/1.1 200 OK\nContent-Length: 0\n\n"), 200, "HTTP/1.1 200 OK"},
      {raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 "
           "200 OK"),
       200, "HTTP/1.1 200 OK"},
      {PartReply::raw("HTTP/1.1 101 Switching Protocols\r\n\r\n"), 101,
       "HTTP/1.1 101 Switching Protocols"},
      {headOfSize(65536), 200, "HTTP/1.1 200 OK"},
      // The response body is never read, and stopping at it is no error.
      {PartReply::withStatus(404, "Not Found", "no such part"), 404, "HTTP/1.1 404 Not Found"},
      {PartReply::withStatus(200, "OK", std::string(1 << 20, 'x')), 200, "HTTP/1.1 200 OK"},
      // Bodies that never come or never end, and one that the connection drops in.
      {PartReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n"), 200,
       "HTTP/1.1 200 OK"},
      {PartReply::raw("HTTP/1.1 403 No\r\nTransfer-Encoding: chunked\r\n\r\n"), 403,
       "HTTP/1.1 403 No"},
      {PartReply::raw("HTTP/1.1 200 OK\r\n\r\n"), 200, "HTTP/1.1 200 OK"},
      {thenClose("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"), 200, "HTTP/1.1 200 OK"},
  };
  PartServer server;
  HttpClient client;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].statusLine);
    std::string path = "/status/" + std::to_string(i);
    server.setReply(path, cases[i].reply);
    FakeBody body(10000);
    HttpResponse response = client.put(Url(server.url(path)), body, 10000);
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
    server.setReply("/moved", PartReply::withStatus(code, reason, "",
                                                    {{"Location", server.url("/elsewhere")}}));
    std::size_t before = server.requestCount();
    FakeBody body(5000);
    HttpResponse response = client.put(Url(server.url("/moved")), body, 5000);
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
  HttpResponse response = client.put(Url(url), body, 10);
  unsetenv("http_proxy");
  EXPECT_EQ(response.code, 200);
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/a/./b/../c?x=%2F&y=..");
  expectPutOf(server.requests()[0], 10);
}

TEST(HttpClient, ReachesTheHostHoweverItIsWritten) {
  PartServer server;
  std::vector<std::pair<std::string, std::string>> hosts = {
      {"user:secret@127.0.0.1", "127.0.0.1"},
      {"localhost", "localhost"},
      {"two-homes.test", "two-homes.test"},
  };
  // An IPv6 literal that leads to 127.0.0.1.
  if (std::filesystem::exists("/proc/net/if_inet6"))
    hosts.emplace_back("[::ffff:7f00:1]", "[::ffff:7f00:1]");
  for (const auto& [written, sent] : hosts) {
    SCOPED_TRACE(written);
    HttpClient client;
    ASSERT_EQ(statusOfPut(client, urlVia(server, written)), 200);
    EXPECT_EQ(server.requests().back().header("Host"), sent + ":" + std::to_string(server.port()));
    expectPutOf(server.requests().back(), 100);
  }
}

TEST(HttpClient, UnusableUrlFailsTheSendWithoutTouchingAnything) {
  PartServer server;
  test_support::ScratchDir dir;
  std::filesystem::path kept = dir.write("kept", "keep");
  std::filesystem::path absent = dir.path() / "absent";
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
      "ftp://user:secret@" + hostPort + "/?sig=secret",
      "/parts/7?sig=secret",
      "http://127.0.0.1:" + std::to_string(server.port() + 65536) + "/?sig=secret",
      urlVia(server, "127.0.0.1%00%0D%0Ax"),
  };
  HttpClient client;
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    FakeBody body(100);
    sendError(client, url, body, 100);
    EXPECT_TRUE(body.asked.empty());
  }
  EXPECT_EQ(server.connectionCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(absent));
  EXPECT_EQ(test_support::readFile(kept), "keep");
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
    EXPECT_THROW(statusOfPut(client, url), ArgumentError);
  }
  EXPECT_NO_THROW(Url(base + "/parts/7?sig=a%2Fb#frag"));
  EXPECT_NO_THROW(Url("parts/7"));  // well-formed; only put refuses it
  EXPECT_EQ(server.connectionCount(), 0u);
}

TEST(HttpClient, RefusesANegativeLength) {
  HttpClient client;
  FakeBody body(0);
  EXPECT_THROW(client.put(Url("http://127.0.0.1:1/"), body, -1), ArgumentError);
  EXPECT_EQ(body.closes, 1);
}

TEST(HttpClient, UnreachableServerIsASendError) {
  HttpClient client;
  LoopbackPort refusing;
  FakeBody body(100);
  EXPECT_EQ(sendError(client, refusing.url("/part?sig=secret"), body, 100),
            "Cannot connect to " + refusing.url("") + ": Connection refused");
  EXPECT_TRUE(body.asked.empty());
  EXPECT_TRUE(sendError(client, "https://user:secret@nowhere.test/")
                  .starts_with("Cannot resolve https://nowhere.test:443: "));
}

TEST(HttpClient, BadResponseHeadIsASendError) {
  // But for the last two the server stays connected, so waiting for more would hang.
  const std::pair<PartReply, std::string> cases[] = {
      {headOfSize(65537), "the response head is larger than 64 KiB"},
      {PartReply::raw(std::string(70000, 'x')), "the response head is larger than 64 KiB"},
      {PartReply::raw("SSH-2.0-OpenSSH_9.2\r\n"), "malformed response head"},
      {PartReply::raw("hi\n"), "malformed response head"},
      {PartReply::raw("HTTP/1.1 2000 OK\r\n\r\n"), "malformed response head"},
      {PartReply::raw("HTTP/1.1 200 OK\r\nno colon\r\n\r\n"), "malformed response head"},
      {PartReply::raw("HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n"), "malformed response head"},
      {thenClose("HTTP/1.1 200 OK\r\nContent-Le"), "the server closed the connection"},
      {thenClose("HTTP/1.1 100 Continue\r\n\r\n"), "the server closed the connection"},
  };
  PartServer server;
  HttpClient client;
  for (const auto& [reply, reason] : cases) {
    SCOPED_TRACE(reply.answer.substr(0, 40));
    server.setDefaultReply(reply);
    const std::string error = sendError(client, server.url("/p?sig=secret"));
    EXPECT_TRUE(error.starts_with("Cannot read from " + server.url("") + ": " + reason)) << error;
  }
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
      client.put(Url(server.url("/short")), body, c.declared);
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
  EXPECT_EQ(client.put(Url(server.url("/after")), body, 10).code, 200);
}

TEST(HttpClient, PassesOnWhatTheBodyThrows) {
  PartServer server;
  HttpClient client;
  for (std::int64_t at : {0, 5000, 70000}) {
    SCOPED_TRACE(at);
    FakeBody body(100000);
    body.throwAt = at;
    EXPECT_THROW(client.put(Url(server.url("/failing")), body, 100000), DiskGone);
    expectReadsWithin(body, 100000);
  }
  FakeBody body(10);
  EXPECT_EQ(client.put(Url(server.url("/after")), body, 10).code, 200);
}

TEST(HttpClient, AFailedCloseFailsOnlyASuccessfulSend) {
  PartServer server;
  HttpClient client;
  FakeBody sent(100);
  sent.closeThrows = true;
  EXPECT_EQ(sendError(client, server.url("/part"), sent, 100), "close failed");
  EXPECT_TRUE(server.waitForRequests(1));

  FakeBody refused(100);
  refused.closeThrows = true;
  EXPECT_TRUE(sendError(client, LoopbackPort().url("/part"), refused, 100)
                  .starts_with("Cannot connect to "));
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
    EXPECT_NE(sendError(client, server.url("/drop"), body, size).find(server.url(": ")),
              std::string::npos);
    expectReadsWithin(body, size);
  }
  {
    SCOPED_TRACE("answer before the body is read");
    PartReply early = PartReply::withStatus(413, "Payload Too Large");
    early.answerBeforeBody = true;
    server.setReply("/early", early);
    FakeBody body(size);
    HttpResponse response = client.put(Url(server.url("/early")), body, size);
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
    EXPECT_EQ(client.put(Url(server.url("/slow")), body, 50000).code, 200);
    expectPutOf(server.requests().back(), 50000);
  }
  {
    SCOPED_TRACE("body counted, not kept");
    PartReply discard;
    discard.sink = [](std::string_view) {};
    server.setReply("/discard", discard);
    FakeBody body(size);
    EXPECT_EQ(client.put(Url(server.url("/discard")), body, size).code, 200);
    RecordedRequest request = server.requests().back();
    EXPECT_EQ(request.bodyBytes, size);
    EXPECT_TRUE(request.bodyComplete);
    EXPECT_TRUE(request.body.empty());
  }
  FakeBody body(10);
  EXPECT_EQ(client.put(Url(server.url("/after")), body, 10).code, 200);
}

// The platform's trust store, as OpenSSL lets the environment name it, holds this authority.
class Trusting {
 public:
  explicit Trusting(const TestPki& pki) {
    setenv("SSL_CERT_FILE", pki.caCertificatePath().c_str(), 1);
  }
  ~Trusting() { unsetenv("SSL_CERT_FILE"); }
};

// What must hold for both schemes.
class HttpExchange : public ::testing::TestWithParam<bool> {
 protected:
  HttpExchange() {
    if (GetParam()) trusting_.emplace(pki_.emplace("127.0.0.1"));
  }

  PartServer newServer() { return PartServer(pki_ ? pki_->directory() : ""); }

  std::optional<TestPki> pki_;
  std::optional<Trusting> trusting_;
  HttpClient client_;
};

INSTANTIATE_TEST_SUITE_P(, HttpExchange, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "https" : "http"; });

TEST_P(HttpExchange, ClosesTheBodyBeforeItWaitsForTheAnswer) {
  std::promise<void> closed;
  PartReply reply;
  reply.beforeAnswer = [&] {
    EXPECT_EQ(closed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  };
  PartServer server = newServer();
  server.setDefaultReply(reply);
  FakeBody body(300000);
  body.onClose = [&] {
    EXPECT_TRUE(server.waitForRequests(1)) << "closed before all was written";
    closed.set_value();
  };
  EXPECT_EQ(client_.put(Url(server.url()), body, 300000).code, 200);
}

TEST_P(HttpExchange, AnEarlyOkCountsOnlyWithTheWholeBodyDelivered) {
  // The reader is slow, so the end of the body is still on our side when the answer is read; and
  // the text is left partly unread, so dropping the connection resets it.
  constexpr std::int64_t kSize = 1 << 20;
  PartReply early = PartReply::withStatus(200, "OK", std::string(30000, 'x'));
  early.answerBeforeBody = true;
  early.readSize = 16 << 10;
  early.readDelay = std::chrono::milliseconds(2);
  PartServer server = newServer();
  server.setDefaultReply(early);
  EXPECT_EQ(statusOfPut(client_, server.url(), kSize), 200);
  ASSERT_TRUE(server.waitForRequests(1));
  expectPutOf(server.requests()[0], kSize);

  early.dropAfterBodyBytes = 50000;
  server.setDefaultReply(early);
  for (std::int64_t size : {kSize, 32 * kSize}) {
    EXPECT_TRUE(
        sendError(client_, server.url(), size).starts_with("Cannot write to " + server.url(": ")));
  }
}

TEST_P(HttpExchange, ReusesAConnectionOnlyWhenItIsKnownToBeFree) {
  const std::string ok = PartReply().answer;
  const struct {
    const char* name;
    PartReply first;
    std::size_t connections;
  } cases[] = {
      {"complete", PartReply(), 1},
      {"complete by its status", PartReply::raw("HTTP/1.1 204 No Content\r\n\r\n"), 1},
      {"close announced", PartReply::withStatus(200, "OK", "", {{"Connection", "close"}}), 2},
      {"HTTP/1.0", PartReply::raw("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"), 2},
      {"body outstanding", PartReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"), 2},
      {"a second answer unasked", PartReply::raw(ok + ok), 2},
      {"a second answer beyond what was read", PartReply::raw(headOfSize(4096).answer + ok), 2},
      {"closed meanwhile", thenClose(ok), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PartServer server = newServer();
    server.setReply("/1", c.first);
    server.setReply("/2", PartReply::withStatus(202, "Accepted"));
    statusOfPut(client_, server.url("/1"));
    if (c.first.close) {
      ASSERT_TRUE(server.waitUntilConnectionsClosed());
    }
    EXPECT_EQ(statusOfPut(client_, server.url("/2")), 202);
    EXPECT_EQ(server.connectionCount(), c.connections);
  }

  PartServer one = newServer(), other = newServer();
  statusOfPut(client_, one.url());
  statusOfPut(client_, other.url());
  EXPECT_EQ(other.requestCount(), 1u);
}

TEST_P(HttpExchange, NeverSendsARequestTwice) {
  // A kept-alive connection that the server drops after taking the whole request.
  PartReply drop;
  drop.dropAfterBodyBytes = 1 << 30;
  for (std::int64_t size : {0, 200000}) {
    SCOPED_TRACE(size);
    PartServer server = newServer();
    server.setReply("/drop", drop);
    ASSERT_EQ(statusOfPut(client_, server.url("/ok")), 200);
    FakeBody body(size);
    sendError(client_, server.url("/drop"), body, size);
    EXPECT_EQ(body.askedInAll(), size);
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.connectionCount(), 1u);
  }
}

TEST(HttpClientTls, VerifiesTheServer) {
  const TestPki address("127.0.0.1"), name("two-homes.test");
  const struct {
    const TestPki& shown;
    const TestPki& trusted;
    const char* host;
    int maxVersion;
    std::string refusal;  // empty: accepted
    const char* serverName;
  } cases[] = {
      {address, address, "127.0.0.1", 0, "", ""},
      {address, address, "127.0.0.1", TLS1_2_VERSION, "", ""},
      {name, name, "two-homes.test", 0, "", "two-homes.test"},
      {name, name, "two-homes.test.", 0, "", "two-homes.test"},
      {address, name, "127.0.0.1", 0, "unable to get local issuer certificate", ""},
      {name, name, "127.0.0.1", 0, "IP address mismatch", ""},
      {name, name, "localhost", 0, "hostname mismatch", ""},
      {address, address, "127.0.0.1", TLS1_1_VERSION, "protocol", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.refusal);
    PartServer server(c.shown.directory(), c.maxVersion);
    Trusting trusting(c.trusted);
    HttpClient client;
    if (c.refusal.empty()) {
      FakeBody body(600000);
      EXPECT_EQ(client.put(Url(urlVia(server, c.host)), body, 600000).statusLine,
                "HTTP/1.1 200 OK");
      ASSERT_EQ(server.requestCount(), 1u);
      expectPutOf(server.requests()[0], 600000);
      expectReadsWithin(body, 600000);
      EXPECT_EQ(server.requests()[0].serverName, c.serverName);
    } else {
      const std::string error = sendError(client, urlVia(server, c.host));
      EXPECT_TRUE(error.starts_with(std::string("Cannot set up TLS with https://") + c.host))
          << error;
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
      EXPECT_EQ(server.requestCount(), 0u);
    }
  }
}

TEST(HttpClientTls, LoadsTheTrustStoreAtTheFirstHttpsPartAndOnlyThen) {
  const TestPki pki("127.0.0.1");
  PartServer plain, first(pki.directory()), second(pki.directory());
  HttpClient client;
  EXPECT_EQ(statusOfPut(client, plain.url()), 200);
  {
    Trusting trusting(pki);
    EXPECT_EQ(statusOfPut(client, first.url()), 200);
  }
  EXPECT_EQ(statusOfPut(client, second.url()), 200);
}

}  // namespace
}  // namespace com::quillfen::upload::platform
