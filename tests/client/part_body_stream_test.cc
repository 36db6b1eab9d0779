/*
 * Tests a stream wrapper that counts the bytes read or skipped through it and prints progress
 * lines with an average rate. Bodies run through a chain: a file opened at an offset, a limit on
 * the length, then the wrapper under test. A fake clock supplies the time, so readings decide
 * exactly when a line is due, and the console writes into string buffers that are compared
 * literally. A scripted stream replaces the chain where failures are needed.
 */
#include "client/part_body_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/limited_input_stream.h"
#include "support/fake_clock.h"
#include "support/scratch_dir.h"

namespace {

using com::quillfen::upload::client::PartBodyStream;
using com::quillfen::upload::platform::Clock;
using com::quillfen::upload::platform::Console;
using com::quillfen::upload::platform::FileInputStream;
using com::quillfen::upload::platform::InputStream;
using com::quillfen::upload::platform::IoError;
using com::quillfen::upload::platform::LimitedInputStream;
using com::quillfen::upload::test_support::FakeClock;
using namespace std::chrono_literals;
using com::quillfen::upload::test_support::patternBytes;
using com::quillfen::upload::test_support::ScratchDir;

constexpr std::int64_t kSecond = 1000000000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A stream whose every operation can be told to fail; otherwise it has endless 'x' bytes.
class ScriptedStream : public InputStream {
 public:
  // Makes skip fail as well as both forms of read.
  bool failReads = false;
  bool failClose = false;
  // Returned whatever amount was asked for, so a test can tell counting the answer from counting
  // the request.
  std::int64_t skipAnswer = 0;
  int closes = 0;

  int read() override {
    if (failReads) throw IoError("read failed");
    return 'x';
  }
  std::int64_t read(std::span<char> buffer) override {
    if (failReads) throw IoError("read failed");
    std::fill(buffer.begin(), buffer.end(), 'x');
    return static_cast<std::int64_t>(buffer.size());
  }
  std::int64_t skip(std::int64_t) override {
    if (failReads) throw IoError("skip failed");
    return skipAnswer;
  }
  void close() override {
    // Counted before the failure is thrown, so closes includes failed attempts.
    ++closes;
    if (failClose) throw IoError("close failed");
  }
};

// Clock readings of `reads` reads, `step` apart, the first at `first`.
std::vector<std::int64_t> steady(int reads, std::int64_t first, std::int64_t step) {
  std::vector<std::int64_t> times;
  for (int i = 0; i < reads; ++i) times.push_back(first + i * step);
  return times;
}

class PartBodyStreamTest : public ::testing::Test {
 protected:
  // Made at the clock's present reading; the rate counts from reading 0.
  PartBodyStream over(InputStream& wrapped, std::chrono::nanoseconds interval = 30s) {
    return PartBodyStream(wrapped, interval, Clock::TimePoint(), clock_, console_);
  }

  // The two inner streams are stored in the fixture because the returned wrapper works on them by
  // reference and would otherwise outlive them.
  PartBodyStream body(const std::filesystem::path& file, std::int64_t start, std::int64_t length) {
    return over(ranges_.emplace_back(files_.emplace_back(file, start), length));
  }

  // Reads the way the HTTP client does: at most 4096 bytes a time, no more than `length` in all,
  // the clock set to the next of `times` before each read, until `length` is reached, end of
  // stream or the times run out. Returns the bytes read.
  static std::string send(InputStream& in, std::int64_t length, FakeClock& clock,
                          const std::vector<std::int64_t>& times) {
    std::string sent;
    char buffer[4096];
    for (std::int64_t t : times) {
      // Checked before the clock is set, so a finished body leaves the clock at its last read.
      if (length == 0) break;
      clock.nanos = t;
      // The last request shrinks to what is left: a length of 4097 is read as 4096 bytes and then
      // 1.
      const auto ask = static_cast<std::size_t>(std::min<std::int64_t>(length, sizeof buffer));
      const std::int64_t n = in.read(std::span<char>(buffer, ask));
      if (n == InputStream::kEndOfStream) break;
      sent.append(buffer, static_cast<std::size_t>(n));
      length -= n;
    }
    return sent;
  }

