// The schema as the runtime sees it: messages, fields, service, and the serialized descriptor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "main.grpc.pb.h"
#include "main.pb.h"

namespace upload = com::quillfen::upload;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::FileDescriptorProto;

namespace {

// The request type is only a way in: a message's descriptor leads to the descriptor of the file
// that declares it. The protobuf runtime owns both, so callers must not delete what they get here.
const FileDescriptor* schema() { return upload::UploadRequest::descriptor()->file(); }

// One expected field. Its place in the row's vector is the declaration order checked through
// field(j), while number is the wire number; the two are compared separately.
struct FieldRow {
  std::string name;
  int number;
  FieldDescriptor::Type type;
  bool repeated;
};

struct MessageRow {
  std::string name;
  // Compared by address, not by content: the runtime keeps a single descriptor per generated type,
  // so equal pointers prove that the message at this index is the one behind the C++ class.
  const Descriptor* generated;
  std::vector<FieldRow> fields;
};

// The table's order matters as much as its content, since row i is matched with message_type(i)
// and its field row j with field(j). Adding, removing or moving a declaration in the schema means
// changing the table at the same position.
TEST(Schema, DeclaresFiveMessagesInOrderWithTheirFields) {
  const std::vector<MessageRow> expected = {
      {"UploadRequest",
       upload::UploadRequest::descriptor(),
       {{"fileName", 1, FieldDescriptor::TYPE_STRING, false},
        {"size", 2, FieldDescriptor::TYPE_INT64, false}}},
      {"UploadResponse",
       upload::UploadResponse::descriptor(),
       {{"id", 1, FieldDescriptor::TYPE_STRING, false},
        {"parts", 2, FieldDescriptor::TYPE_MESSAGE, true}}},
      {"Part",
       upload::Part::descriptor(),
       {{"id", 1, FieldDescriptor::TYPE_STRING, false},
        {"url", 2, FieldDescriptor::TYPE_STRING, false},
        {"start", 3, FieldDescriptor::TYPE_INT64, false},
        {"length", 4, FieldDescriptor::TYPE_INT64, false}}},
      {"FinishedRequest",
       upload::FinishedRequest::descriptor(),
       {{"uploadId", 1, FieldDescriptor::TYPE_STRING, false}}},
      {"FinishedResponse", upload::FinishedResponse::descriptor(), {}},
  };
  const FileDescriptor* file = schema();
  EXPECT_EQ(file->name(), "main.proto");
  EXPECT_EQ(file->package(), "com.quillfen.upload");
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
  // This has to be an ASSERT: the loop runs to the file's own count, so with a longer schema it
  // would index past the end of expected.
  ASSERT_EQ(file->message_type_count(), static_cast<int>(expected.size()));
  for (int i = 0; i < file->message_type_count(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const Descriptor* message = file->message_type(i);
    EXPECT_EQ(message, expected[i].generated);
    EXPECT_EQ(message->name(), expected[i].name);
    EXPECT_EQ(message->full_name(), "com.quillfen.upload." + expected[i].name);
    EXPECT_EQ(message->nested_type_count(), 0);
    EXPECT_EQ(message->oneof_decl_count(), 0);
    // It stops here for the same reason as the message count above: the inner loop indexes the
    // row's fields by the descriptor's count.
    ASSERT_EQ(message->field_count(), static_cast<int>(expected[i].fields.size()));
    for (int j = 0; j < message->field_count(); ++j) {
      const FieldDescriptor* field = message->field(j);
      const FieldRow& row = expected[i].fields[j];
      SCOPED_TRACE(row.name);
      EXPECT_EQ(field->name(), row.name);
      EXPECT_EQ(field->number(), row.number);
      EXPECT_EQ(field->type(), row.type);
      EXPECT_EQ(field->is_repeated(), row.repeated);
      // Singular proto3 scalars without the optional keyword, and repeated fields, track no
      // presence. A singular message field would, so adding one to the schema needs a column for
      // this in FieldRow.
      EXPECT_FALSE(field->has_presence());
      // True only for a json_name written out in the schema; the name derived from the field's own
      // does not count.
      EXPECT_FALSE(field->has_json_name());
      EXPECT_FALSE(field->has_default_value());
    }
  }
}

TEST(Schema, PartsHoldThePartMessage) {
  const FieldDescriptor* parts = upload::UploadResponse::descriptor()->FindFieldByName("parts");
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(parts->message_type(), upload::Part::descriptor());
  // Indexes start at 0, so 2 is the third message declared, Part.
  EXPECT_EQ(parts->message_type(), schema()->message_type(2));
  FileDescriptorProto proto;
  schema()->CopyTo(&proto);
  // In the proto form a type is referred to by text, and the leading dot marks a fully qualified
  // name. message_type(1).field(1) is UploadResponse.parts, whose index is 1 although its field
  // number is 2.
  EXPECT_EQ(proto.message_type(1).field(1).type_name(), ".com.quillfen.upload.Part");
}

// An object, the static accessor and the default instance must lead to the same pointer, because
// code that compares descriptors by address relies on it.
TEST(Schema, MessageAndTypeGiveTheSameDescriptor) {
  upload::UploadResponse response;
  EXPECT_EQ(response.GetDescriptor(), upload::UploadResponse::descriptor());
  EXPECT_EQ(upload::UploadResponse::default_instance().GetDescriptor(),
            upload::UploadResponse::descriptor());
  EXPECT_EQ(upload::FinishedResponse::descriptor()->field_count(), 0);
}

TEST(Schema, DeclaresOneServiceWithTwoUnaryMethods) {
  const FileDescriptor* file = schema();
  ASSERT_EQ(file->service_count(), 1);
  const google::protobuf::ServiceDescriptor* service = file->service(0);
  EXPECT_EQ(service->full_name(), "com.quillfen.upload.UploadService");
  // This name comes from the gRPC generated class, the one above from the protobuf descriptor.
  // They are produced separately, so both are checked against the same text.
  EXPECT_STREQ(upload::UploadService::service_full_name(), "com.quillfen.upload.UploadService");
  struct MethodRow {
    std::string name;
    const Descriptor* input;
    const Descriptor* output;
  };
  const std::vector<MethodRow> expected = {
      {"upload", upload::UploadRequest::descriptor(), upload::UploadResponse::descriptor()},
      {"finished", upload::FinishedRequest::descriptor(), upload::FinishedResponse::descriptor()},
  };
  // The loop below indexes both the service and expected up to 2, so a different count must end
  // the test here.
  ASSERT_EQ(service->method_count(), 2);
  FileDescriptorProto proto;
  file->CopyTo(&proto);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].name);
    const google::protobuf::MethodDescriptor* method = service->method(i);
    EXPECT_EQ(method->name(), expected[i].name);
    EXPECT_EQ(method->input_type(), expected[i].input);
    EXPECT_EQ(method->output_type(), expected[i].output);
    // A method with neither side streaming is unary, which is what the blocking stub's one
    // request, one answer calls need.
    EXPECT_FALSE(method->client_streaming());
    EXPECT_FALSE(method->server_streaming());
    // The empty options block leaves an empty options record.
    EXPECT_TRUE(proto.service(0).method(i).has_options());
    // Presence and content differ for a submessage: an empty options record is still written, as a
    // tag and a zero length, and so adds two bytes per method to the serialized schema.
    EXPECT_EQ(proto.service(0).method(i).options().ByteSizeLong(), 0u);
  }
}

