// The body of one part as the HTTP client reads it: counts the bytes, prints a progress line
// ("\t\t<total> @ <rate>/s") on the first read after each report interval and one more line when
// it is closed. Used by the thread that sends the part.
#pragma once

#include <chrono>

#include "client/reporting_input_stream.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace com::quillfen::upload::client {

class PartBodyStream final : public ReportingInputStream {
 public:
  // `startTime`: the clock reading the rate counts from, taken before the stream is made. Clock
  // and console must outlive the stream.
  PartBodyStream(platform::InputStream& wrapped, std::chrono::nanoseconds interval,
                 platform::Clock::TimePoint startTime, platform::Clock& clock,
                 platform::Console& console);

  // Closes the wrapped stream, then prints the closing line; when closing the wrapped stream
  // fails, the error goes on and no line is printed. Once closed, closing again does nothing.
  void close() override;

 protected:
  void onRead() override { logProgress(); }

 private:
  void logProgress();

  platform::Clock::TimePoint startTime_;
  platform::Console& console_;
  bool closed_ = false;
};

}  // namespace com::quillfen::upload::client
