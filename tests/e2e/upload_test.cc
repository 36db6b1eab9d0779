// The real program, run as a user runs it, against the stand-in upload service and a part server
// on loopback. Output is compared byte for byte where it does not depend on timing.
#include <sys/stat.h>

#include "e2e/e2e_fixture.h"

namespace com::quillfen::upload::e2e {
namespace {

TEST_F(EndToEnd, NoArgumentSaysSoAndSucceeds) {
  for (const char* program : {QUILLFEN_LOCAL_CLIENT, QUILLFEN_SHIPPED_CLIENT}) {
    ProcessResult result = run({}, program);
    EXPECT_EQ(result.exitStatus, 0) << program;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "No files provided\r\n");
  }
  EXPECT_TRUE(methods().empty());
}

TEST_F(EndToEnd, MissingArgumentStopsBeforeAnythingIsSent) {
  makeFile("one.bin", 10);
  makeFile("three.bin", 10);
  service();
  ProcessResult result = run({"one.bin", "two.bin", "three.bin"});
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "File does not exist: " + (directory_ / "two.bin").string() + "\n");
  EXPECT_TRUE(methods().empty());

  result = run({"--help"});
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.err, "File does not exist: " + (directory_ / "--help").string() + "\n");
}

TEST_F(EndToEnd, ThreePartsArriveWholeAndInOrder) {
  fs::path file = makeFile("data.bin", 10000);
  answerUpload(plan("up-1", {{parts_.url("/p/1"), 0, 4096},
                             {parts_.url("/p/2"), 4096, 4096},
                             {parts_.url("/p/3"), 8192, 1808}}));
  answerFinished();

  ProcessResult result = run({"data.bin"});

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "Starting on data.bin\r\n"
            "\tPart 1/3: 4kb\r\n\t\t4kb @ 4kb/s\r\n"
            "\tPart 2/3: 4kb\r\n\t\t4kb @ 4kb/s\r\n"
            "\tPart 3/3: 1.7kb\r\n\t\t1.7kb @ 1.7kb/s\r\n"
            "data.bin uploaded successfully.\r\n");

  auto calls = service().calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "/com.quillfen.upload.UploadService/upload");
  EXPECT_EQ(calls[0].requestBytes, request("data.bin", 10000));
  EXPECT_EQ(calls[1].method, "/com.quillfen.upload.UploadService/finished");
  EXPECT_EQ(calls[1].requestBytes, finished("up-1"));
  EXPECT_FALSE(calls[0].hasDeadline);

  auto received = parts_.requests();
  ASSERT_EQ(received.size(), 3u);
  const std::int64_t starts[] = {0, 4096, 8192}, lengths[] = {4096, 4096, 1808};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(received[i].method, "PUT");
    EXPECT_EQ(received[i].target, "/p/" + std::to_string(i + 1));
    EXPECT_EQ(received[i].version, "HTTP/1.1");
    EXPECT_EQ(received[i].header("Content-Length"), std::to_string(lengths[i]));
    EXPECT_EQ(received[i].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(received[i].headerCount("Expect"), 0);
    EXPECT_EQ(received[i].headerCount("Transfer-Encoding"), 0);
    EXPECT_EQ(received[i].body, slice(file, starts[i], lengths[i]));
  }
}

TEST_F(EndToEnd, HttpsPartsArriveWhole) {
  constexpr std::int64_t kHalf = 600000;
  fs::path file = makeFile("a.bin", 2 * kHalf);
  PartServer server(QUILLFEN_LOCAL_PKI);
  answerUpload(plan("up", {{server.url("/1"), 0, kHalf}, {server.url("/2"), kHalf, kHalf}}));
  answerFinished();
  ProcessResult result =
      runInShell("SSL_CERT_FILE='" QUILLFEN_LOCAL_PKI "/ca.crt' exec \"$0\" a.bin");
  EXPECT_TRUE(result.out.ends_with("a.bin uploaded successfully.\r\n")) << result.err;
  auto received = server.requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_TRUE(received[0].body + received[1].body == slice(file, 0, 2 * kHalf));
  EXPECT_EQ(server.connectionCount(), 1u);
}

TEST_F(EndToEnd, EmptyPartListGoesStraightToFinished) {
  makeFile("empty-plan.bin", 3);
  answerUpload(plan("up-empty", {}));
  answerFinished();
  ProcessResult result = run({"empty-plan.bin"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "Starting on empty-plan.bin\r\nempty-plan.bin uploaded successfully.\r\n");
  EXPECT_EQ(methods(),
            (std::vector<std::string>{FakeUploadService::kUpload, FakeUploadService::kFinished}));
  EXPECT_EQ(parts_.requestCount(), 0u);
}

TEST_F(EndToEnd, ZeroLengthPartSendsAnEmptyBody) {
  makeFile("zero.bin", 0);
  answerUpload(plan("up-zero", {{parts_.url("/z"), 0, 0}}));
  answerFinished();
  ProcessResult result = run({"zero.bin"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out,
            "Starting on zero.bin\r\n\tPart 1/1: 0b\r\n\t\t0b @ 0b/s\r\nzero.bin uploaded "
            "successfully.\r\n");
  auto received = parts_.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].header("Content-Length"), "0");
  EXPECT_EQ(received[0].body, "");
}

