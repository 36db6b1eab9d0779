#include "platform/uri.h"

#include <cstddef>

#include "platform/error.h"

namespace com::quillfen::upload::platform {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool isPchar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

// The text as it may appear in a message: a URL from the network may carry control bytes.
std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  [[noreturn]] void fail(const char* what, std::size_t index) const {
    throw ArgumentError(std::string(what) + " at index " + std::to_string(index) + ": " +
                        printable(text_));
  }

  // Checks [begin, end) against `allowed` plus percent-escapes.
  template <typename Allowed>
  std::string component(std::size_t begin, std::size_t end, Allowed allowed,
                        const char* what) const {
    for (std::size_t i = begin; i < end; ++i) {
      char c = text_[i];
      if (c == '%') {
        if (i + 2 >= end || !isHex(text_[i + 1]) || !isHex(text_[i + 2])) {
          fail("Malformed escape pair", i);
        }
        i += 2;
      } else if (!allowed(c)) {
        fail(what, i);
      }
    }
    return std::string(text_.substr(begin, end - begin));
  }

  UriReference parse() {
    UriReference uri;
    const std::size_t n = text_.size();
    std::size_t pos = 0;

    std::size_t mark = text_.find_first_of(":/?#");
    if (mark != std::string_view::npos && text_[mark] == ':') {
      // A colon before any '/', '?' or '#' can only end a scheme: a relative reference may not
      // have one in its first segment.
      if (mark == 0) fail("Expected scheme name", 0);
      if (!isAlpha(text_[0])) fail("Illegal character in scheme name", 0);
      for (std::size_t i = 1; i < mark; ++i) {
        char c = text_[i];
        if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) {
          fail("Illegal character in scheme name", i);
        }
      }
      uri.scheme = std::string(text_.substr(0, mark));
      pos = mark + 1;
    }

    auto queryOrFragmentChar = [](char c) { return isPchar(c) || c == '/' || c == '?'; };
    std::size_t end = text_.find('#', pos);
    if (end == std::string_view::npos) {
      end = n;
    } else {
      uri.fragment = component(end + 1, n, queryOrFragmentChar, "Illegal character in fragment");
    }
    std::size_t hierEnd = text_.substr(0, end).find('?', pos);
    if (hierEnd == std::string_view::npos) {
      hierEnd = end;
    } else {
      uri.query = component(hierEnd + 1, end, queryOrFragmentChar, "Illegal character in query");
    }

    std::size_t pathBegin = pos;
    if (text_.substr(pos, hierEnd - pos).starts_with("//")) {
      std::size_t authorityBegin = pos + 2;
      std::size_t authorityEnd = text_.substr(0, hierEnd).find('/', authorityBegin);
      if (authorityEnd == std::string_view::npos) authorityEnd = hierEnd;
      parseAuthority(authorityBegin, authorityEnd, uri);
      pathBegin = authorityEnd;
    }
    uri.path = component(
        pathBegin, hierEnd, [](char c) { return isPchar(c) || c == '/'; },
        "Illegal character in path");
    return uri;
  }

 private:
  void parseAuthority(std::size_t begin, std::size_t end, UriReference& uri) const {
    uri.authority = std::string(text_.substr(begin, end - begin));
    std::size_t hostBegin = begin;
    std::size_t at = text_.substr(0, end).find('@', begin);
    if (at != std::string_view::npos) {
      uri.userInfo = component(
          begin, at, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; },
          "Illegal character in user info");
      hostBegin = at + 1;
    }

    std::size_t hostEnd;
    if (hostBegin < end && text_[hostBegin] == '[') {
      std::size_t close = text_.substr(0, end).find(']', hostBegin);
      if (close == std::string_view::npos) fail("Expected closing bracket for IP literal", end);
      std::string_view literal = text_.substr(hostBegin + 1, close - hostBegin - 1);
      bool future = !literal.empty() && (literal[0] == 'v' || literal[0] == 'V');
      bool ok = future ? isIpFuture(literal) : isIpv6(literal);
      if (!ok) fail("Malformed IP literal", hostBegin + 1);
      hostEnd = close + 1;
      if (hostEnd < end && text_[hostEnd] != ':') fail("Illegal character in authority", hostEnd);
    } else {
      hostEnd = text_.substr(0, end).find(':', hostBegin);
      if (hostEnd == std::string_view::npos) hostEnd = end;
      component(
          hostBegin, hostEnd, [](char c) { return isUnreserved(c) || isSubDelim(c); },
          "Illegal character in hostname");
    }
    uri.host = std::string(text_.substr(hostBegin, hostEnd - hostBegin));

    if (hostEnd < end) {  // text_[hostEnd] == ':'
      for (std::size_t i = hostEnd + 1; i < end; ++i) {
        if (!isDigit(text_[i])) fail("Illegal character in port number", i);
      }
      uri.port = std::string(text_.substr(hostEnd + 1, end - hostEnd - 1));
    }
  }

  // "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
  static bool isIpFuture(std::string_view s) {
    std::size_t dot = s.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == s.size()) return false;
    for (std::size_t i = 1; i < dot; ++i) {
      if (!isHex(s[i])) return false;
    }
    for (std::size_t i = dot + 1; i < s.size(); ++i) {
      if (!(isUnreserved(s[i]) || isSubDelim(s[i]) || s[i] == ':')) return false;
    }
    return true;
  }

  // dec-octet "." dec-octet "." dec-octet "." dec-octet, without leading zeros
  static bool isIpv4(std::string_view s) {
    int octets = 0;
    std::size_t i = 0;
    while (true) {
      std::size_t start = i;
      int value = 0;
      while (i < s.size() && isDigit(s[i]) && i - start < 3) value = value * 10 + (s[i++] - '0');
      std::size_t digits = i - start;
      if (digits == 0 || value > 255 || (digits > 1 && s[start] == '0')) return false;
      ++octets;
      if (i == s.size()) return octets == 4;
      if (s[i] != '.' || octets == 4) return false;
      ++i;
    }
  }

  // Counts the 16-bit pieces of a ':'-separated list of h16 (an IPv4 address, last, counts two).
  static bool countPieces(std::string_view s, bool ipv4Allowed, int& pieces) {
    pieces = 0;
    if (s.empty()) return true;
    std::size_t i = 0;
    while (true) {
      std::size_t next = s.find(':', i);
      std::string_view piece = s.substr(i, next == std::string_view::npos ? s.npos : next - i);
      if (piece.find('.') != std::string_view::npos) {
        if (!ipv4Allowed || next != std::string_view::npos || !isIpv4(piece)) return false;
        pieces += 2;
        return true;
      }
      if (piece.empty() || piece.size() > 4) return false;
      for (char c : piece) {
        if (!isHex(c)) return false;
      }
      ++pieces;
      if (next == std::string_view::npos) return true;
      i = next + 1;
    }
  }

  static bool isIpv6(std::string_view s) {
    std::size_t gap = s.find("::");
    int left = 0;
    int right = 0;
    if (gap == std::string_view::npos) {
      return countPieces(s, true, left) && left == 8;
    }
    std::string_view tail = s.substr(gap + 2);
    if (tail.find("::") != std::string_view::npos) return false;
    return countPieces(s.substr(0, gap), false, left) && countPieces(tail, true, right) &&
           left + right <= 7;
  }

  std::string_view text_;
};

}  // namespace

UriReference UriReference::parse(std::string_view text) { return Parser(text).parse(); }

}  // namespace com::quillfen::upload::platform
