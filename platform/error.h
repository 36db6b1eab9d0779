// The kinds of error the program raises, and the text that describes one to the user. Failures
// travel as exceptions; a cause is attached with std::throw_with_nested.
#pragma once

#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>

namespace com::quillfen::upload::platform {

// Base of our own errors. A helper that raises one for its callers passes their location on.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message,
                 std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}

  virtual const char* kind() const noexcept = 0;
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

// A value outside what an operation accepts.
class ArgumentError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "ArgumentError"; }
};

// A failure of the file system, of a stream or of a connection.
class IoError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "IoError"; }
};

// The error and each of its causes, in console lines without a final line end:
//   IoError: Failed to upload a.bin
//           at client/uploader.cc:101
//   Caused by: IoError: Cannot open a.bin: No such file or directory
//           at platform/file.cc:57
std::string describe(const std::exception& error);

}  // namespace com::quillfen::upload::platform
