#include "client/part_body_stream.h"

#include "client/utils/byte_size_value.h"

namespace com::quillfen::upload::client {

PartBodyStream::PartBodyStream(platform::InputStream& wrapped, std::chrono::nanoseconds interval,
                               platform::Clock::TimePoint startTime, platform::Clock& clock,
                               platform::Console& console)
    : ReportingInputStream(wrapped, interval, clock), startTime_(startTime), console_(console) {}

void PartBodyStream::close() {
  if (closed_) return;
  ReportingInputStream::close();
  closed_ = true;
  logProgress();
}

void PartBodyStream::logProgress() {
  const std::int64_t total = count();
  const std::int64_t seconds = (clock().now() - startTime_) / std::chrono::seconds(1);
  const std::int64_t rate = seconds < 1 ? total : total / seconds;
  console_.format(platform::Console::Stream::kOut, "\t\t%s @ %s/s%n",
                  {utils::ByteSizeValue(total).toString(), utils::ByteSizeValue(rate).toString()});
}

}  // namespace com::quillfen::upload::client
