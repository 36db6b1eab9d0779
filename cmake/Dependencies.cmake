# Finds the libraries. They are linked statically, so that the program needs only the C library;
# the sanitizer build takes the shared ones. Besides the usual imported targets: quillfen_grpc.
if(NOT QUILLFEN_SANITIZE)
  set(Boost_USE_STATIC_LIBS ON)
  set(OPENSSL_USE_STATIC_LIBS ON)
  set(Protobuf_USE_STATIC_LIBS ON)
  add_link_options(-static-libstdc++ -static-libgcc -Wl,--gc-sections)
endif()

find_package(Boost 1.81 CONFIG REQUIRED COMPONENTS url)
find_package(OpenSSL REQUIRED)
find_package(Protobuf REQUIRED)
find_package(utf8cpp CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GRPC REQUIRED IMPORTED_TARGET grpc++)

add_library(quillfen_grpc INTERFACE)
if(QUILLFEN_SANITIZE)
  target_link_libraries(quillfen_grpc INTERFACE PkgConfig::GRPC)
else()
  # gRPC's CMake package knows only the shared libraries; pkg-config names the archives.
  set(archives ${GRPC_STATIC_LIBRARIES})
  list(REMOVE_DUPLICATES archives)
  list(REMOVE_ITEM archives atomic dl m pthread rt ssl crypto)
  list(TRANSFORM archives REPLACE "^(.+)$" "-l:lib\\1.a")
  target_link_libraries(quillfen_grpc INTERFACE "$<LINK_GROUP:RESCAN,${archives}>" OpenSSL::SSL)
endif()
