// The gRPC channel to the upload service.
#pragma once

#include <memory>
#include <string_view>

namespace grpc {
class Channel;
}

namespace com::quillfen::upload::api {

// TLS to host:port, trusting only the certificates of the PEM text `trustBundle`, with a
// keep-alive ping every 15 minutes, also without calls. Nothing connects until the first call.
// ArgumentError when the bundle holds no certificate, or one that is not valid.
std::shared_ptr<grpc::Channel> newChannel(std::string_view host, int port,
                                          std::string_view trustBundle);

}  // namespace com::quillfen::upload::api
