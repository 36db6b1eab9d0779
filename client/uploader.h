// Carries files to the upload service: announces each file, sends its parts by HTTP PUT and
// reports the upload finished. Owns the service stub (and through it the channel) and the HTTP
// client, both for the whole run. Used from one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <grpcpp/channel.h>

#include "client/clock.h"
#include "client/console.h"
#include "client/http_client.h"
#include "client/input_stream.h"
#include "client/service_endpoint.h"
#include "main.grpc.pb.h"

namespace com::quillfen::upload::client {

class Uploader {
 public:
  // Builds the channel to the endpoint (no connection until the first call) and the HTTP client.
  Uploader(const ServiceEndpoint& endpoint, Console& console, Clock& clock);
  // On a channel made elsewhere, e.g. by a test.
  Uploader(std::shared_ptr<grpc::Channel> channel, Console& console, Clock& clock);

  // One file's road. Returns normally when the file was uploaded and when a part failed (the file
  // is then abandoned); every other failure leaves as an error.
  void upload(const std::filesystem::path& path);

  // TLS to host:port trusting only the bundle's certificates, authority = host, keep-alive
  // every 15 minutes also without calls. Fails when the bundle holds no valid certificate.
  static std::shared_ptr<grpc::Channel> newChannel(const ServiceEndpoint& endpoint);

 private:
  UploadRequest newUpload(const std::filesystem::path& path);
  FinishedRequest newFinished(const std::string& uploadId);
  std::unique_ptr<InputStream> newBody(const std::filesystem::path& path, std::int64_t start,
                                       std::int64_t length);
  // False when the part failed and the file is abandoned.
  bool sendPart(const Part& part, const std::filesystem::path& path);

  std::unique_ptr<UploadService::Stub> service_;
  HttpClient client_;
  Console& console_;
  Clock& clock_;
};

}  // namespace com::quillfen::upload::client
