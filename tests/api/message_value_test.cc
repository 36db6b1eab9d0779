#include "api/message_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "main.pb.h"
#include "support/wire.h"

namespace upload = com::quillfen::upload;
using com::quillfen::upload::api::descriptorIdentity;
using com::quillfen::upload::api::messageEquals;
using com::quillfen::upload::api::messageHash;
using com::quillfen::upload::api::MessageValueEqual;
using com::quillfen::upload::api::MessageValueHash;

namespace {

using com::quillfen::upload::test_support::bytes;
using com::quillfen::upload::test_support::parsed;

upload::Part part(const std::string& id, const std::string& url, std::int64_t start,
                  std::int64_t length) {
  upload::Part p;
  p.set_id(id);
  p.set_url(url);
  p.set_start(start);
  p.set_length(length);
  return p;
}

upload::UploadResponse response(const std::string& id, const std::vector<upload::Part>& parts) {
  upload::UploadResponse r;
  r.set_id(id);
  for (const upload::Part& p : parts) *r.add_parts() = p;
  return r;
}

// The formula on wrapping 32-bit arithmetic.
std::uint32_t step(std::uint32_t h, int number, std::uint32_t value) {
  return 53 * (37 * h + static_cast<std::uint32_t>(number)) + value;
}
std::uint32_t start(const google::protobuf::Descriptor* type) {
  return 19u * 41u + static_cast<std::uint32_t>(descriptorIdentity(type));
}
std::uint32_t text(const std::u16string& units) {
  std::uint32_t h = 0;
  for (char16_t c : units) h = 31 * h + c;
  return h;
}
std::uint32_t integer(std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  return static_cast<std::uint32_t>(u ^ (u >> 32));
}
std::int32_t finish(std::uint32_t h) { return static_cast<std::int32_t>(29 * h); }

TEST(MessageValue, EqualityComparesContent) {
  const auto a = response("x", {part("p1", "http://h/1", 0, 5), part("p2", "http://h/2", 5, 5)});
  const auto same = response("x", {part("p1", "http://h/1", 0, 5), part("p2", "http://h/2", 5, 5)});
  const auto swapped =
      response("x", {part("p2", "http://h/2", 5, 5), part("p1", "http://h/1", 0, 5)});
  const auto fewer = response("x", {part("p1", "http://h/1", 0, 5)});
  const auto otherId =
      response("X", {part("p1", "http://h/1", 0, 5), part("p2", "http://h/2", 5, 5)});
  const auto otherLength =
      response("x", {part("p1", "http://h/1", 0, 5), part("p2", "http://h/2", 5, 6)});
  EXPECT_TRUE(messageEquals(a, a));
  EXPECT_TRUE(messageEquals(a, same));
  EXPECT_EQ(messageHash(a), messageHash(same));
  EXPECT_FALSE(messageEquals(a, swapped));  // the order of parts counts
  EXPECT_FALSE(messageEquals(a, fewer));
  EXPECT_FALSE(messageEquals(a, otherId));  // case counts
  EXPECT_FALSE(messageEquals(a, otherLength));
  EXPECT_TRUE(messageEquals(upload::UploadRequest(), upload::UploadRequest::default_instance()));
}

TEST(MessageValue, TypesAreNeverEqualToEachOther) {
  // The same field 1 = "a", in each type that has a text field 1.
  upload::UploadRequest request;
  request.set_filename("a");
  upload::UploadResponse uploadResponse;
  uploadResponse.set_id("a");
  upload::Part p;
  p.set_id("a");
  upload::FinishedRequest finished;
  finished.set_uploadid("a");
  const std::vector<const google::protobuf::Message*> all = {&request, &uploadResponse, &p,
                                                             &finished};
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t j = 0; j < all.size(); ++j) {
      EXPECT_EQ(all[i]->SerializeAsString(), all[j]->SerializeAsString());
      EXPECT_EQ(messageEquals(*all[i], *all[j]), i == j) << i << " " << j;
    }
  }
  EXPECT_FALSE(messageEquals(upload::FinishedResponse(), upload::UploadResponse()));
}

