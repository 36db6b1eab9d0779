#include "client/upload_channel.h"

#include <charconv>
#include <cstdint>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/support/client_interceptor.h>

#include "client/status_error.h"
#include "main.grpc.pb.h"

namespace com::quillfen::upload::client {
namespace {

using google::protobuf::Message;
using google::protobuf::UnknownFieldSet;
using grpc::experimental::InterceptionHookPoints;

// The highest field number there is, with a value drawn for each call, so that no response can
// carry the mark itself.
constexpr int kMarkNumber = 536870911;

std::uint64_t newMarkValue() {
  thread_local std::mt19937_64 draw(std::random_device{}());
  return draw();
}

// The response object of a call, typed by its method.
using ResponseOf = Message* (*)(void*);

template <class Response>
Message* responseAs(void* response) {
  return static_cast<Response*>(response);
}

ResponseOf responseTypeOf(std::string_view method) {
  static const std::string upload =
      std::string("/") + UploadService::service_full_name() + "/upload";
  static const std::string finished =
      std::string("/") + UploadService::service_full_name() + "/finished";
  if (method == upload) return &responseAs<UploadResponse>;
  if (method == finished) return &responseAs<FinishedResponse>;
  return nullptr;
}

void putMark(Message& response, std::uint64_t mark) {
  response.GetReflection()->MutableUnknownFields(&response)->AddVarint(kMarkNumber, mark);
}

// Removes the mark; false when it was gone already.
bool takeMark(Message& response, std::uint64_t mark) {
  UnknownFieldSet* fields = response.GetReflection()->MutableUnknownFields(&response);
  for (int i = fields->field_count() - 1; i >= 0; --i) {
    const auto& field = fields->field(i);
    if (field.number() == kMarkNumber &&
        field.type() == google::protobuf::UnknownField::TYPE_VARINT && field.varint() == mark) {
      fields->DeleteSubrange(i, 1);
      return true;
    }
  }
  return false;
}

bool readNumber(std::string_view& text, std::uint64_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool consume(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

// grpc++ words an oversized response "Received message larger than max (<length> vs. <limit>)".
std::string sizeLimitDescription(const std::string& description) {
  std::string_view text = description;
  std::uint64_t length = 0;
  std::uint64_t limit = 0;
  if (consume(text, "Received message larger than max (") && readNumber(text, length) &&
      consume(text, " vs. ") && readNumber(text, limit) && consume(text, ")") && text.empty()) {
    return "gRPC message exceeds maximum size " + std::to_string(limit) + ": " +
           std::to_string(length);
  }
  return description;
}

class ResponseCheck final : public grpc::experimental::Interceptor {
 public:
  explicit ResponseCheck(ResponseOf responseOf) : responseOf_(responseOf) {}

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    // A blocking unary call sends and receives in one batch, which hands over the response object
    // before anything is sent.
    if (responseOf_ != nullptr &&
        methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_MESSAGE)) {
      if (void* response = methods->GetRecvMessage()) {
        response_ = responseOf_(response);
        mark_ = newMarkValue();
        putMark(*response_, mark_);
      }
    }
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_MESSAGE) &&
        response_ != nullptr) {
      bool decoded = methods->GetRecvMessage() != nullptr;
      // A decode clears the object, mark and all: a missing mark without a message means that
      // bytes came and did not decode.
      undecoded_ = !takeMark(*response_, mark_) && !decoded;
      response_ = nullptr;
    }
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_STATUS)) {
      if (response_ != nullptr) {  // never handed a message back: leave the object as it was
        takeMark(*response_, mark_);
        response_ = nullptr;
      }
      if (grpc::Status* status = methods->GetRecvStatus()) *status = judged(*status);
    }
    methods->Proceed();
  }

 private:
  grpc::Status judged(const grpc::Status& received) const {
    if (undecoded_) {
      return statusWithCause(grpc::StatusCode::CANCELLED, kReadFailedDescription,
                             grpc::Status(grpc::StatusCode::INTERNAL, kInvalidEncodingDescription));
    }
    if (received.ok()) return grpc::Status::OK;
    std::string description = received.error_message();
    if (received.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED) {
      description = sizeLimitDescription(description);
    }
    return grpc::Status(received.error_code(), description);
  }

  const ResponseOf responseOf_;
  Message* response_ = nullptr;
  std::uint64_t mark_ = 0;
  bool undecoded_ = false;
};

class ResponseCheckFactory final : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  grpc::experimental::Interceptor* CreateClientInterceptor(
      grpc::experimental::ClientRpcInfo* info) override {
    return new ResponseCheck(responseTypeOf(info->method()));
  }
};

}  // namespace

std::shared_ptr<grpc::Channel> createUploadChannel(
    const std::string& target, const std::shared_ptr<grpc::ChannelCredentials>& credentials,
    const grpc::ChannelArguments& arguments) {
  std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> checks;
  checks.push_back(std::make_unique<ResponseCheckFactory>());
  return grpc::experimental::CreateCustomChannelWithInterceptors(target, credentials, arguments,
                                                                 std::move(checks));
}

}  // namespace com::quillfen::upload::client
