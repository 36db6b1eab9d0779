// The real program against servers that misbehave: part servers that drop, answer early or read
// slowly, a service that goes away or shows the wrong certificate, and many failed parts in one
// run. Output is compared byte for byte except for progress lines, whose numbers depend on timing.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "e2e/e2e_fixture.h"

namespace com::quillfen::upload::e2e {
namespace {

using upload::test_support::TestPki;

// A byte size as the program writes it: "0b", "512b", "1.7kb", "4mb".
bool isSizeText(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return false;
  text.remove_prefix(digits);
  if (text.size() >= 2 && text[0] == '.' && text[1] >= '0' && text[1] <= '9') text.remove_prefix(2);
  return text == "b" || text == "kb" || text == "mb" || text == "gb";
}

// `before`, one progress line whose numbers depend on timing, then `after`. With `total`, the
// line must show that many bytes.
bool withProgressLine(const std::string& out, const std::string& before, const std::string& after,
                      std::optional<std::string> total = std::nullopt) {
  if (out.size() < before.size() + after.size() || !out.starts_with(before) ||
      !out.ends_with(after)) {
    return false;
  }
  std::string_view line(out);
  line = line.substr(before.size(), out.size() - before.size() - after.size());
  if (!line.starts_with("\t\t") || !line.ends_with("/s\r\n")) return false;
  line = line.substr(2, line.size() - 6);
  const std::size_t at = line.find(" @ ");
  if (at == std::string_view::npos) return false;
  const std::string_view count = line.substr(0, at), rate = line.substr(at + 3);
  return isSizeText(count) && isSizeText(rate) && (!total || count == *total);
}

std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// The PID of this test's running child that executes `program`, found through /proc by its
// parent and its executable; none when there is not exactly one.
std::optional<pid_t> childRunning(const fs::path& program) {
  const fs::path wanted = fs::canonical(program);
  std::optional<pid_t> found;
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      continue;
    std::error_code error;
    fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    if (error || exe != wanted) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    pid_t parent = -1;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) parent = std::stoi(line.substr(5));
    }
    if (parent != ::getpid()) continue;
    found = std::stoi(name);
    ++count;
  }
  return count == 1 ? found : std::nullopt;
}

// What the process's descriptors are open on, one entry each.
std::vector<std::string> openDescriptors(pid_t pid) {
  std::vector<std::string> targets;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    fs::path target = fs::read_symlink(entry.path(), error);
    targets.push_back(entry.path().filename().string() + " -> " + (error ? "?" : target.string()));
  }
  std::sort(targets.begin(), targets.end());
  return targets;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class Faults : public EndToEnd {
 protected:
  // Stops the run with a clear failure when the program hung or crashed.
  static void expectEnded(const ProcessResult& result) {
    EXPECT_FALSE(result.timedOut) << "the program hung";
    EXPECT_EQ(result.signal, 0) << "the program was killed by a signal";
  }

  // The description of a failed part: an IoError, in lines that end with CRLF.
  static void expectSendErrorDescription(const std::string& err) {
    EXPECT_EQ(err.rfind("IoError: ", 0), 0u) << err;
    ASSERT_GE(err.size(), 2u);
    EXPECT_EQ(err.substr(err.size() - 2), "\r\n") << err;
  }

  // The road of b.bin, the file that follows a failed one: one part of 50 bytes, accepted.
  static std::string nextFileUploaded() {
    return "Starting on b.bin\r\n\tPart 1/1: 50b\r\n\t\t50b @ 50b/s\r\nb.bin uploaded "
           "successfully.\r\n";
  }
};

