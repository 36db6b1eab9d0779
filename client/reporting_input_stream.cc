#include "client/reporting_input_stream.h"

#include <limits>

#include "client/errors.h"

namespace com::quillfen::upload::client {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMax : kMin;
  return sum;
}

}  // namespace

std::int64_t toNanos(std::int64_t amount, TimeUnit unit) {
  std::int64_t perUnit = 1;
  switch (unit) {
    case TimeUnit::kNanoseconds:
      perUnit = 1;
      break;
    case TimeUnit::kMicroseconds:
      perUnit = 1000;
      break;
    case TimeUnit::kMilliseconds:
      perUnit = 1000000;
      break;
    case TimeUnit::kSeconds:
      perUnit = 1000000000;
      break;
    case TimeUnit::kMinutes:
      perUnit = 60 * std::int64_t{1000000000};
      break;
    case TimeUnit::kHours:
      perUnit = 3600 * std::int64_t{1000000000};
      break;
    case TimeUnit::kDays:
      perUnit = 86400 * std::int64_t{1000000000};
      break;
  }
  std::int64_t nanos;
  if (__builtin_mul_overflow(amount, perUnit, &nanos)) return amount > 0 ? kMax : kMin;
  return nanos;
}

ReportingInputStream::ReportingInputStream(std::unique_ptr<InputStream> wrapped,
                                           std::int64_t interval, TimeUnit unit, Clock& clock)
    : wrapped_(std::move(wrapped)), clock_(clock), interval_(toNanos(interval, unit)) {
  if (!wrapped_) throw NullValueError("stream to report on is absent");
  deadline_ = saturatingAdd(clock_.nanoTime(), interval_);
}

int ReportingInputStream::read() {
  const int b = wrapped_->read();
  if (b != kEndOfStream) count(1);
  return b;
}

std::int64_t ReportingInputStream::read(std::span<char> buffer) {
  const std::int64_t n = wrapped_->read(buffer);
  if (n != kEndOfStream) count(n);
  return n;
}

std::int64_t ReportingInputStream::skip(std::int64_t n) {
  const std::int64_t skipped = wrapped_->skip(n);
  count(skipped);
  return skipped;
}

void ReportingInputStream::close() { wrapped_->close(); }

void ReportingInputStream::count(std::int64_t n) {
  count_ = saturatingAdd(count_, n);
  const std::int64_t now = clock_.nanoTime();
  if (now > deadline_) {
    // Moved before the hook runs, so the time the hook takes does not delay the next report.
    deadline_ = saturatingAdd(now, interval_);
    onRead();
  }
}

}  // namespace com::quillfen::upload::client
