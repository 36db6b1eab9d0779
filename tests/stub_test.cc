// The generated blocking stub on our channel, against the stand-in service over TLS.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "client/message_value.h"
#include "client/status_error.h"
#include "client/upload_channel.h"
#include "main.grpc.pb.h"
#include "support/fake_upload_service.h"
#include "support/test_pki.h"
#include "support/wire.h"

namespace upload = com::quillfen::upload;
namespace client = com::quillfen::upload::client;
using com::quillfen::upload::testing::FakeUploadService;
using com::quillfen::upload::testing::ServiceReply;
using com::quillfen::upload::testing::TestPki;

namespace {

using com::quillfen::upload::testing::bytes;

using Chain = com::quillfen::upload::testing::StatusChain;
using com::quillfen::upload::testing::statusChain;

// Expected when the channel cannot decode an answer: the failed read outside, its reason as the
// cause. The two links tell it apart from a service that sends INTERNAL with the same words, which
// gives one link.
const Chain kUndecodable = {{grpc::StatusCode::CANCELLED, "Failed to read message."},
                            {grpc::StatusCode::INTERNAL, "Invalid protobuf byte sequence"}};

// GoogleTest builds a new fixture for each test, so queued replies, recorded calls and a stopped
// service do not carry over from one test to the next.
class StubTest : public ::testing::Test {
 protected:
  StubTest()
      : pki_(TestPki::localhost()),
        service_(pki_.serverCertificatePem(), pki_.serverKeyPem()),
        stub_(upload::UploadService::NewStub(channelTo(service_.port()))) {}

  std::shared_ptr<grpc::Channel> channelTo(int port) {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = pki_.bundlePem();
    grpc::ChannelArguments arguments;
    arguments.SetString(GRPC_ARG_DEFAULT_AUTHORITY, pki_.host());
    return client::createUploadChannel("127.0.0.1:" + std::to_string(port),
                                       grpc::SslCredentials(tls), arguments);
  }

  static upload::UploadRequest uploadRequest(const std::string& fileName, std::int64_t size) {
    upload::UploadRequest request;
    request.set_filename(fileName);
    request.set_size(size);
    return request;
  }

  // Returns the status instead of raising it, so that a test can compare the whole chain. The
  // context is local because a ClientContext serves a single call.
  grpc::Status callUpload(upload::UploadResponse* response) {
    grpc::ClientContext context;
    return stub_->upload(&context, uploadRequest("a.bin", 5), response);
  }

  grpc::Status callFinished(upload::FinishedResponse* response) {
    grpc::ClientContext context;
    upload::FinishedRequest request;
    request.set_uploadid("u-7");
    return stub_->finished(&context, request, response);
  }

