// The protobuf and gRPC runtimes write their own diagnostics to standard error (for example a
// line for every response text that is not valid UTF-8, or for a failed TLS handshake). The
// client's standard error carries only its own messages, and the failure reaches the user as the
// error's description, so the process entry silences both runtimes once at start. Call it before
// any other thread uses either runtime.
#pragma once

namespace com::quillfen::upload::api {

void silenceRuntimeLogs();

}  // namespace com::quillfen::upload::api