TEST(Schema, SerializedDescriptorHasItsSizeAndOptions) {
  FileDescriptorProto proto;
  schema()->CopyTo(&proto);  // without source locations and JSON names
  // An exact size catches changes that the tests by name do not look at. An intended change of the
  // schema, even a longer name, moves this number.
  EXPECT_EQ(proto.SerializeAsString().size(), 519u);
  EXPECT_FALSE(proto.has_source_code_info());

  FileDescriptorProto optionsOnly;
  *optionsOnly.mutable_options() = proto.options();
  // 42 is 1 tag byte, 1 length byte and 40 bytes of options: 25 for the package, 13 for the class
  // name and 2 for the flag.
  EXPECT_EQ(optionsOnly.SerializeAsString().size(), 42u);  // tag, length and the record itself
  EXPECT_EQ(proto.options().java_package(), "com.quillfen.upload.api");
  EXPECT_EQ(proto.options().java_outer_classname(), "UploadProto");
  EXPECT_TRUE(proto.options().java_multiple_files());
  EXPECT_EQ(proto.syntax(), "proto3");
}

TEST(Schema, SerializedDescriptorKeepsItsRecordOrder) {
  FileDescriptorProto proto;
  schema()->CopyTo(&proto);
  std::string bytes = proto.SerializeAsString();
  // File name, package, messages, service, options, syntax: the tags 0A 12 22.. 32 42 62.
  ASSERT_GE(bytes.size(), 2u);
  // Byte 0 is the tag of the name, byte 1 its length 10, bytes 2 to 11 the name itself, so the
  // package's tag falls on byte 12.
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x0A);
  EXPECT_EQ(bytes.substr(2, 10), "main.proto");
  EXPECT_EQ(static_cast<unsigned char>(bytes[12]), 0x12);
  // The last record takes 8 bytes: tag, length 6 and the six letters of proto3.
  std::string tail = bytes.substr(bytes.size() - 8);
  EXPECT_EQ(tail, std::string("\x62\x06proto3", 8));
  std::string serviceRecord = proto.service(0).SerializeAsString();
  std::string optionsRecord = proto.options().SerializeAsString();
  // The search is for the record bodies, without their tags and lengths, so the offsets found
  // point just past those.
  std::size_t service = bytes.find(serviceRecord);
  std::size_t options = bytes.find(optionsRecord);
  ASSERT_NE(service, std::string::npos);
  ASSERT_NE(options, std::string::npos);
  EXPECT_LT(service, options);
  // Nothing but the 8 syntax bytes may follow the options.
  EXPECT_EQ(options + optionsRecord.size() + 8, bytes.size());
}

}  // namespace
