#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "platform/error.h"

namespace com::quillfen::upload::platform {
namespace {

constexpr char kNotRegular[] = "Not a regular file";

[[noreturn]] void fail(const char* action, const std::filesystem::path& path, const char* reason,
                       std::source_location where = std::source_location::current()) {
  throw IoError(std::string("Cannot ") + action + " " + path.string() + ": " + reason, where);
}

}  // namespace

bool pathExists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

std::filesystem::path absolutePath(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // The current directory may have been removed; the path as given is then the best there is.
  return error ? path : absolute;
}

std::int64_t fileSize(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) fail("read the size of", path, std::strerror(errno));
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) fail("read the size of", path, kNotRegular);
  return info.st_size;
}

FileInputStream::Descriptor::~Descriptor() {
  if (fd >= 0) ::close(fd);
}

FileInputStream::FileInputStream(const std::filesystem::path& path, std::int64_t offset)
    : path_(path), position_(offset) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer.
  file_.fd = TEMP_FAILURE_RETRY(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  if (file_.fd < 0 || ::fstat(file_.fd, &info) != 0) fail("open", path, std::strerror(errno));
  if (S_ISDIR(info.st_mode)) fail("open", path, std::strerror(EISDIR));
  if (!S_ISREG(info.st_mode)) fail("open", path, kNotRegular);
  if (offset < 0) {
    throw ArgumentError("File position must be non-negative: " + std::to_string(offset));
  }
}

void FileInputStream::ensureOpen() const {
  if (file_.fd < 0) throw IoError("Stream closed: " + path_.string());
}

bool FileInputStream::fill() {
  // Unlike lseek, pread takes offsets beyond the file system's largest file, so long as the end
  // of the read is still a 64-bit number.
  const auto size = static_cast<std::size_t>(
      std::min<std::int64_t>(kBlockSize, std::numeric_limits<std::int64_t>::max() - position_));
  const ssize_t n = TEMP_FAILURE_RETRY(::pread(file_.fd, block_.get(), size, position_));
  if (n < 0) fail("read", path_, std::strerror(errno));
  unread_ = {block_.get(), static_cast<std::size_t>(n)};
  position_ += n;
  return n > 0;
}

int FileInputStream::read() {
  char byte = 0;
  return read({&byte, 1}) == kEndOfStream ? kEndOfStream : static_cast<unsigned char>(byte);
}

std::int64_t FileInputStream::read(std::span<char> buffer) {
  ensureOpen();
  if (buffer.empty()) return 0;
  if (unread_.empty() && !fill()) return kEndOfStream;
  const std::size_t n = std::min(buffer.size(), unread_.size());
  std::memcpy(buffer.data(), unread_.data(), n);
  unread_ = unread_.subspan(n);
  return static_cast<std::int64_t>(n);
}

std::int64_t FileInputStream::skip(std::int64_t n) {
  ensureOpen();
  if (n <= 0) return 0;
  const std::int64_t buffered = std::ssize(unread_);
  if (n <= buffered) {
    unread_ = unread_.subspan(static_cast<std::size_t>(n));
    return n;
  }
  struct stat info {};
  if (::fstat(file_.fd, &info) != 0) fail("read", path_, std::strerror(errno));
  const std::int64_t beyond = std::clamp<std::int64_t>(info.st_size - position_, 0, n - buffered);
  unread_ = {};
  position_ += beyond;
  return buffered + beyond;
}

void FileInputStream::close() {
  if (file_.fd < 0) return;
  // The descriptor is gone whatever close answers, so EINTR is not retried.
  if (::close(std::exchange(file_.fd, -1)) != 0 && errno != EINTR) {
    fail("close", path_, std::strerror(errno));
  }
}

}  // namespace com::quillfen::upload::platform
