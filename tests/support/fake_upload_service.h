// A stand-in for the upload service in tests: a real grpc++ TLS server on 127.0.0.1 that serves
// every method generically, records each request as it came on the wire and answers with what
// the test scripted. It stops by itself when destroyed. All members are thread-safe.
//
//   FakeUploadService service(pki.serverCertificatePem(), pki.serverKeyPem());
//   service.respond(FakeUploadService::kUpload, ServiceReply::message(uploadResponse));
//   service.respond(FakeUploadService::kFinished, ServiceReply::message(FinishedResponse()));
//   ... make calls to 127.0.0.1:service.port() ...
//   EXPECT_EQ(service.calls()[0].requestBytes, request.SerializeAsString());
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/message_lite.h>
#include <grpcpp/server.h>
#include <grpcpp/support/status.h>

namespace com::quillfen::upload::test_support {

// One request as the service received it.
struct ServiceCall {
  std::string method;        // the HTTP/2 path, e.g. "/com.quillfen.upload.UploadService/upload"
  std::string authority;     // the :authority the client sent (its TLS server name too, here)
  std::string requestBytes;  // the request message's payload, as framed on the wire
  bool hasDeadline = false;  // whether the client gave the call a deadline
  std::multimap<std::string, std::string> metadata;  // the client's metadata as received
};

// How the service answers one call.
class ServiceReply {
 public:
  // The message's encoding, then OK.
  static ServiceReply message(const google::protobuf::MessageLite& message);
  // Any payload (an invalid encoding, zero bytes, ...), then OK.
  static ServiceReply bytes(std::string payload);
  // A non-OK status without a message. details go out as grpc-status-details-bin.
  static ServiceReply status(grpc::StatusCode code, std::string description,
                             std::string details = {});
  // OK without any message.
  static ServiceReply noMessage();

  // The same reply, changed: these return a copy.
  // Sends the payload (if any), then this status instead of OK.
  ServiceReply withStatus(grpc::StatusCode code, std::string description) const;
  // Waits this long before answering (for fault tests; never to make a test's outcome depend on
  // timing). Stopping the server waits for a delayed answer.
  ServiceReply after(std::chrono::milliseconds delay) const;
  // Shuts the server down once this call is answered.
  ServiceReply thenStop() const;
  // Sends the payload gzip-compressed (the client accepts gzip).
  ServiceReply compressed() const;
  // Sends the payload a second time.
  ServiceReply twice() const;
  // Sends no status: the call stays open until the client cancels it.
  ServiceReply leftOpen() const;

 private:
  friend class FakeUploadService;

  std::vector<std::string> payloads_;
  grpc::Status status_;
  std::chrono::milliseconds delay_{0};
  bool stop_ = false;
  bool compressed_ = false;
  bool leftOpen_ = false;
};

class FakeUploadService {
 public:
  static constexpr char kUpload[] = "/com.quillfen.upload.UploadService/upload";
  static constexpr char kFinished[] = "/com.quillfen.upload.UploadService/finished";

  // Decides the reply to a call that no respond() queued a reply for.
  using Handler = std::function<ServiceReply(const ServiceCall& call)>;

  struct Options {
    int port = 0;  // 0: a free port chosen by the system
    // Server channel arguments, e.g. the ping policy that keep-alive tests need.
    std::map<std::string, int> intArguments;
  };

  // Listens on 127.0.0.1 with TLS, presenting the given certificate (chain) and key.
  // Throws std::runtime_error when the server cannot start.
  FakeUploadService(const std::string& certificatePem, const std::string& keyPem);
  FakeUploadService(const std::string& certificatePem, const std::string& keyPem, Options options);
  ~FakeUploadService();
  FakeUploadService(const FakeUploadService&) = delete;
  FakeUploadService& operator=(const FakeUploadService&) = delete;

  int port() const { return port_; }

  // Queues a reply for the next call of method (kUpload, kFinished or any other path); queued
  // replies go out in order, before the handler is asked.
  void respond(const std::string& method, ServiceReply reply);
  // Used for every call that finds no queued reply. Without one such a call gets UNIMPLEMENTED.
  void setHandler(Handler handler);

  // Every call so far, in arrival order.
  std::vector<ServiceCall> calls() const;
  // Waits until at least count calls have arrived; false if that has not happened within limit.
  bool waitForCalls(std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Waits until the server has stopped after a thenStop() reply (or stop()); false on the limit.
  bool waitUntilStopped(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  // Stops the server: calls still open are cancelled. Idempotent; the destructor calls it. Not
  // from a handler (use ServiceReply::thenStop there): the server waits for its handlers to return.
  void stop();

 private:
  class Service;
  class CallReactor;
  friend class CallReactor;

  ServiceReply replyTo(const ServiceCall& call);
  void requestStop();
  void stopperLoop();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ServiceCall> calls_;
  std::map<std::string, std::deque<ServiceReply>> queued_;
  Handler handler_;
  bool stopRequested_ = false;
  bool stopped_ = false;

  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  std::thread stopper_;
  std::once_flag joined_;
};

}  // namespace com::quillfen::upload::test_support
