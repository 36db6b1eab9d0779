// Syntax of a URI reference (RFC 3986): a part URL is checked with it before any request is made,
// so a malformed text is refused as an argument error and never reaches the network.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace com::quillfen::upload::platform {

// The components of a well-formed URI reference, as they stand in the text (not decoded).
struct UriReference {
  std::string scheme;                    // empty for a relative reference
  std::optional<std::string> authority;  // present when the text has "//" after the scheme
  std::optional<std::string> userInfo;
  std::string host;  // "[...]" kept for an IP literal; empty without authority
  std::string port;  // digits; may be empty even after ':'
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Throws ArgumentError naming what is wrong and where, when `text` is not a URI reference.
  static UriReference parse(std::string_view text);
};

}  // namespace com::quillfen::upload::platform
