// The blocking stub on our channel, against the stand-in service over TLS.
#include "api/upload_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "api/channel.h"
#include "api/message_value.h"
#include "support/fake_upload_service.h"
#include "support/test_pki.h"
#include "support/wire.h"

namespace com::quillfen::upload::api {
namespace {

using test_support::bytes;
using test_support::FakeUploadService;
using test_support::ServiceReply;
using test_support::statusChain;
using test_support::TestPki;
using Chain = test_support::StatusChain;

// What a caller gets when an answer cannot be parsed. The two entries matter: a service that
// itself sends INTERNAL with the same text yields a single entry, so the chain's length tells a
// local decoding failure from a remote status.
const Chain kUndecodable = {{grpc::StatusCode::CANCELLED, "Failed to read message."},
                            {grpc::StatusCode::INTERNAL, "Invalid protobuf byte sequence"}};

class StubTest : public ::testing::Test {
 protected:
  UploadResponse callUpload(const std::string& fileName = "a.bin", std::int64_t size = 5) {
    UploadRequest request;
    request.set_filename(fileName);
    request.set_size(size);
    return stub_.upload(request);
  }

  FinishedResponse callFinished() {
    FinishedRequest request;
    request.set_uploadid("u-7");
    return stub_.finished(request);
  }

  // The reply is scripted before the call is made, because a call that finds neither a reply nor a
  // handler is answered UNIMPLEMENTED.
  Chain uploadFailure(const ServiceReply& reply) {
    service_.respond(FakeUploadService::kUpload, reply);
    return statusChain([&] { callUpload(); });
  }

  Chain finishedFailure(const ServiceReply& reply) {
    service_.respond(FakeUploadService::kFinished, reply);
    return statusChain([&] { callFinished(); });
  }

  // Sends the same reply through both methods although their response types differ, so a payload
  // passed here must decode, or fail to decode, as either type. The bytes 0A 01 78, for instance,
  // are the id "x" of an UploadResponse and an unknown field of a FinishedResponse.
  void expectBothCallsFail(const ServiceReply& reply, const Chain& expected) {
    EXPECT_EQ(uploadFailure(reply), expected);
    EXPECT_EQ(finishedFailure(reply), expected);
  }

  // Declaration order is initialization order: the service needs the key material, and the stub
  // needs the port of the running service. Destruction runs backwards, so the stub goes before the
  // service it talks to.
  const TestPki& pki_ = TestPki::localhost();
  FakeUploadService service_{pki_.serverCertificatePem(), pki_.serverKeyPem()};
  UploadServiceBlockingStub stub_ =
      newBlockingStub(newChannel(pki_.host(), service_.port(), pki_.bundlePem()));
};

TEST_F(StubTest, CallsCarryTheirFullMethodNamesAndTheRequestEncoding) {
  UploadResponse answer;
  answer.set_id("u-7");
  Part* part = answer.add_parts();
  part->set_id("p1");
  part->set_url("http://127.0.0.1:1/p1");
  part->set_start(0);
  part->set_length(5);
  service_.respond(FakeUploadService::kUpload, ServiceReply::message(answer));
  service_.respond(FakeUploadService::kFinished, ServiceReply::message(FinishedResponse()));

  // The first character of the name takes two bytes in UTF-8, so the encoded name is 6 bytes long,
  // not 5.
  EXPECT_TRUE(messageEquals(callUpload("\xC3\xA9.txt", 1048576), answer));
  EXPECT_TRUE(messageEquals(callFinished(), FinishedResponse()));

  auto calls = service_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "/com.quillfen.upload.UploadService/upload");
  // 0A 06 introduces the six name bytes. 10 is the tag of size, and its varint 80 80 40 has only
  // the third group set: 0x40 shifted left by 14 is 1048576.
  EXPECT_EQ(calls[0].requestBytes,
            bytes({0x0A, 0x06, 0xC3, 0xA9, 0x2E, 0x74, 0x78, 0x74, 0x10, 0x80, 0x80, 0x40}));
  EXPECT_EQ(calls[1].method, "/com.quillfen.upload.UploadService/finished");
  EXPECT_EQ(calls[1].requestBytes, bytes({0x0A, 0x03, 0x75, 0x2D, 0x37}));
}

TEST_F(StubTest, CallsHaveDefaultOptions) {
  service_.respond(FakeUploadService::kUpload, ServiceReply::bytes(""));
  callUpload();
  auto calls = service_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].hasDeadline);
  // The name alone is expected, without the port.
  EXPECT_EQ(calls[0].authority, "localhost");
  for (const auto& [key, value] : calls[0].metadata) {
    // Only what grpc itself sends.
    EXPECT_TRUE(key == "user-agent" || key.starts_with("grpc-")) << key << ": " << value;
  }
}