TEST_F(EndToEnd, AnyStatusButOkAbandonsTheFileAndTheNextOneFollows) {
  struct Case {
    int status;
    std::string reason;
    std::string line;
  };
  const Case cases[] = {
      {404, "Not Found", "HTTP/1.1 404 Not Found"},
      {201, "Created", "HTTP/1.1 201 Created"},
      {204, "No Content", "HTTP/1.1 204 No Content"},
      {500, "", "HTTP/1.1 500 "},
      {301, "Moved Permanently", "HTTP/1.1 301 Moved Permanently"},
      {302, "Found", "HTTP/1.1 302 Found"},
      {303, "See Other", "HTTP/1.1 303 See Other"},
      {307, "Temporary Redirect", "HTTP/1.1 307 Temporary Redirect"},
      {308, "Permanent Redirect", "HTTP/1.1 308 Permanent Redirect"},
  };
  makeFile("a.bin", 100);
  makeFile("b.bin", 50);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    PartServer server;
    server.setReply("/refused", PartReply::withStatus(c.status, c.reason, "",
                                                      {{"Location", server.url("/elsewhere")}}));
    answerUpload(plan("up-a", {{server.url("/refused"), 0, 100}, {server.url("/never"), 0, 1}}));
    answerUpload(plan("up-b", {{server.url("/b"), 0, 50}}));
    answerFinished();

    ProcessResult result = run({"a.bin", "b.bin"});

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "Starting on a.bin\r\n\tPart 1/2: 100b\r\n\t\t100b @ 100b/s\r\n"
              "Upload failed! " +
                  c.line +
                  "\r\n"
                  "Starting on b.bin\r\n\tPart 1/1: 50b\r\n\t\t50b @ 50b/s\r\n"
                  "b.bin uploaded successfully.\r\n");
    auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);  // no request to the new location, none for the second part
    EXPECT_EQ(received[0].target, "/refused");
    EXPECT_EQ(received[1].target, "/b");
    auto calls = service().calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 3].method, FakeUploadService::kUpload);
    EXPECT_EQ(calls[calls.size() - 2].method, FakeUploadService::kUpload);
    EXPECT_EQ(calls.back().requestBytes, finished("up-b"));  // none for the abandoned file
  }
}

TEST_F(EndToEnd, SecondOfThreePartsFailing) {
  fs::path file = makeFile("three.bin", 300);
  parts_.setReply("/2", PartReply::withStatus(500, "Internal Server Error"));
  answerUpload(plan(
      "up-3",
      {{parts_.url("/1"), 0, 100}, {parts_.url("/2"), 100, 100}, {parts_.url("/3"), 200, 100}}));
  ProcessResult result = run({"three.bin"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out,
            "Starting on three.bin\r\n"
            "\tPart 1/3: 100b\r\n\t\t100b @ 100b/s\r\n"
            "\tPart 2/3: 100b\r\n\t\t100b @ 100b/s\r\n"
            "Upload failed! HTTP/1.1 500 Internal Server Error\r\n");
  auto received = parts_.requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].body, slice(file, 0, 100));
  EXPECT_EQ(methods(), (std::vector<std::string>{FakeUploadService::kUpload}));
}

TEST_F(EndToEnd, UnusableUrlsFailThePartOnly) {
  fs::path file = makeFile("a.bin", 20);
  fs::path target = makeFile("target.bin", 5);
  const std::string before = upload::test_support::readFile(target);
  const std::string urls[] = {"ftp://127.0.0.1/x", "file://" + target.string(), "/relative/path",
                              "http:///nohost", "mailto:someone@example.com"};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    answerUpload(plan("up-x", {{url, 0, 20}}));
    answerUpload(plan("up-ok", {{parts_.url("/ok"), 0, 20}}));
    answerFinished();
    ProcessResult result = run({"a.bin", "a.bin"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out,
              "Starting on a.bin\r\n\tPart 1/1: 20b\r\n\t\t0b @ 0b/s\r\nFailed to upload\r\n"
              "Starting on a.bin\r\n\tPart 1/1: 20b\r\n\t\t20b @ 20b/s\r\na.bin uploaded "
              "successfully.\r\n");
    EXPECT_NE(result.err, "");
    EXPECT_EQ(result.err.substr(result.err.size() - 2), "\r\n");
  }
  EXPECT_EQ(upload::test_support::readFile(target), before);
}

