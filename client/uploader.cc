#include "client/uploader.h"

#include <chrono>
#include <new>

#include "api/channel.h"
#include "client/part_body_stream.h"
#include "client/utils/byte_size_value.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/limited_input_stream.h"
#include "platform/text.h"

namespace com::quillfen::upload::client {
namespace {

using Stream = platform::Console::Stream;

constexpr std::chrono::seconds kReportInterval{30};
constexpr int kAccepted = 200;

// The last element of the path; trailing separators do not make an element.
std::string fileNameOf(const std::filesystem::path& path) {
  const std::filesystem::path name = (path.has_filename() ? path : path.parent_path()).filename();
  if (name.empty()) throw platform::ArgumentError("The path has no file name: " + path.string());
  return name.string();
}

}  // namespace

// The chain of streams of one part. Closing `content` closes the file.
struct Uploader::Body {
  Body(const std::filesystem::path& path, std::int64_t start, std::int64_t length,
       platform::Clock& clock, platform::Console& console)
      : file(path, start),
        range(file, length),
        content(range, kReportInterval, clock.now(), clock, console) {}

  platform::FileInputStream file;
  platform::LimitedInputStream range;
  PartBodyStream content;
};

Uploader::Uploader(const ServiceEndpoint& endpoint, platform::Console& console,
                   platform::Clock& clock)
    : service_(api::newBlockingStub(
          api::newChannel(endpoint.host, endpoint.port, endpoint.trustBundle))),
      console_(console),
      clock_(clock) {}

void Uploader::upload(const std::filesystem::path& path) {
  console_.line(Stream::kOut, "Starting on " + path.string());
  const UploadResponse response = service_.upload(newUpload(path));
  int number = 0;
  for (const Part& part : response.parts()) {
    console_.format(Stream::kOut, "\tPart %s/%s: %s%n",
                    {std::to_string(++number), std::to_string(response.parts_size()),
                     utils::ByteSizeValue(part.length()).toString()});
    if (!sendPart(part, path)) return;
  }
  service_.finished(newFinished(response.id()));
  console_.format(Stream::kOut, "%s uploaded successfully.%n", {path.string()});
}

bool Uploader::sendPart(const Part& part, const std::filesystem::path& path) {
  // A malformed URL, an unopenable file and a negative range end the run; only the transfer
  // itself abandons the file.
  const platform::Url url(part.url());
  Body body = newBody(path, part.start(), part.length());
  try {
    const platform::HttpResponse response = client_.put(url, body.content, part.length());
    if (response.code == kAccepted) return true;
    console_.format(Stream::kOut, "Upload failed! %s%n", {response.statusLine});
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    console_.format(Stream::kOut, "Failed to upload%n", {});
    console_.line(Stream::kErr, platform::describe(error));
  }
  return false;
}

UploadRequest Uploader::newUpload(const std::filesystem::path& path) {
  UploadRequest request;
  // A file name is any bytes, but the service refuses a text that is not UTF-8.
  request.set_filename(platform::toUtf8(fileNameOf(path)));
  request.set_size(platform::fileSize(path));
  return request;
}

FinishedRequest Uploader::newFinished(const std::string& uploadId) {
  FinishedRequest request;
  request.set_uploadid(uploadId);
  return request;
}

Uploader::Body Uploader::newBody(const std::filesystem::path& path, std::int64_t start,
                                 std::int64_t length) {
  try {
    return Body(path, start, length, clock_, console_);
  } catch (const platform::IoError&) {
    std::throw_with_nested(platform::IoError("Failed to upload " + path.string()));
  }
}

}  // namespace com::quillfen::upload::client
