// The stand-in upload service of the benchmark (bench/run.sh). It answers each announced file
// with parts of PART_SIZE bytes (0: the whole file as one part) whose URLs point at its own HTTP
// sink on loopback. The sink reads every body in 64 KiB pieces, keeps nothing but a count and a
// checksum, and answers 200. A PUT to any other path (e.g. curl's) is reported when it ends; an
// upload is reported when it is finished, with what arrived over all its parts.
//
//   bench-service PKI_DIR PORT PART_SIZE [SECONDS]   serve until SIGTERM/SIGINT or SECONDS
//   bench-service --checksum FILE                    the checksum of a file, as the sink forms it
//
// The checksum is Fletcher-style over little-endian 64-bit words (a += w; b += a, modulo 2^64,
// the last word padded with zeros): cheap enough not to slow the sink, and it notices lost,
// changed and misplaced bytes, which a count alone would not.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "main.pb.h"
#include "support/fake_upload_service.h"
#include "support/test_pki.h"

namespace upload = com::quillfen::upload;
using upload::test_support::FakeUploadService;
using upload::test_support::ServiceCall;
using upload::test_support::ServiceReply;

namespace {

constexpr std::size_t kReadSize = 64 * 1024;
// Tested before a further receive while the end of a head is still missing, so the buffered input
// can pass this limit by up to one read.
constexpr std::size_t kMaxHead = 64 * 1024;

// Keeps up to seven bytes that do not yet fill a word, so the result depends on the bytes alone
// and not on how they were cut into calls. A copy carries the whole state and can go on from
// there.
class Checksum {
 public:
  void update(const char* data, std::size_t size) {
    bytes_ += size;
    if (pendingSize_ > 0) {
      // With 5 bytes pending and 6 new ones, 3 complete the word and the other 3 become pending
      // below.
      const std::size_t take = std::min(size, sizeof pending_ - pendingSize_);
      std::memcpy(pending_ + pendingSize_, data, take);
      pendingSize_ += take;
      data += take;
      size -= take;
      // The word is still not full. Going on would overwrite the pending bytes with the copy at
      // the end.
      if (pendingSize_ < sizeof pending_) return;
      add(pending_);
      pendingSize_ = 0;
    }
    for (; size >= 8; data += 8, size -= 8) add(data);
    std::memcpy(pending_, data, size);
    pendingSize_ = size;
  }

  std::uint64_t bytes() const { return bytes_; }

  // Pads and adds the last word on a copy, so the running checksum can take more data afterwards.
  // The text is b, then a, with 16 hex digits for each.
  std::string hex() const {
    Checksum last = *this;
    if (last.pendingSize_ > 0) {
      std::memset(last.pending_ + last.pendingSize_, 0, 8 - last.pendingSize_);
      last.add(last.pending_);
    }
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(last.b_),
                  static_cast<unsigned long long>(last.a_));
    return text;
  }

 private:
  // The copy allows a word at any alignment. Because b adds up the successive values of a, order
  // counts: words 1, 2 give a = 3, b = 4, while 2, 1 give a = 3, b = 5.
  void add(const char* word) {
    std::uint64_t w;
    std::memcpy(&w, word, 8);
    a_ += w;
    b_ += a_;
  }

  std::uint64_t a_ = 0, b_ = 0, bytes_ = 0;
  char pending_[8] = {};
  std::size_t pendingSize_ = 0;
};

// What arrived for one stream: the requests whose targets share everything before the last '/'
// ("/upload-3/1", "/upload-3/2", ...), in the order they came.
struct Received {
  std::int64_t requests = 0;
  // The sum of the Content-Length values, which is more than the checksum's byte count when a body
  // was cut short.
  std::int64_t declared = 0;
  bool complete = true;  // every request's body arrived in full
  Checksum checksum;
};

// "/upload-3/2?x=1" gives "/upload-3". A target whose only slash is the first, such as "/file", or
// that has no slash, is a stream of its own, without its query.
std::string streamOf(std::string_view target) {
  target = target.substr(0, target.find('?'));
  std::size_t slash = target.rfind('/');
  return std::string(target.substr(0, slash == 0 || slash == target.npos ? target.size() : slash));
}

