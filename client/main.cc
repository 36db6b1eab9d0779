#include "client/main.h"

#include <filesystem>

#include "client/uploader.h"
#include "platform/error.h"
#include "platform/file.h"

namespace com::quillfen::upload::client {
namespace {

using Stream = platform::Console::Stream;

constexpr int kMissingFile = -1;

std::filesystem::path toPath(const std::string& argument) {
  if (argument.empty()) throw platform::ArgumentError("An empty argument is not a path");
  return std::filesystem::path(argument);
}

}  // namespace

int Main::main(const std::vector<std::string>& arguments, const ServiceEndpoint& endpoint,
               platform::Console& console, platform::Clock& clock) {
  if (arguments.empty()) {
    console.line(Stream::kErr, "No files provided");
    return 0;
  }
  std::vector<std::filesystem::path> files;
  files.reserve(arguments.size());
  for (const std::string& argument : arguments) {
    std::filesystem::path path = toPath(argument);
    if (!platform::pathExists(path)) {
      console.format(Stream::kErr, "File does not exist: %s\n",
                     {platform::absolutePath(path).string()});
      return kMissingFile;
    }
    files.push_back(std::move(path));
  }
  Uploader uploader(endpoint, console, clock);
  for (const std::filesystem::path& file : files) uploader.upload(file);
  return 0;
}

}  // namespace com::quillfen::upload::client
