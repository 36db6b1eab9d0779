/*
 * Runs the PKI tool once per object, then loads the files it left in the scratch directory, so the
 * PEM getters need no disk access.
 */
#include "support/test_pki.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace com::quillfen::upload::test_support {

std::string readFile(const std::filesystem::path& path) {
  // Binary mode keeps the bundle's CRLF line ends on platforms that translate them.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TestPki::TestPki(const std::string& host) : host_(host) {
  runTool(QUILLFEN_MAKE_PKI, {directory().string(), host});
  caCertificatePem_ = readFile(caCertificatePath());
  serverCertificatePem_ = readFile(serverCertificatePath());
  serverKeyPem_ = readFile(serverKeyPath());
  bundlePem_ = readFile(bundlePath());
}

const TestPki& TestPki::localhost() {
  // If construction throws, the next call tries again.
  static const TestPki pki("localhost");
  return pki;
}

}  // namespace com::quillfen::upload::test_support
