// What the end-to-end tests share: a scratch directory, the stand-in upload service on the port
// the test variant of the program is built for, a part server, and the program run as a child.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "main.pb.h"
#include "support/fake_upload_service.h"
#include "support/part_server.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/test_pki.h"

namespace com::quillfen::upload::e2e {

namespace fs = std::filesystem;
namespace upload = com::quillfen::upload;
using upload::test_support::FakeUploadService;
using upload::test_support::PartReply;
using upload::test_support::PartServer;
using upload::test_support::ProcessResult;
using upload::test_support::ServiceReply;

struct PartPlan {
  std::string url;
  std::int64_t start;
  std::int64_t length;
};

class EndToEnd : public ::testing::Test {
 protected:
  static std::string pki(const char* name) {
    return upload::test_support::readFile(fs::path(QUILLFEN_LOCAL_PKI) / name);
  }

  // The stand-in service on the port the test variant of the program is built for.
  FakeUploadService& service() {
    if (!service_) {
      FakeUploadService::Options options;
      options.port = QUILLFEN_LOCAL_SERVICE_PORT;
      service_ = std::make_unique<FakeUploadService>(pki("server.crt"), pki("server.key"), options);
    }
    return *service_;
  }

  // A file whose every byte tells its offset, so a misplaced range shows.
  fs::path makeFile(const std::string& name, std::size_t size) {
    return scratch_.write(name, test_support::patternBytes(size));
  }

  static std::string slice(const fs::path& file, std::int64_t start, std::int64_t length) {
    return upload::test_support::readFile(file).substr(static_cast<std::size_t>(start),
                                                       static_cast<std::size_t>(length));
  }

  static upload::UploadResponse plan(const std::string& id, const std::vector<PartPlan>& parts) {
    upload::UploadResponse response;
    response.set_id(id);
    int n = 0;
    for (const PartPlan& p : parts) {
      upload::Part* part = response.add_parts();
      part->set_id(id + "-" + std::to_string(++n));
      part->set_url(p.url);
      part->set_start(p.start);
      part->set_length(p.length);
    }
    return response;
  }

  void answerUpload(const upload::UploadResponse& response) {
    service().respond(FakeUploadService::kUpload, ServiceReply::message(response));
  }
  void answerFinished() {
    service().respond(FakeUploadService::kFinished,
                      ServiceReply::message(upload::FinishedResponse()));
  }

  ProcessResult run(const std::vector<std::string>& arguments,
                    const char* program = QUILLFEN_LOCAL_CLIENT) {
    return upload::test_support::runProcess(program, arguments, directory_);
  }

  // A shell command line in which "$0" is the program.
  ProcessResult runInShell(const std::string& command) {
    return test_support::runProcess("bash", {"-c", command, QUILLFEN_LOCAL_CLIENT}, directory_);
  }

  std::vector<std::string> methods() {
    std::vector<std::string> names;
    if (service_)
      for (const auto& call : service_->calls()) names.push_back(call.method);
    return names;
  }

  test_support::ScratchDir scratch_;
  const fs::path directory_ = scratch_.path();
  PartServer parts_;
  std::unique_ptr<FakeUploadService> service_;
};

// An error's description without its line numbers, which move with every edit.
inline std::string withoutLineNumbers(const std::string& description) {
  return std::regex_replace(description, std::regex("\\.cc:[1-9][0-9]*\r\n"), ".cc:N\r\n");
}

inline std::string request(const std::string& fileName, std::int64_t size) {
  upload::UploadRequest message;
  message.set_filename(fileName);
  message.set_size(size);
  return message.SerializeAsString();
}

inline std::string finished(const std::string& id) {
  upload::FinishedRequest message;
  message.set_uploadid(id);
  return message.SerializeAsString();
}

}  // namespace com::quillfen::upload::e2e
