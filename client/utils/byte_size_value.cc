#include "client/utils/byte_size_value.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace com::quillfen::upload::client::utils {

std::string shortestDecimalText(double value) {
  if (value == 0.0) return "0.0";
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";

  // The scientific form of to_chars carries the shortest round-trip digits; its fixed form may
  // not, so the digits are taken from here and laid out by hand.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                       std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";  // cannot happen: the buffer holds any double
  const std::string_view text(buffer, end - buffer);

  // text is d[.ddd]e±xx
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  std::string_view exponentText = text.substr(e + 1);
  if (!exponentText.empty() && exponentText.front() == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

  std::string out;
  if (value < 0) out.push_back('-');
  const int n = static_cast<int>(digits.size());
  if (exponent >= 0 && exponent < 7) {
    const int whole = exponent + 1;
    if (n <= whole) {
      out += digits;
      out.append(whole - n, '0');
      out += ".0";
    } else {
      out.append(digits, 0, whole);
      out.push_back('.');
      out.append(digits, whole);
    }
  } else if (exponent >= -3 && exponent < 0) {
    out += "0.";
    out.append(-exponent - 1, '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    if (n == 1) {
      out.push_back('0');
    } else {
      out.append(digits, 1);
    }
    out.push_back('E');
    out += std::to_string(exponent);
  }
  return out;
}

std::string ByteSizeValue::format1Decimals(double value, std::string_view suffix) {
  const std::string p = shortestDecimalText(value);
  const std::size_t dot = p.find('.');
  if (dot == std::string::npos) return p + std::string(suffix);  // only Infinity and NaN
  const std::size_t ix = dot + 1;
  const std::size_t ex = p.find('E');
  const char c = ix < p.size() ? p[ix] : '0';

  std::string out;
  if (c == '0') {
    out.assign(p, 0, dot);
  } else {
    out.assign(p, 0, ix);
    out.push_back(c);
  }
  if (ex != std::string::npos) out.append(p, ex);
  out += suffix;
  return out;
}

std::string ByteSizeValue::toString() const {
  const std::int64_t b = bytes();
  const double v = static_cast<double>(b);
  if (b >= 1073741824) return format1Decimals(v / 1073741824.0, "gb");
  if (b >= 1048576) return format1Decimals(v / 1048576.0, "mb");
  if (b >= 1024) return format1Decimals(v / 1024.0, "kb");
  return format1Decimals(v, "b");
}

std::int32_t ByteSizeValue::hashCode() const {
  const auto bits = static_cast<std::uint64_t>(size_);
  const auto h = static_cast<std::uint32_t>(bits ^ (bits >> 32));
  return static_cast<std::int32_t>(31u * h + static_cast<std::uint32_t>(sizeUnit_.hashCode()));
}

}  // namespace com::quillfen::upload::client::utils
