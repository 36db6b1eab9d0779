#include "client/message_value.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <google/protobuf/unknown_field_set.h>

#include "client/errors.h"

namespace com::quillfen::upload::client {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

// All hash arithmetic wraps on 32 bits.
using Hash = std::uint32_t;

std::vector<const FieldDescriptor*> fieldsByNumber(const Descriptor* type) {
  std::vector<const FieldDescriptor*> fields;
  fields.reserve(static_cast<std::size_t>(type->field_count()));
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    if (field->is_map()) {
      throw ArgumentError("Map fields have no value form: " + field->full_name());
    }
    fields.push_back(field);
  }
  std::sort(fields.begin(), fields.end(), [](const FieldDescriptor* a, const FieldDescriptor* b) {
    return a->number() < b->number();
  });
  return fields;
}

bool counts(const Message& message, const FieldDescriptor* field) {
  const Reflection* reflection = message.GetReflection();
  if (field->is_repeated()) return reflection->FieldSize(message, field) > 0;
  if (field->has_presence()) return reflection->HasField(message, field);
  return true;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Over the UTF-16 code units of the text; a byte that starts no well-formed UTF-8 sequence counts
// as U+FFFD (only text set by code can hold one: decoding rejects it).
Hash textHash(std::string_view text) {
  Hash h = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = at(0);
    std::uint32_t point = 0xFFFD;
    std::size_t length = 1;
    auto has = [&](std::size_t count) { return i + count <= text.size(); };
    if (lead < 0x80) {
      point = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF && has(2) && isContinuation(at(1))) {
      point = (lead & 0x1Fu) << 6 | (at(1) & 0x3Fu);
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF && has(3) && isContinuation(at(1)) &&
               isContinuation(at(2)) && !(lead == 0xE0 && at(1) < 0xA0) &&
               !(lead == 0xED && at(1) > 0x9F)) {
      point = (lead & 0x0Fu) << 12 | (at(1) & 0x3Fu) << 6 | (at(2) & 0x3Fu);
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4 && has(4) && isContinuation(at(1)) &&
               isContinuation(at(2)) && isContinuation(at(3)) && !(lead == 0xF0 && at(1) < 0x90) &&
               !(lead == 0xF4 && at(1) > 0x8F)) {
      point = (lead & 0x07u) << 18 | (at(1) & 0x3Fu) << 12 | (at(2) & 0x3Fu) << 6 | (at(3) & 0x3Fu);
      length = 4;
    }
    if (point >= 0x10000) {
      h = 31 * h + (0xD800 + ((point - 0x10000) >> 10));
      h = 31 * h + (0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      h = 31 * h + point;
    }
    i += length;
  }
  return h;
}

Hash bytesHash(std::string_view bytes) {
  Hash h = static_cast<Hash>(bytes.size());
  for (char byte : bytes)
    h = 31 * h + static_cast<Hash>(static_cast<std::int32_t>(static_cast<signed char>(byte)));
  return h == 0 ? 1 : h;
}

Hash longHash(std::uint64_t v) { return static_cast<Hash>(v ^ (v >> 32)); }

std::uint32_t floatBits(float value) {
  return std::isnan(value) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(value);
}

std::uint64_t doubleBits(double value) {
  return std::isnan(value) ? 0x7ff8000000000000ull : std::bit_cast<std::uint64_t>(value);
}

// One value of a field; index < 0 for a singular field.
Hash valueHash(const Message& message, const FieldDescriptor* field, int index) {
  const Reflection* r = message.GetReflection();
  const bool one = index < 0;
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return static_cast<Hash>(one ? r->GetInt32(message, field)
                                   : r->GetRepeatedInt32(message, field, index));
    case FieldDescriptor::CPPTYPE_UINT32:
      return one ? r->GetUInt32(message, field) : r->GetRepeatedUInt32(message, field, index);
    case FieldDescriptor::CPPTYPE_INT64:
      return longHash(static_cast<std::uint64_t>(one ? r->GetInt64(message, field)
                                                     : r->GetRepeatedInt64(message, field, index)));
    case FieldDescriptor::CPPTYPE_UINT64:
      return longHash(one ? r->GetUInt64(message, field)
                          : r->GetRepeatedUInt64(message, field, index));
    case FieldDescriptor::CPPTYPE_FLOAT:
      return floatBits(one ? r->GetFloat(message, field)
                           : r->GetRepeatedFloat(message, field, index));
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return longHash(doubleBits(one ? r->GetDouble(message, field)
                                     : r->GetRepeatedDouble(message, field, index)));
    case FieldDescriptor::CPPTYPE_BOOL:
      return (one ? r->GetBool(message, field) : r->GetRepeatedBool(message, field, index)) ? 1231
                                                                                            : 1237;
    case FieldDescriptor::CPPTYPE_ENUM:
      return static_cast<Hash>(one ? r->GetEnumValue(message, field)
                                   : r->GetRepeatedEnumValue(message, field, index));
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string scratch;
      const std::string& value =
          one ? r->GetStringReference(message, field, &scratch)
              : r->GetRepeatedStringReference(message, field, index, &scratch);
      return field->type() == FieldDescriptor::TYPE_BYTES ? bytesHash(value) : textHash(value);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return static_cast<Hash>(messageHash(one ? r->GetMessage(message, field)
                                               : r->GetRepeatedMessage(message, field, index)));
  }
  return 0;
}

