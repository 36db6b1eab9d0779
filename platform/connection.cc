#include "platform/connection.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include "platform/error.h"

namespace com::quillfen::upload::platform {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

asio::ssl::context& TlsSettings::context() {
  if (!context_) {
    asio::ssl::context context(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    context.set_verify_mode(asio::ssl::verify_peer);
    context.set_default_verify_paths();
    X509_VERIFY_PARAM* checks = SSL_CTX_get0_param(context.native_handle());
    // Whatever the platform trusts is an anchor, self-signed or not.
    X509_VERIFY_PARAM_set_flags(checks, X509_V_FLAG_PARTIAL_CHAIN);
    X509_VERIFY_PARAM_set_hostflags(checks, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    context_ = std::move(context);
  }
  return *context_;
}

std::size_t GatheringSocket::write_some(asio::const_buffer bytes, error_code& error) {
  error.clear();
  gathered_.append(static_cast<const char*>(bytes.data()), bytes.size());
  return bytes.size();
}

std::size_t GatheringSocket::read_some(asio::mutable_buffer bytes, error_code& error) {
  flush(error);
  return error ? 0 : socket_.read_some(bytes, error);
}

void GatheringSocket::flush(error_code& error) {
  gathered_.erase(0, asio::write(socket_, asio::buffer(gathered_), error));
}

Connection::Connection(const Origin& origin, TlsSettings& settings) : origin_(origin) {
  error_code error;
  const auto addresses = tcp::resolver(io_).resolve(origin.host, std::to_string(origin.port),
                                                    tcp::resolver::numeric_service, error);
  if (error) fail("resolve", error.message());
  asio::connect(socket_, addresses, error);
  if (!error) socket_.set_option(tcp::no_delay(true), error);
  if (error) fail("connect to", error.message());
  if (origin.tls) handshake(settings.context());
}

Connection::~Connection() {
  // Closing over unread bytes resets the connection, and a server that is still working through
  // the request would take it for aborted.
  error_code ignored;
  ::recv(socket_.native_handle(), nullptr, socket_.available(ignored), MSG_TRUNC | MSG_DONTWAIT);
}

void Connection::handshake(asio::ssl::context& context) {
  constexpr char kStep[] = "set up TLS with";
  SSL* ssl = tls_.emplace(socket_, context).native_handle();
  if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), origin_.host.c_str()) != 1) {
    // Not an address, so a name; certificates and SNI spell it without a final dot.
    std::string name = origin_.host;
    if (name.size() > 1 && name.ends_with('.')) name.pop_back();
    if (SSL_set1_host(ssl, name.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
      fail(kStep, "invalid host name");
    }
  }
  error_code error, ignored;
  tls_->handshake(asio::ssl::stream_base::client, error);
  tls_->next_layer().flush(ignored);  // the last flight, or the alert that tells the server why
  if (const long verdict = SSL_get_verify_result(ssl); verdict != X509_V_OK) {
    fail(kStep,
         std::string("certificate verify failed: ") + X509_verify_cert_error_string(verdict));
  }
  if (error) fail(kStep, error.message());
}

void Connection::write(std::string_view bytes) {
  error_code error;
  if (tls_) {
    asio::write(*tls_, asio::buffer(bytes), error);
    if (!error) tls_->next_layer().flush(error);
  } else {
    asio::write(socket_, asio::buffer(bytes), error);
  }
  if (error) fail("write to", error.message());
}

void Connection::awaitDelivery() {
  constexpr int kRecheckMs = 5;  // no event announces an empty send queue
  pollfd watched{socket_.native_handle(), 0, 0};
  for (bool lost = false;; lost = ::poll(&watched, 1, kRecheckMs) > 0) {
    int unacknowledged = 0;
    if (::ioctl(watched.fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) return;
    if (lost) fail("write to", "the connection ended before all bytes had arrived");
  }
}

std::optional<std::string> Connection::readLine(std::size_t limit) {
  std::size_t end;
  while ((end = input_.find('\n')) == std::string::npos && input_.size() < limit) {
    const error_code error = receive();
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
      fail("read from", "the server closed the connection");
    }
    if (error) fail("read from", error.message());
  }
  if (end >= limit) return std::nullopt;
  std::string line = input_.substr(0, end + 1);
  input_.erase(0, end + 1);
  return line;
}

bool Connection::isIdle() {
  if (!input_.empty()) return false;
  // A read, not a poll: the TLS layer may hold bytes that have already left the socket.
  socket_.non_blocking(true);
  const bool idle = receive() == asio::error::would_block;
  socket_.non_blocking(false);
  return idle;
}

error_code Connection::receive() {
  char bytes[4096];
  error_code error;
  input_.append(bytes, tls_ ? tls_->read_some(asio::buffer(bytes), error)
                            : socket_.read_some(asio::buffer(bytes), error));
  return error;
}

void Connection::fail(const char* step, const std::string& reason,
                      std::source_location where) const {
  throw IoError(std::string("Cannot ") + step + " " + origin_.toString() + ": " + reason, where);
}

}  // namespace com::quillfen::upload::platform
