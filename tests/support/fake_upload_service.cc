/*
 * Runs a TLS gRPC server on the loopback address that answers any method from a script. Tests
 * queue a ServiceReply per method or set a handler; for each call a CallReactor reads the request,
 * has replyTo record it and choose the reply, then writes that out. A single mutex guards the
 * queues, the record and the stop flags, and one condition variable announces changes to them. A
 * separate thread waits for a stop request and shuts the server down.
 */
#include "support/fake_upload_service.h"

#include <atomic>
#include <stdexcept>
#include <utility>

#include <grpc/grpc.h>
#include <grpcpp/alarm.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/server_callback.h>

namespace com::quillfen::upload::test_support {

ServiceReply ServiceReply::message(const google::protobuf::MessageLite& message) {
  return bytes(message.SerializeAsString());
}

ServiceReply ServiceReply::bytes(std::string payload) {
  ServiceReply reply;
  reply.payloads_.push_back(std::move(payload));
  return reply;
}

ServiceReply ServiceReply::status(grpc::StatusCode code, std::string description,
                                  std::string details) {
  ServiceReply reply;
  reply.status_ = grpc::Status(code, std::move(description), std::move(details));
  return reply;
}

// Neither payload nor explicit status, so the call ends with OK and no message.
ServiceReply ServiceReply::noMessage() { return ServiceReply(); }

// Like the other modifiers, this changes a copy, so a reply can be reused as the base for several.
// The whole status is replaced, including any details given earlier.
ServiceReply ServiceReply::withStatus(grpc::StatusCode code, std::string description) const {
  ServiceReply reply = *this;
  reply.status_ = grpc::Status(code, std::move(description));
  return reply;
}

ServiceReply ServiceReply::after(std::chrono::milliseconds delay) const {
  ServiceReply reply = *this;
  reply.delay_ = delay;
  return reply;
}

ServiceReply ServiceReply::thenStop() const {
  ServiceReply reply = *this;
  reply.stop_ = true;
  return reply;
}

ServiceReply ServiceReply::compressed() const {
  ServiceReply reply = *this;
  reply.compressed_ = true;
  return reply;
}

// Needs a reply that already has a payload, since back() on an empty list is undefined.
ServiceReply ServiceReply::twice() const {
  ServiceReply reply = *this;
  reply.payloads_.push_back(payloads_.back());
  return reply;
}

ServiceReply ServiceReply::leftOpen() const {
  ServiceReply reply = *this;
  reply.leftOpen_ = true;
  return reply;
}

// One call: read the one request, record it, answer as scripted.
class FakeUploadService::CallReactor final : public grpc::ServerGenericBidiReactor {
 public:
  CallReactor(FakeUploadService& owner, grpc::GenericCallbackServerContext* context)
      : owner_(owner), context_(context) {
    StartRead(&request_);
  }

  // The reply is chosen only after the request has been read in full, so the recorded call is
  // complete before a queue or handler is consulted.
  void OnReadDone(bool ok) override {
    if (!ok) {  // no request message: the client went away or half-closed at once
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "No request message"));
      return;
    }
    ServiceCall call;
    call.method = context_->method();
    call.authority = context_->host();
    std::vector<grpc::Slice> slices;
    if (request_.Dump(&slices).ok()) {
      // A byte buffer may hold the message in several slices; they are joined in order.
      for (const grpc::Slice& slice : slices) {
        call.requestBytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
      }
    }
    call.hasDeadline = context_->deadline() != std::chrono::system_clock::time_point::max();
    for (const auto& [key, value] : context_->client_metadata()) {
      // The views from gRPC need not end in a NUL, so their sizes are passed along.
      call.metadata.emplace(std::string(key.data(), key.size()),
                            std::string(value.data(), value.size()));
    }
    reply_ = owner_.replyTo(call);
    if (reply_.delay_ > std::chrono::milliseconds::zero()) {
      // Nothing may touch this reactor after Set: the answer can finish it at once. A call
      // cancelled meanwhile is answered all the same, so stopping waits for its delay.
      delayed_.Set(std::chrono::system_clock::now() + reply_.delay_, [this](bool ok) {
        if (ok) {
          answer();
        } else {
          Finish(grpc::Status(grpc::StatusCode::CANCELLED, "Cancelled while delayed"));
        }
      });
    } else {
      answer();
    }
  }

  void OnWriteDone(bool) override { writeNext(); }

  // Runs for calls of all kinds. Unless the reply is left open, this is the only step counted, so
  // the counter stops at 1 and nothing is finished twice.
  void OnCancel() override { finishIfAbandoned(); }

  // The last callback for a call, so the reactor can delete itself here. The stop flag is read
  // first because it lives in the reactor.
  void OnDone() override {
    if (reply_.stop_) owner_.requestStop();
    delete this;
  }

 private:
  void answer() {
    // Has to come before the first write, which sends the initial metadata naming the compression.
    if (reply_.compressed_) context_->set_compression_algorithm(GRPC_COMPRESS_GZIP);
    writeNext();
  }

  void writeNext() {
    // Sends one payload per round, with OnWriteDone starting the next. With two payloads the first
    // goes out by StartWrite and the second together with the status; with none, just the status
    // is sent. The buffer is a member because it must last until the write is done.
    if (written_ < reply_.payloads_.size()) {
      grpc::Slice slice(reply_.payloads_[written_++]);
      response_ = grpc::ByteBuffer(&slice, 1);
      if (written_ == reply_.payloads_.size() && !reply_.leftOpen_) {
        StartWriteAndFinish(&response_, grpc::WriteOptions(), reply_.status_);
      } else {
        StartWrite(&response_);
      }
    } else if (reply_.leftOpen_) {
      finishIfAbandoned();
    } else {
      Finish(reply_.status_);
    }
  }

  // A call left open ends once it is both written out and cancelled, in either order.
  void finishIfAbandoned() {
    // A call may be finished once only. Cancellation and the end of writing can arrive on
    // different threads, so the atomic counter lets just the second of them finish it.
    if (++abandonSteps_ == 2) Finish(grpc::Status::CANCELLED);
  }

  FakeUploadService& owner_;
  grpc::GenericCallbackServerContext* context_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  ServiceReply reply_;
  grpc::Alarm delayed_;
  std::size_t written_ = 0;
  std::atomic<int> abandonSteps_ = 0;
};

