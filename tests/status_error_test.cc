/*
 * Checks how a gRPC status becomes a StatusError and how a status can carry the status that caused
 * it. statusWithCause packs a cause into the error details, checkStatus raises the status, and
 * statusChain lists the result as pairs of code and description, outermost first. The later tests
 * feed in details and codes that do not fit, which must neither add a cause nor hide the status
 * itself.
 */
#include "client/status_error.h"

#include <gtest/gtest.h>

#include "support/wire.h"

#include <exception>
#include <string>
#include <vector>

namespace client = com::quillfen::upload::client;
using client::checkStatus;
using client::StatusError;

namespace {

using com::quillfen::upload::testing::statusChain;

TEST(StatusError, NamesCodesAsGrpcSpellsThem) {
  // gRPC defines the codes 0 to 16. The last two rows lie outside that range and must fall back to
  // UNKNOWN instead of failing.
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
  for (const auto& [code, name] : names) EXPECT_EQ(client::statusCodeName(code), name);

  StatusError error(grpc::StatusCode::UNAVAILABLE, "failed to connect to all addresses");
  EXPECT_STREQ(error.what(), "UNAVAILABLE: failed to connect to all addresses");
  EXPECT_STREQ(error.kind(), "StatusError");
  EXPECT_EQ(error.code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(error.description(), "failed to connect to all addresses");
  // With an empty description the code name stands alone, without the colon and space.
  EXPECT_STREQ(StatusError(grpc::StatusCode::INTERNAL, "").what(), "INTERNAL");
  // Asked through a reference to the base, kind() must still name the derived class.
  const client::Error& base = error;
  EXPECT_STREQ(base.kind(), "StatusError");
}

TEST(StatusError, CheckStatusRaisesTheStatusWithItsCauses) {
  EXPECT_NO_THROW(checkStatus(grpc::Status::OK));

  using Chain = std::vector<std::pair<grpc::StatusCode, std::string>>;
  EXPECT_EQ(statusChain(grpc::Status(grpc::StatusCode::NOT_FOUND, "no such upload")),
            (Chain{{grpc::StatusCode::NOT_FOUND, "no such upload"}}));

  grpc::Status inner(grpc::StatusCode::DATA_LOSS, "deepest");
  // The chain is built from the inside out, because each call packs a status that is already
  // complete. The details of middle hold inner, so packing middle into outer has to carry both
  // causes along.
  grpc::Status middle =
      client::statusWithCause(grpc::StatusCode::INTERNAL, "Invalid protobuf byte sequence", inner);
  grpc::Status outer =
      client::statusWithCause(grpc::StatusCode::CANCELLED, "Failed to read message.", middle);
  EXPECT_EQ(statusChain(middle),
            (Chain{{grpc::StatusCode::INTERNAL, "Invalid protobuf byte sequence"},
                   {grpc::StatusCode::DATA_LOSS, "deepest"}}));
  EXPECT_EQ(statusChain(outer),
            (Chain{{grpc::StatusCode::CANCELLED, "Failed to read message."},
                   {grpc::StatusCode::INTERNAL, "Invalid protobuf byte sequence"},
                   {grpc::StatusCode::DATA_LOSS, "deepest"}}));
  // Descriptions of any bytes, line ends and the marker itself included, travel unchanged.
  std::string odd("a\n3\nquillfen-upload-cause/1\n\0z", 30);
  // The string was built with its length of 30 because a NUL byte precedes the z; as a plain C
  // string it would end after 28 bytes. It serves as both outer and inner description, so neither
  // place may cut it or read the marker inside it as a new cause.
  EXPECT_EQ(statusChain(client::statusWithCause(grpc::StatusCode::ABORTED, odd,
                                                grpc::Status(grpc::StatusCode::UNKNOWN, odd))),
            (Chain{{grpc::StatusCode::ABORTED, odd}, {grpc::StatusCode::UNKNOWN, odd}}));
}

TEST(StatusError, DetailsInAnyOtherFormAreNoCause) {
  using Chain = std::vector<std::pair<grpc::StatusCode, std::string>>;
  // The rows are bytes without the marker, the marker alone, a second number (99) larger than the
  // five bytes after it, a code that is not a number, codes below and above the defined range, and
  // a negative second number. In all of them the status keeps its own code and description and
  // gets no cause.
  for (const std::string& details :
       {std::string("\x08\x05\x12\x01x"), std::string("quillfen-upload-cause/1\n"),
        std::string("quillfen-upload-cause/1\n13\n99\nshort"),
        std::string("quillfen-upload-cause/1\nx\n1\na"),
        std::string("quillfen-upload-cause/1\n-1\n1\na"),
        std::string("quillfen-upload-cause/1\n17\n1\na"),
        std::string("quillfen-upload-cause/1\n13\n-1\na")}) {
    SCOPED_TRACE(details);
    EXPECT_EQ(statusChain(grpc::Status(grpc::StatusCode::INTERNAL, "x", details)),
              (Chain{{grpc::StatusCode::INTERNAL, "x"}}));
  }
}

TEST(StatusError, UndefinedCodesAreRaisedAsUnknown) {
  using Chain = std::vector<std::pair<grpc::StatusCode, std::string>>;
  // (The enum holds values up to 31.)
  EXPECT_EQ(statusChain(grpc::Status(static_cast<grpc::StatusCode>(20), "odd")),
            (Chain{{grpc::StatusCode::UNKNOWN, "odd"}}));
  // A description that is present is kept, as with odd above. When it is empty, the text names the
  // number, which the code UNKNOWN would otherwise lose.
  EXPECT_EQ(statusChain(grpc::Status(static_cast<grpc::StatusCode>(20), "")),
            (Chain{{grpc::StatusCode::UNKNOWN, "Unknown code 20"}}));
}

}  // namespace
