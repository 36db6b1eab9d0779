/*
 * Checks how byte counts are turned into short texts, along with the equality, hash and unit
 * conversions behind them. A count passes through three steps: it is divided by the largest
 * fitting unit, written as the shortest decimal text, then cut to one decimal and given a suffix.
 * The main table holds both the middle and the final text, so a failure shows which step went
 * wrong.
 */
#include "client/utils/byte_size_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>

namespace {

using com::quillfen::upload::client::utils::ByteSizeUnit;
using com::quillfen::upload::client::utils::ByteSizeValue;
using com::quillfen::upload::client::utils::shortestDecimalText;

constexpr std::int64_t kGiB = 1073741824;

struct TextCase {
  std::int64_t bytes;
  const char* shortest;  // shortest text of the number that gets formatted
  const char* text;
};

// Rows sit on both sides of the unit borders. For 1075 the quotient is 1.0498046875, cut to 1.0,
// and a zero decimal is dropped: 1kb. The largest count becomes 2^63 as a double, divided by 2^30
// gives 8.589934592E9, and the cut keeps the exponent: 8.5E9gb.
const TextCase kTextCases[] = {
    {0, "0.0", "0b"},
    {1023, "1023.0", "1023b"},
    {1024, "1.0", "1kb"},
    {1075, "1.0498046875", "1kb"},
    {1536, "1.5", "1.5kb"},
    {2047, "1.9990234375", "1.9kb"},
    {1048575, "1023.9990234375", "1023.9kb"},
    {1048576, "1.0", "1mb"},
    {33554432, "32.0", "32mb"},
    {1073741823, "1023.9999990463257", "1023.9mb"},
    {kGiB, "1.0", "1gb"},
    {1024 * kGiB, "1024.0", "1024gb"},
    {9999999 * kGiB, "9999999.0", "9999999gb"},
    {10000000 * kGiB, "1.0E7", "1E7gb"},
    {15000000 * kGiB, "1.5E7", "1.5E7gb"},
    {std::numeric_limits<std::int64_t>::max(), "8.589934592E9", "8.5E9gb"},
    {-1, "-1.0", "-1b"},
    {-1536, "-1536.0", "-1536b"},
    {-10000000, "-1.0E7", "-1E7b"},
    {std::numeric_limits<std::int64_t>::min(), "-9.223372036854776E18", "-9.2E18b"},
};

// Picks the divisor from the integer, before any rounding to double. Negative counts pass none of
// the thresholds and stay in bytes, which is why -1536 reads -1536b and not -1.5kb.
double formatted(std::int64_t b) {
  const double v = static_cast<double>(b);
  if (b >= kGiB) return v / kGiB;
  if (b >= 1048576) return v / 1048576;
  if (b >= 1024) return v / 1024;
  return v;
}

TEST(ByteSizeValue, TextOfEveryWorkedCount) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(shortestDecimalText(formatted(c.bytes)), c.shortest);
    EXPECT_EQ(ByteSizeValue(c.bytes).toString(), c.text);
    EXPECT_EQ(ByteSizeValue(c.bytes, ByteSizeUnit::BYTES).toString(), c.text);
  }
}

TEST(ByteSizeValue, ShortestDecimalText) {
  // Plain notation is used for zero and for magnitudes from 0.001 up to, but not including, 10^7;
  // others take an exponent. At least one digit follows the point in both forms, as in 1.0E7.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {1.5, "1.5"},
      {1023.0, "1023.0"},
      {10000.0, "10000.0"},
      {1023.9990234375, "1023.9990234375"},
      {9999999.0, "9999999.0"},
      {1e7, "1.0E7"},
      {8589934592.0, "8.589934592E9"},
      {12345678.0, "1.2345678E7"},
      {-9223372036854775808.0, "-9.223372036854776E18"},
      // the fixed form of to_chars would print the exact, longer digits of this one
      {2.82879384806159E17, "2.82879384806159E17"},
      {0.5, "0.5"},
      {0.001, "0.001"},
      {0.00099, "9.9E-4"},
      {1e22, "1.0E22"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortestDecimalText(c.value), c.text) << c.value;
  }
}

