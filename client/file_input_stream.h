// A file opened read-only and read on from a byte offset. It reads the disk in large blocks and
// hands out at most what each read asks for, so many small reads cost few system calls. Used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "client/input_stream.h"

namespace com::quillfen::upload::client {

class FileInputStream final : public InputStream {
 public:
  static constexpr std::size_t kBlockSize = 256 * 1024;

  // Throws IoError naming the path and the system's reason when the file cannot be opened, is a
  // directory or cannot be positioned; ArgumentError for a negative offset. An offset past the
  // end is allowed: reading then gives end of stream.
  FileInputStream(const std::filesystem::path& path, std::int64_t offset);
  ~FileInputStream() override;
  FileInputStream(const FileInputStream&) = delete;
  FileInputStream& operator=(const FileInputStream&) = delete;

  int read() override;
  std::int64_t read(std::span<char> buffer) override;
  // Skips forward, never past the end of the file; n <= 0 skips nothing.
  std::int64_t skip(std::int64_t n) override;
  // Releases the descriptor; later calls do nothing. Reading a closed stream is an IoError.
  void close() override;

 private:
  // Refills block_ from the file; false at the end of the file.
  bool fill();
  void ensureOpen() const;
  [[noreturn]] void fail(const char* what, int error) const;

  std::string path_;
  int fd_ = -1;
  std::int64_t filePosition_ = 0;  // of the descriptor, just past what is in block_
  std::unique_ptr<char[]> block_;
  std::size_t blockStart_ = 0;
  std::size_t blockEnd_ = 0;
};

}  // namespace com::quillfen::upload::client
