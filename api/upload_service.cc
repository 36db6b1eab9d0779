#include "api/upload_service.h"

#include <cstdio>
#include <string>

#include <google/protobuf/descriptor.h>
#include <grpcpp/channel.h>
#include <grpcpp/generic/generic_stub.h>

#include "api/status_error.h"
#include "main.grpc.pb.h"

namespace com::quillfen::upload::api {
namespace {

using google::protobuf::Message;
using Codec = grpc::SerializationTraits<Message>;

// The path of the schema's method that takes this type of request.
std::string methodFor(const Message& request) {
  const google::protobuf::Descriptor* type = request.GetDescriptor();
  const google::protobuf::ServiceDescriptor* service =
      type->file()->pool()->FindServiceByName(UploadService::service_full_name());
  int index = 0;
  while (service->method(index)->input_type() != type) ++index;
  return "/" + service->full_name() + "/" + service->method(index)->name();
}

// One call as blocking steps. A call that is left before finish() is cancelled.
class Call {
 public:
  Call(const std::shared_ptr<grpc::Channel>& channel, const std::string& method,
       const grpc::ByteBuffer& request) {
    // Metadata and request go out in one batch (StartCall then completes nothing): sent apart,
    // the call fails on the dead connection to a service that has restarted since the last one.
    context_.set_initial_metadata_corked(true);
    stream_ = grpc::GenericStub(channel).PrepareCall(&context_, method, &queue_);
    stream_->StartCall(this);
    stream_->WriteLast(request, grpc::WriteOptions(), this);
    await();  // a failed write shows in the status
  }

  ~Call() {
    if (!finished_) {
      context_.TryCancel();
      finish();
    }
    queue_.Shutdown();
    await();
  }

  // False when the service has no further message.
  bool read(grpc::ByteBuffer& message) {
    stream_->Read(&message, this);
    return await();
  }

  grpc::Status finish() {
    grpc::Status status;
    stream_->Finish(&status, this);
    await();
    finished_ = true;
    return status;
  }

 private:
  bool await() {
    void* tag = nullptr;
    bool ok = false;
    return queue_.Next(&tag, &ok) && ok;
  }

  grpc::CompletionQueue queue_;
  grpc::ClientContext context_;
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> stream_;
  bool finished_ = false;
};

void decode(grpc::ByteBuffer& bytes, Message& response) {
  try {
    if (!Codec::Deserialize(&bytes, &response).ok()) {
      throw StatusError(grpc::StatusCode::INTERNAL, "Invalid protobuf byte sequence");
    }
  } catch (const StatusError&) {
    std::throw_with_nested(StatusError(grpc::StatusCode::CANCELLED, "Failed to read message."));
  }
}

// grpc++ refuses an oversized response itself, and tells the two sizes only in its description.
grpc::Status withOwnSizeLimitText(const grpc::Status& status) {
  const std::string text = status.error_message();
  char length[21], limit[21];
  int end = 0;
  std::sscanf(text.c_str(), "Received message larger than max (%20[0-9] vs. %20[0-9])%n", length,
              limit, &end);
  if (status.error_code() != grpc::StatusCode::RESOURCE_EXHAUSTED || end == 0 ||
      end != std::ssize(text)) {
    return status;
  }
  return {status.error_code(),
          std::string("gRPC message exceeds maximum size ") + limit + ": " + length};
}

// The generated unary call will not do: it waits for ever when a second message comes, and it
// neither recognises nor cancels a call whose response does not decode.
template <class Response>
Response unaryCall(const std::shared_ptr<grpc::Channel>& channel, const Message& request) {
  grpc::ByteBuffer bytes;
  bool owned = false;
  checkStatus(Codec::Serialize(request, &bytes, &owned));
  Call call(channel, methodFor(request), bytes);

  Response response;
  const bool answered = call.read(bytes);
  if (answered) {
    decode(bytes, response);
    if (call.read(bytes)) {
      throw StatusError(grpc::StatusCode::INTERNAL, "More than one response came for a unary call");
    }
  }
  checkStatus(withOwnSizeLimitText(call.finish()));
  if (!answered) throw StatusError(grpc::StatusCode::INTERNAL, "No response came for a unary call");
  return response;
}

}  // namespace

UploadResponse UploadServiceBlockingStub::upload(const UploadRequest& request) const {
  return unaryCall<UploadResponse>(channel_, request);
}

FinishedResponse UploadServiceBlockingStub::finished(const FinishedRequest& request) const {
  return unaryCall<FinishedResponse>(channel_, request);
}

UploadServiceBlockingStub newBlockingStub(std::shared_ptr<grpc::Channel> channel) {
  return UploadServiceBlockingStub(std::move(channel));
}

}  // namespace com::quillfen::upload::api
