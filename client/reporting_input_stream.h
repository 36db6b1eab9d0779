// A stream that counts every byte read or skipped through it and, on a counted read that comes
// strictly after its deadline, moves the deadline one interval past that moment and calls
// onRead. Reports ride on the reads: no timer, no thread. Used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "platform/clock.h"
#include "platform/input_stream.h"

namespace com::quillfen::upload::client {

class ReportingInputStream : public platform::InputStream {
 public:
  // Reads `clock` once, for the first deadline: that reading plus the interval. The wrapped
  // stream and the clock must outlive this one.
  ReportingInputStream(platform::InputStream& wrapped, std::chrono::nanoseconds interval,
                       platform::Clock& clock);

  // End of stream is passed on without counting and without reading the clock; an error of the
  // wrapped stream counts nothing.
  int read() override;
  std::int64_t read(std::span<char> buffer) override;
  // Counts what the wrapped stream reports as skipped.
  std::int64_t skip(std::int64_t n) override;
  void close() override;

  std::int64_t count() const { return count_; }
  std::chrono::nanoseconds interval() const { return interval_; }
  platform::Clock::TimePoint deadline() const { return deadline_; }

 protected:
  // Adds n, then reports when the clock has passed the deadline.
  void count(std::int64_t n);
  virtual void onRead() = 0;

  platform::Clock& clock() { return clock_; }

 private:
  platform::InputStream& wrapped_;
  platform::Clock& clock_;
  std::chrono::nanoseconds interval_;
  platform::Clock::TimePoint deadline_;
  std::int64_t count_ = 0;
};

}  // namespace com::quillfen::upload::client