TEST_F(Faults, ConnectionDroppedInTheMiddleOfABodyAbandonsTheFile) {
  constexpr std::int64_t kLength = 4 << 20, kDropAfter = 100000;
  fs::path file = makeFile("a.bin", kLength);
  fs::path next = makeFile("b.bin", 50);
  PartReply drop;
  drop.dropAfterBodyBytes = kDropAfter;
  parts_.setReply("/drop", drop);
  answerUpload(plan("up-a", {{parts_.url("/drop"), 0, kLength}, {parts_.url("/never"), 0, 1}}));
  answerUpload(plan("up-b", {{parts_.url("/b"), 0, 50}}));
  answerFinished();

  ProcessResult result = run({"a.bin", "b.bin"});

  expectEnded(result);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(withProgressLine(result.out, "Starting on a.bin\r\n\tPart 1/2: 4mb\r\n",
                               "Failed to upload\r\n" + nextFileUploaded()))
      << result.out;
  expectSendErrorDescription(result.err);
  EXPECT_EQ(occurrences(result.err, "IoError: "), 1u) << result.err;

  ASSERT_TRUE(parts_.waitForRequests(2));
  auto received = parts_.requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].target, "/drop");
  EXPECT_EQ(received[0].bodyBytes, kDropAfter);
  EXPECT_FALSE(received[0].bodyComplete);
  EXPECT_EQ(received[0].body, slice(file, 0, kDropAfter));
  EXPECT_EQ(received[1].target, "/b");
  EXPECT_EQ(received[1].body, slice(next, 0, 50));
  auto calls = service().calls();
  ASSERT_EQ(calls.size(), 3u);  // no finished call for the abandoned file
  EXPECT_EQ(calls[0].method, FakeUploadService::kUpload);
  EXPECT_EQ(calls[1].method, FakeUploadService::kUpload);
  EXPECT_EQ(calls[2].requestBytes, finished("up-b"));
}

TEST_F(Faults, AnswerBeforeTheBodyIsJudgedOnceTheBodyIsWritten) {
  struct Case {
    int status;
    std::string reason;
    std::int64_t length;
    std::string sizeText;
  };
  const Case cases[] = {
      {200, "OK", 100, "100b"},
      {200, "OK", 4 << 20, "4mb"},
      {413, "Payload Too Large", 100, "100b"},
      {413, "Payload Too Large", 4 << 20, "4mb"},
  };
  makeFile("b.bin", 50);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " before a body of " + c.sizeText);
    makeFile("a.bin", static_cast<std::size_t>(c.length));
    PartServer server;
    PartReply early = PartReply::withStatus(c.status, c.reason, "a short text");
    early.answerBeforeBody = true;
    server.setReply("/early", early);
    answerUpload(plan("up-a", {{server.url("/early"), 0, c.length}}));
    answerUpload(plan("up-b", {{server.url("/b"), 0, 50}}));
    answerFinished();
    answerFinished();

    ProcessResult result = run({"a.bin", "b.bin"});

    expectEnded(result);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const std::string head = "Starting on a.bin\r\n\tPart 1/1: " + c.sizeText + "\r\n";
    const std::string tail = nextFileUploaded();
    const std::string verdict = c.status == 200
                                    ? "a.bin uploaded successfully.\r\n"
                                    : "Upload failed! HTTP/1.1 413 Payload Too Large\r\n";
    EXPECT_TRUE(withProgressLine(result.out, head, verdict + tail, c.sizeText)) << result.out;
    EXPECT_EQ(result.err, "");

    // The finished call of a.bin comes exactly when its part was accepted.
    auto calls = service().calls();
    std::vector<std::string> finishedIds;
    for (const upload::test_support::ServiceCall& call : calls) {
      if (call.method != FakeUploadService::kFinished) continue;
      upload::FinishedRequest request;
      ASSERT_TRUE(request.ParseFromString(call.requestBytes));
      finishedIds.push_back(request.uploadid());
    }
    const bool accepted = c.status == 200;
    const std::vector<std::string> expectedIds =
        accepted ? std::vector<std::string>{"up-a", "up-b"} : std::vector<std::string>{"up-b"};
    EXPECT_EQ(finishedIds, expectedIds);

    ASSERT_TRUE(server.waitForRequests(2));
    auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].target, "/early");
    if (accepted) {
      EXPECT_TRUE(received[0].body == slice(directory_ / "a.bin", 0, c.length));
    }
    EXPECT_EQ(received[0].header("Content-Length"), std::to_string(c.length));
    EXPECT_EQ(received[1].target, "/b");
    service_.reset();  // a fresh service, without replies left over, for the next case
  }
}

