// One blocking TCP connection, plain or TLS, without time-outs. For the HTTP client only. Every
// failure is an IoError that names the step and the server.
#pragma once

#include <cstddef>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "platform/url.h"

namespace com::quillfen::upload::platform {

// The settings of every TLS connection. They are made at the first use, because loading the
// platform's trust anchors takes longer than a whole small upload.
class TlsSettings {
 public:
  boost::asio::ssl::context& context();

 private:
  std::optional<boost::asio::ssl::context> context_;
};

// Lies under a TLS stream, which by itself makes one system call for each 16 KiB record, and
// holds its output back until flush() or the next read.
class GatheringSocket {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using executor_type = Socket::executor_type;
  using lowest_layer_type = Socket::lowest_layer_type;

  explicit GatheringSocket(Socket& socket) : socket_(socket) {}

  lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
  std::size_t write_some(boost::asio::const_buffer bytes, boost::system::error_code& error);
  std::size_t read_some(boost::asio::mutable_buffer bytes, boost::system::error_code& error);
  void flush(boost::system::error_code& error);

 private:
  Socket& socket_;
  std::string gathered_;
};

class Connection {
 public:
  // Tries every address of the host in turn; for TLS, verifies the server's chain and name.
  Connection(const Origin& origin, TlsSettings& settings);
  ~Connection();

  const Origin& origin() const { return origin_; }

  // Returns when the operating system has taken all the bytes.
  void write(std::string_view bytes);
  // Returns when the server's machine has acknowledged everything written so far.
  void awaitDelivery();
  // Up to and including the next line feed; nothing when that is more than `limit` bytes away.
  std::optional<std::string> readLine(std::size_t limit);
  // True when the server has neither closed the connection nor sent anything that is unread.
  bool isIdle();

  // Raises the IoError "Cannot <step> <server>: <reason>".
  [[noreturn]] void fail(const char* step, const std::string& reason,
                         std::source_location where = std::source_location::current()) const;

 private:
  void handshake(boost::asio::ssl::context& context);
  // Appends what comes next to input_.
  boost::system::error_code receive();

  Origin origin_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  std::optional<boost::asio::ssl::stream<GatheringSocket>> tls_;
  std::string input_;
};

}  // namespace com::quillfen::upload::platform
