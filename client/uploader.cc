#include "client/uploader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "client/error_description.h"
#include "client/errors.h"
#include "client/file_input_stream.h"
#include "client/limited_input_stream.h"
#include "client/part_body_stream.h"
#include "client/status_error.h"
#include "client/upload_channel.h"
#include "client/utils/byte_size_value.h"

namespace com::quillfen::upload::client {
namespace {

using Stream = Console::Stream;
using utils::ByteSizeValue;

constexpr int kKeepAliveTimeMs = 15 * 60 * 1000;
constexpr std::int64_t kReportIntervalSeconds = 30;
constexpr long kAccepted = 200;

// grpc++ accepts a bad bundle when the channel is made and only fails the first call with a
// vague "empty address list", so the bundle is checked here: every PEM block must be a
// certificate, and there must be at least one.
void checkTrustBundle(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) throw std::bad_alloc();
  int certificates = 0;
  ERR_clear_error();
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_free(certificate);
    ++certificates;
  }
  unsigned long reason = ERR_peek_last_error();
  bool cleanEnd =
      ERR_GET_LIB(reason) == ERR_LIB_PEM && ERR_GET_REASON(reason) == PEM_R_NO_START_LINE;
  ERR_clear_error();
  if (certificates == 0 || !cleanEnd) {
    throw ArgumentError("The trust bundle of the upload service holds no valid certificates");
  }
}

// The last element of the path, as text; trailing separators do not make an element.
std::string fileNameOf(const std::filesystem::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::string name = std::filesystem::path(text).filename().string();
  if (name.empty() || name == "/") {
    throw ArgumentError("The path has no file name: " + path.string());
  }
  return name;
}

// What the file system reports, following links.
std::int64_t sizeOf(const std::filesystem::path& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    throw IoError("Cannot read the size of " + path.string() + ": " + std::strerror(errno));
  }
  return status.st_size;
}

}  // namespace

Uploader::Uploader(const ServiceEndpoint& endpoint, Console& console, Clock& clock)
    : Uploader(newChannel(endpoint), console, clock) {}

Uploader::Uploader(std::shared_ptr<grpc::Channel> channel, Console& console, Clock& clock)
    : service_(UploadService::NewStub(channel)), console_(console), clock_(clock) {}

std::shared_ptr<grpc::Channel> Uploader::newChannel(const ServiceEndpoint& endpoint) {
  checkTrustBundle(endpoint.trustBundle);
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = std::string(endpoint.trustBundle);
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, kKeepAliveTimeMs);
  arguments.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  // The authority, the TLS server name and the name the certificate must carry: the host alone.
  arguments.SetString(GRPC_ARG_DEFAULT_AUTHORITY, std::string(endpoint.host));
  std::string target = std::string(endpoint.host) + ":" + std::to_string(endpoint.port);
  return createUploadChannel(target, grpc::SslCredentials(tls), arguments);
}

void Uploader::upload(const std::filesystem::path& path) {
  console_.line(Stream::kOut, "Starting on " + path.string());
  UploadResponse response;
  {
    UploadRequest request = newUpload(path);
    grpc::ClientContext context;
    checkStatus(service_->upload(&context, request, &response));
  }
  const std::string count = std::to_string(response.parts_size());
  int number = 0;
  for (const Part& part : response.parts()) {
    ++number;
    console_.format(Stream::kOut, "\tPart %s/%s: %s%n",
                    {std::to_string(number), count, ByteSizeValue(part.length()).toString()});
    if (!sendPart(part, path)) return;
  }
  {
    FinishedRequest request = newFinished(response.id());
    FinishedResponse finished;
    grpc::ClientContext context;
    checkStatus(service_->finished(&context, request, &finished));
  }
  console_.format(Stream::kOut, "%s uploaded successfully.%n", {path.string()});
}

bool Uploader::sendPart(const Part& part, const std::filesystem::path& path) {
  // A malformed URL, an unopenable file and a negative range end the run; only the transfer
  // itself abandons the file.
  HttpClient::checkUrl(part.url());
  std::unique_ptr<InputStream> body = newBody(path, part.start(), part.length());
  try {
    HttpResponse response = client_.put(part.url(), *body, part.length());
    if (response.code != kAccepted) {
      console_.format(Stream::kOut, "Upload failed! %s%n", {response.statusLine});
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    console_.format(Stream::kOut, "Failed to upload%n", {});
    console_.line(Stream::kErr, describe(error));
    return false;
  }
}

UploadRequest Uploader::newUpload(const std::filesystem::path& path) {
  UploadRequest request;
  request.set_filename(fileNameOf(path));
  request.set_size(sizeOf(path));
  return request;
}

FinishedRequest Uploader::newFinished(const std::string& uploadId) {
  FinishedRequest request;
  request.set_uploadid(uploadId);
  return request;
}

std::unique_ptr<InputStream> Uploader::newBody(const std::filesystem::path& path,
                                               std::int64_t start, std::int64_t length) {
  std::unique_ptr<InputStream> file;
  try {
    file = std::make_unique<FileInputStream>(path, start);
  } catch (const IoError&) {
    std::throw_with_nested(IoError("Failed to upload " + path.string()));
  }
  std::int64_t startTime = clock_.nanoTime();
  auto limited = std::make_unique<LimitedInputStream>(std::move(file), length);
  return std::make_unique<PartBodyStream>(std::move(limited), kReportIntervalSeconds,
                                          TimeUnit::kSeconds, startTime, clock_, console_);
}

}  // namespace com::quillfen::upload::client
