#include "support/test_pki.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

extern char** environ;

namespace com::quillfen::upload::testing {
namespace {

// Next to this source file.
std::filesystem::path makePkiScript() {
  return std::filesystem::path(__FILE__).parent_path() / "make-pki.sh";
}

std::filesystem::path freshDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillfen-pki-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("Cannot make a temporary directory: " +
                             std::string(std::strerror(errno)));
  }
  return pattern;
}

// Runs the script without a shell, so no path or name is ever taken as shell syntax.
void runScript(const std::filesystem::path& directory, const std::string& host) {
  std::string script = makePkiScript().string();
  std::string out = directory.string();
  std::vector<char*> argv{script.data(), out.data(), const_cast<char*>(host.c_str()), nullptr};
  pid_t pid = 0;
  int error = ::posix_spawn(&pid, script.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    throw std::runtime_error("Cannot run " + script + ": " + std::strerror(error));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(script + " failed for host " + host);
  }
}

}  // namespace

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TestPki::TestPki(const std::string& host) : host_(host), directory_(freshDirectory()) {
  try {
    runScript(directory_, host);
    caCertificatePem_ = readFile(caCertificatePath());
    serverCertificatePem_ = readFile(serverCertificatePath());
    serverKeyPem_ = readFile(serverKeyPath());
    bundlePem_ = readFile(bundlePath());
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    throw;
  }
}

TestPki::~TestPki() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

const TestPki& TestPki::localhost() {
  static const TestPki pki("localhost");
  return pki;
}

}  // namespace com::quillfen::upload::testing
