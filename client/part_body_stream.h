// The body of one part as the HTTP client reads it: counts the bytes, prints a progress line
// ("\t\t<total> @ <rate>/s") on the first read after each report interval and one more line when
// it is closed. Used by the thread that sends the part.
#pragma once

#include <cstdint>
#include <memory>

#include "client/clock.h"
#include "client/console.h"
#include "client/reporting_input_stream.h"

namespace com::quillfen::upload::client {

class PartBodyStream final : public ReportingInputStream {
 public:
  // `startTime`: the clock reading the rate counts from, taken before the stream is made. Clock
  // and console must outlive the stream.
  PartBodyStream(std::unique_ptr<InputStream> wrapped, std::int64_t interval, TimeUnit unit,
                 std::int64_t startTime, Clock& clock, Console& console);

  // Closes the wrapped stream, then prints the closing line; when closing the wrapped stream
  // fails, the error goes on and no line is printed. Once closed, closing again does nothing.
  void close() override;

  std::int64_t startTime() const { return startTime_; }

 protected:
  void onRead() override { logProgress(); }

 private:
  void logProgress();

  std::int64_t startTime_;
  Console& console_;
  bool closed_ = false;
};

}  // namespace com::quillfen::upload::client
