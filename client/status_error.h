// The error of a failed call to the upload service: the call's status code and description, with
// the status's cause (if any) attached as a nested exception. Thread-safe: values only.
#pragma once

#include <optional>
#include <string>

#include <grpcpp/support/status.h>

#include "client/errors.h"

namespace com::quillfen::upload::client {

class StatusError : public Error {
 public:
  // what() is "<CODE_NAME>: <description>", or the code name alone for an empty description.
  StatusError(grpc::StatusCode code, std::string description);

  grpc::StatusCode code() const noexcept { return code_; }
  const std::string& description() const noexcept { return description_; }
  const char* kind() const noexcept override { return "StatusError"; }

 private:
  grpc::StatusCode code_;
  std::string description_;
};

// The code's name as gRPC spells it ("UNAVAILABLE", "RESOURCE_EXHAUSTED"); "UNKNOWN" for a value
// outside the defined codes.
const char* statusCodeName(grpc::StatusCode code);

// Returns on OK. Otherwise throws StatusError with the status's code and description, and, when the
// status carries a cause, that cause as a StatusError nested in it (std::throw_with_nested), and so
// on down the chain. A code outside the defined ones is raised as UNKNOWN.
void checkStatus(const grpc::Status& status);

// How a cause travels inside grpc::Status: its error_details hold
//   "quillfen-upload-cause/1\n" <code in decimal> "\n" <description length in bytes> "\n"
//   <description> <the cause's own error_details>
// Only statuses made here carry such details: the channel's response check (upload_channel.h)
// drops every error_details that comes from the service, so a service cannot plant a cause.
grpc::Status statusWithCause(grpc::StatusCode code, const std::string& description,
                             const grpc::Status& cause);

// The cause that statusWithCause attached, or nothing (also for details in any other form).
std::optional<grpc::Status> causeOf(const grpc::Status& status);

}  // namespace com::quillfen::upload::client
