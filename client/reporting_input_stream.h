// A stream that counts every byte read or skipped through it and, on a counted read that comes
// strictly after its deadline, moves the deadline one interval past that moment and calls
// onRead. Reports ride on the reads: no timer, no thread. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "client/clock.h"
#include "client/input_stream.h"

namespace com::quillfen::upload::client {

enum class TimeUnit {
  kNanoseconds,
  kMicroseconds,
  kMilliseconds,
  kSeconds,
  kMinutes,
  kHours,
  kDays
};

// `amount` of `unit` in nanoseconds; what does not fit gives the largest, or for a negative
// amount the smallest, 64-bit value.
std::int64_t toNanos(std::int64_t amount, TimeUnit unit);

class ReportingInputStream : public InputStream {
 public:
  // Reads `clock` once, for the first deadline: that reading plus the interval. The clock must
  // outlive the stream.
  ReportingInputStream(std::unique_ptr<InputStream> wrapped, std::int64_t interval, TimeUnit unit,
                       Clock& clock);

  // End of stream is passed on without counting and without reading the clock; an error of the
  // wrapped stream counts nothing.
  int read() override;
  std::int64_t read(std::span<char> buffer) override;
  // Counts what the wrapped stream reports as skipped.
  std::int64_t skip(std::int64_t n) override;
  void close() override;

  std::int64_t count() const { return count_; }
  std::int64_t interval() const { return interval_; }
  std::int64_t deadline() const { return deadline_; }

 protected:
  // Adds n, then reports when the clock has passed the deadline.
  void count(std::int64_t n);
  virtual void onRead() = 0;

  Clock& clock() { return clock_; }

 private:
  std::unique_ptr<InputStream> wrapped_;
  Clock& clock_;
  std::int64_t interval_;
  std::int64_t deadline_;
  std::int64_t count_ = 0;
};

}  // namespace com::quillfen::upload::client
