// Where the upload service is and which certificates its channel trusts. The program's values are
// fixed when it is built; nothing at run time changes them.
#pragma once

#include <string_view>

namespace com::quillfen::upload::client {

struct ServiceEndpoint {
  std::string_view host;  // DNS name; also the channel's authority and the certificate name
  int port;
  std::string_view trustBundle;  // PEM text of the only trust anchors of the channel
};

// The values built into this executable.
const ServiceEndpoint& builtInEndpoint();

}  // namespace com::quillfen::upload::client
