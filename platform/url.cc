#include "platform/url.h"

#include <algorithm>
#include <charconv>

#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/grammar/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/rfc/uri_reference_rule.hpp>
#include <boost/url/url_view.hpp>

#include "platform/error.h"

namespace com::quillfen::upload::platform {
namespace {

namespace urls = boost::urls;

urls::url_view parse(const std::string& text) {
  const char* at = text.data();
  const char* end = at + text.size();
  const auto url = urls::grammar::parse(at, end, urls::uri_reference_rule);
  if (!url) throw ArgumentError("Malformed URL: invalid scheme, IP literal or percent escape");
  if (at != end) {
    throw ArgumentError("Malformed URL: illegal character at index " +
                        std::to_string(at - text.data()));
  }
  return *url;
}

// Boost.URL 1.81 ends the authority at the first character that does not fit and takes the rest
// for the path: "http://h:8a/" would be port 8 and path "a/".
bool authorityCutShort(const urls::url_view& url) {
  return url.has_authority() && !url.encoded_path().empty() && !url.is_path_absolute();
}

}  // namespace

std::string Origin::toString() const {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (tls ? "https://" : "http://") + (ipv6 ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

Url::Url(std::string_view text) {
  std::string written(text);
  urls::url_view url = parse(written);
  if (authorityCutShort(url) && url.host_type() == urls::host_type::ipv4) {
    // A name that begins like an address ("10.0.0.1.parts.example") is cut short too. With its
    // first digit escaped ("1" is "%31") it can only be read as a name.
    written.insert(url.encoded_host().data() - written.data(), "%3");
    url = parse(written);
  }
  if (authorityCutShort(url)) throw ArgumentError("Malformed URL: invalid host or port");

  scheme_ = url.scheme();
  host_ = url.host();
  ipv6_ = url.host_type() == urls::host_type::ipv6;
  port_ = url.port();
  if (url.encoded_path().empty()) target_.push_back('/');
  target_.append(url.encoded_target().data(), url.encoded_target().size());
}

Origin Url::origin() const {
  if (scheme_.empty()) throw IoError("The URL is not absolute");
  const bool tls = urls::grammar::ci_is_equal(scheme_, "https");
  if (!tls && !urls::grammar::ci_is_equal(scheme_, "http")) {
    throw IoError("Unsupported URL scheme \"" + scheme_ + "\"");
  }
  if (host_.empty()) throw IoError("The URL has no host");
  // Escapes can hide any byte in a host, which goes to the resolver and into a header.
  if (!ipv6_ && !std::ranges::all_of(host_, urls::unreserved_chars)) {
    throw IoError("The host of the URL is neither a name nor an IP address");
  }
  std::uint16_t port = tls ? 443 : 80;
  if (!port_.empty() &&
      std::from_chars(port_.data(), port_.data() + port_.size(), port).ec != std::errc()) {
    throw IoError("The port of the URL is out of range: " + hostAndPort());
  }
  return {tls, ipv6_ ? host_.substr(1, host_.size() - 2) : host_, port};
}

std::string Url::hostAndPort() const { return port_.empty() ? host_ : host_ + ":" + port_; }

}  // namespace com::quillfen::upload::platform