TEST_F(Faults, SlowReaderGetsTheWholeBody) {
  constexpr std::int64_t kLength = 8 << 20;
  fs::path file = makeFile("slow.bin", kLength);
  fs::path next = makeFile("b.bin", 50);
  // Far more than loopback buffers hold, read in small pieces with pauses: the program waits on a
  // full connection again and again.
  PartReply slow;
  slow.readSize = 32 << 10;
  slow.readDelay = std::chrono::milliseconds(4);
  parts_.setReply("/slow", slow);
  answerUpload(plan("up-slow", {{parts_.url("/slow"), 0, kLength}, {parts_.url("/b"), 0, 50}}));
  answerFinished();

  ProcessResult result = run({"slow.bin"});

  expectEnded(result);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Well within the 30 seconds between reports: only the closing line of each part.
  EXPECT_TRUE(withProgressLine(
      result.out, "Starting on slow.bin\r\n\tPart 1/2: 8mb\r\n",
      "\tPart 2/2: 50b\r\n\t\t50b @ 50b/s\r\nslow.bin uploaded successfully.\r\n", "8mb"))
      << result.out;
  auto received = parts_.requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_TRUE(received[0].bodyComplete);
  EXPECT_EQ(received[0].bodyBytes, kLength);
  EXPECT_TRUE(received[0].body == slice(file, 0, kLength)) << "the body arrived changed";
  EXPECT_EQ(received[1].body, slice(file, 0, 50));
  EXPECT_EQ(methods(),
            (std::vector<std::string>{FakeUploadService::kUpload, FakeUploadService::kFinished}));
}

TEST_F(Faults, ServiceGoneBeforeFinishedEndsTheRun) {
  fs::path file = makeFile("a.bin", 10);
  makeFile("b.bin", 50);
  // The part is answered only once the service has stopped, so the finished call finds it gone.
  PartReply gated;
  gated.beforeAnswer = [this] { service().waitUntilStopped(); };
  parts_.setReply("/a", gated);
  service().respond(FakeUploadService::kUpload,
                    ServiceReply::message(plan("up-a", {{parts_.url("/a"), 0, 10}})).thenStop());

  ProcessResult result = run({"a.bin", "b.bin"});

  expectEnded(result);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "Starting on a.bin\r\n\tPart 1/1: 10b\r\n\t\t10b @ 10b/s\r\n");
  EXPECT_EQ(result.err.rfind("StatusError: UNAVAILABLE: ", 0), 0u) << result.err;
  EXPECT_EQ(occurrences(result.err, "\r\n"), occurrences(result.err, "\n")) << result.err;
  EXPECT_EQ(methods(), (std::vector<std::string>{FakeUploadService::kUpload}));
  auto received = parts_.requests();
  ASSERT_EQ(received.size(), 1u);  // b.bin is never attempted
  EXPECT_EQ(received[0].body, slice(file, 0, 10));
}

TEST_F(Faults, ServiceRestartedDuringAPartStillHearsFinished) {
  makeFile("b.bin", 50);
  PartReply restart;
  restart.beforeAnswer = [this] {
    service_.reset();
    answerFinished();
  };
  parts_.setReply("/b", restart);
  answerUpload(plan("up-b", {{parts_.url("/b"), 0, 50}}));

  ProcessResult result = run({"b.bin"});

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, nextFileUploaded());
  EXPECT_EQ(methods(), std::vector<std::string>{FakeUploadService::kFinished});
}

TEST_F(Faults, CallsThatTheServiceNeverEndsProperlyEndTheRun) {
  const std::string at = "\r\n\tat api/upload_service.cc:N\r\n";
  const std::pair<ServiceReply, std::string> cases[] = {
      {ServiceReply::message(plan("up", {})).twice(),
       "StatusError: INTERNAL: More than one response came for a unary call" + at},
      {ServiceReply::bytes("\x0f").leftOpen(),
       "StatusError: CANCELLED: Failed to read message." + at +
           "Caused by: StatusError: INTERNAL: Invalid protobuf byte sequence" + at},
  };
  makeFile("a.bin", 10);
  for (const auto& [reply, description] : cases) {
    service().respond(FakeUploadService::kUpload, reply);
    ProcessResult result = run({"a.bin", "a.bin"});
    expectEnded(result);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "Starting on a.bin\r\n");
    EXPECT_EQ(withoutLineNumbers(result.err), description);
  }
}

