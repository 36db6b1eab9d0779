// The uploader in process: what it refuses before any call, and the channel it builds.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "api/status_error.h"
#include "client/uploader.h"
#include "platform/error.h"
#include "support/fake_clock.h"
#include "support/fake_upload_service.h"
#include "support/scratch_dir.h"
#include "support/test_pki.h"

namespace {

namespace client = com::quillfen::upload::client;
namespace upload = com::quillfen::upload;
using upload::test_support::FakeUploadService;
using upload::test_support::ServiceReply;
using upload::test_support::TestPki;

// Runs the uploader in this process and checks the exceptions it throws, its console text and the
// calls a fake service records. Each test gets a new fixture, so captured output starts empty.
// Endpoints carry the host, port and trust bundle; the tests that call upload() point them at a
// live fake service.
class UploaderTest : public ::testing::Test {
 protected:
  std::ostringstream out, err;
  // Built from the two streams, so it must stay declared after them.
  upload::platform::Console console{out, err};
  upload::test_support::FakeClock clock;
};

TEST_F(UploaderTest, RefusesATrustBundleWithoutValidCertificates) {
  const TestPki& pki = TestPki::localhost();
  // The last entry puts a sound certificate before a broken one: a single bad block refuses the
  // whole bundle.
  const std::string bundles[] = {
      "",
      "not a certificate\r\n",
      "-----BEGIN CERTIFICATE-----\r\nAAAA\r\n-----END CERTIFICATE-----\r\n",
      pki.caCertificatePem() +
          "-----BEGIN CERTIFICATE-----\r\nAAAA\r\n-----END CERTIFICATE-----\r\n",
  };
  for (const std::string& bundle : bundles) {
    SCOPED_TRACE(bundle);
    client::ServiceEndpoint endpoint{"localhost", 1, bundle};
    EXPECT_THROW(client::Uploader(endpoint, console, clock), upload::platform::ArgumentError);
  }
  // A sound bundle makes an uploader without connecting anywhere.
  client::ServiceEndpoint endpoint{"localhost", 1, pki.bundlePem()};
  EXPECT_NO_THROW(client::Uploader(endpoint, console, clock));
}

TEST_F(UploaderTest, ChannelTrustsTheBundleAndNamesTheHostAlone) {
  const TestPki& pki = TestPki::localhost();
  FakeUploadService service(pki.serverCertificatePem(), pki.serverKeyPem());
  // The plan lists no parts, so the run goes straight from the upload call to the finished call
  // and needs no part server.
  upload::UploadResponse plan;
  plan.set_id("u-1");
  service.respond(FakeUploadService::kUpload, ServiceReply::message(plan));
  service.respond(FakeUploadService::kFinished, ServiceReply::message(upload::FinishedResponse()));
  upload::test_support::ScratchDir dir;
  auto file = dir.write("f.bin", "12345");

  client::ServiceEndpoint endpoint{"localhost", service.port(), pki.bundlePem()};
  client::Uploader(endpoint, console, clock).upload(file);

  EXPECT_EQ(out.str(), "Starting on " + file.string() + "\r\n" + file.string() +
                           " uploaded successfully.\r\n");
  auto calls = service.calls();
  // Asserted, since the lines below index into calls.
  ASSERT_EQ(calls.size(), 2u);
  // The authority leaves out the port, although the endpoint carries one.
  EXPECT_EQ(calls[0].authority, "localhost");
  EXPECT_TRUE(calls[0].metadata.empty() ||
              calls[0].metadata.find("authorization") == calls[0].metadata.end());
}

TEST_F(UploaderTest, FileGoneBeforeTheAnnouncementEndsTheRunWithoutACall) {
  const TestPki& pki = TestPki::localhost();
  FakeUploadService service(pki.serverCertificatePem(), pki.serverKeyPem());
  upload::test_support::ScratchDir dir;
  client::ServiceEndpoint endpoint{"localhost", service.port(), pki.bundlePem()};
  // Constructed outside EXPECT_THROW, so the IoError can only come from upload().
  client::Uploader uploader(endpoint, console, clock);

  EXPECT_THROW(uploader.upload(dir.path() / "gone.bin"), upload::platform::IoError);
  // The starting line is printed before the missing file is noticed.
  EXPECT_EQ(out.str(), "Starting on " + (dir.path() / "gone.bin").string() + "\r\n");
  EXPECT_TRUE(service.calls().empty());
}

}  // namespace
