// Passes on at most `length` bytes of another stream, then reports end of stream (earlier if that
// stream ends first). Closing it closes the wrapped stream. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <span>

#include "platform/input_stream.h"

namespace com::quillfen::upload::platform {

class LimitedInputStream final : public InputStream {
 public:
  // ArgumentError for a negative length. The wrapped stream must outlive this one.
  LimitedInputStream(InputStream& wrapped, std::int64_t length);

  int read() override;
  std::int64_t read(std::span<char> buffer) override;
  std::int64_t skip(std::int64_t n) override;
  void close() override;

 private:
  InputStream& wrapped_;
  std::int64_t left_;
};

}  // namespace com::quillfen::upload::platform
