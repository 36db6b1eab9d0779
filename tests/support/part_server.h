// A real HTTP/1.1 server on 127.0.0.1 that stands in for the servers part URLs name, in the tests,
// the demo and the benchmark. A test decides every byte it answers and every fault it shows.
//
// Thread-safe: tests script it from their own thread while one thread per connection serves.
// It stops by itself when destroyed (connections are shut down, threads joined).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct ssl_ctx_st;

namespace com::quillfen::upload::test_support {

struct Header {
  std::string name;
  std::string value;
};

struct RecordedRequest {
  std::string method;
  std::string target;           // as on the request line: path and query
  std::string version;          // "HTTP/1.1"
  std::vector<Header> headers;  // in the order received
  std::string body;             // the bytes received, unless the reply has a sink for them
  std::int64_t bodyBytes = 0;   // how many body bytes arrived
  bool bodyComplete = false;    // all of Content-Length arrived
  std::string serverName;       // the client's SNI, if any

  // The value of the first header of that name (any case).
  std::optional<std::string> header(std::string_view name) const;
  int headerCount(std::string_view name) const;
};

// How the server answers the requests for one path.
struct PartReply {
  static PartReply withStatus(int status, const std::string& reason, const std::string& body = "",
                              const std::vector<Header>& headers = {});
  // Any bytes, however malformed or incomplete.
  static PartReply raw(std::string answer);

  std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  // Answer as soon as the request head is in, then go on reading the body.
  bool answerBeforeBody = false;
  // Close the connection after the exchange, whatever the answer announced.
  bool close = false;
  // Close the connection once this many body bytes have arrived (a value of Content-Length or
  // more: after the whole body), without an answer unless it was sent before the body.
  std::optional<std::int64_t> dropAfterBodyBytes;
  // Read the body at most readSize bytes at a time, waiting readDelay before each.
  std::chrono::milliseconds readDelay{0};
  std::size_t readSize = 256 * 1024;
  // Takes the body piece by piece in place of the record (for large transfers).
  std::function<void(std::string_view)> sink;
  // Runs on the connection's thread just before the answer is written, so a test can change the
  // world between a part and the program's next step.
  std::function<void()> beforeAnswer;
};

// A socket bound to a free port of 127.0.0.1. Unless someone listens on it, the port refuses
// connections, and no other server can take it meanwhile.
class LoopbackPort {
 public:
  LoopbackPort();
  ~LoopbackPort();
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }
  std::string url(std::string_view target, std::string_view scheme = "http") const;

 private:
  int fd_;
  int port_ = 0;
};

class PartServer {
 public:
  // Speaks https when given a directory with server.crt and server.key, up to the given OpenSSL
  // protocol version (0: the newest).
  explicit PartServer(const std::filesystem::path& pki = {}, int maxTlsVersion = 0);
  ~PartServer();

  int port() const { return listener_.port(); }
  // "http://127.0.0.1:<port>" (https when serving TLS) followed by `target`.
  std::string url(std::string_view target = "/") const;

  // The reply for requests whose path (the target without its query) is `path`.
  void setReply(const std::string& path, PartReply reply);
  // The reply for every other path; at first 200 OK with no body.
  void setDefaultReply(PartReply reply);

  // In the order they began. A request is recorded when its body has ended, which is before the
  // client has its answer unless that was sent early.
  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  std::size_t connectionCount() const;
  // These two give false after a minute: a safety net against a hung test.
  bool waitForRequests(std::size_t count) const;
  bool waitUntilConnectionsClosed() const;

 private:
  class Connection;

  void acceptLoop();
  // One request; false when the connection is to be closed.
  bool serve(Connection& connection);

  LoopbackPort listener_;
  std::shared_ptr<ssl_ctx_st> tls_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, PartReply> replies_;
  PartReply defaultReply_;
  std::size_t begun_ = 0;
  std::map<std::size_t, RecordedRequest> requests_;  // by the order they began
  std::set<int> openFds_;
  std::list<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace com::quillfen::upload::test_support
