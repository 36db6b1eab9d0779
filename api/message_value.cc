/*
 * Compares and hashes protobuf messages through their descriptors and reflection, so no code is
 * tied to a single message type. A hash starts from the type's identity number, takes in the
 * declared fields one after another and ends with the unknown fields; list elements are messages
 * themselves, so the hash calls itself for them. The identity numbers sit in one table that is
 * drawn on first use and then shared by later calls, which is why a hash must not be stored or
 * compared with one from another run.
 */
#include "api/message_value.h"

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include "platform/text.h"

namespace com::quillfen::upload::api {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

// All hash arithmetic wraps on 32 bits.
using Hash = std::uint32_t;

// Folds the high half into the low half: 2^32 + 5 gives 5 ^ 1 = 4, and -1 gives 0.
Hash integerHash(std::uint64_t v) { return static_cast<Hash>(v ^ (v >> 32)); }

// "ab" gives 31 * 97 + 98 = 3105; an empty text gives 0.
Hash textHash(const std::string& text) {
  Hash h = 0;
  for (char16_t unit : platform::toUtf16(text)) h = 31 * h + unit;
  return h;
}

// Knows three kinds of field: lists of messages, singular strings and singular 64-bit signed
// integers. Reflection aborts on a getter of the wrong type, so a schema field of another kind
// needs its own branch here first.
Hash valueHash(const Message& message, const FieldDescriptor* field) {
  const google::protobuf::Reflection& fields = *message.GetReflection();
  if (field->is_repeated()) {
    Hash h = 1;
    for (int i = 0; i < fields.FieldSize(message, field); ++i) {
      h = 31 * h + static_cast<Hash>(messageHash(fields.GetRepeatedMessage(message, field, i)));
    }
    return h;
  }
  if (field->type() == FieldDescriptor::TYPE_STRING) {
    return textHash(fields.GetString(message, field));
  }
  return integerHash(static_cast<std::uint64_t>(fields.GetInt64(message, field)));
}

// A sum, because equal sets may hold their field numbers in different orders.
Hash unknownHash(const UnknownFieldSet& set) {
  Hash sum = 0;
  for (int i = 0; i < set.field_count(); ++i) {
    const UnknownField& field = set.field(i);
    // A group holds a field set whose order may differ too, so it is summed recursively instead of
    // being hashed by its encoding.
    if (field.type() == UnknownField::TYPE_GROUP) {
      sum += 31 * unknownHash(field.group()) + static_cast<Hash>(field.number());
    } else {
      UnknownFieldSet alone;
      alone.AddField(field);
      std::string encoding;
      alone.SerializeToString(&encoding);
      sum += integerHash(std::hash<std::string>()(encoding));
    }
  }
  return sum;
}

}  // namespace

bool messageEquals(const Message& a, const Message& b) {
  // The differencer takes two types for a mistake of its caller.
  return a.GetDescriptor() == b.GetDescriptor() &&
         google::protobuf::util::MessageDifferencer::Equals(a, b);
}

std::int32_t messageHash(const Message& message) {
  const google::protobuf::Descriptor* type = message.GetDescriptor();
  const google::protobuf::Reflection& fields = *message.GetReflection();
  Hash h = 19 * 41 + static_cast<Hash>(descriptorIdentity(type));
  for (int i = 0; i < type->field_count(); ++i) {  // declared in field-number order
    const FieldDescriptor* field = type->field(i);
    if (field->is_repeated() && fields.FieldSize(message, field) == 0) continue;
    h = 37 * h + static_cast<Hash>(field->number());
    h = 53 * h + valueHash(message, field);
  }
  return static_cast<std::int32_t>(29 * h + unknownHash(fields.GetUnknownFields(message)));
}

// The first caller's file fixes the size of the table, and the index is a position in that file.
// Pass only top-level message types of that one file; an index beyond the table throws
// std::out_of_range.
std::int32_t descriptorIdentity(const google::protobuf::Descriptor* type) {
  static const std::vector<std::int32_t> identities = [type] {
    std::random_device source;
    std::uniform_int_distribution<std::int32_t> draw(1, std::numeric_limits<std::int32_t>::max());
    std::vector<std::int32_t> drawn(type->file()->message_type_count());
    for (std::int32_t& identity : drawn) identity = draw(source);
    return drawn;
  }();
  return identities.at(type->index());
}

}  // namespace com::quillfen::upload::api