TEST_F(EndToEnd, ErrorsOutsideAPartEndTheRun) {
  struct Case {
    std::string name;
    upload::UploadResponse response;
    std::string partLine;
    std::string inError;
  };
  const Case cases[] = {
      {"space in url", plan("u", {{"http://127.0.0.1/a b", 0, 5}}), "\tPart 1/1: 5b\r\n",
       "ArgumentError"},
      {"negative length", plan("u", {{parts_.url("/n"), 0, -1536}}), "\tPart 1/1: -1536b\r\n",
       "ArgumentError: limit must be non-negative"},
      {"negative start", plan("u", {{parts_.url("/n"), -1, 5}}), "\tPart 1/1: 5b\r\n",
       "ArgumentError"},
  };
  makeFile("a.bin", 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerUpload(c.response);
    ProcessResult result = run({"a.bin", "a.bin"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "Starting on a.bin\r\n" + c.partLine);
    EXPECT_NE(result.err.find(c.inError), std::string::npos) << result.err;
  }
  EXPECT_EQ(parts_.requestCount(), 0u);
}

TEST_F(EndToEnd, FailedServiceCallsEndTheRun) {
  makeFile("a.bin", 10);
  service().respond(FakeUploadService::kUpload, ServiceReply::bytes("\x0a\x05"
                                                                    "ab"));
  ProcessResult result = run({"a.bin", "a.bin"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "Starting on a.bin\r\n");
  EXPECT_NE(result.err.find("StatusError: CANCELLED: Failed to read message."), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("StatusError: INTERNAL: Invalid protobuf byte sequence"),
            std::string::npos)
      << result.err;

  service().respond(FakeUploadService::kUpload,
                    ServiceReply::status(grpc::StatusCode::PERMISSION_DENIED, "not yours"));
  result = run({"a.bin", "a.bin"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "Starting on a.bin\r\n");
  EXPECT_EQ(withoutLineNumbers(result.err),
            "StatusError: PERMISSION_DENIED: not yours\r\n\tat api/upload_service.cc:N\r\n");

  answerUpload(plan("u", {}));
  service().respond(FakeUploadService::kFinished,
                    ServiceReply::status(grpc::StatusCode::NOT_FOUND, "no such upload"));
  result = run({"a.bin", "a.bin"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "Starting on a.bin\r\n");
  EXPECT_EQ(withoutLineNumbers(result.err),
            "StatusError: NOT_FOUND: no such upload\r\n\tat api/upload_service.cc:N\r\n");
  EXPECT_EQ(service().calls().size(), 4u);  // the second file is never announced
}

TEST_F(EndToEnd, UnreachableServiceEndsTheRun) {
  makeFile("a.bin", 10);
  ProcessResult result = run({"a.bin", "a.bin"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "Starting on a.bin\r\n");
  EXPECT_EQ(result.err.rfind("StatusError: UNAVAILABLE: ", 0), 0u) << result.err;
}

TEST_F(EndToEnd, RootHasNoFileName) {
  service();
  ProcessResult result = run({"/"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "Starting on /\r\n");
  EXPECT_NE(result.err.find("ArgumentError"), std::string::npos) << result.err;
  EXPECT_TRUE(methods().empty());
}

TEST_F(EndToEnd, SameFileTwiceIsUploadedTwice) {
  fs::path file = makeFile("twice.bin", 30);
  answerUpload(plan("t1", {{parts_.url("/t1"), 0, 30}}));
  answerUpload(plan("t2", {{parts_.url("/t2"), 10, 20}}));
  answerFinished();
  answerFinished();
  fs::create_directories(directory_ / "sub");
  ProcessResult result = run({"sub/../twice.bin", "twice.bin"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out,
            "Starting on sub/../twice.bin\r\n\tPart 1/1: 30b\r\n\t\t30b @ "
            "30b/s\r\nsub/../twice.bin uploaded successfully.\r\n"
            "Starting on twice.bin\r\n\tPart 1/1: 20b\r\n\t\t20b @ 20b/s\r\ntwice.bin uploaded "
            "successfully.\r\n");
  auto calls = service().calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].requestBytes, request("twice.bin", 30));
  EXPECT_EQ(calls[2].requestBytes, request("twice.bin", 30));
  EXPECT_EQ(parts_.requests()[1].body, slice(file, 10, 20));
}

TEST_F(EndToEnd, FileGoneAfterTheAnnouncementEndsTheRun) {
  fs::path file = makeFile("vanishing.bin", 10);
  service().setHandler([&](const upload::test_support::ServiceCall&) {
    fs::remove(file);
    return ServiceReply::message(plan("up-v", {{parts_.url("/v"), 0, 10}}));
  });
  ProcessResult result = run({"vanishing.bin", "vanishing.bin"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "Starting on vanishing.bin\r\n\tPart 1/1: 10b\r\n");
  EXPECT_EQ(withoutLineNumbers(result.err),
            "IoError: Failed to upload vanishing.bin\r\n\tat client/uploader.cc:N\r\n"
            "Caused by: IoError: Cannot open vanishing.bin: No such file or directory\r\n"
            "\tat platform/file.cc:N\r\n");
  EXPECT_EQ(parts_.requestCount(), 0u);
  EXPECT_EQ(methods(), (std::vector<std::string>{FakeUploadService::kUpload}));
}

TEST_F(EndToEnd, DirectoryPassesTheCheckButCannotBeSent) {
  fs::create_directories(directory_ / "folder");
  answerUpload(plan("up-d", {{parts_.url("/d"), 0, 1}}));
  ProcessResult result = run({"folder/"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "Starting on folder/\r\n\tPart 1/1: 1b\r\n");
  EXPECT_EQ(result.err.rfind("IoError: Failed to upload folder/\r\n", 0), 0u) << result.err;
  auto calls = service().calls();
  ASSERT_EQ(calls.size(), 1u);
  upload::UploadRequest announced;
  ASSERT_TRUE(announced.ParseFromString(calls[0].requestBytes));
  EXPECT_EQ(announced.filename(), "folder");
}

TEST_F(EndToEnd, PipesAndDevicesAreRefusedBeforeTheAnnouncement) {
  service();
  ASSERT_EQ(::mkfifo((directory_ / "fifo").c_str(), 0600), 0);
  for (const std::string argument : {"<(echo bytes)", "fifo", "/dev/zero"}) {
    SCOPED_TRACE(argument);
    ProcessResult result = runInShell("exec \"$0\" " + argument);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.err.starts_with("IoError: Cannot read the size of ")) << result.err;
    EXPECT_NE(result.err.find("Not a regular file"), std::string::npos) << result.err;
  }
  EXPECT_TRUE(methods().empty());
}

TEST_F(EndToEnd, FileReplacedByANamedPipeEndsTheRun) {
  fs::path file = makeFile("a.bin", 10);
  service().setHandler([&](const test_support::ServiceCall&) {
    fs::remove(file);
    EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
    return ServiceReply::message(plan("up", {{parts_.url("/a"), 0, 10}}));
  });
  ProcessResult result = run({"a.bin"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(result.err.starts_with("IoError: Failed to upload a.bin\r\n")) << result.err;
  EXPECT_EQ(parts_.connectionCount(), 0u);
}

TEST_F(EndToEnd, NamesAndReasonsThatAreNotUtf8) {
  fs::path file = makeFile("caf\xe9.bin", 10);
  const std::string shown = "caf\xEF\xBF\xBD.bin";
  parts_.setReply("/refused", PartReply::withStatus(403, "Refus\xe9"));
  answerUpload(plan("up-1", {{parts_.url("/ok"), 0, 10}}));
  answerUpload(plan("up-2", {{parts_.url("/refused"), 0, 10}}));
  answerFinished();

  ProcessResult result = run({"caf\xe9.bin", "caf\xe9.bin"});

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::string sent = "Starting on " + shown + "\r\n\tPart 1/1: 10b\r\n\t\t10b @ 10b/s\r\n";
  EXPECT_EQ(result.out, sent + shown + " uploaded successfully.\r\n" + sent +
                            "Upload failed! HTTP/1.1 403 Refus\xEF\xBF\xBD\r\n");
  EXPECT_EQ(service().calls().at(0).requestBytes, request(shown, 10));
  EXPECT_EQ(parts_.requests().at(0).body, slice(file, 0, 10));
}

TEST_F(EndToEnd, AConsoleThatHasGoneAwayDoesNotStopTheUpload) {
  fs::path file = makeFile("a.bin", 200);
  const char* commands[] = {
      // Standard output is a pipe whose reader has ended.
      R"(exec > >(true); wait $!; exec "$0" a.bin)",
      R"(exec "$0" a.bin <&- >&- 2>&-)",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    PartServer server;
    answerUpload(plan("up", {{server.url("/1"), 0, 100}, {server.url("/2"), 100, 100}}));
    answerFinished();
    ProcessResult result = runInShell(command);
    EXPECT_EQ(result.exitStatus, 0) << "signal " << result.signal << ", " << result.err;
    auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].body + received[1].body, slice(file, 0, 200));
    EXPECT_EQ(service().calls().back().requestBytes, finished("up"));
  }
}

}  // namespace
}  // namespace com::quillfen::upload::e2e