// In proto3 an empty payload is a valid message with its fields at their defaults. It is not the
// same as no message at all, which fails the call in a later test.
TEST_F(StubTest, ZeroBytesAnswerAMessageOfDefaults) {
  service_.respond(FakeUploadService::kUpload, ServiceReply::bytes(""));
  service_.respond(FakeUploadService::kFinished, ServiceReply::bytes(""));
  EXPECT_TRUE(messageEquals(callUpload(), UploadResponse()));
  EXPECT_TRUE(messageEquals(callFinished(), FinishedResponse()));
}

TEST_F(StubTest, AnswersKeepTheirUnknownFields) {
  // 48 01 is field 9 as a varint with value 1. FinishedResponse declares no fields, so the bytes
  // survive only if unknown fields are kept and written out again.
  service_.respond(FakeUploadService::kFinished, ServiceReply::bytes(bytes({0x48, 0x01})));
  EXPECT_EQ(callFinished().SerializeAsString(), bytes({0x48, 0x01}));
}

TEST_F(StubTest, StatusesOfTheServiceReachTheCaller) {
  // The INTERNAL row repeats the text of a decoding failure on purpose: coming from the service,
  // it must still give one entry. The last row checks that an empty description stays empty.
  const Chain statuses = {
      {grpc::StatusCode::NOT_FOUND, "no such upload"},
      {grpc::StatusCode::PERMISSION_DENIED, "not yours"},
      {grpc::StatusCode::INTERNAL, "Invalid protobuf byte sequence"},
      {grpc::StatusCode::RESOURCE_EXHAUSTED, "quota of 5 files"},
      {grpc::StatusCode::UNAVAILABLE, "try later"},
      {grpc::StatusCode::CANCELLED, ""},
  };
  for (const auto& [code, description] : statuses) {
    SCOPED_TRACE(description);
    expectBothCallsFail(ServiceReply::status(code, description), {{code, description}});
    // A status after a good message still fails the call.
    expectBothCallsFail(
        ServiceReply::bytes(bytes({0x0A, 0x01, 0x78})).withStatus(code, description),
        {{code, description}});
  }
}

TEST_F(StubTest, ServiceCannotPlantACause) {
  // The detail bytes decode as a field 1 of 15 and a field 2 reading "planted", shaped like a
  // status of their own. They must not show up as a second entry.
  expectBothCallsFail(
      ServiceReply::status(grpc::StatusCode::INTERNAL, "x", "\x08\x0f\x12\x07planted"),
      {{grpc::StatusCode::INTERNAL, "x"}});
}

TEST_F(StubTest, AnswersThatDoNotDecodeFailTheCall) {
  // Apart from the two UTF-8 rows, the faults are structural: a length of 5 with 2 bytes left,
  // group ends without a start, field number 0, an undefined wire type, and a varint longer than
  // the 10 bytes allowed. Several rows begin with a good id or good parts, so a half-filled
  // message must not reach the caller.
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"invalid UTF-8 in the id", bytes({0x0A, 0x02, 0xC3, 0x28})},
      {"invalid UTF-8 in a part",
       bytes({0x0A, 0x01, 0x78, 0x12, 0x00, 0x12, 0x04, 0x12, 0x02, 0xED, 0xA0})},
      {"the third part running past the end",
       bytes({0x0A, 0x01, 0x78, 0x12, 0x00, 0x12, 0x00, 0x12, 0x05, 0x0A, 0x01})},
      {"an end-group tag at the top", bytes({0x0A, 0x01, 0x78, 0x0C})},
      {"an end-group tag inside a part", bytes({0x12, 0x01, 0x0C})},
      {"a zero tag", bytes({0x00})},
      {"wire type 7", bytes({0x0F})},
      {"an eleven-byte varint",
       bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  for (const auto& [what, payload] : answers) {
    EXPECT_EQ(uploadFailure(ServiceReply::bytes(payload)), kUndecodable) << what;
  }
  // With no declared fields there is no text to validate, so only structural faults can fail this
  // type: wire type 6, a stray group end, and a varint tag with no value after it.
  for (const std::string& payload : {bytes({0x0E}), bytes({0x0C}), bytes({0x48})}) {
    EXPECT_EQ(finishedFailure(ServiceReply::bytes(payload)), kUndecodable);
  }
  // The read failure stands in place of whatever the service does after the message.
  const ServiceReply bad = ServiceReply::bytes(bytes({0x0F}));
  expectBothCallsFail(bad.withStatus(grpc::StatusCode::NOT_FOUND, "later status"), kUndecodable);
  expectBothCallsFail(bad.leftOpen(), kUndecodable);
  expectBothCallsFail(bad.twice(), kUndecodable);
}

