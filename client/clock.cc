#include "client/clock.h"

#include <chrono>

namespace com::quillfen::upload::client {

std::int64_t SteadyClock::nanoTime() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace com::quillfen::upload::client
