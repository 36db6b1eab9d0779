// The kinds of error the client raises. Failures travel as exceptions; a cause is attached with
// std::throw_with_nested, and only Main turns the chain into a description and an exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace com::quillfen::upload::client {

// Base of the client's own errors; kind() names the kind in an error's description.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual const char* kind() const noexcept { return "Error"; }
};

// An absent value where one is required.
class NullValueError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "NullValueError"; }
};

// A value outside what an operation accepts.
class ArgumentError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "ArgumentError"; }
};

// A failure of the file system or of a stream.
class IoError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "IoError"; }
};

}  // namespace com::quillfen::upload::client
