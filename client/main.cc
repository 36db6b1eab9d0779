#include "client/main.h"

#include <sys/stat.h>

#include <filesystem>

#include "client/errors.h"
#include "client/uploader.h"

namespace com::quillfen::upload::client {
namespace {

constexpr int kMissingFile = -1;

// Follows links; a path whose existence cannot be determined counts as missing.
bool namesSomething(const std::filesystem::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

std::filesystem::path toPath(const std::string& argument) {
  if (argument.empty()) throw ArgumentError("An empty argument is not a path");
  return std::filesystem::path(argument);
}

}  // namespace

int Main::main(const std::vector<std::string>& arguments, const ServiceEndpoint& endpoint,
               Console& console, Clock& clock) {
  if (arguments.empty()) {
    console.line(Console::Stream::kErr, "No files provided");
    return 0;
  }
  std::vector<std::filesystem::path> files;
  files.reserve(arguments.size());
  for (const std::string& argument : arguments) {
    std::filesystem::path path = toPath(argument);
    if (!namesSomething(path)) {
      console.format(Console::Stream::kErr, "File does not exist: %s\n",
                     {std::filesystem::absolute(path).string()});
      return kMissingFile;
    }
    files.push_back(std::move(path));
  }
  Uploader uploader(endpoint, console, clock);
  for (const std::filesystem::path& file : files) uploader.upload(file);
  return 0;
}

}  // namespace com::quillfen::upload::client