TEST(ByteSizeValue, FirstDecimalIsCutNeverRounded) {
  // The cut is made on the text and goes toward zero: 1.95 gives 1.9 and -1.25 gives -1.2. With an
  // exponent it applies to the part before the E, so 1.05E7 becomes 1.0, loses its zero and reads
  // 1E7.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0498046875, "1kb"},
      {1.9990234375, "1.9kb"},
      {1023.9990234375, "1023.9kb"},
      {1.95, "1.9kb"},
      {2.0, "2kb"},
      {1.5E7, "1.5E7kb"},
      {1.05E7, "1E7kb"},
      {-1.25, "-1.2kb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ByteSizeValue::format1Decimals(c.value, "kb"), c.text) << c.value;
  }
}

TEST(ByteSizeValue, EqualityAndHash) {
  EXPECT_EQ(ByteSizeValue(1024), ByteSizeValue(1024, ByteSizeUnit::BYTES));
  EXPECT_EQ(ByteSizeValue(1024).hashCode(), ByteSizeValue(1024, ByteSizeUnit::BYTES).hashCode());
  // Equality compares size and unit, not the bytes they amount to: 1 KB and 1024 bytes are
  // different values.
  EXPECT_FALSE(ByteSizeValue(1, ByteSizeUnit::KB) == ByteSizeValue(1024));
  EXPECT_FALSE(ByteSizeValue(1, ByteSizeUnit::KB) == ByteSizeValue(1, ByteSizeUnit::MB));
  EXPECT_FALSE(ByteSizeValue(1) == ByteSizeValue(2));

  // low 32 bits of (size ^ size >>> 32), times 31, plus the unit's hash, wrapping
  const std::int32_t unit = ByteSizeUnit(ByteSizeUnit::BYTES).hashCode();
  // h is the folded size before the unit is added. For -1 both halves are FFFFFFFF and cancel to
  // 0; for 0x100000001 both are 1 and cancel too.
  const struct {
    std::int64_t size;
    std::uint32_t h;
  } cases[] = {
      {0, 0},
      {1, 1},
      {-1, 0},
      {0x100000001, 0},
      {0x123456789abcdef0, 0x9abcdef0u ^ 0x12345678u},
      {std::numeric_limits<std::int64_t>::min(), 0x80000000u},
  };
  for (const auto& c : cases) {
    // The expected value is computed unsigned, where wrapping is defined; signed overflow would
    // not be.
    EXPECT_EQ(ByteSizeValue(c.size).hashCode(),
              static_cast<std::int32_t>(31u * c.h + static_cast<std::uint32_t>(unit)))
        << c.size;
  }

  // The set keeps one element only if equal values also hash equally.
  std::unordered_set<ByteSizeValue> set{ByteSizeValue(5), ByteSizeValue(5, ByteSizeUnit::BYTES)};
  EXPECT_EQ(set.size(), 1u);
}

TEST(ByteSizeUnit, ValuesInOrderAndAFreshCopy) {
  auto units = ByteSizeUnit::values();
  ASSERT_EQ(units.size(), 4u);
  const char* names[] = {"BYTES", "KB", "MB", "GB"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(units[i].ordinal(), i);
    EXPECT_EQ(units[i].name(), names[i]);
  }
  // Writing to the returned list must leave later calls of values() untouched.
  units[0] = ByteSizeUnit::GB;
  EXPECT_EQ(ByteSizeUnit::values()[0], ByteSizeUnit::BYTES);
  EXPECT_LT(ByteSizeUnit::KB, ByteSizeUnit::MB);

  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(ByteSizeUnit(ByteSizeUnit::BYTES).toBytes(min), min);
  EXPECT_EQ(ByteSizeUnit(ByteSizeUnit::KB).toBytes(3), 3072);
  EXPECT_EQ(ByteSizeUnit(ByteSizeUnit::MB).toBytes(-2), -2097152);
  EXPECT_EQ(ByteSizeUnit(ByteSizeUnit::GB).toBytes(1), kGiB);
  // A product beyond the 64-bit range is held at the nearest end, here and in the next line,
  // instead of wrapping.
  EXPECT_EQ(ByteSizeUnit(ByteSizeUnit::GB).toBytes(max), max);
  EXPECT_EQ(ByteSizeUnit(ByteSizeUnit::KB).toBytes(min), min);
  EXPECT_EQ(ByteSizeValue(1, ByteSizeUnit::KB).bytes(), 1024);
}

}  // namespace