TEST_F(StubTest, AnythingButOneMessageFailsTheCall) {
  // A unary call that ends with an OK status but no message has nothing to return, so it must
  // become an error and not a default message.
  expectBothCallsFail(ServiceReply::noMessage(),
                      {{grpc::StatusCode::INTERNAL, "No response came for a unary call"}});

  const Chain tooMany = {
      {grpc::StatusCode::INTERNAL, "More than one response came for a unary call"}};
  // This payload is valid for both types, so the failure can come only from the second message,
  // not from decoding.
  const ServiceReply two = ServiceReply::bytes(bytes({0x0A, 0x01, 0x78})).twice();
  expectBothCallsFail(two, tooMany);
  expectBothCallsFail(two.leftOpen(), tooMany);
  expectBothCallsFail(two.withStatus(grpc::StatusCode::NOT_FOUND, "later status"), tooMany);
  // Two empty payloads are still two messages; counting bytes instead of messages would miss them.
  expectBothCallsFail(ServiceReply::bytes("").twice(), tooMany);
}

// An UploadResponse of exactly size bytes: an id of 'a's after its tag and length.
std::string responseOfSize(std::size_t size) {
  // The id's length is a varint of 7 bits per byte, so the number of length bytes depends on the
  // id, which in turn shrinks as they grow. For 4194304 the loop ends at 4 and leaves 4194304 - 1
  // - 4 = 4194299 letters.
  std::size_t lengthBytes = 1;
  while (size - 1 - lengthBytes >= (std::size_t{1} << (7 * lengthBytes))) ++lengthBytes;
  UploadResponse response;
  response.set_id(std::string(size - 1 - lengthBytes, 'a'));
  std::string encoded = response.SerializeAsString();
  // Not all sizes can be reached: 127 letters make 129 bytes and 128 letters make 131, because the
  // length then takes a second byte. A request for 130 is reported here.
  EXPECT_EQ(encoded.size(), size);
  return encoded;
}

TEST_F(StubTest, AnswersOverTheInboundLimitAreRefused) {
  service_.respond(FakeUploadService::kUpload, ServiceReply::bytes(responseOfSize(4194304)));
  // The limit is inclusive: a message of exactly 4194304 bytes passes, and one more byte is
  // refused below.
  EXPECT_EQ(callUpload().id().size(), 4194299u);
  const ServiceReply tooLarge = ServiceReply::bytes(responseOfSize(4194305));
  // The limit holds for the bytes after decompression too.
  for (const ServiceReply& reply : {tooLarge, tooLarge.leftOpen(), tooLarge.compressed()}) {
    // The compressed variant is a long run of one letter and so far smaller on the wire, yet the
    // error must give the full 4194305. Leaving the call open must not delay or change the
    // refusal.
    EXPECT_EQ(uploadFailure(reply),
              (Chain{{grpc::StatusCode::RESOURCE_EXHAUSTED,
                      "gRPC message exceeds maximum size 4194304: 4194305"}}));
  }
}

TEST_F(StubTest, CompressedAnswersAreUndoneFirst) {
  service_.respond(FakeUploadService::kUpload,
                   ServiceReply::bytes(responseOfSize(100000)).compressed());
  // 100000 bytes less 1 for the tag and 3 for the length leave 99996 letters.
  EXPECT_EQ(callUpload().id(), std::string(99996, 'a'));
}

TEST_F(StubTest, AStoppedServiceMakesCallsUnavailable) {
  // The service stops only after it has answered this call, so the first call succeeds and the
  // connection is known to have worked.
  service_.respond(FakeUploadService::kUpload,
                   ServiceReply::bytes("").after(std::chrono::milliseconds(20)).thenStop());
  callUpload();
  // Without this wait the next call could race the shutdown and still reach the service.
  ASSERT_TRUE(service_.waitUntilStopped());
  const Chain failure = statusChain([&] { callFinished(); });
  ASSERT_EQ(failure.size(), 1u);
  // Only the code is compared; the description depends on how the connection failed.
  EXPECT_EQ(failure[0].first, grpc::StatusCode::UNAVAILABLE);
  // Still the one call from before the stop: the failed one never arrived.
  EXPECT_EQ(service_.calls().size(), 1u);
}

TEST_F(StubTest, HandlerAnswersWhatIsNotQueued) {
  // Nothing is scripted with respond here, so the handler has to build the answer, and it does so
  // from the recorded call, proving that it sees the method name and the request bytes.
  service_.setHandler([](const test_support::ServiceCall& call) {
    UploadResponse answer;
    answer.set_id(call.method + " " +
                  test_support::parsed<UploadRequest>(call.requestBytes).filename());
    return ServiceReply::message(answer);
  });
  EXPECT_EQ(callUpload().id(), "/com.quillfen.upload.UploadService/upload a.bin");
  EXPECT_TRUE(service_.waitForCalls(1));
}

TEST_F(StubTest, UnscriptedCallsAreUnimplemented) {
  EXPECT_EQ(statusChain([&] { callUpload(); }),
            (Chain{{grpc::StatusCode::UNIMPLEMENTED,
                    "No reply scripted for /com.quillfen.upload.UploadService/upload"}}));
}

}  // namespace
}  // namespace com::quillfen::upload::api
