// The stand-in upload service and its part server as a program, for the demo and the benchmark.
//
//   upload-stand-in PKI_DIR PORT http|https PART_SIZE SECONDS [STORE]
//
// It answers each announced file with parts of PART_SIZE bytes (0: one part) and refuses
// `finished` unless as many bytes arrived as were announced; one upload at a time. The bytes of
// the latest upload are written to the file STORE, in the order they came, or else discarded.
// Once it listens it prints the URL of its part server; it stops by itself after SECONDS.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "main.pb.h"
#include "support/fake_upload_service.h"
#include "support/part_server.h"
#include "support/test_pki.h"

namespace com::quillfen::upload::test_support {
namespace {

class StandIn {
 public:
  StandIn(const std::filesystem::path& partsPki, std::int64_t partSize, std::string storePath)
      : partSize_(partSize), storePath_(std::move(storePath)), parts_(partsPki) {
    PartReply reply;
    reply.sink = [this](std::string_view bytes) {
      std::lock_guard lock(mutex_);
      arrived_ += std::ssize(bytes);
      if (store_.is_open()) store_ << bytes;
    };
    parts_.setDefaultReply(reply);
  }

  std::string partsUrl() const { return parts_.url("/"); }

  ServiceReply answer(const ServiceCall& call) {
    std::lock_guard lock(mutex_);
    UploadRequest announcement;
    FinishedRequest report;
    if (call.method == FakeUploadService::kUpload &&
        announcement.ParseFromString(call.requestBytes)) {
      return upload(announcement);
    }
    if (call.method == FakeUploadService::kFinished && report.ParseFromString(call.requestBytes)) {
      return finished(report);
    }
    return ServiceReply::status(grpc::StatusCode::INVALID_ARGUMENT, "Unreadable request");
  }

 private:
  std::string id() const { return "upload-" + std::to_string(uploads_); }

  ServiceReply upload(const UploadRequest& request) {
    ++uploads_;
    size_ = request.size();
    arrived_ = 0;
    if (!storePath_.empty()) store_ = std::ofstream(storePath_, std::ios::binary);
    UploadResponse response;
    response.set_id(id());
    const std::int64_t step = partSize_ > 0 ? partSize_ : size_;
    for (std::int64_t start = 0; start < size_; start += step) {
      Part* part = response.add_parts();
      part->set_id(std::to_string(response.parts_size()));
      part->set_url(partsUrl() + id() + "/" + part->id());
      part->set_start(start);
      part->set_length(std::min(step, size_ - start));
    }
    return ServiceReply::message(response);
  }

  ServiceReply finished(const FinishedRequest& request) {
    if (request.uploadid() != id()) {
      return ServiceReply::status(grpc::StatusCode::NOT_FOUND, "No such upload");
    }
    store_.close();
    if (arrived_ != size_) {
      return ServiceReply::status(
          grpc::StatusCode::DATA_LOSS,
          std::to_string(arrived_) + " of " + std::to_string(size_) + " bytes arrived");
    }
    return ServiceReply::message(FinishedResponse());
  }

  const std::int64_t partSize_;
  const std::string storePath_;
  std::mutex mutex_;
  int uploads_ = 0;
  std::int64_t size_ = 0;
  std::int64_t arrived_ = 0;
  std::ofstream store_;
  PartServer parts_;  // last, so that its threads end first
};

}  // namespace
}  // namespace com::quillfen::upload::test_support

int main(int argc, char** argv) try {
  using namespace com::quillfen::upload::test_support;
  if (argc < 6 || argc > 7) {
    std::cerr << "usage: " << argv[0] << " PKI_DIR PORT http|https PART_SIZE SECONDS [STORE]\n";
    return 2;
  }
  const std::filesystem::path pki = argv[1];
  StandIn standIn(argv[3] == std::string("https") ? pki : "", std::stoll(argv[4]),
                  argc > 6 ? argv[6] : "");
  FakeUploadService::Options options;
  options.port = std::stoi(argv[2]);
  FakeUploadService service(readFile(pki / "server.crt"), readFile(pki / "server.key"), options);
  service.setHandler([&](const ServiceCall& call) { return standIn.answer(call); });
  std::cout << standIn.partsUrl() << std::endl;
  service.waitUntilStopped(std::chrono::seconds(std::stoi(argv[5])));
} catch (const std::exception& error) {
  std::cerr << error.what() << "\n";
  return 1;
}
