#include "platform/console.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/error.h"

namespace {

using com::quillfen::upload::platform::ArgumentError;
using com::quillfen::upload::platform::Console;

// Records what had reached it at each flush.
class FlushLog : public std::stringbuf {
 public:
  std::vector<std::string> flushed;

 protected:
  int sync() override {
    flushed.push_back(str());
    return 0;
  }
};

TEST(Console, Formats) {
  const struct {
    const char* pattern;
    std::initializer_list<std::string_view> args;
    const char* written;
  } cases[] = {
      {"\t\t%s @ %s/s%n", {"8mb", "4mb"}, "\t\t8mb @ 4mb/s\r\n"},
      {"\tPart %s/%s: %s%n", {"2", "5", "8mb"}, "\tPart 2/5: 8mb\r\n"},
      {"File does not exist: %s\n", {"/tmp/a b"}, "File does not exist: /tmp/a b\n"},
      {"Failed to upload%n", {}, "Failed to upload\r\n"},
      {"%s%s", {"%n", "%s"}, "%n%s"},  // argument text is never a format
      {"%n%n", {}, "\r\n\r\n"},
      {"100% done %s", {"\xc3\xa9t\xc3\xa9"}, "100% done \xc3\xa9t\xc3\xa9"},
      {"tail %", {}, "tail %"},
      {"%s", {"a", "unused"}, "a"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    Console console(out, err);
    console.format(Console::Stream::kOut, c.pattern, c.args);
    EXPECT_EQ(out.str(), c.written) << c.pattern;
    EXPECT_EQ(err.str(), "");
  }
}

TEST(Console, LinesGoToTheirStreamWithCrLf) {
  std::ostringstream out, err;
  Console console(out, err);
  console.line(Console::Stream::kErr, "No files provided");
  console.line(Console::Stream::kOut, "Starting on a.bin");
  console.format(Console::Stream::kErr, "x%n", {});
  EXPECT_EQ(out.str(), "Starting on a.bin\r\n");
  EXPECT_EQ(err.str(), "No files provided\r\nx\r\n");
}

TEST(Console, WritesOnlyUtf8) {
  const std::string mark = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xe9.bin", "caf" + mark + ".bin"},      {"\xff\xfe", mark + mark},
      {"over-long \xc0\x80", "over-long " + mark}, {"surrogate \xed\xa0\x80", "surrogate " + mark},
      {"cut off \xf0\x9f", "cut off " + mark},  // the line end is not taken with it
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& [text, written] : cases) {
    std::ostringstream out, err;
    Console console(out, err);
    console.line(Console::Stream::kOut, text);
    console.format(Console::Stream::kErr, "%s%n", {text});
    EXPECT_EQ(out.str(), written + "\r\n");
    EXPECT_EQ(err.str(), written + "\r\n");
  }
}

TEST(Console, TooFewArgumentsWritesNothing) {
  std::ostringstream out, err;
  Console console(out, err);
  EXPECT_THROW(console.format(Console::Stream::kOut, "\tPart %s/%s: %s%n", {"1", "2"}),
               ArgumentError);
  EXPECT_EQ(out.str(), "");
}

TEST(Console, FlushesEveryWrite) {
  FlushLog outBuf, errBuf;
  std::ostream out(&outBuf), err(&errBuf);
  Console console(out, err);
  console.line(Console::Stream::kOut, "one");
  console.format(Console::Stream::kOut, "%s%n", {"two"});
  console.line(Console::Stream::kErr, "three");
  EXPECT_EQ(outBuf.flushed, (std::vector<std::string>{"one\r\n", "one\r\ntwo\r\n"}));
  EXPECT_EQ(errBuf.flushed, (std::vector<std::string>{"three\r\n"}));
}

}  // namespace
