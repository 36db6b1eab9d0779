#include "client/reporting_input_stream.h"

namespace com::quillfen::upload::client {
namespace {

using TimePoint = platform::Clock::TimePoint;

// Held at the end of the clock's range instead of wrapping around.
TimePoint after(TimePoint now, std::chrono::nanoseconds interval) {
  return interval.count() > 0 && now > TimePoint::max() - interval ? TimePoint::max()
                                                                   : now + interval;
}

}  // namespace

ReportingInputStream::ReportingInputStream(platform::InputStream& wrapped,
                                           std::chrono::nanoseconds interval,
                                           platform::Clock& clock)
    : wrapped_(wrapped),
      clock_(clock),
      interval_(interval),
      deadline_(after(clock.now(), interval)) {}

int ReportingInputStream::read() {
  const int b = wrapped_.read();
  if (b != kEndOfStream) count(1);
  return b;
}

std::int64_t ReportingInputStream::read(std::span<char> buffer) {
  const std::int64_t n = wrapped_.read(buffer);
  if (n != kEndOfStream) count(n);
  return n;
}

std::int64_t ReportingInputStream::skip(std::int64_t n) {
  const std::int64_t skipped = wrapped_.skip(n);
  count(skipped);
  return skipped;
}

void ReportingInputStream::close() { wrapped_.close(); }

void ReportingInputStream::count(std::int64_t n) {
  count_ += n;
  const TimePoint now = clock_.now();
  if (now > deadline_) {
    // Moved before the hook runs, so the time the hook takes does not delay the next report.
    deadline_ = after(now, interval_);
    onRead();
  }
}

}  // namespace com::quillfen::upload::client
