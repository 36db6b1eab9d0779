#include "api/runtime_logs.h"

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

namespace com::quillfen::upload::api {
namespace {

void discard(gpr_log_func_args*) {}

}  // namespace

void silenceRuntimeLogs() {
  // A null handler drops every message; fatal ones still end the process.
  google::protobuf::SetLogHandler(nullptr);
  gpr_set_log_function(&discard);
}

}  // namespace com::quillfen::upload::api
