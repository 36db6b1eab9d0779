# Writes the source that builds the service endpoint into an executable:
#   cmake -DHOST=... -DPORT=... -DBUNDLE=<pem file> -DOUTPUT=<.cc> -P WriteEndpoint.cmake
# The bundle is embedded byte for byte (its CRLF line ends included), so no file is read at run time.
file(READ "${BUNDLE}" bundle_hex HEX)
string(LENGTH "${bundle_hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "Trust bundle ${BUNDLE} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bundle_chars "${bundle_hex}")
string(REGEX REPLACE "((('\\\\x[0-9a-f][0-9a-f]',)){16})" "\\1\n    " bundle_chars "${bundle_chars}")
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from ${BUNDLE}.
#include \"client/service_endpoint.h\"

namespace com::quillfen::upload::client {
namespace {

constexpr char kBundle[] = {
    ${bundle_chars}};

}  // namespace

const ServiceEndpoint& builtInEndpoint() {
  static const ServiceEndpoint endpoint{\"${HOST}\", ${PORT}, std::string_view(kBundle, sizeof kBundle)};
  return endpoint;
}

}  // namespace com::quillfen::upload::client
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
