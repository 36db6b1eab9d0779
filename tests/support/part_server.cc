#include "support/part_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <openssl/ssl.h>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

namespace com::quillfen::upload::test_support {
namespace {

namespace http = boost::beast::http;

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::chrono::minutes kWaitLimit{1};

int check(int result, const char* call) {
  if (result < 0) throw std::system_error(errno, std::generic_category(), call);
  return result;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const Header& header : headers) {
    if (boost::beast::iequals(header.name, name)) return header.value;
  }
  return std::nullopt;
}

int RecordedRequest::headerCount(std::string_view name) const {
  return static_cast<int>(std::ranges::count_if(
      headers, [&](const Header& header) { return boost::beast::iequals(header.name, name); }));
}

PartReply PartReply::withStatus(int status, const std::string& reason, const std::string& body,
                                const std::vector<Header>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const Header& header : headers) head += header.name + ": " + header.value + "\r\n";
  return raw(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

PartReply PartReply::raw(std::string answer) {
  PartReply reply;
  reply.answer = std::move(answer);
  return reply;
}

LoopbackPort::LoopbackPort()
    : fd_(check(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket")) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  check(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), "bind");
  check(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), "getsockname");
  port_ = ntohs(address.sin_port);
}

LoopbackPort::~LoopbackPort() { ::close(fd_); }

std::string LoopbackPort::url(std::string_view target, std::string_view scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

// One accepted connection, plain or TLS. OpenSSL works on the socket itself: Asio's TLS stream
// would make this the slower side of the benchmark.
class PartServer::Connection {
 public:
  Connection(int fd, SSL_CTX* tls) : fd_(fd), ssl_(tls ? SSL_new(tls) : nullptr, &SSL_free) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!ssl_) return;
    SSL_set_fd(ssl_.get(), fd);
    SSL_set_accept_state(ssl_.get());  // the first read shakes hands
  }

  // At most `max` bytes, valid until the next read; none when the connection has ended.
  std::string_view read(std::size_t max) {
    if (unread_.empty()) {
      const int size = static_cast<int>(std::min(max, kBufferSize));
      const long n = ssl_ ? SSL_read(ssl_.get(), buffer_.get(), size)
                          : TEMP_FAILURE_RETRY(::recv(fd_, buffer_.get(), size, 0));
      unread_ = std::string_view(buffer_.get(), std::max(n, 0L));
    }
    const std::string_view bytes = unread_.substr(0, max);
    unread_.remove_prefix(bytes.size());
    return bytes;
  }

  // The next request's head and its declared length; false at the end or when it is malformed.
  bool readHead(RecordedRequest& request, std::int64_t& length) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kBufferSize);
    parser.body_limit(boost::none);
    for (std::string pending; !parser.is_header_done();) {
      const std::string_view bytes = read(4096);
      if (bytes.empty()) return false;
      pending += bytes;
      boost::system::error_code error;
      pending.erase(0, parser.put(boost::asio::buffer(pending), error));
      if (error && error != http::error::need_more) return false;
      // What lies beyond the head is the start of the body.
      if (!error) unread_ = {unread_.data() - pending.size(), pending.size() + unread_.size()};
    }
    const auto& head = parser.get();
    request.method = head.method_string();
    request.target = head.target();
    request.version = head.version() == 11 ? "HTTP/1.1" : "HTTP/1.0";
    for (const auto& field : head) request.headers.push_back({field.name_string(), field.value()});
    const char* name = ssl_ ? SSL_get_servername(ssl_.get(), TLSEXT_NAMETYPE_host_name) : nullptr;
    if (name) request.serverName = name;
    length = static_cast<std::int64_t>(parser.content_length().value_or(0));
    return true;
  }

  // A client that has gone shows at the next read.
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const long n = ssl_ ? SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()))
                          : TEMP_FAILURE_RETRY(::send(fd_, bytes.data(), bytes.size(), 0));
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::string_view unread_;
};

PartServer::PartServer(const std::filesystem::path& pki, int maxTlsVersion) {
  if (!pki.empty()) {
    tls_.reset(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    SSL_CTX_set_security_level(tls_.get(), 0);  // so that outdated versions can be offered
    SSL_CTX_set_min_proto_version(tls_.get(), 0);
    SSL_CTX_set_max_proto_version(tls_.get(), maxTlsVersion);
    SSL_CTX_set_read_ahead(tls_.get(), 1);
    SSL_CTX_set_default_read_buffer_len(tls_.get(), kBufferSize);
    if (SSL_CTX_use_certificate_chain_file(tls_.get(), (pki / "server.crt").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_.get(), (pki / "server.key").c_str(), SSL_FILETYPE_PEM) !=
            1) {
      throw std::runtime_error("PartServer: cannot load the certificate in " + pki.string());
    }
  }
  check(::listen(listener_.fd(), 64), "listen");
  acceptor_ = std::thread([this] { acceptLoop(); });
}

PartServer::~PartServer() {
  // Shutting a socket down wakes the thread that is blocked on it.
  ::shutdown(listener_.fd(), SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& worker : workers_) worker.join();
}

std::string PartServer::url(std::string_view target) const {
  return listener_.url(target, tls_ ? "https" : "http");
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
  std::vector<RecordedRequest> all;
  for (const auto& [number, request] : requests_) all.push_back(request);
  return all;
}

std::size_t PartServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t PartServer::connectionCount() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

bool PartServer::waitForRequests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, [&] { return requests_.size() >= count; });
}

bool PartServer::waitUntilConnectionsClosed() const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, [&] { return openFds_.empty(); });
}

void PartServer::acceptLoop() {
  // A client that has gone makes a write fail instead of signalling the process; workers inherit
  // the mask.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  while (true) {
    const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    openFds_.insert(fd);
    workers_.emplace_back([this, fd] {
      for (Connection connection(fd, tls_.get()); serve(connection);) {
      }
      std::lock_guard lock(mutex_);
      openFds_.erase(fd);
      ::close(fd);
      changed_.notify_all();
    });
  }
}

bool PartServer::serve(Connection& connection) {
  RecordedRequest request;
  std::int64_t length = 0;
  if (!connection.readHead(request, length)) return false;

  std::unique_lock lock(mutex_);
  const std::size_t number = begun_++;
  const auto scripted = replies_.find(request.target.substr(0, request.target.find('?')));
  const PartReply reply = scripted != replies_.end() ? scripted->second : defaultReply_;
  lock.unlock();

  const auto answer = [&] {
    if (reply.beforeAnswer) reply.beforeAnswer();
    connection.write(reply.answer);
  };
  if (reply.answerBeforeBody) answer();

  const std::int64_t limit = std::min(reply.dropAfterBodyBytes.value_or(length), length);
  while (request.bodyBytes < limit) {
    std::this_thread::sleep_for(reply.readDelay);
    const std::string_view bytes =
        connection.read(std::min<std::size_t>(reply.readSize, limit - request.bodyBytes));
    if (bytes.empty()) break;
    if (reply.sink) {
      reply.sink(bytes);
    } else {
      request.body += bytes;
    }
    request.bodyBytes += std::ssize(bytes);
  }
  const bool complete = request.bodyComplete = request.bodyBytes == length;

  lock.lock();
  requests_[number] = std::move(request);
  changed_.notify_all();
  lock.unlock();

  if (!complete || reply.dropAfterBodyBytes) return false;
  if (!reply.answerBeforeBody) answer();
  return !reply.close;
}

}  // namespace com::quillfen::upload::test_support
