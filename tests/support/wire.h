// Small helpers for tests that look at messages as bytes and at failed calls as status chains.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <grpcpp/support/status.h>

#include "api/status_error.h"

namespace com::quillfen::upload::test_support {

// The bytes with these values, e.g. bytes({0x0A, 0x01, 0x61}).
inline std::string bytes(std::initializer_list<int> values) {
  std::string result;
  for (int value : values) result.push_back(static_cast<char>(value));
  return result;
}

// The message decoded from wire; a failure to decode fails the test.
template <class M>
M parsed(const std::string& wire) {
  M message;
  EXPECT_TRUE(message.ParseFromString(wire));
  return message;
}

using StatusChain = std::vector<std::pair<grpc::StatusCode, std::string>>;

// The chain of status errors that the action raises, outermost first; empty when it raises none.
template <class Action>
StatusChain statusChain(Action action) {
  StatusChain chain;
  std::exception_ptr next;
  try {
    action();
  } catch (...) {
    next = std::current_exception();
  }
  while (next) {
    try {
      std::rethrow_exception(next);
    } catch (const api::StatusError& error) {
      chain.emplace_back(error.code(), error.description());
      next = nullptr;
      try {
        std::rethrow_if_nested(error);
      } catch (...) {
        next = std::current_exception();
      }
    } catch (...) {
      ADD_FAILURE() << "an error that is not a StatusError in the chain";
      next = nullptr;
    }
  }
  return chain;
}

}  // namespace com::quillfen::upload::test_support
