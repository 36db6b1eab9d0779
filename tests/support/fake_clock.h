// A clock that stands where the test puts it.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace com::quillfen::upload::test_support {

class FakeClock : public platform::Clock {
 public:
  TimePoint now() override {
    ++readings;
    return TimePoint(std::chrono::nanoseconds(nanos));
  }

  std::int64_t nanos = 0;
  int readings = 0;
};

}  // namespace com::quillfen::upload::test_support
