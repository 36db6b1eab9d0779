/*
 * Checks how gRPC statuses turn into exceptions: the name given to a code, the text and accessors
 * of a StatusError, and what checkStatus raises for a given status. The second test passes its
 * calls to statusChain, which turns the outcome into a list of code and description pairs that can
 * be compared as a whole.
 */
#include "api/status_error.h"

#include <gtest/gtest.h>

#include "support/wire.h"

#include <exception>
#include <string>
#include <vector>

namespace api = com::quillfen::upload::api;
using api::checkStatus;
using api::StatusError;

namespace {

using com::quillfen::upload::test_support::statusChain;
using com::quillfen::upload::test_support::StatusChain;

TEST(StatusError, NamesCodesAsGrpcSpellsThem) {
  const std::vector<std::pair<grpc::StatusCode, std::string>> names = {
      {grpc::StatusCode::OK, "OK"},
      {grpc::StatusCode::CANCELLED, "CANCELLED"},
      {grpc::StatusCode::UNKNOWN, "UNKNOWN"},
      {grpc::StatusCode::INVALID_ARGUMENT, "INVALID_ARGUMENT"},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "DEADLINE_EXCEEDED"},
      {grpc::StatusCode::NOT_FOUND, "NOT_FOUND"},
      {grpc::StatusCode::ALREADY_EXISTS, "ALREADY_EXISTS"},
      {grpc::StatusCode::PERMISSION_DENIED, "PERMISSION_DENIED"},
      {grpc::StatusCode::RESOURCE_EXHAUSTED, "RESOURCE_EXHAUSTED"},
      {grpc::StatusCode::FAILED_PRECONDITION, "FAILED_PRECONDITION"},
      {grpc::StatusCode::ABORTED, "ABORTED"},
      {grpc::StatusCode::OUT_OF_RANGE, "OUT_OF_RANGE"},
      {grpc::StatusCode::UNIMPLEMENTED, "UNIMPLEMENTED"},
      {grpc::StatusCode::INTERNAL, "INTERNAL"},
      {grpc::StatusCode::UNAVAILABLE, "UNAVAILABLE"},
      {grpc::StatusCode::DATA_LOSS, "DATA_LOSS"},
      {grpc::StatusCode::UNAUTHENTICATED, "UNAUTHENTICATED"},
      {static_cast<grpc::StatusCode>(17), "UNKNOWN"},
      {static_cast<grpc::StatusCode>(31), "UNKNOWN"},
  };
  // The last two rows, 17 and 31, lie past the highest named code, 16, and must fall back to
  // UNKNOWN.
  for (const auto& [code, name] : names) EXPECT_EQ(api::statusCodeName(code), name);

  StatusError error(grpc::StatusCode::UNAVAILABLE, "failed to connect to all addresses");
  EXPECT_STREQ(error.what(), "UNAVAILABLE: failed to connect to all addresses");
  EXPECT_STREQ(error.kind(), "StatusError");
  EXPECT_EQ(error.code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(error.description(), "failed to connect to all addresses");
  // With an empty description the text is the code name alone, without the colon and space.
  EXPECT_STREQ(StatusError(grpc::StatusCode::INTERNAL, "").what(), "INTERNAL");
  // Asking through the base reference shows that kind() still answers for the derived type.
  const com::quillfen::upload::platform::Error& base = error;
  EXPECT_STREQ(base.kind(), "StatusError");
}

TEST(StatusError, CheckStatusRaisesTheStatusAndUndefinedCodesAsUnknown) {
  const auto undefined = static_cast<grpc::StatusCode>(20);  // the enum holds values up to 31
  // The length is given because the text holds a zero byte, at which a plain C string would end: 6
  // bytes, with line breaks and the zero to be kept.
  const std::string odd("a\n3\n\0z", 6);
  // OK expects an empty chain, as nothing is raised. The INTERNAL row carries detail bytes that
  // must add no second entry. An undefined code becomes UNKNOWN, and its number appears in the
  // description only when the status has no text of its own.
  const std::pair<grpc::Status, StatusChain> cases[] = {
      {grpc::Status::OK, {}},
      {{grpc::StatusCode::NOT_FOUND, "no such upload"},
       {{grpc::StatusCode::NOT_FOUND, "no such upload"}}},
      {{grpc::StatusCode::ABORTED, odd}, {{grpc::StatusCode::ABORTED, odd}}},
      {{grpc::StatusCode::INTERNAL, "x", "\x08\x05\x12\x01x"}, {{grpc::StatusCode::INTERNAL, "x"}}},
      {{undefined, "odd"}, {{grpc::StatusCode::UNKNOWN, "odd"}}},
      {{undefined, ""}, {{grpc::StatusCode::UNKNOWN, "Unknown code 20"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(statusChain([&] { checkStatus(c.first); }), c.second);
}

}  // namespace
