// The file system: whether a path exists, a file's size, and its bytes from an offset on. Links
// are followed throughout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/input_stream.h"

namespace com::quillfen::upload::platform {

// False also when it cannot be determined.
bool pathExists(const std::filesystem::path& path);

// Against the current directory; nothing is resolved or normalised.
std::filesystem::path absolutePath(const std::filesystem::path& path);

// What the file system reports for a regular file or a directory. IoError for anything else: the
// size of a pipe, socket or device says nothing about the bytes it would deliver.
std::int64_t fileSize(const std::filesystem::path& path);

// A regular file, read on from a byte offset. It reads the disk in large blocks, so many small
// reads cost few system calls.
class FileInputStream final : public InputStream {
 public:
  // Small enough that the allocator keeps it between parts instead of faulting it in anew.
  static constexpr std::size_t kBlockSize = 64 * 1024;

  // IoError when the file cannot be opened or is not regular; ArgumentError for a negative
  // offset. At any offset past the end, reading gives end of stream.
  FileInputStream(const std::filesystem::path& path, std::int64_t offset);

  int read() override;
  std::int64_t read(std::span<char> buffer) override;
  // Skips forward, never past the end of the file; n <= 0 skips nothing.
  std::int64_t skip(std::int64_t n) override;
  // Releases the descriptor; later calls do nothing. Reading a closed stream is an IoError.
  void close() override;

 private:
  struct Descriptor {
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
    int fd = -1;
  };

  // Refills the block from the file; false at the end of the file.
  bool fill();
  void ensureOpen() const;

  std::filesystem::path path_;
  Descriptor file_;
  std::int64_t position_;  // in the file, just past the block
  std::unique_ptr<char[]> block_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
  std::span<const char> unread_;  // of the block
};

}  // namespace com::quillfen::upload::platform