TEST(MessageValue, UnknownFieldsCount) {
  const auto plain = parsed<upload::UploadRequest>(bytes({0x0A, 0x01, 0x61}));
  const auto withUnknown = parsed<upload::UploadRequest>(bytes({0x0A, 0x01, 0x61, 0x48, 0x01}));
  const auto otherValue = parsed<upload::UploadRequest>(bytes({0x0A, 0x01, 0x61, 0x48, 0x02}));
  const auto otherNumber = parsed<upload::UploadRequest>(bytes({0x0A, 0x01, 0x61, 0x50, 0x01}));
  EXPECT_FALSE(messageEquals(plain, withUnknown));
  EXPECT_FALSE(messageEquals(withUnknown, otherValue));
  EXPECT_FALSE(messageEquals(withUnknown, otherNumber));
  EXPECT_TRUE(messageEquals(withUnknown,
                            parsed<upload::UploadRequest>(bytes({0x48, 0x01, 0x0A, 0x01, 0x61}))));
  EXPECT_NE(messageHash(plain), messageHash(withUnknown));
  EXPECT_NE(messageHash(withUnknown), messageHash(otherValue));

  // Only the last step differs, by 29 times the unknown fields' hash, whatever the type.
  const std::uint32_t difference = static_cast<std::uint32_t>(messageHash(withUnknown)) -
                                   static_cast<std::uint32_t>(messageHash(plain));
  const auto otherMessage = parsed<upload::FinishedRequest>(bytes({0x0A, 0x01, 0x61, 0x48, 0x01}));
  const auto otherPlain = parsed<upload::FinishedRequest>(bytes({0x0A, 0x01, 0x61}));
  EXPECT_EQ(static_cast<std::uint32_t>(messageHash(otherMessage)) -
                static_cast<std::uint32_t>(messageHash(otherPlain)),
            difference);
}

TEST(MessageValue, UnknownFieldsCompareByNumberThenArrivalOrder) {
  const auto nineThenFive = parsed<upload::FinishedResponse>(bytes({0x48, 0x01, 0x28, 0x02}));
  const auto fiveThenNine = parsed<upload::FinishedResponse>(bytes({0x28, 0x02, 0x48, 0x01}));
  EXPECT_TRUE(messageEquals(nineThenFive, fiveThenNine));
  EXPECT_EQ(messageHash(nineThenFive), messageHash(fiveThenNine));

  // The same inside a group, and between the wire types of one number.
  for (const auto& [x, y] :
       {std::pair(bytes({0x6B, 0x48, 1, 0x28, 2, 0x6C}), bytes({0x6B, 0x28, 2, 0x48, 1, 0x6C})),
        std::pair(bytes({0x48, 1, 0x4A, 0}), bytes({0x4A, 0, 0x48, 1}))}) {
    const auto a = parsed<upload::FinishedResponse>(x), b = parsed<upload::FinishedResponse>(y);
    EXPECT_TRUE(messageEquals(a, b));
    EXPECT_EQ(messageHash(a), messageHash(b));
  }

  const auto oneThenTwo = parsed<upload::FinishedResponse>(bytes({0x48, 0x01, 0x48, 0x02}));
  const auto twoThenOne = parsed<upload::FinishedResponse>(bytes({0x48, 0x02, 0x48, 0x01}));
  EXPECT_FALSE(messageEquals(oneThenTwo, twoThenOne));

  const auto varint = parsed<upload::FinishedResponse>(bytes({0x48, 0x01}));
  const auto fixed32 = parsed<upload::FinishedResponse>(bytes({0x4D, 0x01, 0x00, 0x00, 0x00}));
  const auto fixed64 = parsed<upload::FinishedResponse>(bytes({0x49, 0x01, 0, 0, 0, 0, 0, 0, 0}));
  const auto delimited = parsed<upload::FinishedResponse>(bytes({0x4A, 0x01, 0x01}));
  const auto group = parsed<upload::FinishedResponse>(bytes({0x4B, 0x08, 0x01, 0x4C}));
  const auto otherGroup = parsed<upload::FinishedResponse>(bytes({0x4B, 0x08, 0x02, 0x4C}));
  const std::vector<const upload::FinishedResponse*> kinds = {&varint,    &fixed32, &fixed64,
                                                              &delimited, &group,   &otherGroup};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    for (std::size_t j = 0; j < kinds.size(); ++j) {
      EXPECT_EQ(messageEquals(*kinds[i], *kinds[j]), i == j) << i << " " << j;
    }
  }
}

