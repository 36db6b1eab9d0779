// The messages of main.proto as values: the generated classes have neither equality nor a hash.
// Thread-safe; the messages must not change while they are read.
#pragma once

#include <cstddef>
#include <cstdint>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace com::quillfen::upload::api {

// True when both have the same message descriptor, the same field values in field-number order
// (texts byte for byte, lists element by element in order) and the same unknown fields: the same
// field numbers, and under each number the same values of each wire type in the same order.
bool messageEquals(const google::protobuf::Message& a, const google::protobuf::Message& b);

// The content hash, on 32-bit wrapping arithmetic:
//   h = 19 * 41 + identity(type)
//   per field in field-number order, an empty list left out:
//     h = 37 * h + number; h = 53 * h + value hash
//   h = 29 * h + hash of the unknown fields (0 when there are none)
// Value hashes: text 31 * h + c over its UTF-16 code units; 64-bit v: low 32 bits ^ high 32 bits;
// a list 1, then 31 * h + element hash. Equal messages hash equally within one run only.
std::int32_t messageHash(const google::protobuf::Message& message);

// The per-run identity value of a message type: a random positive 32-bit value, drawn at the first
// request and the same for the rest of the run.
std::int32_t descriptorIdentity(const google::protobuf::Descriptor* type);

// For unordered containers of messages.
struct MessageValueHash {
  std::size_t operator()(const google::protobuf::Message& message) const {
    return static_cast<std::uint32_t>(messageHash(message));
  }
};
struct MessageValueEqual {
  bool operator()(const google::protobuf::Message& a, const google::protobuf::Message& b) const {
    return messageEquals(a, b);
  }
};

}  // namespace com::quillfen::upload::api
