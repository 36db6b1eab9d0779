// A real HTTP/1.1 server on 127.0.0.1 that stands in for the servers part URLs name. Written on
// plain sockets so a test decides every byte it answers and every fault it shows. It records each
// request before it answers it, so once a client has its response the request is in requests().
//
// Thread-safe: tests script it from their own thread while one thread per connection serves.
// It stops by itself when destroyed (connections are shut down, threads joined).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  std::string body;             // the bytes received; empty when the reply discards the body
  std::int64_t bodyBytes = 0;   // how many body bytes arrived, also when discarded
  bool bodyComplete = false;    // all of Content-Length arrived
  int connection = 0;           // 1 for the first connection accepted, 2 for the next, ...

  // The value of the first header of that name (any case).
  std::optional<std::string> header(std::string_view name) const;
  int headerCount(std::string_view name) const;
};

// How the server answers the requests for one path. The faults are applied in this order:
// answerBeforeBody, then dropAfterBodyBytes while the body is read.
struct PartReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<Header> headers;  // sent after Content-Length (and Connection: close)
  std::string body;
  std::optional<std::string> statusLine;  // sent as is in place of "HTTP/1.1 <status> <reason>"
  bool interimContinue = false;           // "HTTP/1.1 100 Continue" first, before the body is read
  bool keepAlive = true;  // false: "Connection: close", then the connection is closed

  // Answer as soon as the request head is in, then stop reading: the rest of the body is
  // drained unseen until the client closes, so the client can read the answer.
  bool answerBeforeBody = false;
  // Close the connection without an answer once this many body bytes have arrived (a value of
  // Content-Length or more: after the whole body).
  std::optional<std::int64_t> dropAfterBodyBytes;
  // Read the body at most readSize bytes at a time, waiting readDelay after each.
  std::chrono::milliseconds readDelay{0};
  std::size_t readSize = 65536;
  // Count the body bytes without keeping them (for large transfers).
  bool discardBody = false;
  // Runs on the connection's thread once the request is recorded, just before the answer is
  // written, so a test can change the world between a part and the program's next step.
  std::function<void()> beforeAnswer;

  static PartReply withStatus(int status, std::string reason) {
    PartReply reply;
    reply.status = status;
    reply.reason = std::move(reason);
    return reply;
  }
};

struct PartServerOptions {
  // With both set the server speaks https with this certificate chain and key (PEM files).
  std::string certificateFile;
  std::string keyFile;
};

class PartServer {
 public:
  PartServer();
  explicit PartServer(const PartServerOptions& options);
  ~PartServer();
  PartServer(const PartServer&) = delete;
  PartServer& operator=(const PartServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https when serving TLS) followed by `target`.
  std::string url(std::string_view target = "/") const;

  // The reply for requests whose path (the target without its query) is `path`.
  void setReply(const std::string& path, PartReply reply);
  // The reply for every other path; at first 200 OK with no body.
  void setDefaultReply(PartReply reply);

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  std::size_t connectionCount() const;
  // Waits until `count` requests are recorded; false if `limit` passed first (a safety net
  // against a hung test, not a measure of speed).
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  class Connection;

  void acceptLoop();
  void serve(int fd, int number);
  void serveRequests(Connection& connection, int number);
  PartReply replyFor(std::string_view target) const;
  void record(RecordedRequest request);
  bool stopping() const;

  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::shared_ptr<void> tls_;  // SSL_CTX, when serving https

  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  bool stopping_ = false;
  std::map<std::string, PartReply> replies_;
  PartReply defaultReply_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_ = 0;
  std::set<int> openFds_;
  std::list<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace com::quillfen::upload::test_support
