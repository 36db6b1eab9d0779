#include "platform/http_client.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include <boost/algorithm/string/trim.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/connection.h"
#include "platform/error.h"

namespace com::quillfen::upload::platform {
namespace {

namespace http = boost::beast::http;

constexpr std::int64_t kMaxRead = 4096;  // progress reporting counts on it
// A write for each read would be several times slower.
constexpr std::int64_t kMaxWrite = 256 * 1024;
constexpr std::size_t kMaxHead = 64 * 1024;

void writeHead(Connection& connection, const Url& url, std::int64_t length) {
  http::request<http::empty_body> request(http::verb::put, url.target(), 11);
  request.set(http::field::host, url.hostAndPort());
  request.set(http::field::content_type, "application/octet-stream");
  request.content_length(length);
  std::ostringstream head;
  head << request.base();
  connection.write(head.view());
}

void writeBody(Connection& connection, InputStream& body, std::int64_t length) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kMaxWrite);
  for (std::int64_t sent = 0; sent < length;) {
    const std::int64_t wanted = std::min(kMaxWrite, length - sent);
    std::int64_t filled = 0;
    while (filled < wanted) {
      const std::int64_t n =
          body.read(std::span(&buffer[filled], std::min(kMaxRead, wanted - filled)));
      if (n == InputStream::kEndOfStream) break;
      filled += n;
    }
    connection.write(std::string_view(buffer.get(), filled));
    sent += filled;
    // The server would wait for the rest, and we for its answer.
    if (filled < wanted) {
      connection.fail("write to", "the body ended after " + std::to_string(sent) + " of " +
                                      std::to_string(length) + " bytes");
    }
  }
}

struct ResponseHead {
  HttpResponse response;
  bool reusable = false;  // nothing of the response follows, and no close was announced

  // 101 is the one 1xx answer after which no other comes.
  bool isInterim() const { return response.code / 100 == 1 && response.code != 101; }
};

// The parser is fed line by line: left to read for itself, it keeps its size limit only roughly,
// and refuses a bare line feed and a status line that ends at its code, which servers do send.
ResponseHead readHead(Connection& connection) {
  std::size_t room = kMaxHead;
  const auto nextLine = [&] {
    std::optional<std::string> line = connection.readLine(room);
    if (!line) connection.fail("read from", "the response head is larger than 64 KiB");
    room -= line->size();
    line->resize(line->size() - (line->ends_with("\r\n") ? 2 : 1));
    return *std::move(line);
  };
  http::response_parser<http::empty_body> parser;
  parser.header_limit(2 * kMaxHead);  // line ends may grow; `room` is the limit
  parser.body_limit(boost::none);
  const auto parse = [&](const std::string& text) {
    boost::system::error_code error;
    const std::size_t taken = parser.put(boost::asio::buffer(text), error);
    if (taken != text.size() || (error && error != http::error::need_more)) {
      connection.fail("read from", "malformed response head (" + error.message() + ")");
    }
  };

  constexpr std::size_t kReasonStart = std::string_view("HTTP/1.1 200 ").size();
  std::string statusLine = nextLine();
  if (statusLine.size() == kReasonStart - 1) statusLine += ' ';
  parse(statusLine + "\r\n");
  std::string fields;
  for (std::string line; !(line = nextLine()).empty();) fields += line + "\r\n";
  parse(fields + "\r\n");

  // Not the parser's reason, which is the standard phrase where the server sent none.
  const std::string reason = boost::trim_copy(statusLine.substr(kReasonStart));
  const int code = static_cast<int>(parser.get().result_int());
  return {{code, statusLine.substr(0, kReasonStart) + reason},
          code >= 200 && parser.is_done() && parser.keep_alive()};
}

}  // namespace

struct HttpClient::State {
  std::unique_ptr<Connection> connect(const Origin& origin) {
    std::unique_ptr<Connection> last = std::move(kept);
    if (last && last->origin() == origin && last->isIdle()) return last;
    last.reset();
    return std::make_unique<Connection>(origin, tls);
  }

  TlsSettings tls;
  std::unique_ptr<Connection> kept;  // from the last put, if it may serve another
};

HttpClient::HttpClient() : state_(std::make_unique<State>()) {}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::put(const Url& url, InputStream& body, std::int64_t length) {
  std::unique_ptr<Connection> connection;
  try {
    if (length < 0) throw ArgumentError("Negative content length " + std::to_string(length));
    connection = state_->connect(url.origin());
    writeHead(*connection, url, length);
    writeBody(*connection, body, length);
  } catch (...) {
    try {
      body.close();
    } catch (const IoError&) {
      // The first failure is the one to report.
    }
    throw;
  }
  body.close();

  ResponseHead head = readHead(*connection);
  while (head.isInterim()) head = readHead(*connection);
  // After an early answer the end of the body may still be in our send queue, where dropping the
  // connection would lose it.
  if (head.response.code == 200) connection->awaitDelivery();
  if (head.reusable) state_->kept = std::move(connection);
  return head.response;
}

}  // namespace com::quillfen::upload::platform
