// The blocking stub of UploadService. A call runs on the calling thread, without deadline,
// metadata or retry, and returns the service's one response or throws StatusError.
#pragma once

#include <memory>
#include <utility>

#include "api/channel.h"
#include "main.pb.h"

namespace com::quillfen::upload::api {

class UploadServiceBlockingStub {
 public:
  explicit UploadServiceBlockingStub(std::shared_ptr<grpc::Channel> channel)
      : channel_(std::move(channel)) {}

  UploadResponse upload(const UploadRequest& request) const;
  FinishedResponse finished(const FinishedRequest& request) const;

 private:
  std::shared_ptr<grpc::Channel> channel_;
};

UploadServiceBlockingStub newBlockingStub(std::shared_ptr<grpc::Channel> channel);

}  // namespace com::quillfen::upload::api