  // The order of these members matters: the service needs the certificates of pki_, and the stub
  // needs the port the service has picked. Destruction runs backwards, so the stub is gone before
  // the service stops. pki_ is a reference, so its object must outlive the fixture.
  const TestPki& pki_;
  FakeUploadService service_;
  std::unique_ptr<upload::UploadService::Stub> stub_;
};

// Runs an upload and then the matching finished call, and looks at both ends: the decoded answers
// on the client, and the method names and raw request bytes recorded by the service.
TEST_F(StubTest, CallsCarryTheirFullMethodNamesAndTheRequestEncoding) {
  upload::UploadResponse answer;
  answer.set_id("u-7");
  upload::Part* part = answer.add_parts();
  part->set_id("p1");
  part->set_url("http://127.0.0.1:1/p1");
  part->set_start(0);
  part->set_length(5);
  service_.respond(FakeUploadService::kUpload, ServiceReply::message(answer));
  service_.respond(FakeUploadService::kFinished, ServiceReply::message(upload::FinishedResponse()));

  const upload::UploadRequest request = uploadRequest("\xC3\xA9.txt", 1048576);
  upload::UploadResponse response;
  {
    // The block gives this call its own context; the second call below needs a new one.
    grpc::ClientContext context;
    client::checkStatus(stub_->upload(&context, request, &response));
  }
  EXPECT_TRUE(client::messageEquals(response, answer));
  upload::FinishedRequest finished;
  // The id is taken from the first answer, so the second request body also shows that the answer
  // was decoded.
  finished.set_uploadid(response.id());
  upload::FinishedResponse done;
  {
    grpc::ClientContext context;
    client::checkStatus(stub_->finished(&context, finished, &done));
  }
  EXPECT_TRUE(client::messageEquals(done, upload::FinishedResponse()));

  auto calls = service_.calls();
  // An assertion that ends the test, because the lines below index into calls.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "/com.quillfen.upload.UploadService/upload");
  // Comparing raw bytes pins the wire format. A changed field number or type in the proto would go
  // unnoticed if both sides merely parsed with the same generated code.
  EXPECT_EQ(calls[0].requestBytes,
            bytes({0x0A, 0x06, 0xC3, 0xA9, 0x2E, 0x74, 0x78, 0x74, 0x10, 0x80, 0x80, 0x40}));
  EXPECT_EQ(calls[1].method, "/com.quillfen.upload.UploadService/finished");
  EXPECT_EQ(calls[1].requestBytes, bytes({0x0A, 0x03, 0x75, 0x2D, 0x37}));
}

TEST_F(StubTest, CallsHaveDefaultOptions) {
  service_.respond(FakeUploadService::kUpload, ServiceReply::bytes(""));
  upload::UploadResponse response;
  client::checkStatus(callUpload(&response));
  auto calls = service_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].hasDeadline);
  EXPECT_EQ(calls[0].authority, "localhost");
  // The loop also fails on metadata added by the channel, since it accepts no keys beyond
  // user-agent and the grpc- prefix.
  for (const auto& [key, value] : calls[0].metadata) {
    // Only what grpc itself sends.
    EXPECT_TRUE(key == "user-agent" || key.starts_with("grpc-")) << key << ": " << value;
  }
  // A new context has the largest time point as its deadline, the same value the service compares
  // with to decide hasDeadline.
  EXPECT_EQ(grpc::ClientContext().deadline(), std::chrono::system_clock::time_point::max());
}

// An empty payload is a valid protobuf message with no fields set. It differs from
// ServiceReply::noMessage(), where no message is sent at all and the call fails. An empty chain
// stands for an OK status.
TEST_F(StubTest, ZeroBytesAnswerAMessageOfDefaults) {
  service_.respond(FakeUploadService::kUpload, ServiceReply::bytes(""));
  service_.respond(FakeUploadService::kFinished, ServiceReply::bytes(""));
  upload::UploadResponse response;
  EXPECT_EQ(statusChain(callUpload(&response)), Chain{});
  EXPECT_TRUE(client::messageEquals(response, upload::UploadResponse()));
  upload::FinishedResponse finished;
  EXPECT_EQ(statusChain(callFinished(&finished)), Chain{});
  EXPECT_TRUE(client::messageEquals(finished, upload::FinishedResponse()));
}

TEST_F(StubTest, AnswersKeepTheirUnknownFields) {
  // These bytes form a field that FinishedResponse does not define. Serialising the message again
  // must give them back, so the check in the channel may neither drop them nor treat them as a
  // decoding failure.
  service_.respond(FakeUploadService::kFinished, ServiceReply::bytes(bytes({0x48, 0x01})));
  upload::FinishedResponse finished;
  EXPECT_EQ(statusChain(callFinished(&finished)), Chain{});
  EXPECT_EQ(finished.SerializeAsString(), bytes({0x48, 0x01}));
}

