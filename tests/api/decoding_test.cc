// How the runtime reads messages from the wire and merges them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <google/protobuf/unknown_field_set.h>

#include "api/message_value.h"
#include "main.pb.h"
#include "support/wire.h"

namespace upload = com::quillfen::upload;
using com::quillfen::upload::api::messageEquals;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

namespace {

using com::quillfen::upload::test_support::bytes;
using com::quillfen::upload::test_support::parsed;

const UnknownFieldSet& unknownOf(const google::protobuf::Message& message) {
  return message.GetReflection()->GetUnknownFields(message);
}

TEST(Decoding, ReadsFieldsAsTheyCome) {
  auto request =
      parsed<upload::UploadRequest>(bytes({0x0A, 0x05, 0x61, 0x2E, 0x62, 0x69, 0x6E, 0x10, 0x05}));
  EXPECT_EQ(request.filename(), "a.bin");
  EXPECT_EQ(request.size(), 5);
  EXPECT_EQ(unknownOf(request).field_count(), 0);

  EXPECT_TRUE(messageEquals(parsed<upload::UploadRequest>(""), upload::UploadRequest()));
  EXPECT_EQ(parsed<upload::UploadRequest>(bytes({0x10, 0x05, 0x10, 0x07})).size(),
            7);  // last one wins
  EXPECT_EQ(parsed<upload::UploadRequest>(bytes({0x10, 0x05, 0x10, 0x00})).size(),
            0);  // a default too
  EXPECT_EQ(parsed<upload::UploadRequest>(
                bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}))
                .size(),
            -1);
  EXPECT_EQ(parsed<upload::Part>(bytes({0x18, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0x01, 0x20, 0x7F}))
                .start(),
            -2);  // values are stored unchecked
}

TEST(Decoding, KnownNumberWithAnotherWireTypeIsKeptAsUnknown) {
  auto sizeAsBytes = parsed<upload::UploadRequest>(bytes({0x12, 0x01, 0x41}));
  EXPECT_EQ(sizeAsBytes.size(), 0);
  ASSERT_EQ(unknownOf(sizeAsBytes).field_count(), 1);
  EXPECT_EQ(unknownOf(sizeAsBytes).field(0).number(), 2);
  ASSERT_EQ(unknownOf(sizeAsBytes).field(0).type(), UnknownField::TYPE_LENGTH_DELIMITED);
  EXPECT_EQ(unknownOf(sizeAsBytes).field(0).length_delimited(), "A");

  auto nameAsVarint = parsed<upload::UploadRequest>(bytes({0x08, 0x05}));
  EXPECT_EQ(nameAsVarint.filename(), "");
  ASSERT_EQ(unknownOf(nameAsVarint).field_count(), 1);
  EXPECT_EQ(unknownOf(nameAsVarint).field(0).number(), 1);
  ASSERT_EQ(unknownOf(nameAsVarint).field(0).type(), UnknownField::TYPE_VARINT);
  EXPECT_EQ(unknownOf(nameAsVarint).field(0).varint(), 5u);
}

TEST(Decoding, ReadsPartsInWireOrder) {
  auto response = parsed<upload::UploadResponse>(
      bytes({0x0A, 0x01, 0x78, 0x12, 0x04, 0x0A, 0x02, 0x70, 0x31, 0x12, 0x03, 0x12, 0x01, 0x75}));
  EXPECT_EQ(response.id(), "x");
  ASSERT_EQ(response.parts_size(), 2);
  EXPECT_EQ(response.parts(0).id(), "p1");
  EXPECT_EQ(response.parts(0).url(), "");
  EXPECT_EQ(response.parts(1).id(), "");
  EXPECT_EQ(response.parts(1).url(), "u");

  auto twoEmpty = parsed<upload::UploadResponse>(bytes({0x12, 0x00, 0x12, 0x00}));
  ASSERT_EQ(twoEmpty.parts_size(), 2);
  for (const upload::Part& part : twoEmpty.parts())
    EXPECT_TRUE(messageEquals(part, upload::Part()));
}