// Reads errno, so it must be called directly after the system call that failed.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A minimal HTTP/1.1 server on 127.0.0.1 for PUT bodies of a declared length, one thread per
// connection. Stops by itself when destroyed.
class BodySink {
 public:
  // Called on the connection's thread when a request's body has ended, before it is answered.
  using OnBody = std::function<void(const std::string& target, std::int64_t bytes,
                                    std::int64_t declared, const Received& stream)>;

  explicit BodySink(OnBody onBody) : onBody_(std::move(onBody)) {
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) fail("pipe2");
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) fail("socket");
    // The port stays 0, which lets the kernel choose a free one; getsockname reads it back for
    // url().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
    if (listen(listenFd_, 16) != 0) fail("listen");
    socklen_t length = sizeof address;
    if (getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fail("getsockname");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the loop uses the descriptors set up above.
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  // The order matters. Shutting the connections down wakes workers blocked in recv or send, and
  // the pipe wakes the acceptor. The acceptor is joined first because it alone adds workers, so
  // the list no longer changes while they are joined. The lock must be released before the joins,
  // since the workers need it to end.
  ~BodySink() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      // Only a shutdown: the worker still uses the descriptor and closes it itself, so its number
      // cannot be reused under it.
      for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
    }
    char wake = 'x';
    while (write(stopPipe_[1], &wake, 1) < 0 && errno == EINTR) {
    }
    acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    close(listenFd_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
  }

  std::string url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
  }

  // Hands out a copy, so the caller needs no lock. A stream that has received nothing gives zero
  // requests and still counts as complete.
  Received received(const std::string& stream) const {
    std::lock_guard lock(mutex_);
    auto found = streams_.find(stream);
    return found == streams_.end() ? Received{} : found->second;
  }

 private:
  // Waits on the listening socket and the stop pipe together, as a plain accept would not notice
  // the destructor.
  void acceptLoop() {
    while (true) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      // A connection accepted after the destructor went through the open descriptors would not be
      // shut down by it, and joining its worker could block. The flag, read under the same lock,
      // closes that gap.
      if (stopping_) {
        close(fd);
        return;
      }
      openFds_.insert(fd);
      // The thread object stays in the list after its connection has ended and is joined in the
      // destructor.
      workers_.emplace_back([this, fd] {
        serve(fd);
        // Erasing and closing under one lock keeps the destructor from shutting down a number that
        // is already closed and perhaps in use for something else.
        std::lock_guard lock(mutex_);
        openFds_.erase(fd);
        close(fd);
      });
    }
  }

  // One send may take only part of the data, so it repeats until nothing is left. MSG_NOSIGNAL
  // makes a closed peer a false result instead of a SIGPIPE.
  static bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Skips the request line, then returns the first header with this name, compared without regard
  // to case and with the blanks around the value removed. The result points into `head`, which
  // must outlive it. It is empty for a missing header as well as for an empty value.
  static std::string_view headerValue(std::string_view head, std::string_view name) {
    std::size_t begin = head.find("\r\n");
    while (begin != head.npos) {
      begin += 2;
      std::size_t end = head.find("\r\n", begin);
      std::string_view line = head.substr(begin, end == head.npos ? head.npos : end - begin);
      std::size_t colon = line.find(':');
      // Equal lengths are tested first, which also keeps the comparison inside the line.
      if (colon == name.size() &&
          std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
          value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
          value.remove_suffix(1);
        }
        return value;
      }
      begin = end;
    }
    return {};
  }

  // Handles the requests of one connection in turn until the client closes it or asks for that, a
  // request is refused, or a transfer fails. Returning is enough to end the connection, because
  // the thread that calls this closes the descriptor.
  void serve(int fd) {
    std::vector<char> buffer(kReadSize);
    std::string input;  // bytes received but not yet taken: the next head, at most
    while (true) {
      std::size_t headEnd;
      // Searches before receiving, because the previous round may have left the next head in
      // `input` already.
      while ((headEnd = input.find("\r\n\r\n")) == std::string::npos) {
        if (input.size() > kMaxHead) return;
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        input.append(buffer.data(), static_cast<std::size_t>(n));
      }
      const std::string head = input.substr(0, headEnd);
      input.erase(0, headEnd + 4);
      std::string_view requestLine = std::string_view(head).substr(0, head.find("\r\n"));
      std::size_t first = requestLine.find(' ');
      std::size_t second = requestLine.find(' ', first == requestLine.npos ? 0 : first + 1);
      std::string_view lengthText = headerValue(head, "Content-Length");
      std::int64_t declared = -1;
      auto parsed =
          std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), declared);
      // The end of the body is found by its length alone, so a missing, negative or partly numeric
      // length ("12x") and any transfer encoding are refused. The connection ends too, as the
      // start of the next request would be unknown.
      if (first == requestLine.npos || second == requestLine.npos ||
          requestLine.substr(0, first) != "PUT" || parsed.ec != std::errc() ||
          parsed.ptr != lengthText.data() + lengthText.size() || declared < 0 ||
          !headerValue(head, "Transfer-Encoding").empty()) {
        sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      const std::string target(requestLine.substr(first + 1, second - first - 1));
      const std::string stream = streamOf(target);

      // The body is read into a local checksum and merged into the stream's when it ends, so
      // the lock is not taken per piece.
      Received body;
      std::int64_t bytes = 0;
      {
        std::lock_guard lock(mutex_);
        // Continues from the stream's state so far, including a partly filled word. For the
        // checksum to equal that of the whole file, the parts must therefore arrive one after
        // another and in file order.
        body = streams_[stream];
      }
      // Part of the body may have come along with the head. With 25 bytes buffered and a length of
      // 10, 10 are taken and 15 stay as the start of the next request.
      const std::size_t early = std::min<std::size_t>(input.size(), declared);
      body.checksum.update(input.data(), early);
      input.erase(0, early);
      bytes = static_cast<std::int64_t>(early);
      bool ended = false;
      while (bytes < declared) {
        // Asks for no more than the rest of this body, so the next request's head does not end up
        // in the checksum.
        std::size_t ask = static_cast<std::size_t>(
            std::min<std::int64_t>(declared - bytes, static_cast<std::int64_t>(buffer.size())));
        ssize_t n = recv(fd, buffer.data(), ask, 0);
        if (n < 0 && errno == EINTR) continue;
        // A connection that ends early is still recorded and reported with the bytes that came,
        // marked incomplete, but gets no answer.
        if (n <= 0) {
          ended = true;
          break;
        }
        body.checksum.update(buffer.data(), static_cast<std::size_t>(n));
        bytes += n;
      }
      body.requests += 1;
      body.declared += declared;
      body.complete = body.complete && !ended;
      {
        std::lock_guard lock(mutex_);
        // Stored before the 200 goes out, so a client that reports its upload finished after the
        // last answer finds that part counted.
        streams_[stream] = body;
      }
      onBody_(target, bytes, declared, body);
      if (ended) return;
      bool close = headerValue(head, "Connection") == "close";
      if (!sendAll(fd, close ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                             : "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") ||
          close) {
        return;
      }
    }
  }

  OnBody onBody_;
  int listenFd_ = -1;
  // One byte written to [1] makes [0] readable and so ends the acceptor's poll.
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  // Guards the stop flag, the streams, the open descriptors and the adding of workers.
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::map<std::string, Received> streams_;
  std::set<int> openFds_;
  std::list<std::thread> workers_;
  std::thread acceptor_;
};

