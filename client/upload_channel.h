// The gRPC channel to the upload service, with the response check that makes failed calls report
// what went wrong.
//
// Left alone, grpc++ reduces a response that does not decode to "no message" and a blocking unary
// call then reports UNIMPLEMENTED "No message returned for unary request", the same as for a
// service that answered OK without a message. On this channel:
// - a response of UploadService that does not decode fails the call with CANCELLED
//   "Failed to read message.", whose cause (see statusWithCause in status_error.h) is INTERNAL
//   "Invalid protobuf byte sequence", whatever status the service sent after it;
// - a service that answers OK without a message keeps gRPC's own status;
// - a response over the inbound limit fails with RESOURCE_EXHAUSTED
//   "gRPC message exceeds maximum size <limit>: <length>";
// - error_details sent by the service are dropped, so only this client puts causes there.
//
// How "did not decode" is told from "no message": before a blocking call starts, the check marks
// the caller's response object with an unknown field (the highest field number, a value drawn per
// call). Every decode begins by clearing the object, so after a call without a decoded message the
// mark is gone exactly when a message arrived and failed to decode. The mark is removed in every
// other case; a call that decodes never sees it. This needs the response object in the same batch
// as the request, which is how grpc++ 1.51 runs a blocking unary call; the decode check applies to
// the blocking stub's calls of UploadService only, and other calls get the status rules alone.
#pragma once

#include <memory>
#include <string>

#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

namespace com::quillfen::upload::client {

inline constexpr char kReadFailedDescription[] = "Failed to read message.";
inline constexpr char kInvalidEncodingDescription[] = "Invalid protobuf byte sequence";

// Like grpc::CreateCustomChannel, with the response check installed. Thread-safe.
std::shared_ptr<grpc::Channel> createUploadChannel(
    const std::string& target, const std::shared_ptr<grpc::ChannelCredentials>& credentials,
    const grpc::ChannelArguments& arguments);

}  // namespace com::quillfen::upload::client