TEST(Decoding, KeepsUnknownFieldsAndWritesThemBackOut) {
  // Field 9 varint, field 10 fixed64, field 11 fixed32, field 12 bytes, field 13 a group.
  const std::string unknown =
      bytes({0x48, 0x01, 0x51, 1, 2,    3,    4,    5,    6,    7,    8,    0x5D,
             1,    2,    3,    4, 0x62, 0x02, 0xFF, 0xFE, 0x6B, 0x08, 0x07, 0x6C});
  auto finished = parsed<upload::FinishedResponse>(unknown);
  EXPECT_EQ(unknownOf(finished).field_count(), 5);
  EXPECT_EQ(finished.SerializeAsString(), unknown);
  EXPECT_FALSE(messageEquals(finished, upload::FinishedResponse()));

  auto part = parsed<upload::Part>(bytes({0x0A, 0x01, 0x61}) + unknown);
  EXPECT_EQ(part.id(), "a");
  EXPECT_EQ(part.SerializeAsString(), bytes({0x0A, 0x01, 0x61}) + unknown);
}

struct Rejected {
  std::string what;
  std::string wire;
};

TEST(Decoding, RejectsWhatIsNotAValidEncoding) {
  const std::vector<Rejected> table = {
      {"a stray continuation", bytes({0x0A, 0x02, 0xC3, 0x28})},
      {"an encoded surrogate", bytes({0x0A, 0x03, 0xED, 0xA0, 0x80})},
      {"an over-long form", bytes({0x0A, 0x02, 0xC0, 0x80})},
      {"beyond the highest code point", bytes({0x0A, 0x04, 0xF4, 0x90, 0x80, 0x80})},
      {"a sequence cut off by the end of the text", bytes({0x0A, 0x02, 0xE2, 0x82})},
      {"invalid UTF-8 in a part's url", bytes({0x12, 0x04, 0x12, 0x02, 0xC3, 0x28})},
      {"invalid UTF-8 in the second part",
       bytes({0x0A, 0x01, 0x78, 0x12, 0x00, 0x12, 0x04, 0x12, 0x02, 0xC0, 0x80})},
      {"a zero tag", bytes({0x00})},
      {"a zero tag after a field", bytes({0x0A, 0x01, 0x78, 0x00})},
      {"wire type 6", bytes({0x0E})},
      {"wire type 7", bytes({0x0F})},
      {"an end-group tag at the top", bytes({0x0C})},
      {"an end-group tag after a field", bytes({0x0A, 0x01, 0x78, 0x0C})},
      {"an end-group tag inside a part", bytes({0x12, 0x01, 0x0C})},
      {"a group closed by another number", bytes({0x6B, 0x08, 0x07, 0x74})},
      {"a group never closed", bytes({0x6B, 0x08, 0x07})},
      {"the third part running past the end",
       bytes({0x0A, 0x01, 0x78, 0x12, 0x00, 0x12, 0x02, 0x0A, 0x00, 0x12, 0x05, 0x0A, 0x01})},
      {"a text running past the end", bytes({0x0A, 0x05, 0x61})},
      {"a part's text running past the part",
       bytes({0x12, 0x02, 0x0A, 0x05, 0x61, 0x62, 0x63, 0x64, 0x65})},
      {"a tag cut off", bytes({0x80})},
      {"a varint cut off", bytes({0x10, 0xFF})},
      {"a varint of eleven bytes",
       bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"a negative length",
       bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"a fixed64 cut off", bytes({0x51, 0x01, 0x02})},
  };
  for (const Rejected& row : table) {
    SCOPED_TRACE(row.what);
    upload::UploadResponse response;
    EXPECT_FALSE(response.ParseFromString(row.wire));
  }
  for (const std::string& wire : {bytes({0x0E}), bytes({0x0F}), bytes({0x00}), bytes({0x0C})}) {
    upload::FinishedResponse finished;
    EXPECT_FALSE(finished.ParseFromString(wire));
  }
}

TEST(Decoding, ValidUtf8AtTheEdgesIsAccepted) {
  for (const std::string& text :
       {std::string("\xF4\x8F\xBF\xBF"), std::string("\xED\x9F\xBF"), std::string("\xEE\x80\x80"),
        std::string("\xF0\x90\x80\x80"), std::string("\xC2\x80"), std::string("\x7F")}) {
    SCOPED_TRACE(text);
    upload::UploadResponse response;
    ASSERT_TRUE(response.ParseFromString(bytes({0x0A, static_cast<int>(text.size())}) + text));
    EXPECT_EQ(response.id(), text);
  }
}

std::string nestedGroups(int depth) {
  std::string wire;
  for (int i = 0; i < depth; ++i) wire += bytes({0x6B});  // start group 13
  for (int i = 0; i < depth; ++i) wire += bytes({0x6C});  // end group 13
  return wire;
}

