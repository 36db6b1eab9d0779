// URLs as the HTTP client needs them. A part's URL is a credential, so no error raised here or
// built from these values shows its user information, path or query.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace com::quillfen::upload::platform {

// The server that a connection leads to.
struct Origin {
  bool tls = false;
  std::string host;  // a name, or an IP address without brackets
  std::uint16_t port = 0;

  bool operator==(const Origin&) const = default;
  // "https://parts.example:443"
  std::string toString() const;
};

class Url {
 public:
  // ArgumentError unless `text` is a well-formed URI reference (RFC 3986).
  explicit Url(std::string_view text);

  // IoError when the URL is well formed but of no use for HTTP: relative, of another scheme,
  // without a host or with a port out of range.
  Origin origin() const;
  // The value of the Host header: the host, and the port when the URL has one.
  std::string hostAndPort() const;
  // Path and query exactly as written; "/" stands for an empty path.
  const std::string& target() const { return target_; }

 private:
  std::string scheme_;
  std::string host_;  // decoded; an IP literal keeps its brackets
  bool ipv6_ = false;
  std::string port_;
  std::string target_;
};

}  // namespace com::quillfen::upload::platform
