// Passes on at most `length` bytes of the stream it owns, then reports end of stream (earlier if
// the wrapped stream ends first). Closing it closes the wrapped stream. Used by one thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "client/input_stream.h"

namespace com::quillfen::upload::client {

class LimitedInputStream final : public InputStream {
 public:
  // Throws ArgumentError "limit must be non-negative" for a negative length (the wrapped stream
  // is then released with the argument), NullValueError for an absent stream.
  LimitedInputStream(std::unique_ptr<InputStream> wrapped, std::int64_t length);

  int read() override;
  std::int64_t read(std::span<char> buffer) override;
  std::int64_t skip(std::int64_t n) override;
  void close() override;

  // Bytes that may still be read.
  std::int64_t remaining() const { return left_; }

 private:
  std::unique_ptr<InputStream> wrapped_;
  std::int64_t left_;
};

}  // namespace com::quillfen::upload::client
