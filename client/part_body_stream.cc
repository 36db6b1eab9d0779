#include "client/part_body_stream.h"

#include <limits>
#include <string>

#include "client/utils/byte_size_value.h"

namespace com::quillfen::upload::client {

PartBodyStream::PartBodyStream(std::unique_ptr<InputStream> wrapped, std::int64_t interval,
                               TimeUnit unit, std::int64_t startTime, Clock& clock,
                               Console& console)
    : ReportingInputStream(std::move(wrapped), interval, unit, clock),
      startTime_(startTime),
      console_(console) {}

void PartBodyStream::close() {
  if (closed_) return;
  ReportingInputStream::close();
  closed_ = true;
  logProgress();
}

void PartBodyStream::logProgress() {
  const std::int64_t total = count();
  std::int64_t elapsed;
  if (__builtin_sub_overflow(clock().nanoTime(), startTime_, &elapsed)) {
    elapsed = startTime_ < 0 ? std::numeric_limits<std::int64_t>::max()
                             : std::numeric_limits<std::int64_t>::min();
  }
  const std::int64_t seconds = elapsed / 1000000000;
  const std::int64_t rate = seconds < 1 ? total : total / seconds;
  console_.format(Console::Stream::kOut, "\t\t%s @ %s/s%n",
                  {utils::ByteSizeValue(total).toString(), utils::ByteSizeValue(rate).toString()});
}

}  // namespace com::quillfen::upload::client
