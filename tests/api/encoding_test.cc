// The two requests as they go on the wire, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "main.pb.h"
#include "support/wire.h"

namespace upload = com::quillfen::upload;

namespace {

using com::quillfen::upload::test_support::bytes;

upload::UploadRequest uploadRequest(const std::string& fileName, std::int64_t size) {
  upload::UploadRequest request;
  request.set_filename(fileName);
  request.set_size(size);
  return request;
}

upload::FinishedRequest finishedRequest(const std::string& uploadId) {
  upload::FinishedRequest request;
  request.set_uploadid(uploadId);
  return request;
}

// Writes through a coded output stream, the way the call writes a request.
std::string written(const google::protobuf::MessageLite& message) {
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    message.SerializeWithCachedSizes(&coded);
  }
  return out;
}

struct Encoding {
  std::string what;
  std::string expected;
  const google::protobuf::MessageLite* message;
};

TEST(Encoding, RequestsAreWrittenByteForByteWithTheirSize) {
  const std::string twoHundred(200, 'n');
  const auto aBin = uploadRequest("a.bin", 5);
  const auto x300 = uploadRequest("x", 300);
  const auto accented = uploadRequest("\xC3\xA9.txt", 1048576);
  const auto minusOne = uploadRequest("", -1);
  const auto defaults = uploadRequest("", 0);
  const auto emptyFile = uploadRequest("empty.txt", 0);
  const auto longName = uploadRequest(twoHundred, 1);
  const auto smallest = uploadRequest("", INT64_MIN);
  const auto largest = uploadRequest("", INT64_MAX);
  const auto u7 = finishedRequest("u-7");
  const auto noId = finishedRequest("");
  const std::vector<Encoding> table = {
      {"a.bin, 5", bytes({0x0A, 0x05, 0x61, 0x2E, 0x62, 0x69, 0x6E, 0x10, 0x05}), &aBin},
      {"x, 300", bytes({0x0A, 0x01, 0x78, 0x10, 0xAC, 0x02}), &x300},
      {"e-acute.txt, 1 MiB",
       bytes({0x0A, 0x06, 0xC3, 0xA9, 0x2E, 0x74, 0x78, 0x74, 0x10, 0x80, 0x80, 0x40}), &accented},
      {"empty, -1", bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       &minusOne},
      {"defaults", "", &defaults},
      {"an empty file carries only its name", bytes({0x0A, 0x09}) + "empty.txt", &emptyFile},
      {"200 bytes of name", bytes({0x0A, 0xC8, 0x01}) + twoHundred + bytes({0x10, 0x01}),
       &longName},
      {"smallest size", bytes({0x10, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}),
       &smallest},
      {"largest size", bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
       &largest},
      {"finished u-7", bytes({0x0A, 0x03, 0x75, 0x2D, 0x37}), &u7},
      {"finished without id", "", &noId},
  };
  for (const Encoding& row : table) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.message->ByteSizeLong(), row.expected.size());
    EXPECT_EQ(row.message->SerializeAsString(), row.expected);
    // The size is asked for again on the write road; it must still match what is written.
    EXPECT_EQ(row.message->ByteSizeLong(), row.expected.size());
    EXPECT_EQ(static_cast<std::size_t>(row.message->GetCachedSize()), row.expected.size());
    EXPECT_EQ(written(*row.message), row.expected);
  }
}

TEST(Encoding, SizeMatchesTheBytesForEveryVarintLength) {
  // Every varint length from 1 to 10 bytes, and text lengths across the one-to-two byte step.
  for (int bits = 0; bits <= 64; ++bits) {
    std::int64_t size = bits == 64 ? -1 : static_cast<std::int64_t>((std::uint64_t{1} << bits) - 1);
    for (std::size_t length : {0u, 1u, 127u, 128u, 16383u, 16384u}) {
      SCOPED_TRACE(testing::Message() << "size " << size << ", name length " << length);
      upload::UploadRequest request = uploadRequest(std::string(length, 'a'), size);
      std::size_t expected = request.ByteSizeLong();
      EXPECT_EQ(request.SerializeAsString().size(), expected);
      EXPECT_EQ(written(request).size(), expected);
    }
  }
}

TEST(Encoding, ResponsesWriteKnownFieldsThenUnknownOnes) {
  upload::UploadResponse response;
  ASSERT_TRUE(response.ParseFromString(bytes({0x48, 0x01, 0x0A, 0x01, 0x78, 0x12, 0x00})));
  EXPECT_EQ(response.SerializeAsString(), bytes({0x0A, 0x01, 0x78, 0x12, 0x00, 0x48, 0x01}));
  EXPECT_EQ(response.ByteSizeLong(), 7u);
}

}  // namespace
