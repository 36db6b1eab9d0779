// A blocking byte source read by one thread at a time. Closing releases what the stream holds,
// down the chain of streams it wraps.
#pragma once

#include <cstdint>
#include <span>

namespace com::quillfen::upload::platform {

class InputStream {
 public:
  static constexpr int kEndOfStream = -1;

  virtual ~InputStream() = default;

  // One byte, 0 to 255, or kEndOfStream.
  virtual int read() = 0;
  // Reads into the whole of `buffer`, which is the part of a caller's buffer to fill. Returns the
  // number of bytes read (0 for an empty buffer) or kEndOfStream.
  virtual std::int64_t read(std::span<char> buffer) = 0;
  // Skips up to n bytes; returns how many were really skipped.
  virtual std::int64_t skip(std::int64_t n) = 0;
  virtual void close() = 0;
};

}  // namespace com::quillfen::upload::platform
