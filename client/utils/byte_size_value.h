// A byte count with its unit, and the short text the console shows for it: the largest of "b",
// "kb", "mb" and "gb" the count reaches (steps of 1024), at most one decimal, cut off and never
// rounded (1023.9kb, 1mb, 1E7gb). Immutable; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "client/utils/byte_size_unit.h"

namespace com::quillfen::upload::client::utils {

class ByteSizeValue {
 public:
  explicit ByteSizeValue(std::int64_t size) : ByteSizeValue(size, ByteSizeUnit::BYTES) {}
  ByteSizeValue(std::int64_t size, ByteSizeUnit sizeUnit) : sizeUnit_(sizeUnit), size_(size) {}

  std::int64_t size() const { return size_; }
  ByteSizeUnit sizeUnit() const { return sizeUnit_; }
  // The count in bytes.
  std::int64_t bytes() const { return sizeUnit_.toBytes(size_); }

  std::string toString() const;

  // The shortest decimal text of `value` cut to its first decimal, a first decimal of 0 dropped
  // with its point, any exponent kept, then `suffix`: 1.9990234375 gives 1.9, 1.0498046875 gives 1.
  static std::string format1Decimals(double value, std::string_view suffix);

  // Same count in the same unit; counts are not brought to a common unit.
  friend bool operator==(const ByteSizeValue& a, const ByteSizeValue& b) {
    return a.size_ == b.size_ && a.sizeUnit_ == b.sizeUnit_;
  }

  std::int32_t hashCode() const;

 private:
  ByteSizeUnit sizeUnit_;
  std::int64_t size_;
};

// The shortest decimal text that reads back as exactly `value`: "0.0" for zero; plain form for
// magnitudes from 1e-3 up to below 1e7 ("1023.0", "1.5"), otherwise one digit, the point, the
// rest and an exponent ("1.0E7", "8.589934592E9"). There is always one point and a digit after it.
std::string shortestDecimalText(double value);

}  // namespace com::quillfen::upload::client::utils

template <>
struct std::hash<com::quillfen::upload::client::utils::ByteSizeValue> {
  std::size_t operator()(const com::quillfen::upload::client::utils::ByteSizeValue& v) const {
    return static_cast<std::uint32_t>(v.hashCode());
  }
};
