// Throw-away certificates for tests, made at test time by make-pki.sh (openssl) in a fresh
// temporary directory that is removed again with the object. Nothing of it is ever committed.
#pragma once

#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

namespace com::quillfen::upload::test_support {

class TestPki {
 public:
  // A CA and a server certificate for host (a DNS name, or an IPv4 address for an IP name),
  // signed by that CA. Throws std::runtime_error when the certificates cannot be made.
  explicit TestPki(const std::string& host = "localhost");

  // One for "localhost", made at the first call and kept for the rest of the test run.
  static const TestPki& localhost();

  const std::string& host() const { return host_; }
  const std::filesystem::path& directory() const { return directory_.path(); }

  std::filesystem::path caCertificatePath() const { return directory() / "ca.crt"; }
  std::filesystem::path serverCertificatePath() const { return directory() / "server.crt"; }
  std::filesystem::path serverKeyPath() const { return directory() / "server.key"; }
  // The server certificate, then the CA, with CRLF line ends.
  std::filesystem::path bundlePath() const { return directory() / "bundle.crt"; }

  const std::string& caCertificatePem() const { return caCertificatePem_; }
  const std::string& serverCertificatePem() const { return serverCertificatePem_; }
  const std::string& serverKeyPem() const { return serverKeyPem_; }
  const std::string& bundlePem() const { return bundlePem_; }

 private:
  std::string host_;
  ScratchDir directory_;
  std::string caCertificatePem_;
  std::string serverCertificatePem_;
  std::string serverKeyPem_;
  std::string bundlePem_;
};

// The whole content of a file; throws std::runtime_error when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace com::quillfen::upload::test_support
