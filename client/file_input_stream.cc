#include "client/file_input_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "client/errors.h"

namespace com::quillfen::upload::client {

namespace {

// Closes a descriptor that construction has not handed over yet.
struct PendingDescriptor {
  int fd = -1;
  ~PendingDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

FileInputStream::FileInputStream(const std::filesystem::path& path, std::int64_t offset)
    : path_(path.string()) {
  PendingDescriptor pending;
  do {
    pending.fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  } while (pending.fd < 0 && errno == EINTR);
  if (pending.fd < 0) fail("Cannot open", errno);

  // open(2) accepts a directory for reading; only read(2) would refuse it, much later.
  struct stat info {};
  if (::fstat(pending.fd, &info) != 0) fail("Cannot open", errno);
  if (S_ISDIR(info.st_mode)) fail("Cannot open", EISDIR);

  if (offset < 0) {
    throw ArgumentError("File position must be non-negative: " + std::to_string(offset));
  }
  if (offset > 0 && ::lseek(pending.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    fail("Cannot position", errno);
  }
  block_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
  filePosition_ = offset;
  fd_ = pending.fd;
  pending.fd = -1;
}

FileInputStream::~FileInputStream() {
  if (fd_ >= 0) ::close(fd_);
}

void FileInputStream::fail(const char* what, int error) const {
  throw IoError(std::string(what) + " " + path_ + ": " + std::strerror(error));
}

void FileInputStream::ensureOpen() const {
  if (fd_ < 0) throw IoError("Stream closed: " + path_);
}

bool FileInputStream::fill() {
  ssize_t n;
  do {
    n = ::read(fd_, block_.get(), kBlockSize);
  } while (n < 0 && errno == EINTR);
  if (n < 0) fail("Cannot read", errno);
  blockStart_ = 0;
  blockEnd_ = static_cast<std::size_t>(n);
  filePosition_ += n;
  return n > 0;
}

int FileInputStream::read() {
  ensureOpen();
  if (blockStart_ == blockEnd_ && !fill()) return kEndOfStream;
  return static_cast<unsigned char>(block_[blockStart_++]);
}

std::int64_t FileInputStream::read(std::span<char> buffer) {
  ensureOpen();
  if (buffer.empty()) return 0;
  if (blockStart_ == blockEnd_ && !fill()) return kEndOfStream;
  const std::size_t n = std::min(buffer.size(), blockEnd_ - blockStart_);
  std::memcpy(buffer.data(), block_.get() + blockStart_, n);
  blockStart_ += n;
  return static_cast<std::int64_t>(n);
}

std::int64_t FileInputStream::skip(std::int64_t n) {
  ensureOpen();
  if (n <= 0) return 0;
  const auto buffered = static_cast<std::int64_t>(blockEnd_ - blockStart_);
  if (n <= buffered) {
    blockStart_ += static_cast<std::size_t>(n);
    return n;
  }
  blockStart_ = blockEnd_ = 0;

  struct stat info {};
  if (::fstat(fd_, &info) != 0) fail("Cannot read", errno);
  const std::int64_t left = std::max<std::int64_t>(0, info.st_size - filePosition_);
  const std::int64_t skipped = std::min(n - buffered, left);
  if (skipped > 0) {
    if (::lseek(fd_, static_cast<off_t>(filePosition_ + skipped), SEEK_SET) < 0) {
      fail("Cannot position", errno);
    }
    filePosition_ += skipped;
  }
  return buffered + skipped;
}

void FileInputStream::close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  block_.reset();
  blockStart_ = blockEnd_ = 0;
  // The descriptor is gone whatever close answers, so EINTR is not retried.
  if (::close(fd) != 0 && errno != EINTR) fail("Cannot close", errno);
}

}  // namespace com::quillfen::upload::client