  ScratchDir dir_;
  // Lists, not vectors, because adding to a list never moves its elements, and a test may hold
  // several bodies at once. Being declared first, the files outlive the ranges built on them.
  std::list<FileInputStream> files_;
  std::list<LimitedInputStream> ranges_;
  FakeClock clock_;
  std::ostringstream out_, err_;
  // Declared after the two buffers it is built on, which must exist first.
  Console console_{out_, err_};
};

TEST_F(PartBodyStreamTest, ProgressLines) {
  // A line is due when a counted read comes strictly later than the deadline; closing prints one
  // more. Rates divide by whole seconds: 8mb at 2.5 s is 8388608 / 2, so 4mb/s, and below one
  // second the count stands undivided. In the 95 s row the first line comes at 30.1 s, which moves
  // the deadline to 60.1 s; the read at exactly 60.1 s is not past it, so the next line comes at
  // 60.2 s.
  const struct {
    const char* name;
    std::int64_t fileSize;
    std::int64_t start;
    std::int64_t length;
    std::int64_t madeAt;  // startTime is 0; the stream is made at this reading
    std::vector<std::int64_t> reads;
    std::int64_t closedAt;
    const char* printed;
  } cases[] = {
      {"zero-length part", 100, 0, 0, 0, {}, 0, "\t\t0b @ 0b/s\r\n"},
      {"8mb closed within a second", 8388608, 0, 8388608, 0, steady(2048, 1000, 400000), 999999999,
       "\t\t8mb @ 8mb/s\r\n"},
      {"8mb closed at 2.5 s", 8388608, 0, 8388608, 0, steady(2048, 1000, 1000000), 2500000000,
       "\t\t8mb @ 4mb/s\r\n"},
      {"95 s of steady reads", 950 * 4096, 0, 950 * 4096, 0,
       steady(950, kSecond / 10, kSecond / 10), 95 * kSecond,
       "\t\t1.1mb @ 40.1kb/s\r\n"  // 30.1 s
       "\t\t2.3mb @ 40.1kb/s\r\n"  // 60.2 s
       "\t\t3.5mb @ 40.1kb/s\r\n"  // 90.3 s
       "\t\t3.7mb @ 40kb/s\r\n"},
      {"a read at the deadline does not report, the next one later does",
       8192,
       0,
       8192,
       0,
       {30 * kSecond, 30 * kSecond + 1},
       31 * kSecond,
       "\t\t8kb @ 273b/s\r\n"
       "\t\t8kb @ 264b/s\r\n"},
      {"first read 40.5 s after the start",
       4096,
       0,
       4096,
       0,
       {40 * kSecond + kSecond / 2},
       40 * kSecond + kSecond / 2,
       "\t\t4kb @ 102b/s\r\n\t\t4kb @ 102b/s\r\n"},
      {"deadline counts from creation, the rate from the start time",
       8192,
       0,
       8192,
       5 * kSecond,
       {35 * kSecond, 35 * kSecond + 1},
       35 * kSecond + 1,
       "\t\t8kb @ 234b/s\r\n\t\t8kb @ 234b/s\r\n"},
      {"file ends before the range", 10000, 4000, 100000, 0, steady(5, kSecond, kSecond),
       3 * kSecond, "\t\t5.8kb @ 1.9kb/s\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one buffer, so the lines of the previous case have to go first.
    out_.str("");
    const std::string content = patternBytes(static_cast<std::size_t>(c.fileSize));
    const auto file = dir_.write("part.bin", content);
    // Set before the stream is made, because the first deadline is taken from the clock at that
    // moment.
    clock_.nanos = c.madeAt;
    auto stream = body(file, c.start, c.length);
    // substr stops at the end of the content, which covers the row whose range runs past the file:
    // 10000 - 4000 leaves 6000 bytes.
    EXPECT_EQ(send(stream, c.length, clock_, c.reads), content.substr(c.start, c.length));
    clock_.nanos = c.closedAt;
    stream.close();
    EXPECT_EQ(out_.str(), c.printed);
    EXPECT_EQ(err_.str(), "");
  }
}

TEST_F(PartBodyStreamTest, EveryByteThroughTheChainComesFromItsRange) {
  // The ranges are placed around the file stream's block size, so that reads start just before, on
  // and just after a block border, and some cross one.
  constexpr std::int64_t kBlock = FileInputStream::kBlockSize;
  const std::string content = patternBytes(2 * kBlock + 5000);
  const auto file = dir_.write("data.bin", content);
  const std::int64_t size = static_cast<std::int64_t>(content.size());
  const struct {
    std::int64_t start;
    std::int64_t length;
  } ranges[] = {
      {0, size},
      {0, 4095},
      {1, 4097},
      {kBlock - 100, 200},
      {kBlock - 1, kBlock + 2},
      {kBlock, kBlock},
      {2 * kBlock + 1, 10000},
      {size, 10},
  };
  for (const auto& r : ranges) {
    SCOPED_TRACE(testing::Message() << "start " << r.start << " length " << r.length);
    auto stream = body(file, r.start, r.length);
    // The clock stays at 0, so no progress line comes due; 1000 is only a ceiling on the number of
    // reads.
    const std::string sent = send(stream, r.length, clock_, steady(1000, 0, 0));
    // The last range starts exactly at the end of the file and must give nothing. The one before
    // asks for 10000 bytes where 4999 remain.
    EXPECT_EQ(sent, r.start < size ? content.substr(r.start, r.length) : "");
    EXPECT_EQ(stream.count(), static_cast<std::int64_t>(sent.size()));
    stream.close();
  }
}

TEST_F(PartBodyStreamTest, EndOfStreamNeitherCountsNorReadsTheClock) {
  auto stream = body(dir_.write("empty.bin", ""), 0, 10);
  clock_.nanos = 100 * kSecond;
  // Taken after the stream is made, since making it reads the clock for the first deadline.
  const int readings = clock_.readings;
  char buffer[16];
  EXPECT_EQ(stream.read(std::span<char>(buffer)), InputStream::kEndOfStream);
  EXPECT_EQ(stream.read(), InputStream::kEndOfStream);
  EXPECT_EQ(clock_.readings, readings);
  EXPECT_EQ(stream.count(), 0);
  EXPECT_EQ(out_.str(), "");
}

TEST_F(PartBodyStreamTest, CountsSingleBytesEmptyReadsAndWhatWasReallySkipped) {
  const auto file = dir_.write("data.bin", patternBytes(10000));
  // The limit is larger than the file, so it is the file's end that stops the skips: 1 + 3000 +
  // 6999 = 10000.
  auto stream = body(file, 0, 100000);
  stream.read();
  EXPECT_EQ(stream.count(), 1);
  EXPECT_EQ(stream.skip(3000), 3000);
  EXPECT_EQ(stream.skip(50000), 6999);  // the file ends first
  EXPECT_EQ(stream.count(), 10000);
  EXPECT_EQ(stream.skip(10), 0);

  // an empty read is a counted read: past the deadline it reports
  clock_.nanos = 31 * kSecond;
  EXPECT_EQ(stream.read(std::span<char>()), 0);
  EXPECT_EQ(out_.str(), "\t\t9.7kb @ 322b/s\r\n");
  // The new deadline is counted from the reading that reported, 31 s + 30 s, not from the old
  // deadline of 30 s.
  EXPECT_EQ(stream.deadline(), Clock::TimePoint(61s));

  // a skip is counted too, and reports like a read
  out_.str("");
  // Wound back before the second body is made, so that its deadline is 30 s again and the skip one
  // nanosecond later reports.
  clock_.nanos = 0;
  auto limited = body(file, 0, 3000);
  clock_.nanos = 30 * kSecond + 1;
  EXPECT_EQ(limited.skip(5000), 3000);
  EXPECT_EQ(out_.str(), "\t\t2.9kb @ 100b/s\r\n");
}

TEST_F(PartBodyStreamTest, FailuresOfTheWrappedStream) {
  ScriptedStream inner;
  auto stream = over(inner);
  char buffer[8];
  inner.skipAnswer = 5;
  EXPECT_EQ(stream.skip(1000), 5);
  EXPECT_EQ(stream.read(std::span<char>(buffer)), 8);
  // 5 bytes really skipped, not the 1000 asked for, plus 8 read.
  EXPECT_EQ(stream.count(), 13);

  // an error counts nothing, reads no clock and reports nothing
  inner.failReads = true;
  clock_.nanos = 100 * kSecond;
  // The clock is already far past the deadline, so a failed operation that was counted by mistake
  // would print a line as well as raise this number.
  const int readings = clock_.readings;
  EXPECT_THROW(stream.read(), IoError);
  EXPECT_THROW(stream.read(std::span<char>(buffer)), IoError);
  EXPECT_THROW(stream.skip(4), IoError);
  EXPECT_EQ(stream.count(), 13);
  EXPECT_EQ(clock_.readings, readings);

  // a failed close prints no line; a later successful one does, and only once
  inner.failClose = true;
  // A failed close leaves the stream open, so that it can be tried again.
  EXPECT_THROW(stream.close(), IoError);
  EXPECT_EQ(out_.str(), "");
  inner.failClose = false;
  stream.close();
  stream.close();
  // Three calls but two attempts: the failed one and the successful one. The last call finds the
  // stream closed and does not reach the wrapped stream.
  EXPECT_EQ(inner.closes, 2);
  // 13 bytes over 100 s is 0 in whole bytes per second.
  EXPECT_EQ(out_.str(), "\t\t13b @ 0b/s\r\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(PartBodyStreamTest, DeadlineIsOneIntervalAheadAndSaturates) {
  ScriptedStream inner;
  // A nonzero reading shows that the deadline starts from the clock and not from the start time of
  // 0.
  clock_.nanos = 7;
  auto stream = over(inner);
  EXPECT_EQ(stream.interval(), 30s);
  EXPECT_EQ(stream.deadline(), Clock::TimePoint(7ns + 30s));

  // a deadline beyond the clock's range is held at its end: no progress line ever
  auto never = over(inner, std::chrono::nanoseconds::max());
  EXPECT_EQ(never.deadline(), Clock::TimePoint::max());
  // The latest reading there is only equals the deadline, and a line needs a later one.
  clock_.nanos = kMax;
  char buffer[4];
  never.read(std::span<char>(buffer));
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
