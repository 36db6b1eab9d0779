#include "support/part_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace com::quillfen::upload::test_support {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("PartServer: " + what + ": " + std::strerror(errno));
}

// "METHOD SP target SP version CRLF (name: value CRLF)*", the final CRLF CRLF already removed.
bool parseHead(std::string_view head, RecordedRequest& request) {
  std::size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  std::size_t first = line.find(' ');
  std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, second - first - 1));
  request.version = std::string(line.substr(second + 1));
  while (lineEnd != std::string_view::npos) {
    std::size_t begin = lineEnd + 2;
    lineEnd = head.find("\r\n", begin);
    line = head.substr(begin, lineEnd == std::string_view::npos ? head.npos : lineEnd - begin);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    request.headers.push_back(
        Header{std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  }
  return true;
}

std::string responseHead(const PartReply& reply, bool close) {
  std::string out =
      reply.statusLine.value_or("HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason);
  out += "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (close) out += "Connection: close\r\n";
  for (const Header& header : reply.headers) out += header.name + ": " + header.value + "\r\n";
  out += "\r\n";
  return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const Header& header : headers) {
    if (equalsIgnoringCase(header.name, name)) return header.value;
  }
  return std::nullopt;
}

int RecordedRequest::headerCount(std::string_view name) const {
  return static_cast<int>(std::count_if(headers.begin(), headers.end(), [&](const Header& h) {
    return equalsIgnoringCase(h.name, name);
  }));
}

// One accepted connection, plain or TLS. Reads wait for data or for the server to stop.
class PartServer::Connection {
 public:
  Connection(int fd, int stopFd, SSL* ssl) : fd_(fd), stopFd_(stopFd), ssl_(ssl) {}
  ~Connection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }

  std::string input;

  // Appends up to `max` bytes to `input`; false at end of stream, on an error, or on stop.
  bool fill(std::size_t max = 65536) {
    if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      while (poll(fds, 2, -1) < 0) {
        if (errno != EINTR) return false;
      }
      if (fds[1].revents != 0) return false;
    }
    char buffer[65536];
    std::size_t size = std::min(max, sizeof buffer);
    long n = ssl_ != nullptr ? SSL_read(ssl_, buffer, static_cast<int>(size))
                             : recv(fd_, buffer, size, 0);
    if (n <= 0) return false;
    input.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  bool write(std::string_view data) {
    while (!data.empty()) {
      long n = ssl_ != nullptr ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                               : send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        if (ssl_ == nullptr && errno == EINTR) continue;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads and drops everything until the client closes, so that closing here does not reset a
  // connection whose answer the client has still to read.
  void drain() {
    while (fill()) input.clear();
  }

  // False when the server stops during the pause.
  bool pause(std::chrono::milliseconds delay) {
    pollfd fd = {stopFd_, POLLIN, 0};
    return poll(&fd, 1, static_cast<int>(delay.count())) == 0;
  }

 private:
  int fd_;
  int stopFd_;
  SSL* ssl_;
};

PartServer::PartServer() : PartServer(PartServerOptions{}) {}

PartServer::PartServer(const PartServerOptions& options) {
  if (!options.certificateFile.empty() || !options.keyFile.empty()) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) throw std::runtime_error("PartServer: SSL_CTX_new failed");
    tls_ = std::shared_ptr<void>(context, [](void* c) { SSL_CTX_free(static_cast<SSL_CTX*>(c)); });
    if (SSL_CTX_use_certificate_chain_file(context, options.certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("PartServer: cannot load " + options.certificateFile + " / " +
                               options.keyFile);
    }
  }

  if (pipe2(stopPipe_, O_CLOEXEC) != 0) fail("pipe2");
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (listen(listenFd_, 64) != 0) fail("listen");
  socklen_t length = sizeof address;
  if (getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("getsockname");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

PartServer::~PartServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes every worker blocked in a read, a write or a handshake.
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
  }
  char wake = 'x';
  while (::write(stopPipe_[1], &wake, 1) < 0 && errno == EINTR) {
  }
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  close(listenFd_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

std::string PartServer::url(std::string_view target) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(target);
}

void PartServer::setReply(const std::string& path, PartReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

void PartServer::setDefaultReply(PartReply reply) {
  std::lock_guard lock(mutex_);
  defaultReply_ = std::move(reply);
}

std::vector<RecordedRequest> PartServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t PartServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t PartServer::connectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool PartServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

PartReply PartServer::replyFor(std::string_view target) const {
  std::string path(target.substr(0, target.find('?')));
  std::lock_guard lock(mutex_);
  auto found = replies_.find(path);
  return found != replies_.end() ? found->second : defaultReply_;
}

void PartServer::record(RecordedRequest request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  recorded_.notify_all();
}

bool PartServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void PartServer::acceptLoop() {
  // A peer that has gone makes a write fail with EPIPE here instead of signalling the process
  // (OpenSSL writes with write(2)); workers inherit the mask.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  while (true) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close(fd);
      return;
    }
    int number = static_cast<int>(++connections_);
    openFds_.insert(fd);
    workers_.emplace_back([this, fd, number] { serve(fd, number); });
  }
}

void PartServer::serve(int fd, int number) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(tls_.get()));
    if (ssl != nullptr && (SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1)) {
      SSL_free(ssl);
      ssl = nullptr;
    }
    ERR_clear_error();
  }
  if (!tls_ || ssl != nullptr) {
    Connection connection(fd, stopPipe_[0], ssl);
    serveRequests(connection, number);
  }
  std::lock_guard lock(mutex_);
  openFds_.erase(fd);
  close(fd);
}