TEST(MessageValue, HashFollowsItsFormula) {
  using upload::FinishedRequest;
  FinishedRequest a;
  a.set_uploadid("a");
  EXPECT_EQ(messageHash(a), finish(step(start(FinishedRequest::descriptor()), 1, 97)));

  // A singular field counts at its default too; a list only when it holds something.
  EXPECT_EQ(
      messageHash(upload::Part()),
      finish(step(step(step(step(start(upload::Part::descriptor()), 1, 0), 2, 0), 3, 0), 4, 0)));
  EXPECT_EQ(messageHash(upload::UploadResponse()),
            finish(step(start(upload::UploadResponse::descriptor()), 1, 0)));
  EXPECT_EQ(messageHash(upload::FinishedResponse()),
            finish(start(upload::FinishedResponse::descriptor())));

  upload::UploadRequest request;
  request.set_filename("\xC3\xA9\xF0\x9F\x98\x80");  // e-acute and U+1F600: three UTF-16 units
  request.set_size(-1);
  EXPECT_EQ(
      messageHash(request),
      finish(step(step(start(upload::UploadRequest::descriptor()), 1, text(u"\u00E9\U0001F600")), 2,
                  integer(-1))));
  request.set_size(std::int64_t{1} << 32 | 7);
  EXPECT_EQ(
      messageHash(request),
      finish(step(step(start(upload::UploadRequest::descriptor()), 1, text(u"\u00E9\U0001F600")), 2,
                  6)));

  const upload::Part p1 = part("p", "u", 1, 2);
  const upload::Part p2 = part("q", "v", 3, 4);
  const auto withParts = response("x", {p1, p2});
  std::uint32_t list = 31 * (31 * 1 + static_cast<std::uint32_t>(messageHash(p1))) +
                       static_cast<std::uint32_t>(messageHash(p2));
  EXPECT_EQ(
      messageHash(withParts),
      finish(step(step(start(upload::UploadResponse::descriptor()), 1, text(u"x")), 2, list)));
}

TEST(MessageValue, EachTypeHasItsOwnIdentityForTheRun) {
  const std::vector<const google::protobuf::Descriptor*> types = {
      upload::UploadRequest::descriptor(), upload::UploadResponse::descriptor(),
      upload::Part::descriptor(), upload::FinishedRequest::descriptor(),
      upload::FinishedResponse::descriptor()};
  std::unordered_set<std::int32_t> identities;
  for (const auto* type : types) {
    std::int32_t identity = descriptorIdentity(type);
    EXPECT_GT(identity, 0);
    EXPECT_EQ(descriptorIdentity(type), identity);
    identities.insert(identity);
  }
  // Five random draws from 2^31 - 1 values: a repeat would be a fault, not luck.
  EXPECT_EQ(identities.size(), types.size());
}

TEST(MessageValue, WorksInUnorderedContainers) {
  std::unordered_set<upload::Part, MessageValueHash, MessageValueEqual> parts;
  parts.insert(part("a", "u", 0, 1));
  parts.insert(part("a", "u", 0, 1));
  parts.insert(part("a", "u", 0, 2));
  EXPECT_EQ(parts.size(), 2u);
}

}  // namespace
