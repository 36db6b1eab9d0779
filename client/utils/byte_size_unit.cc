#include "client/utils/byte_size_unit.h"

#include <limits>

namespace com::quillfen::upload::client::utils {

std::array<ByteSizeUnit, 4> ByteSizeUnit::values() { return {BYTES, KB, MB, GB}; }

std::int64_t ByteSizeUnit::toBytes(std::int64_t size) const {
  const int shift = 10 * ordinal();
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() >> shift;
  if (size > limit) return std::numeric_limits<std::int64_t>::max();
  if (size < -limit) return std::numeric_limits<std::int64_t>::min();
  return size * (std::int64_t{1} << shift);
}

std::string_view ByteSizeUnit::name() const {
  switch (value_) {
    case BYTES:
      return "BYTES";
    case KB:
      return "KB";
    case MB:
      return "MB";
    case GB:
      return "GB";
  }
  return "";
}

std::int32_t ByteSizeUnit::hashCode() const {
  // Any fixed value per unit will do; spread the ordinals a little.
  return static_cast<std::int32_t>(0x5bd1e995u * static_cast<std::uint32_t>(ordinal() + 1));
}

}  // namespace com::quillfen::upload::client::utils
