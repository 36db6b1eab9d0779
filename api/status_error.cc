/*
 * Turns a failed gRPC status into an exception. A status passes through checkStatus, which returns
 * on OK and otherwise throws a StatusError whose text joins the code's name and the description.
 * The name table and its range check are shared by both steps, so a code outside the table is
 * still reported, as UNKNOWN.
 */
#include "api/status_error.h"

#include <iterator>
#include <utility>

namespace com::quillfen::upload::api {
namespace {

// Indexed by code, as gRPC spells them.
constexpr const char* kCodeNames[] = {
    "OK",
    "CANCELLED",
    "UNKNOWN",
    "INVALID_ARGUMENT",
    "DEADLINE_EXCEEDED",
    "NOT_FOUND",
    "ALREADY_EXISTS",
    "PERMISSION_DENIED",
    "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION",
    "ABORTED",
    "OUT_OF_RANGE",
    "UNIMPLEMENTED",
    "INTERNAL",
    "UNAVAILABLE",
    "DATA_LOSS",
    "UNAUTHENTICATED",
};

// A status can carry an arbitrary integer as its code, so both ends are checked before the table
// is indexed.
bool isDefined(grpc::StatusCode code) { return code >= 0 && code < std::ssize(kCodeNames); }

std::string messageOf(grpc::StatusCode code, const std::string& description) {
  std::string text = statusCodeName(code);
  if (!description.empty()) text.append(": ").append(description);
  return text;
}

}  // namespace

// The base class is initialised first, so the message is built before the description is moved
// into its member.
StatusError::StatusError(grpc::StatusCode code, std::string description, std::source_location where)
    : Error(messageOf(code, description), where),
      code_(code),
      description_(std::move(description)) {}

const char* statusCodeName(grpc::StatusCode code) {
  return isDefined(code) ? kCodeNames[code] : "UNKNOWN";
}

void checkStatus(const grpc::Status& status, std::source_location where) {
  if (status.ok()) return;
  const grpc::StatusCode code = status.error_code();
  std::string description = status.error_message();
  if (isDefined(code)) throw StatusError(code, description, where);
  // Code 42 without a description becomes "UNKNOWN: Unknown code 42"; a description that is
  // present is kept as it is.
  if (description.empty()) description = "Unknown code " + std::to_string(code);
  throw StatusError(grpc::StatusCode::UNKNOWN, description, where);
}

}  // namespace com::quillfen::upload::api