TEST_F(Faults, ServiceCertificateNotForThisServiceEndsTheRun) {
  // One from an authority the program does not know, for the right name.
  TestPki otherAuthority("localhost");
  // One from the authority the program trusts, for another name.
  const fs::path localPki = QUILLFEN_LOCAL_PKI;
  const fs::path key = directory_ / "otherhost.key", csr = directory_ / "otherhost.csr",
                 certificate = directory_ / "otherhost.crt",
                 extensions = directory_ / "otherhost.ext";
  std::ofstream(extensions) << "subjectAltName=DNS:otherhost\nbasicConstraints=CA:FALSE\n"
                               "extendedKeyUsage=serverAuth\n";
  test_support::runTool("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(),
                                    "-out", csr.string(), "-subj", "/CN=otherhost"});
  test_support::runTool(
      "openssl", {"x509", "-req", "-in", csr.string(), "-CA", (localPki / "ca.crt").string(),
                  "-CAkey", (localPki / "ca.key").string(), "-set_serial", "4242", "-days", "2",
                  "-extfile", extensions.string(), "-out", certificate.string()});

  struct Case {
    std::string name;
    std::string certificatePem;
    std::string keyPem;
    std::string inError;  // what grpc says of it, so each case fails for its own reason
  };
  const Case cases[] = {
      {"another authority", otherAuthority.serverCertificatePem(), otherAuthority.serverKeyPem(),
       "certificate verify failed"},
      {"another host name", upload::test_support::readFile(certificate),
       upload::test_support::readFile(key), "Peer name localhost is not in peer certificate"},
  };
  makeFile("a.bin", 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUploadService::Options options;
    options.port = QUILLFEN_LOCAL_SERVICE_PORT;
    FakeUploadService impostor(c.certificatePem, c.keyPem, options);
    impostor.respond(FakeUploadService::kUpload,
                     ServiceReply::message(plan("up", {{parts_.url("/a"), 0, 10}})));

    ProcessResult result = run({"a.bin", "a.bin"});

    expectEnded(result);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "Starting on a.bin\r\n");
    EXPECT_EQ(result.err.rfind("StatusError: UNAVAILABLE: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.inError), std::string::npos) << result.err;
    EXPECT_TRUE(impostor.calls().empty());  // no request crossed the failed handshake
  }
  EXPECT_EQ(parts_.requestCount(), 0u);
}

TEST_F(Faults, UntrustedPartServerFailsThePart) {
  TestPki pki("127.0.0.1");  // right for the URL's host, from an authority nobody trusts
  PartServer untrusted(pki.directory());
  makeFile("a.bin", 10);
  makeFile("b.bin", 50);
  answerUpload(plan("up-a", {{untrusted.url("/a"), 0, 10}}));
  answerUpload(plan("up-b", {{parts_.url("/b"), 0, 50}}));
  answerFinished();

  ProcessResult result = run({"a.bin", "b.bin"});

  expectEnded(result);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out,
            "Starting on a.bin\r\n\tPart 1/1: 10b\r\n\t\t0b @ 0b/s\r\nFailed to upload\r\n" +
                nextFileUploaded());
  expectSendErrorDescription(result.err);
  EXPECT_NE(result.err.find("certificate"), std::string::npos) << result.err;
  EXPECT_EQ(untrusted.requestCount(), 0u);
  EXPECT_EQ(parts_.requestCount(), 1u);
  auto calls = service().calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].requestBytes, finished("up-b"));
}

