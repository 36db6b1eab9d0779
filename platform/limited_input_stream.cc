#include "platform/limited_input_stream.h"

#include <algorithm>

#include "platform/error.h"

namespace com::quillfen::upload::platform {

LimitedInputStream::LimitedInputStream(InputStream& wrapped, std::int64_t length)
    : wrapped_(wrapped), left_(length) {
  if (length < 0) throw ArgumentError("limit must be non-negative");
}

int LimitedInputStream::read() {
  if (left_ == 0) return kEndOfStream;
  const int b = wrapped_.read();
  if (b != kEndOfStream) --left_;
  return b;
}

std::int64_t LimitedInputStream::read(std::span<char> buffer) {
  if (left_ == 0) return kEndOfStream;
  const auto n = static_cast<std::size_t>(
      std::min<std::int64_t>(left_, static_cast<std::int64_t>(buffer.size())));
  const std::int64_t result = wrapped_.read(buffer.first(n));
  if (result > 0) left_ -= result;
  return result;
}

std::int64_t LimitedInputStream::skip(std::int64_t n) {
  const std::int64_t skipped = wrapped_.skip(std::min(n, left_));
  if (skipped > 0) left_ -= skipped;
  return skipped;
}

void LimitedInputStream::close() { wrapped_.close(); }

}  // namespace com::quillfen::upload::platform
