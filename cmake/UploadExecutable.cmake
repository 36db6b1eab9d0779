# add_upload_executable(<target> HOST <host> PORT <port> BUNDLE <pem file> [DEPENDS <targets or files>])
# The client program with a service endpoint built in. The shipped program and the test variant
# that talks to a stand-in on loopback differ only in these three values.
function(add_upload_executable target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HOST;PORT;BUNDLE" "DEPENDS")
  if(NOT arg_HOST MATCHES "^[A-Za-z0-9.-]+$")
    message(FATAL_ERROR "${target}: the service host must be a DNS name, got '${arg_HOST}'")
  endif()
  if(NOT arg_PORT MATCHES "^[0-9]+$" OR arg_PORT LESS 1 OR arg_PORT GREATER 65535)
    message(FATAL_ERROR "${target}: the service port must be 1 to 65535, got '${arg_PORT}'")
  endif()
  set(endpoint_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_endpoint.cc)
  add_custom_command(
    OUTPUT ${endpoint_source}
    COMMAND ${CMAKE_COMMAND} -DHOST=${arg_HOST} -DPORT=${arg_PORT} -DBUNDLE=${arg_BUNDLE}
            -DOUTPUT=${endpoint_source} -P ${PROJECT_SOURCE_DIR}/cmake/WriteEndpoint.cmake
    DEPENDS ${arg_BUNDLE} ${PROJECT_SOURCE_DIR}/cmake/WriteEndpoint.cmake ${arg_DEPENDS}
    COMMENT "Building the service endpoint into ${target}"
    VERBATIM)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/client/main_entry.cc ${endpoint_source})
  target_link_libraries(${target} PRIVATE quillfen_client)
endfunction()
