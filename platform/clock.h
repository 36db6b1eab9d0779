// The monotonic clock, injected so that tests can drive time.
#pragma once

#include <chrono>

namespace com::quillfen::upload::platform {

class Clock {
 public:
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
};

class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace com::quillfen::upload::platform