bool valueEquals(const Message& a, const Message& b, const FieldDescriptor* field, int index) {
  const Reflection* ra = a.GetReflection();
  const Reflection* rb = b.GetReflection();
  const bool one = index < 0;
#define QUILLFEN_SAME(Getter)                                   \
  (one ? ra->Get##Getter(a, field) == rb->Get##Getter(b, field) \
       : ra->GetRepeated##Getter(a, field, index) == rb->GetRepeated##Getter(b, field, index))
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return QUILLFEN_SAME(Int32);
    case FieldDescriptor::CPPTYPE_UINT32:
      return QUILLFEN_SAME(UInt32);
    case FieldDescriptor::CPPTYPE_INT64:
      return QUILLFEN_SAME(Int64);
    case FieldDescriptor::CPPTYPE_UINT64:
      return QUILLFEN_SAME(UInt64);
    case FieldDescriptor::CPPTYPE_BOOL:
      return QUILLFEN_SAME(Bool);
    case FieldDescriptor::CPPTYPE_ENUM:
      return QUILLFEN_SAME(EnumValue);
    case FieldDescriptor::CPPTYPE_FLOAT:
      return one ? floatBits(ra->GetFloat(a, field)) == floatBits(rb->GetFloat(b, field))
                 : floatBits(ra->GetRepeatedFloat(a, field, index)) ==
                       floatBits(rb->GetRepeatedFloat(b, field, index));
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return one ? doubleBits(ra->GetDouble(a, field)) == doubleBits(rb->GetDouble(b, field))
                 : doubleBits(ra->GetRepeatedDouble(a, field, index)) ==
                       doubleBits(rb->GetRepeatedDouble(b, field, index));
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string scratchA;
      std::string scratchB;
      return one ? ra->GetStringReference(a, field, &scratchA) ==
                       rb->GetStringReference(b, field, &scratchB)
                 : ra->GetRepeatedStringReference(a, field, index, &scratchA) ==
                       rb->GetRepeatedStringReference(b, field, index, &scratchB);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return one ? messageEquals(ra->GetMessage(a, field), rb->GetMessage(b, field))
                 : messageEquals(ra->GetRepeatedMessage(a, field, index),
                                 rb->GetRepeatedMessage(b, field, index));
  }
#undef QUILLFEN_SAME
  return false;
}

// The unknown fields by number and, under each, by wire type, each list in arrival order: what
// equality and the hash look at. Arrival order across numbers or wire types does not matter.
struct UnknownValues {
  std::vector<std::uint64_t> varints;
  std::vector<std::uint32_t> fixed32s;
  std::vector<std::uint64_t> fixed64s;
  std::vector<std::string_view> lengthDelimited;
  std::vector<const UnknownFieldSet*> groups;
};

std::map<int, UnknownValues> byNumber(const UnknownFieldSet& set) {
  std::map<int, UnknownValues> result;
  for (int i = 0; i < set.field_count(); ++i) {
    const UnknownField& field = set.field(i);
    UnknownValues& values = result[field.number()];
    switch (field.type()) {
      case UnknownField::TYPE_VARINT:
        values.varints.push_back(field.varint());
        break;
      case UnknownField::TYPE_FIXED32:
        values.fixed32s.push_back(field.fixed32());
        break;
      case UnknownField::TYPE_FIXED64:
        values.fixed64s.push_back(field.fixed64());
        break;
      case UnknownField::TYPE_LENGTH_DELIMITED:
        values.lengthDelimited.push_back(field.length_delimited());
        break;
      case UnknownField::TYPE_GROUP:
        values.groups.push_back(&field.group());
        break;
    }
  }
  return result;
}