TEST_F(StubTest, StatusesOfTheServiceReachTheCaller) {
  const Chain statuses = {
      {grpc::StatusCode::NOT_FOUND, "no such upload"},
      {grpc::StatusCode::PERMISSION_DENIED, "not yours"},
      {grpc::StatusCode::INTERNAL, "Invalid protobuf byte sequence"},
      {grpc::StatusCode::RESOURCE_EXHAUSTED, "quota of 5 files"},
      {grpc::StatusCode::UNAVAILABLE, "try later"},
      {grpc::StatusCode::CANCELLED, ""},
  };
  // All replies are queued first and used up in the same order below, since the service keeps a
  // first-in, first-out queue for each method.
  for (const auto& [code, description] : statuses) {
    service_.respond(FakeUploadService::kUpload, ServiceReply::status(code, description));
    service_.respond(FakeUploadService::kFinished, ServiceReply::status(code, description));
  }
  for (const auto& [code, description] : statuses) {
    SCOPED_TRACE(description);
    upload::UploadResponse response;
    // The INTERNAL row has the words of a decoding failure but must stay a single link, because it
    // came from the service.
    EXPECT_EQ(statusChain(callUpload(&response)), (Chain{{code, description}}));
    // A failed call must leave no unknown fields in the response object.
    EXPECT_EQ(response.GetReflection()->GetUnknownFields(response).field_count(), 0);
    upload::FinishedResponse finished;
    EXPECT_EQ(statusChain(callFinished(&finished)), (Chain{{code, description}}));
  }
  // A status after a good message still fails the call.
  service_.respond(FakeUploadService::kUpload,
                   ServiceReply::bytes(bytes({0x0A, 0x01, 0x78}))
                       .withStatus(grpc::StatusCode::ABORTED, "changed my mind"));
  upload::UploadResponse response;
  EXPECT_EQ(statusChain(callUpload(&response)),
            (Chain{{grpc::StatusCode::ABORTED, "changed my mind"}}));
}

TEST_F(StubTest, ServiceCannotPlantACause) {
  // statusWithCause is used here to make details in the exact form the client reads as a cause.
  // The service then sends them as its own, and the caller must get the code and description with
  // empty details.
  grpc::Status forged = client::statusWithCause(
      grpc::StatusCode::INTERNAL, "x", grpc::Status(grpc::StatusCode::DATA_LOSS, "planted"));
  service_.respond(FakeUploadService::kUpload,
                   ServiceReply::status(grpc::StatusCode::INTERNAL, "x", forged.error_details()));
  upload::UploadResponse response;
  grpc::Status status = callUpload(&response);
  EXPECT_EQ(status.error_details(), "");
  EXPECT_EQ(statusChain(status), (Chain{{grpc::StatusCode::INTERNAL, "x"}}));
}

TEST_F(StubTest, AnswersThatDoNotDecodeFailTheCall) {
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
  // One reply is queued for each payload, and the loop below makes the calls in the same order, so
  // each trace label names the payload that was answered.
  for (const auto& [what, payload] : answers)
    service_.respond(FakeUploadService::kUpload, ServiceReply::bytes(payload));
  for (const auto& [what, payload] : answers) {
    SCOPED_TRACE(what);
    upload::UploadResponse response;
    grpc::Status status = callUpload(&response);
    EXPECT_EQ(statusChain(status), kUndecodable);
  }
  // The same failure must come up for the other response type. The last payload is the field
  // accepted in AnswersKeepTheirUnknownFields with its value cut off.
  for (const std::string& payload : {bytes({0x0E}), bytes({0x0C}), bytes({0x48})}) {
    service_.respond(FakeUploadService::kFinished, ServiceReply::bytes(payload));
    upload::FinishedResponse finished;
    EXPECT_EQ(statusChain(callFinished(&finished)), kUndecodable);
  }
  // The read failure stands in place of what the service sends after the message.
  service_.respond(
      FakeUploadService::kUpload,
      ServiceReply::bytes(bytes({0x0F})).withStatus(grpc::StatusCode::NOT_FOUND, "later status"));
  upload::UploadResponse response;
  EXPECT_EQ(statusChain(callUpload(&response)), kUndecodable);
}

// The service ends the call with OK but sends no message. gRPC itself turns this into
// UNIMPLEMENTED, and the channel must pass that on and not report it as a decoding failure.
TEST_F(StubTest, OkWithoutAMessageKeepsGrpcsOwnStatus) {
  service_.respond(FakeUploadService::kUpload, ServiceReply::noMessage());
  service_.respond(FakeUploadService::kFinished, ServiceReply::noMessage());
  upload::UploadResponse response;
  EXPECT_EQ(statusChain(callUpload(&response)),
            (Chain{{grpc::StatusCode::UNIMPLEMENTED, "No message returned for unary request"}}));
  // The check leaves nothing behind in the response object.
  EXPECT_EQ(response.GetReflection()->GetUnknownFields(response).field_count(), 0);
  upload::FinishedResponse finished;
  EXPECT_EQ(statusChain(callFinished(&finished)),
            (Chain{{grpc::StatusCode::UNIMPLEMENTED, "No message returned for unary request"}}));
  EXPECT_EQ(finished.GetReflection()->GetUnknownFields(finished).field_count(), 0);
}

