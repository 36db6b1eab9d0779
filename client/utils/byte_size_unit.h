// The units a byte count can be held in. Values are always made in BYTES today; the larger units
// exist so a count can name its unit. Immutable; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace com::quillfen::upload::client::utils {

class ByteSizeUnit {
 public:
  // In this order; the enumerator is the ordinal.
  enum Value : int { BYTES, KB, MB, GB };

  constexpr ByteSizeUnit(Value value) : value_(value) {}  // NOLINT: a unit is its constant
  constexpr operator Value() const { return value_; }     // NOLINT: switch and compare as Value

  // A fresh array of the four units in order; changing it changes nothing else.
  static std::array<ByteSizeUnit, 4> values();

  // The count `size` held in this unit, in bytes (steps of 1024). A product that does not fit
  // gives the largest, or for a negative count the smallest, 64-bit value.
  std::int64_t toBytes(std::int64_t size) const;

  constexpr int ordinal() const { return value_; }
  std::string_view name() const;
  // Fixed for each unit for the life of the process.
  std::int32_t hashCode() const;

 private:
  Value value_;
};

}  // namespace com::quillfen::upload::client::utils
