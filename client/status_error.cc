#include "client/status_error.h"

#include <charconv>
#include <exception>
#include <string_view>
#include <vector>

namespace com::quillfen::upload::client {
namespace {

constexpr std::string_view kCauseMarker = "quillfen-upload-cause/1\n";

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
constexpr int kCodeCount = sizeof kCodeNames / sizeof kCodeNames[0];

bool isDefined(grpc::StatusCode code) { return code >= 0 && code < kCodeCount; }

std::string messageOf(grpc::StatusCode code, const std::string& description) {
  std::string text = statusCodeName(code);
  if (!description.empty()) text.append(": ").append(description);
  return text;
}

// Reads a decimal number that ends in '\n'; false when there is none.
bool readNumber(std::string_view& text, long long& value) {
  std::size_t end = text.find('\n');
  if (end == std::string_view::npos || end == 0) return false;
  auto [ptr, error] = std::from_chars(text.data(), text.data() + end, value);
  if (error != std::errc() || ptr != text.data() + end) return false;
  text.remove_prefix(end + 1);
  return true;
}

// A status as the client reports it: a code that gRPC does not define is UNKNOWN, keeping the
// description, or naming the code when there is none.
grpc::Status normalised(const grpc::Status& status) {
  if (isDefined(status.error_code())) return status;
  std::string description = status.error_message();
  if (description.empty()) description = "Unknown code " + std::to_string(status.error_code());
  return grpc::Status(grpc::StatusCode::UNKNOWN, description, status.error_details());
}

[[noreturn]] void throwChain(const std::vector<grpc::Status>& chain, std::size_t index) {
  const grpc::Status& status = chain[index];
  if (index + 1 == chain.size()) throw StatusError(status.error_code(), status.error_message());
  try {
    throwChain(chain, index + 1);
  } catch (...) {
    std::throw_with_nested(StatusError(status.error_code(), status.error_message()));
  }
}

}  // namespace

StatusError::StatusError(grpc::StatusCode code, std::string description)
    : Error(messageOf(code, description)), code_(code), description_(std::move(description)) {}

const char* statusCodeName(grpc::StatusCode code) {
  return isDefined(code) ? kCodeNames[code] : "UNKNOWN";
}

void checkStatus(const grpc::Status& status) {
  if (status.ok()) return;
  std::vector<grpc::Status> chain{normalised(status)};
  // Each cause's details are shorter than the ones that held them, so this ends.
  while (std::optional<grpc::Status> cause = causeOf(chain.back())) {
    chain.push_back(normalised(*cause));
  }
  throwChain(chain, 0);
}

grpc::Status statusWithCause(grpc::StatusCode code, const std::string& description,
                             const grpc::Status& cause) {
  std::string details(kCauseMarker);
  details.append(std::to_string(cause.error_code())).append("\n");
  details.append(std::to_string(cause.error_message().size())).append("\n");
  details.append(cause.error_message());
  details.append(cause.error_details());
  return grpc::Status(code, description, details);
}

std::optional<grpc::Status> causeOf(const grpc::Status& status) {
  const std::string details = status.error_details();  // a copy, not a reference
  std::string_view text = details;
  if (!text.starts_with(kCauseMarker)) return std::nullopt;
  text.remove_prefix(kCauseMarker.size());
  long long code = 0;
  long long length = 0;
  // Only statuses with defined codes are ever written as causes.
  if (!readNumber(text, code) || code < 0 || code >= kCodeCount) return std::nullopt;
  if (!readNumber(text, length) || length < 0 ||
      static_cast<unsigned long long>(length) > text.size()) {
    return std::nullopt;
  }
  std::string description(text.substr(0, static_cast<std::size_t>(length)));
  text.remove_prefix(static_cast<std::size_t>(length));
  return grpc::Status(static_cast<grpc::StatusCode>(code), description, std::string(text));
}

}  // namespace com::quillfen::upload::client
