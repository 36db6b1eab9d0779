// A local stand-in for the upload service, for trying the program out: it answers each announced
// file with parts of at most 1 MiB whose URLs point at its own part server on loopback, and when
// an upload is finished it prints how many bytes arrived and their SHA-256, so the result can be
// compared with the file. It stops after the given number of finished uploads or seconds.
//
//   upload-stand-in PKI_DIR PORT [UPLOADS [SECONDS]]
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "main.pb.h"
#include "support/fake_upload_service.h"
#include "support/part_server.h"
#include "support/test_pki.h"

namespace upload = com::quillfen::upload;
using upload::test_support::FakeUploadService;
using upload::test_support::ServiceCall;
using upload::test_support::ServiceReply;

namespace {

constexpr std::int64_t kPartSize = 1 << 20;

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

struct Announced {
  std::string fileName;
  std::int64_t size = 0;
  int parts = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " PKI_DIR PORT [UPLOADS [SECONDS]]\n";
    return 2;
  }
  const std::string pki = argv[1];
  const int uploads = argc > 3 ? std::stoi(argv[3]) : 1;
  const int seconds = argc > 4 ? std::stoi(argv[4]) : 120;

  upload::test_support::PartServer partServer;
  std::mutex mutex;
  std::map<std::string, Announced> announced;
  int finished = 0, next = 0;

  FakeUploadService::Options options;
  options.port = std::stoi(argv[2]);
  FakeUploadService service(upload::test_support::readFile(pki + "/server.crt"),
                            upload::test_support::readFile(pki + "/server.key"), options);
  service.setHandler([&](const ServiceCall& call) {
    std::lock_guard lock(mutex);
    if (call.method == FakeUploadService::kUpload) {
      upload::UploadRequest request;
      if (!request.ParseFromString(call.requestBytes)) {
        return ServiceReply::status(grpc::StatusCode::INVALID_ARGUMENT, "Unreadable request");
      }
      upload::UploadResponse response;
      response.set_id("upload-" + std::to_string(++next));
      Announced& entry = announced[response.id()];
      entry.fileName = request.filename();
      entry.size = request.size();
      for (std::int64_t start = 0; start < request.size(); start += kPartSize) {
        upload::Part* part = response.add_parts();
        part->set_id(response.id() + "-" + std::to_string(++entry.parts));
        part->set_url(partServer.url("/" + response.id() + "/" + std::to_string(entry.parts)));
        part->set_start(start);
        part->set_length(std::min(kPartSize, request.size() - start));
      }
      std::cout << "stand-in: " << entry.fileName << " announced, " << entry.size << " bytes, "
                << entry.parts << " parts" << std::endl;
      return ServiceReply::message(response);
    }
    upload::FinishedRequest request;
    if (call.method != FakeUploadService::kFinished ||
        !request.ParseFromString(call.requestBytes) || !announced.count(request.uploadid())) {
      return ServiceReply::status(grpc::StatusCode::NOT_FOUND, "No such upload");
    }
    const Announced& entry = announced[request.uploadid()];
    std::string received;
    int count = 0;
    for (int n = 1; n <= entry.parts; ++n) {
      std::string target = "/" + request.uploadid() + "/" + std::to_string(n);
      for (const auto& put : partServer.requests()) {
        if (put.target == target && put.method == "PUT") {
          received += put.body;
          ++count;
          break;
        }
      }
    }
    std::cout << "stand-in: " << entry.fileName << " finished, " << count << "/" << entry.parts
              << " parts, " << received.size() << " of " << entry.size << " bytes, sha256 "
              << sha256(received) << std::endl;
    // The last upload's answer goes out before the server stops.
    if (++finished >= uploads) return ServiceReply::message(upload::FinishedResponse()).thenStop();
    return ServiceReply::message(upload::FinishedResponse());
  });
  std::cout << "stand-in: listening on 127.0.0.1:" << service.port() << ", parts on "
            << partServer.url("/") << std::endl;

  bool all = service.waitUntilStopped(std::chrono::seconds(seconds));
  std::cout << "stand-in: stopping" << (all ? "" : " (time limit)") << std::endl;
  return all ? 0 : 1;
}
