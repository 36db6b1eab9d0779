#include "platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/limited_input_stream.h"
#include "support/scratch_dir.h"

namespace {

using com::quillfen::upload::platform::ArgumentError;
using com::quillfen::upload::platform::FileInputStream;
using com::quillfen::upload::platform::InputStream;
using com::quillfen::upload::platform::IoError;
using com::quillfen::upload::platform::LimitedInputStream;
using com::quillfen::upload::test_support::patternBytes;
using com::quillfen::upload::test_support::ScratchDir;

constexpr std::int64_t kBlock = FileInputStream::kBlockSize;

int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// Everything up to end of stream, in reads that ask for `chunk` bytes each.
std::string drain(InputStream& in, std::size_t chunk) {
  std::string out;
  std::vector<char> buffer(chunk);
  for (;;) {
    const std::int64_t n = in.read(std::span<char>(buffer));
    if (n == InputStream::kEndOfStream) break;
    EXPECT_GT(n, 0);
    EXPECT_LE(n, static_cast<std::int64_t>(chunk));
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return out;
}

class FileInputStreamTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  const std::string content_ = patternBytes(3 * kBlock + 1234);
  const std::filesystem::path file_ = dir_.write("data.bin", content_);
};

TEST_F(FileInputStreamTest, ReadsFromItsOffsetInAnyChunkSize) {
  const struct {
    std::int64_t offset;
    std::size_t chunk;
  } cases[] = {
      {0, 1},
      {0, 4096},
      {0, 1 << 20},
      {1, 4095},
      {kBlock - 1, 7},
      {kBlock, 65536},
      {kBlock + 1, static_cast<std::size_t>(kBlock)},
      {3 * kBlock + 1233, 4096},
      {3 * kBlock + 1234, 4096},
      {10 * kBlock, 4096},
      {std::int64_t{1} << 62, 4096},
      {INT64_MAX - 1, 4096},
      {INT64_MAX, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " chunk " << c.chunk);
    FileInputStream in(file_, c.offset);
    const std::string expected =
        c.offset < static_cast<std::int64_t>(content_.size()) ? content_.substr(c.offset) : "";
    EXPECT_EQ(drain(in, c.chunk), expected);
    EXPECT_EQ(in.read(), InputStream::kEndOfStream);
    in.close();
  }
}

TEST_F(FileInputStreamTest, SingleBytesAreUnsigned) {
  FileInputStream in(dir_.write("bytes.bin", std::string("\x00\x7f\x80\xff", 4)), 0);
  for (int expected : {0x00, 0x7f, 0x80, 0xff}) EXPECT_EQ(in.read(), expected);
  EXPECT_EQ(in.read(), InputStream::kEndOfStream);
  char b;
  EXPECT_EQ(in.read(std::span<char>(&b, 1)), InputStream::kEndOfStream);
  EXPECT_EQ(in.read(std::span<char>()), 0);
}

TEST_F(FileInputStreamTest, ReadsTheDiskInLargeBlocks) {
  FileInputStream in(file_, 0);
  ASSERT_EQ(in.read(), static_cast<unsigned char>(content_[0]));

  // Change the file behind the stream: what the first read fetched still comes from memory.
  {
    std::fstream rewrite(file_, std::ios::in | std::ios::out | std::ios::binary);
    rewrite.write(std::string(2 * kBlock, 'z').data(), 2 * kBlock);
  }
  std::string firstBlock(kBlock - 1, '\0');
  std::int64_t got = 0;
  while (got < kBlock - 1) {
    const std::int64_t n = in.read(std::span<char>(firstBlock.data() + got, kBlock - 1 - got));
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(firstBlock, content_.substr(1, kBlock - 1));
  EXPECT_EQ(in.read(), 'z');
}

TEST_F(FileInputStreamTest, SkipsWhatIsThereAndNoFurther) {
  const std::int64_t size = static_cast<std::int64_t>(content_.size());
  const struct {
    std::int64_t offset;
    int readFirst;  // single bytes read before the skip
    std::int64_t n;
    std::int64_t skipped;
  } cases[] = {
      {0, 0, 0, 0},
      {0, 1, -5, 0},
      {0, 1, 10, 10},
      {0, 1, kBlock - 1, kBlock - 1},    // all of the block in memory
      {0, 1, kBlock + 10, kBlock + 10},  // beyond it
      {5, 3, size, size - 8},            // stops at the end of the file
      {size, 0, 100, 0},
      {size + 7, 0, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " skip " << c.n);
    FileInputStream in(file_, c.offset);
    for (int i = 0; i < c.readFirst; ++i) in.read();
    EXPECT_EQ(in.skip(c.n), c.skipped);
    const std::int64_t at = std::min(size, c.offset + c.readFirst + c.skipped);
    EXPECT_EQ(drain(in, 4096), content_.substr(at));
  }
}

TEST_F(FileInputStreamTest, OpeningFailures) {
  const std::filesystem::path missing = dir_.path() / "missing.bin";
  try {
    FileInputStream in(missing, 0);
    FAIL() << "opened a missing file";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos)
        << e.what();
  }
  try {
    FileInputStream in(dir_.path(), 0);
    FAIL() << "opened a directory";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find(dir_.path().string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
  }
  const int before = openDescriptors();
  EXPECT_THROW(FileInputStream(file_, -1), ArgumentError);
  EXPECT_THROW(FileInputStream(dir_.path(), 0), IoError);
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(FileInputStreamTest, CloseReleasesTheDescriptorOnce) {
  const int before = openDescriptors();
  {
    FileInputStream in(file_, 0);
    EXPECT_EQ(openDescriptors(), before + 1);
    in.close();
    EXPECT_EQ(openDescriptors(), before);
    in.close();
    EXPECT_THROW(in.read(), IoError);
    char b;
    EXPECT_THROW(in.read(std::span<char>(&b, 1)), IoError);
    EXPECT_THROW(in.skip(1), IoError);
  }
  { FileInputStream dropped(file_, 0); }
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(FileInputStreamTest, LimitedStreamStopsAtItsLengthOrTheEndOfTheFile) {
  const std::int64_t size = static_cast<std::int64_t>(content_.size());
  const struct {
    std::int64_t start;
    std::int64_t length;
  } ranges[] = {
      {0, 0},          {0, 1},
      {0, size},       {7, 4096},
      {kBlock - 3, 6}, {kBlock - 1, kBlock + 2},
      {size - 10, 10}, {size - 10, 1000},
      {size, 5},       {size + 5, 5},
  };
  for (const auto& r : ranges) {
    SCOPED_TRACE(testing::Message() << "start " << r.start << " length " << r.length);
    FileInputStream file(file_, r.start);
    LimitedInputStream in(file, r.length);
    const std::string expected =
        r.start < size ? content_.substr(r.start, r.length) : std::string();
    EXPECT_EQ(drain(in, 4096), expected);
    EXPECT_EQ(in.read(), InputStream::kEndOfStream);
    in.close();
  }
}

TEST_F(FileInputStreamTest, LimitedStreamRules) {
  const int before = openDescriptors();
  try {
    FileInputStream file(file_, 0);
    LimitedInputStream in(file, -1);
    FAIL() << "accepted a negative length";
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "limit must be non-negative");
  }
  EXPECT_EQ(openDescriptors(), before);

  FileInputStream file(file_, 0);
  LimitedInputStream in(file, 10);
  EXPECT_EQ(in.read(std::span<char>()), 0);
  EXPECT_EQ(in.read(), static_cast<unsigned char>(content_[0]));
  EXPECT_EQ(in.skip(100), 9);
  EXPECT_EQ(in.skip(1), 0);
  char b;
  EXPECT_EQ(in.read(std::span<char>(&b, 1)), InputStream::kEndOfStream);
  EXPECT_EQ(in.read(std::span<char>()), InputStream::kEndOfStream);
  EXPECT_EQ(openDescriptors(), before + 1);
  in.close();
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
