// Carries files to the upload service: announces each file, sends its parts by HTTP PUT and
// reports the upload finished. Owns the service stub (and through it the channel) and the HTTP
// client, both for the whole run. Used from one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "api/upload_service.h"
#include "client/service_endpoint.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/http_client.h"

namespace com::quillfen::upload::client {

class Uploader {
 public:
  // Builds the channel to the endpoint (no connection until the first call) and the HTTP client.
  Uploader(const ServiceEndpoint& endpoint, platform::Console& console, platform::Clock& clock);

  // One file's road. Returns normally when the file was uploaded and when a part failed (the file
  // is then abandoned); every other failure leaves as an error.
  void upload(const std::filesystem::path& path);

 private:
  struct Body;

  // False when the part failed and the file is abandoned.
  bool sendPart(const Part& part, const std::filesystem::path& path);
  static UploadRequest newUpload(const std::filesystem::path& path);
  static FinishedRequest newFinished(const std::string& uploadId);
  Body newBody(const std::filesystem::path& path, std::int64_t start, std::int64_t length);

  api::UploadServiceBlockingStub service_;
  platform::HttpClient client_;
  platform::Console& console_;
  platform::Clock& clock_;
};

}  // namespace com::quillfen::upload::client
