// The monotonic clock, injected so that tests can drive time.
#pragma once

#include <cstdint>

namespace com::quillfen::upload::client {

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds of a monotonic clock; only differences mean anything.
  virtual std::int64_t nanoTime() = 0;
};

// std::chrono::steady_clock.
class SteadyClock final : public Clock {
 public:
  std::int64_t nanoTime() override;
};

}  // namespace com::quillfen::upload::client
