#include "platform/error.h"

#include <gtest/gtest.h>

namespace com::quillfen::upload::platform {
namespace {

TEST(Describe, NamesKindMessageAndPlaceOfEachErrorInTheChain) {
  const int line = __LINE__;
  try {
    try {
      try {
        throw std::out_of_range("not ours");
      } catch (const std::exception&) {
        std::throw_with_nested(ArgumentError("inner"));
      }
    } catch (const std::exception&) {
      std::throw_with_nested(IoError("outer"));
    }
  } catch (const std::exception& error) {
    const std::string at = "\r\n\tat tests/platform/error_test.cc:";
    EXPECT_EQ(describe(error), "IoError: outer" + at + std::to_string(line + 9) +
                                   "\r\nCaused by: ArgumentError: inner" + at +
                                   std::to_string(line + 6) +
                                   "\r\nCaused by: std::out_of_range: not ours");
  }
}

}  // namespace
}  // namespace com::quillfen::upload::platform