TEST_F(Faults, ManyFailedPartsLeaveNoDescriptorOpen) {
  constexpr int kFiles = 200;
  constexpr std::int64_t kLength = 100 << 10;
  makeFile("a.bin", kLength);
  test_support::LoopbackPort refusing;
  PartReply drop;
  drop.dropAfterBodyBytes = 1000;
  parts_.setReply("/drop", drop);

  // Every upload call names one part that fails in sending, refused and dropped in turn, and
  // looks at the program's open descriptors on its way.
  std::mutex mutex;
  std::vector<std::vector<std::string>> seen;
  service().setHandler([&](const upload::test_support::ServiceCall& call) {
    if (call.method != FakeUploadService::kUpload) {
      return ServiceReply::status(grpc::StatusCode::UNIMPLEMENTED, "unexpected");
    }
    std::lock_guard lock(mutex);
    std::optional<pid_t> pid = childRunning(QUILLFEN_LOCAL_CLIENT);
    seen.push_back(pid ? openDescriptors(*pid) : std::vector<std::string>{"no child found"});
    const int number = static_cast<int>(seen.size());
    const std::string url = number % 2 == 1 ? refusing.url("/refused") : parts_.url("/drop");
    return ServiceReply::message(plan("up-" + std::to_string(number), {{url, 0, kLength}}));
  });

  ProcessResult result = run(std::vector<std::string>(kFiles, "a.bin"));

  expectEnded(result);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(occurrences(result.out, "Failed to upload\r\n"), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(occurrences(result.out, "\t\t0b @ 0b/s\r\nFailed to upload\r\n"),
            static_cast<std::size_t>(kFiles / 2));
  EXPECT_EQ(occurrences(result.out, "uploaded successfully"), 0u);
  EXPECT_EQ(occurrences(result.err, "IoError: "), static_cast<std::size_t>(kFiles)) << result.err;
  EXPECT_EQ(methods(), std::vector<std::string>(kFiles, FakeUploadService::kUpload));
  ASSERT_TRUE(parts_.waitForRequests(kFiles / 2));

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kFiles));
  // By the third call each kind of failure has happened once and whatever the HTTP client keeps
  // for the run is open; from there on nothing may pile up.
  const std::vector<std::string>& settled = seen[2];
  ASSERT_NE(settled, std::vector<std::string>{"no child found"});
  for (int i = 3; i < kFiles; ++i) {
    ASSERT_LE(seen[i].size(), settled.size()) << "call " << i + 1 << ":\n"
                                              << joined(seen[i]) << "call 3:\n"
                                              << joined(settled);
  }
  EXPECT_LE(seen.back().size(), seen.front().size()) << "first call:\n"
                                                     << joined(seen.front()) << "last call:\n"
                                                     << joined(seen.back());
}

TEST_F(Faults, PartRangeBeyondTheEndOfTheFile) {
  struct Case {
    std::string name;
    std::int64_t start;
    std::int64_t length;
    std::string progress;  // the bytes the file still had from start
    bool answerBeforeBody;
  };
  const Case cases[] = {
      {"range runs past the end", 60, 100, "40b @ 40b/s", false},
      {"start past the end", 200, 10, "0b @ 0b/s", false},
      {"start far past the end", std::int64_t{1} << 62, 10, "0b @ 0b/s", false},
      {"range runs past the end, answered early", 60, 100, "40b @ 40b/s", true},
      {"start past the end, answered early", 200, 10, "0b @ 0b/s", true},
  };
  fs::path file = makeFile("a.bin", 100);
  makeFile("b.bin", 50);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartServer server;
    PartReply reply;
    reply.answerBeforeBody = c.answerBeforeBody;
    server.setReply("/short", reply);
    answerUpload(plan("up-a", {{server.url("/short"), c.start, c.length}}));
    answerUpload(plan("up-b", {{server.url("/b"), 0, 50}}));
    answerFinished();
    const std::size_t callsBefore = service().calls().size();

    ProcessResult result = run({"a.bin", "b.bin"});

    // The body ends before its declared length, so the transfer fails whatever the server says.
    expectEnded(result);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "Starting on a.bin\r\n\tPart 1/1: " + std::to_string(c.length) +
                              "b\r\n\t\t" + c.progress + "\r\nFailed to upload\r\n" +
                              nextFileUploaded());
    expectSendErrorDescription(result.err);
    auto calls = service().calls();
    ASSERT_EQ(calls.size(), callsBefore + 3);
    EXPECT_EQ(calls.back().requestBytes, finished("up-b"));

    ASSERT_TRUE(server.waitForRequests(2));
    auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].header("Content-Length"), std::to_string(c.length));
    EXPECT_FALSE(received[0].bodyComplete);
    if (!c.answerBeforeBody) {
      const std::int64_t inFile = std::max<std::int64_t>(0, 100 - c.start);
      EXPECT_EQ(received[0].body, c.start < 100 ? slice(file, c.start, inFile) : "");
    }
  }
}

}  // namespace
}  // namespace com::quillfen::upload::e2e