bool unknownEquals(const UnknownFieldSet& a, const UnknownFieldSet& b) {
  if (a.field_count() == 0 || b.field_count() == 0) return a.field_count() == b.field_count();
  std::map<int, UnknownValues> x = byNumber(a);
  std::map<int, UnknownValues> y = byNumber(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
    return p.first == q.first && p.second.varints == q.second.varints &&
           p.second.fixed32s == q.second.fixed32s && p.second.fixed64s == q.second.fixed64s &&
           p.second.lengthDelimited == q.second.lengthDelimited &&
           std::equal(p.second.groups.begin(), p.second.groups.end(), q.second.groups.begin(),
                      q.second.groups.end(),
                      [](const UnknownFieldSet* g, const UnknownFieldSet* h) {
                        return unknownEquals(*g, *h);
                      });
  });
}

Hash unknownHash(const UnknownFieldSet& set) {
  if (set.field_count() == 0) return 0;
  Hash h = 1;
  for (const auto& [number, values] : byNumber(set)) {
    h = 31 * h + static_cast<Hash>(number);
    h = 31 * h + static_cast<Hash>(values.varints.size());
    for (std::uint64_t v : values.varints) h = 31 * h + longHash(v);
    h = 31 * h + static_cast<Hash>(values.fixed32s.size());
    for (std::uint32_t v : values.fixed32s) h = 31 * h + v;
    h = 31 * h + static_cast<Hash>(values.fixed64s.size());
    for (std::uint64_t v : values.fixed64s) h = 31 * h + longHash(v);
    h = 31 * h + static_cast<Hash>(values.lengthDelimited.size());
    for (std::string_view v : values.lengthDelimited) h = 31 * h + bytesHash(v);
    h = 31 * h + static_cast<Hash>(values.groups.size());
    for (const UnknownFieldSet* group : values.groups) h = 31 * h + unknownHash(*group);
  }
  return h;
}

}  // namespace

bool messageEquals(const Message& a, const Message& b) {
  if (&a == &b) return true;
  const Descriptor* type = a.GetDescriptor();
  if (type != b.GetDescriptor()) return false;
  const Reflection* ra = a.GetReflection();
  const Reflection* rb = b.GetReflection();
  for (const FieldDescriptor* field : fieldsByNumber(type)) {
    if (field->is_repeated()) {
      int size = ra->FieldSize(a, field);
      if (size != rb->FieldSize(b, field)) return false;
      for (int i = 0; i < size; ++i) {
        if (!valueEquals(a, b, field, i)) return false;
      }
    } else {
      if (field->has_presence()) {
        bool has = ra->HasField(a, field);
        if (has != rb->HasField(b, field)) return false;
        if (!has) continue;
      }
      if (!valueEquals(a, b, field, -1)) return false;
    }
  }
  return unknownEquals(ra->GetUnknownFields(a), rb->GetUnknownFields(b));
}

std::int32_t messageHash(const Message& message) {
  const Descriptor* type = message.GetDescriptor();
  const Reflection* reflection = message.GetReflection();
  Hash h = 41;
  h = 19 * h + static_cast<Hash>(descriptorIdentity(type));
  for (const FieldDescriptor* field : fieldsByNumber(type)) {
    if (!counts(message, field)) continue;
    h = 37 * h + static_cast<Hash>(field->number());
    Hash value;
    if (field->is_repeated()) {
      value = 1;
      for (int i = 0, size = reflection->FieldSize(message, field); i < size; ++i) {
        value = 31 * value + valueHash(message, field, i);
      }
    } else {
      value = valueHash(message, field, -1);
    }
    h = 53 * h + value;
  }
  h = 29 * h + unknownHash(reflection->GetUnknownFields(message));
  return static_cast<std::int32_t>(h);
}

std::int32_t descriptorIdentity(const Descriptor* descriptor) {
  static std::mutex mutex;
  static std::unordered_map<const Descriptor*, std::int32_t> identities;
  std::lock_guard<std::mutex> lock(mutex);
  auto [entry, added] = identities.try_emplace(descriptor, 0);
  if (added) {
    std::random_device source;
    std::uniform_int_distribution<std::int32_t> draw(1, std::numeric_limits<std::int32_t>::max());
    entry->second = draw(source);
  }
  return entry->second;
}

}  // namespace com::quillfen::upload::client