// An UploadResponse of exactly size bytes: an id of 'a's after its tag and length.
std::string responseOfSize(std::size_t size) {
  // Finds how many bytes the length prefix takes, at seven bits a byte. For size 100000, one byte
  // fails (99998 >= 128), two fail (99997 >= 16384) and three are enough, leaving 99996 for the
  // id: 1 + 3 + 99996 = 100000.
  std::size_t lengthBytes = 1;
  while (size - 1 - lengthBytes >= (std::size_t{1} << (7 * lengthBytes))) ++lengthBytes;
  upload::UploadResponse response;
  response.set_id(std::string(size - 1 - lengthBytes, 'a'));
  std::string encoded = response.SerializeAsString();
  // Not every size can be reached: 127 letters encode to 129 bytes and 128 letters to 131, so
  // asking for 130 is reported here.
  EXPECT_EQ(encoded.size(), size);
  return encoded;
}

TEST_F(StubTest, AnswersOverTheInboundLimitAreRefused) {
  // The limit is inclusive: 4194304 bytes pass, and one byte more is refused.
  service_.respond(FakeUploadService::kUpload, ServiceReply::bytes(responseOfSize(4194304)));
  service_.respond(FakeUploadService::kUpload, ServiceReply::bytes(responseOfSize(4194305)));
  upload::UploadResponse response;
  EXPECT_EQ(statusChain(callUpload(&response)), Chain{});
  // 4194304 less one tag byte and four length bytes.
  EXPECT_EQ(response.id().size(), 4194299u);
  upload::UploadResponse tooLarge;
  // The message has the channel's wording; PlainChannelReportsReadFailuresAsNoMessage shows what
  // gRPC says by itself.
  EXPECT_EQ(statusChain(callUpload(&tooLarge)),
            (Chain{{grpc::StatusCode::RESOURCE_EXHAUSTED,
                    "gRPC message exceeds maximum size 4194304: 4194305"}}));
}

TEST_F(StubTest, AStoppedServiceMakesCallsUnavailable) {
  service_.respond(FakeUploadService::kUpload,
                   ServiceReply::bytes("").after(std::chrono::milliseconds(20)).thenStop());
  upload::UploadResponse response;
  EXPECT_EQ(statusChain(callUpload(&response)), Chain{});
  // The service shuts down on its own thread after the first call has ended. Without this wait the
  // next call could still reach a running server.
  ASSERT_TRUE(service_.waitUntilStopped());
  upload::FinishedResponse finished;
  Chain failure = statusChain(callFinished(&finished));
  ASSERT_EQ(failure.size(), 1u);
  // Only the code is compared, since the description comes from gRPC and depends on how the
  // connection failed.
  EXPECT_EQ(failure[0].first, grpc::StatusCode::UNAVAILABLE);
  // Still one call: the second did not reach the service.
  EXPECT_EQ(service_.calls().size(), 1u);
}

TEST_F(StubTest, HandlerAnswersWhatIsNotQueued) {
  // No reply is queued, so the service asks the handler. The answer is built from the method and
  // the parsed file name, which shows that the handler saw the real request.
  service_.setHandler([](const com::quillfen::upload::testing::ServiceCall& call) {
    upload::UploadRequest request;
    request.ParseFromString(call.requestBytes);
    upload::UploadResponse answer;
    answer.set_id(call.method + " " + request.filename());
    return ServiceReply::message(answer);
  });
  upload::UploadResponse response;
  client::checkStatus(callUpload(&response));
  EXPECT_EQ(response.id(), "/com.quillfen.upload.UploadService/upload a.bin");
  // Returns at once, because a call is recorded before it is answered.
  EXPECT_TRUE(service_.waitForCalls(1));
}