class FakeUploadService::Service final : public grpc::CallbackGenericService {
 public:
  explicit Service(FakeUploadService& owner) : owner_(owner) {}

  grpc::ServerGenericBidiReactor* CreateReactor(
      grpc::GenericCallbackServerContext* context) override {
    // Allocated with new because the reactor deletes itself in OnDone.
    return new CallReactor(owner_, context);
  }

 private:
  FakeUploadService& owner_;
};

FakeUploadService::FakeUploadService(const std::string& certificatePem, const std::string& keyPem)
    : FakeUploadService(certificatePem, keyPem, Options()) {}

FakeUploadService::FakeUploadService(const std::string& certificatePem, const std::string& keyPem,
                                     Options options)
    : service_(std::make_unique<Service>(*this)) {
  // gRPC shuts its library down when its last user goes and starts it again for the next, which
  // can take seconds each time; tests keep it up for the whole run instead.
  static const bool keptUp = (grpc_init(), true);
  (void)keptUp;
  grpc::SslServerCredentialsOptions tls;
  // The private key comes first in this pair, before the certificate chain.
  tls.pem_key_cert_pairs.push_back({keyPem, certificatePem});
  grpc::ServerBuilder builder;
  // With port 0 the system picks a free port, and port_ receives the real number once the server
  // starts.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(options.port),
                           grpc::SslServerCredentials(tls), &port_);
  for (const auto& [name, value] : options.intArguments) builder.AddChannelArgument(name, value);
  builder.RegisterCallbackGenericService(service_.get());
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) {
    throw std::runtime_error("The stand-in upload service cannot listen on 127.0.0.1:" +
                             std::to_string(options.port));
  }
  // Started last: if the constructor threw with this thread already running, destroying the
  // unjoined thread would end the program.
  stopper_ = std::thread([this] { stopperLoop(); });
}

FakeUploadService::~FakeUploadService() { stop(); }

void FakeUploadService::respond(const std::string& method, ServiceReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_[method].push_back(std::move(reply));
}

void FakeUploadService::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<ServiceCall> FakeUploadService::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

bool FakeUploadService::waitForCalls(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // True once enough calls are recorded, false when the limit runs out. A recorded call may still
  // be waiting for its answer.
  return changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
}

bool FakeUploadService::waitUntilStopped(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return stopped_; });
}

// Queued replies go first, then the handler, then UNIMPLEMENTED. The handler is copied and run
// outside the lock, so it may call respond() or calls() without blocking on the mutex.
ServiceReply FakeUploadService::replyTo(const ServiceCall& call) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    changed_.notify_all();
    auto queue = queued_.find(call.method);
    if (queue != queued_.end() && !queue->second.empty()) {
      ServiceReply reply = std::move(queue->second.front());
      queue->second.pop_front();
      return reply;
    }
    handler = handler_;
  }
  if (handler) return handler(call);
  return ServiceReply::status(grpc::StatusCode::UNIMPLEMENTED,
                              "No reply scripted for " + call.method);
}

// Sets a flag and returns, so a server callback may call it, and calling it again does no harm.
void FakeUploadService::requestStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopRequested_ = true;
  changed_.notify_all();
}

// Shutdown must not run on one of the server's own callback threads, so it runs here.
void FakeUploadService::stopperLoop() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopRequested_; });
  }
  // The deadline of now cancels calls still in progress, and Wait returns when they have ended.
  // The mutex is free meanwhile, because their reactors may need it in replyTo and requestStop.
  server_->Shutdown(std::chrono::system_clock::now());
  server_->Wait();
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

void FakeUploadService::stop() {
  requestStop();
  // stop() can run more than once, for instance from a test and then the destructor, but a thread
  // can be joined only once.
  std::call_once(joined_, [this] { stopper_.join(); });
}

}  // namespace com::quillfen::upload::test_support
