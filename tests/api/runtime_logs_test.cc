#include "api/runtime_logs.h"

#include <gtest/gtest.h>

#include <string>

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

#include "main.pb.h"

// gRPC's own default writer, to put back after the test (not in its public headers).
void gpr_default_log(gpr_log_func_args* args);

namespace {

TEST(RuntimeLogs, SilencedRuntimesWriteNothingToStandardError) {
  google::protobuf::LogHandler* before = google::protobuf::SetLogHandler(nullptr);
  google::protobuf::SetLogHandler(before);

  com::quillfen::upload::api::silenceRuntimeLogs();
  testing::internal::CaptureStderr();
  com::quillfen::upload::UploadResponse response;
  bool parsed =
      response.ParseFromString(std::string("\x0A\x02\xC3\x28", 4));  // text that is not UTF-8
  gpr_log(GPR_ERROR, "a diagnostic of the transport");
  std::string written = testing::internal::GetCapturedStderr();

  google::protobuf::SetLogHandler(before);
  gpr_set_log_function(&gpr_default_log);
  EXPECT_FALSE(parsed);
  EXPECT_EQ(written, "");
}

}  // namespace