struct Announced {
  std::string fileName;
  std::int64_t size = 0;
  // The number of parts handed out, compared with the requests received when the upload is
  // finished.
  int parts = 0;
};

// Lines come from connection threads, the service's handler and main; the lock keeps them whole.
std::mutex printing;

void print(const std::string& line) {
  std::lock_guard lock(printing);
  std::cout << "bench-service: " << line << std::endl;
}

// Prints the byte count and the checksum in the form the sink reports them, for comparison by eye
// or script. The result is the process's exit code.
int checksumOf(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::cerr << "cannot open " << path << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  std::vector<char> buffer(1 << 20);
  Checksum checksum;
  ssize_t n;
  while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
    checksum.update(buffer.data(), static_cast<std::size_t>(n));
  }
  // Saved before close, which may overwrite it; it has meaning only when the last read failed.
  int error = errno;
  close(fd);
  if (n < 0) {
    std::cerr << "cannot read " << path << ": " << std::strerror(error) << "\n";
    return 1;
  }
  std::cout << checksum.bytes() << " " << checksum.hex() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--checksum") return checksumOf(argv[2]);
  if (argc < 4 || argc > 5) {
    std::cerr << "usage: " << argv[0] << " PKI_DIR PORT PART_SIZE [SECONDS]\n"
              << "       " << argv[0] << " --checksum FILE\n";
    return 2;
  }
  const std::string pki = argv[1];
  const std::int64_t partSize = std::stoll(argv[3]);
  // Without SECONDS the service stops by itself after 15 minutes.
  const int seconds = argc > 4 ? std::stoi(argv[4]) : 900;
  if (partSize < 0 || seconds <= 0) {
    std::cerr << "PART_SIZE must be 0 or more, SECONDS more than 0\n";
    return 2;
  }

  // Taken by sigtimedwait below, before any thread starts, so every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // SIGPIPE stays blocked, so a write to a closed connection fails with an error instead of ending
  // the process, but it is not among the signals that end the wait.
  sigdelset(&stopSignals, SIGPIPE);

  // Held for the whole handler call, it guards the announced uploads and the counter. They are
  // declared ahead of the service because its handler refers to them.
  std::mutex mutex;
  std::map<std::string, Announced> announced;
  int next = 0;

  // Declared before the service, so it is destroyed after it: the handler uses the sink for URLs
  // and totals.
  BodySink sink([&](const std::string& target, std::int64_t bytes, std::int64_t declared,
                    const Received& stream) {
    if (target.starts_with("/upload-")) return;  // reported when the upload is finished
    print("put " + target + ": " + std::to_string(bytes) + " of " + std::to_string(declared) +
          " bytes, checksum " + stream.checksum.hex());
  });

  FakeUploadService::Options options;
  options.port = std::stoi(argv[2]);
  FakeUploadService service(upload::test_support::readFile(pki + "/server.crt"),
                            upload::test_support::readFile(pki + "/server.key"), options);
  service.setHandler([&](const ServiceCall& call) {
    std::lock_guard lock(mutex);
    if (call.method == FakeUploadService::kUpload) {
      upload::UploadRequest request;
      if (!request.ParseFromString(call.requestBytes)) {
        return ServiceReply::status(grpc::StatusCode::INVALID_ARGUMENT, "Unreadable request");
      }
      upload::UploadResponse response;
      response.set_id("upload-" + std::to_string(++next));
      Announced& entry = announced[response.id()];
      entry.fileName = request.filename();
      entry.size = request.size();
      const std::int64_t step =
          partSize == 0 ? std::max<std::int64_t>(request.size(), 1) : partSize;
      std::int64_t start = 0;
      // Runs at least once, so an empty file still gets one part of length 0. A size of 10 with
      // PART_SIZE 4 gives starts 0, 4, 8 and lengths 4, 4, 2.
      do {
        upload::Part* part = response.add_parts();
        part->set_id(response.id() + "-" + std::to_string(++entry.parts));
        // The upload's id is the path before the last slash, so the sink gathers these parts under
        // "/upload-1", the key that the finished call looks up.
        part->set_url(sink.url("/" + response.id() + "/" + std::to_string(entry.parts)));
        part->set_start(start);
        part->set_length(std::min(step, request.size() - start));
        start += step;
      } while (start < request.size());
      return ServiceReply::message(response);
    }
    upload::FinishedRequest request;
    // Whatever is not an upload call ends up here. An unknown method, an unreadable request and an
    // unannounced id get the same answer, and the count test keeps the lookup below from creating
    // an entry.
    if (call.method != FakeUploadService::kFinished ||
        !request.ParseFromString(call.requestBytes) || !announced.count(request.uploadid())) {
      return ServiceReply::status(grpc::StatusCode::NOT_FOUND, "No such upload");
    }
    const Announced& entry = announced[request.uploadid()];
    const Received received = sink.received("/" + request.uploadid());
    print("finished " + request.uploadid() + " " + entry.fileName + ": " +
          std::to_string(received.requests) + "/" + std::to_string(entry.parts) + " parts" +
          (received.complete ? "" : " (some short)") + ", " +
          std::to_string(received.checksum.bytes()) + " of " + std::to_string(entry.size) +
          " bytes, checksum " + received.checksum.hex());
    return ServiceReply::message(upload::FinishedResponse());
  });
  print("listening on 127.0.0.1:" + std::to_string(service.port()) + ", parts on " + sink.url("/"));

  timespec limit{seconds, 0};
  int signal;
  // Gives the signal's number, or -1 with EAGAIN once the limit has passed, which the line printed
  // next tells apart.
  while ((signal = sigtimedwait(&stopSignals, nullptr, &limit)) < 0 && errno == EINTR) {
  }
  print(signal > 0 ? "stopping" : "stopping (time limit)");
  service.stop();
  return 0;
}