void PartServer::serveRequests(Connection& connection, int number) {
  while (!stopping()) {
    std::size_t headEnd;
    while ((headEnd = connection.input.find("\r\n\r\n")) == std::string::npos) {
      if (connection.input.size() > (1 << 20) || !connection.fill()) return;
    }
    std::string head = connection.input.substr(0, headEnd);
    connection.input.erase(0, headEnd + 4);

    RecordedRequest request;
    request.connection = number;
    std::int64_t length = 0;
    bool lengthOk = true;
    if (parseHead(head, request)) {
      if (auto value = request.header("Content-Length")) {
        lengthOk =
            !value->empty() && value->size() < 19 &&
            std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; });
        if (lengthOk) length = std::stoll(*value);
      }
    } else {
      lengthOk = false;
    }
    if (!lengthOk) {
      record(std::move(request));
      connection.write(
          "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }

    const PartReply reply = replyFor(request.target);
    auto connectionHeader = request.header("Connection");
    // A chunked body is not read: the answer ends the connection instead.
    const bool closeAfter = !reply.keepAlive || request.header("Transfer-Encoding").has_value() ||
                            (connectionHeader && equalsIgnoringCase(*connectionHeader, "close")) ||
                            request.version != "HTTP/1.1";

    if (reply.interimContinue && !connection.write("HTTP/1.1 100 Continue\r\n\r\n")) return;

    if (reply.answerBeforeBody) {
      request.bodyComplete = length == 0;
      record(std::move(request));
      if (reply.beforeAnswer) reply.beforeAnswer();
      if (connection.write(responseHead(reply, true) + reply.body)) connection.drain();
      return;
    }

    const std::int64_t limit =
        reply.dropAfterBodyBytes ? std::min(*reply.dropAfterBodyBytes, length) : length;
    const std::size_t readSize = std::max<std::size_t>(reply.readSize, 1);
    while (request.bodyBytes < limit) {
      if (connection.input.empty() && !connection.fill(readSize)) {
        record(std::move(request));
        return;
      }
      std::size_t take = std::min(
          {connection.input.size(), static_cast<std::size_t>(limit - request.bodyBytes), readSize});
      if (!reply.discardBody) request.body.append(connection.input, 0, take);
      connection.input.erase(0, take);
      request.bodyBytes += static_cast<std::int64_t>(take);
      if (reply.readDelay.count() > 0 && !connection.pause(reply.readDelay)) {
        record(std::move(request));
        return;
      }
    }
    request.bodyComplete = request.bodyBytes == length;
    record(std::move(request));
    if (reply.dropAfterBodyBytes) return;
    if (reply.beforeAnswer) reply.beforeAnswer();
    if (!connection.write(responseHead(reply, closeAfter) + reply.body) || closeAfter) return;
  }
}

}  // namespace com::quillfen::upload::test_support
