// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes. For tests that need real files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace com::quillfen::upload::test_support {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to the file `name` in this directory and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// `size` bytes that do not repeat with any small period, so a byte read from the wrong offset
// shows: the byte at offset i is patternByte(i).
std::string patternBytes(std::size_t size);
char patternByte(std::size_t offset);

}  // namespace com::quillfen::upload::test_support
