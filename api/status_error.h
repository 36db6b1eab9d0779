// The error of a failed call to the upload service: the call's status code and description.
#pragma once

#include <source_location>
#include <string>

#include <grpcpp/support/status.h>

#include "platform/error.h"

namespace com::quillfen::upload::api {

class StatusError : public platform::Error {
 public:
  // what() is "<CODE_NAME>: <description>", or the code name alone for an empty description.
  StatusError(grpc::StatusCode code, std::string description,
              std::source_location where = std::source_location::current());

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

// Returns on OK; otherwise throws StatusError. A code that gRPC does not define is raised as
// UNKNOWN.
void checkStatus(const grpc::Status& status,
                 std::source_location where = std::source_location::current());

}  // namespace com::quillfen::upload::api