std::string lengthOf(const std::string& value) {
  std::string varint;
  std::size_t n = value.size();
  for (; n >= 0x80; n >>= 7) varint.push_back(static_cast<char>(n | 0x80));
  varint.push_back(static_cast<char>(n));
  return varint;
}

TEST(Decoding, UnknownGroupsNestAtMostOneHundredLevels) {
  upload::FinishedResponse finished;
  EXPECT_TRUE(finished.ParseFromString(nestedGroups(100)));
  EXPECT_FALSE(finished.ParseFromString(nestedGroups(101)));
  // Inside a part one level is taken already.
  upload::UploadResponse response;
  EXPECT_TRUE(
      response.ParseFromString(bytes({0x12}) + lengthOf(nestedGroups(99)) + nestedGroups(99)));
  EXPECT_FALSE(
      response.ParseFromString(bytes({0x12}) + lengthOf(nestedGroups(100)) + nestedGroups(100)));
}

TEST(Merging, DefaultsNeverOverwrite) {
  upload::UploadRequest held;
  held.set_filename("f");
  held.set_size(9);
  held.MergeFrom(upload::UploadRequest());
  EXPECT_EQ(held.filename(), "f");
  EXPECT_EQ(held.size(), 9);

  upload::UploadRequest other;
  other.set_size(-3);
  held.MergeFrom(other);
  EXPECT_EQ(held.filename(), "f");
  EXPECT_EQ(held.size(), -3);

  upload::Part part =
      parsed<upload::Part>(bytes({0x0A, 0x01, 0x61, 0x12, 0x01, 0x62, 0x18, 0x01, 0x20, 0x02}));
  upload::Part merged = part;
  merged.MergeFrom(parsed<upload::Part>(bytes({0x0A, 0x00, 0x18, 0x00, 0x20, 0x05})));
  EXPECT_EQ(merged.id(), "a");
  EXPECT_EQ(merged.url(), "b");
  EXPECT_EQ(merged.start(), 1);
  EXPECT_EQ(merged.length(), 5);
}

TEST(Merging, PartsAppendAfterTheHeldOnesAndTheSourceStays) {
  auto source = parsed<upload::UploadResponse>(
      bytes({0x0A, 0x01, 0x79, 0x12, 0x03, 0x0A, 0x01, 0x62, 0x12, 0x03, 0x0A, 0x01, 0x63}));
  const upload::UploadResponse before = source;
  auto held =
      parsed<upload::UploadResponse>(bytes({0x0A, 0x01, 0x78, 0x12, 0x03, 0x0A, 0x01, 0x61}));
  held.MergeFrom(source);
  EXPECT_EQ(held.id(), "y");
  ASSERT_EQ(held.parts_size(), 3);
  EXPECT_EQ(held.parts(0).id(), "a");
  EXPECT_EQ(held.parts(1).id(), "b");
  EXPECT_EQ(held.parts(2).id(), "c");

  upload::UploadResponse fresh;
  fresh.MergeFrom(source);
  fresh.add_parts()->set_id("d");
  EXPECT_EQ(fresh.parts_size(), 3);
  EXPECT_TRUE(messageEquals(source, before));
  EXPECT_EQ(source.parts_size(), 2);
}

TEST(Merging, UnknownFieldsAddAfterTheHeldOnes) {
  auto held = parsed<upload::FinishedResponse>(bytes({0x48, 0x02}));
  held.MergeFrom(parsed<upload::FinishedResponse>(bytes({0x48, 0x01})));
  ASSERT_EQ(unknownOf(held).field_count(), 2);
  EXPECT_EQ(unknownOf(held).field(0).varint(), 2u);
  EXPECT_EQ(unknownOf(held).field(1).varint(), 1u);
  EXPECT_EQ(held.SerializeAsString(), bytes({0x48, 0x02, 0x48, 0x01}));
}

TEST(Merging, ParsingIntoAHeldMessageLaysTheWireOverIt) {
  auto response = parsed<upload::UploadResponse>(bytes({0x0A, 0x01, 0x78, 0x12, 0x00}));
  ASSERT_TRUE(response.MergeFromString(bytes({0x12, 0x03, 0x0A, 0x01, 0x61})));
  EXPECT_EQ(response.id(), "x");
  ASSERT_EQ(response.parts_size(), 2);
  EXPECT_EQ(response.parts(1).id(), "a");
}

}  // namespace
