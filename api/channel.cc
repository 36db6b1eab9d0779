#include "api/channel.h"

#include <chrono>
#include <new>
#include <string>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/error.h"

namespace com::quillfen::upload::api {
namespace {

constexpr std::chrono::milliseconds kKeepAliveTime = std::chrono::minutes(15);

// grpc++ accepts a bad bundle when the channel is made and only fails the first call with a
// vague "empty address list", so the bundle is checked here.
void checkTrustBundle(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) throw std::bad_alloc();
  int certificates = 0;
  ERR_clear_error();
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_free(certificate);
    ++certificates;
  }
  const unsigned long reason = ERR_peek_last_error();
  const bool cleanEnd =
      ERR_GET_LIB(reason) == ERR_LIB_PEM && ERR_GET_REASON(reason) == PEM_R_NO_START_LINE;
  ERR_clear_error();
  if (certificates == 0 || !cleanEnd) {
    throw platform::ArgumentError(
        "The trust bundle of the upload service holds no valid certificates");
  }
}

}  // namespace

std::shared_ptr<grpc::Channel> newChannel(std::string_view host, int port,
                                          std::string_view trustBundle) {
  checkTrustBundle(trustBundle);
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = trustBundle;
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, kKeepAliveTime.count());
  arguments.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  // The authority, the TLS server name and the name the certificate must carry: the host alone.
  arguments.SetString(GRPC_ARG_DEFAULT_AUTHORITY, std::string(host));
  return grpc::CreateCustomChannel(std::string(host) + ":" + std::to_string(port),
                                   grpc::SslCredentials(tls), arguments);
}

}  // namespace com::quillfen::upload::api