TEST_F(StubTest, UnscriptedCallsAreUnimplemented) {
  upload::UploadResponse response;
  EXPECT_EQ(statusChain(callUpload(&response)),
            (Chain{{grpc::StatusCode::UNIMPLEMENTED,
                    "No reply scripted for /com.quillfen.upload.UploadService/upload"}}));
}

// What the channel's check is there for: grpc++ alone reports both cases differently.
TEST_F(StubTest, PlainChannelReportsReadFailuresAsNoMessage) {
  // Same credentials, arguments and address as channelTo; the one difference is that the channel
  // does not come from createUploadChannel.
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = pki_.bundlePem();
  grpc::ChannelArguments arguments;
  arguments.SetString(GRPC_ARG_DEFAULT_AUTHORITY, pki_.host());
  auto plain = upload::UploadService::NewStub(grpc::CreateCustomChannel(
      "127.0.0.1:" + std::to_string(service_.port()), grpc::SslCredentials(tls), arguments));
  service_.respond(FakeUploadService::kUpload, ServiceReply::bytes(bytes({0x0F})));
  service_.respond(FakeUploadService::kUpload, ServiceReply::bytes(responseOfSize(4194305)));
  upload::UploadResponse response;
  {
    grpc::ClientContext context;
    // An answer that cannot be decoded looks here just like an answer that was not sent.
    EXPECT_EQ(statusChain(plain->upload(&context, uploadRequest("a", 1), &response)),
              (Chain{{grpc::StatusCode::UNIMPLEMENTED, "No message returned for unary request"}}));
  }
  {
    grpc::ClientContext context;
    EXPECT_EQ(statusChain(plain->upload(&context, uploadRequest("a", 1), &response)),
              (Chain{{grpc::StatusCode::RESOURCE_EXHAUSTED,
                      "Received message larger than max (4194305 vs. 4194304)"}}));
  }
}

TEST_F(StubTest, OtherKindsOfCallPassThrough) {
  upload::UploadResponse answer;
  answer.set_id("async");
  service_.respond(FakeUploadService::kUpload, ServiceReply::message(answer));
  grpc::CompletionQueue queue;
  grpc::ClientContext context;
  upload::UploadResponse response;
  grpc::Status status;
  // Goes through the completion queue instead of the blocking call. The channel must leave such
  // calls alone and still deliver the answer.
  auto reader = stub_->Asyncupload(&context, uploadRequest("a", 1), &queue);
  // The response, status and context must stay alive until the tag comes back from the queue, as
  // gRPC writes to them until then.
  reader->Finish(&response, &status, reinterpret_cast<void*>(1));
  void* tag = nullptr;
  bool ok = false;
  ASSERT_TRUE(queue.Next(&tag, &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(statusChain(status), Chain{});
  EXPECT_TRUE(client::messageEquals(response, answer));
  // A completion queue has to be shut down and drained before it is destroyed; Next returns false
  // once it is empty.
  queue.Shutdown();
  while (queue.Next(&tag, &ok)) {
  }
}

TEST_F(StubTest, CompressedAnswersAreUndoneFirst) {
  service_.respond(FakeUploadService::kUpload,
                   ServiceReply::bytes(responseOfSize(100000)).compressed());
  service_.respond(FakeUploadService::kUpload,
                   ServiceReply::bytes(responseOfSize(4194305)).compressed());
  upload::UploadResponse response;
  EXPECT_EQ(statusChain(callUpload(&response)), Chain{});
  // 100000 less one tag byte and three length bytes.
  EXPECT_EQ(response.id(), std::string(99996, 'a'));
  // The limit holds for the bytes after decompression.
  upload::UploadResponse tooLarge;
  // A run of one letter shrinks under gzip to far less than the limit, so a refusal here cannot
  // come from the size on the wire.
  Chain failure = statusChain(callUpload(&tooLarge));
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(failure[0].first, grpc::StatusCode::RESOURCE_EXHAUSTED);
}

}  // namespace
