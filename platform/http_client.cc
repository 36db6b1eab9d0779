#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <span>
#include <string_view>

#include "platform/error.h"
#include "platform/uri.h"

namespace com::quillfen::upload::platform {
namespace {

// Every read of a body stream asks for at most this much; progress reporting counts on it.
constexpr std::int64_t kMaxRead = 4096;

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

class HeaderList {
 public:
  void append(const char* line) {
    curl_slist* head = curl_slist_append(list_.get(), line);
    if (head == nullptr) throw IoError("Cannot set up the HTTP client: out of memory");
    list_.release();
    list_.reset(head);
  }
  curl_slist* get() const noexcept { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, HeaderListDeleter> list_;
};

void initCurlOnce() {
  // Once per process, before the first handle; never undone, the client lives until exit.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    throw IoError(std::string("Cannot set up the HTTP client: ") + curl_easy_strerror(rc));
  }
}

template <typename Value>
void setOption(CURL* handle, CURLoption option, Value value) {
  CURLcode rc = curl_easy_setopt(handle, option, value);
  if (rc != CURLE_OK) {
    throw IoError(std::string("Cannot set up the HTTP client: ") + curl_easy_strerror(rc));
  }
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// "HTTP/1.1 500" and "HTTP/1.1  500  Oops " read as "HTTP/1.1 500 " and "HTTP/1.1 500 Oops":
// version, code and reason are taken apart and joined with one space each.
std::string statusLineOf(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::size_t versionEnd = line.find_first_of(" \t");
  if (versionEnd == std::string_view::npos) return std::string(line);
  std::size_t codeBegin = versionEnd;
  while (codeBegin < line.size() && isBlank(line[codeBegin])) ++codeBegin;
  std::size_t codeEnd = codeBegin;
  while (codeEnd < line.size() && line[codeEnd] >= '0' && line[codeEnd] <= '9') ++codeEnd;
  if (codeEnd == codeBegin || (codeEnd < line.size() && !isBlank(line[codeEnd]))) {
    return std::string(line);
  }
  std::string_view reason = line.substr(codeEnd);
  while (!reason.empty() && isBlank(reason.front())) reason.remove_prefix(1);
  while (!reason.empty() && isBlank(reason.back())) reason.remove_suffix(1);
  std::string text(line.substr(0, versionEnd));
  text += ' ';
  text += line.substr(codeBegin, codeEnd - codeBegin);
  text += ' ';
  text += reason;
  return text;
}

std::string lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

struct HttpClient::State {
  EasyHandle handle;
  HeaderList headers;
  char error[CURL_ERROR_SIZE] = {};

  // The request in flight.
  InputStream* body = nullptr;
  std::int64_t declared = 0;
  std::int64_t remaining = 0;
  bool bodyEnded = false;        // the stream ended before `declared` bytes
  bool responseStopped = false;  // we ended the exchange at the response body
  std::exception_ptr failure;    // thrown by the body stream or while taking the response
  std::string statusLine;

  void begin(InputStream& stream, std::int64_t length) {
    body = &stream;
    declared = length;
    remaining = length;
    bodyEnded = false;
    responseStopped = false;
    failure = nullptr;
    statusLine.clear();
    error[0] = '\0';
  }

  // Fills what curl offers with reads of at most kMaxRead bytes, never past the declared length.
  static size_t onRead(char* buffer, size_t size, size_t count, void* user) noexcept {
    auto& state = *static_cast<State*>(user);
    if (state.failure || state.bodyEnded) return CURL_READFUNC_ABORT;
    const std::int64_t room = static_cast<std::int64_t>(size * count);
    std::int64_t filled = 0;
    try {
      while (filled < room && state.remaining > 0) {
        std::int64_t ask = std::min({kMaxRead, state.remaining, room - filled});
        std::int64_t got = state.body->read(std::span<char>(buffer + filled, ask));
        if (got == InputStream::kEndOfStream) {
          state.bodyEnded = true;
          break;
        }
        if (got < 0 || got > ask) {
          throw IoError("The body stream returned " + std::to_string(got) + " for a read of " +
                        std::to_string(ask) + " bytes");
        }
        filled += got;
        state.remaining -= got;
      }
    } catch (...) {
      state.failure = std::current_exception();
      return CURL_READFUNC_ABORT;
    }
    // A short body would leave the server waiting for the rest, and us for its answer: what was
    // read goes out, and the next call ends the transfer.
    if (filled == 0 && state.bodyEnded) return CURL_READFUNC_ABORT;
    return static_cast<size_t>(filled);
  }

  // The body can be read once only; a rewind (to re-send on another connection) fails the send.
  static int onSeek(void*, curl_off_t, int) noexcept { return CURL_SEEKFUNC_FAIL; }

  // Keeps the last status line: an interim 1xx answer may come before the final one.
  static size_t onHeader(char* data, size_t size, size_t count, void* user) noexcept {
    auto& state = *static_cast<State*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      try {
        state.statusLine = statusLineOf(line);
      } catch (...) {
        state.failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
      }
    }
    return size * count;
  }

  // The response body is never read: the exchange ends at its first bytes.
  static size_t onWrite(char*, size_t, size_t, void* user) noexcept {
    static_cast<State*>(user)->responseStopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
};

HttpClient::HttpClient() : HttpClient(HttpClientOptions{}) {}

HttpClient::HttpClient(const HttpClientOptions& options) : state_(std::make_unique<State>()) {
  initCurlOnce();
  state_->handle.reset(curl_easy_init());
  if (!state_->handle) throw IoError("Cannot set up the HTTP client: curl_easy_init failed");
  CURL* h = state_->handle.get();
  State* s = state_.get();

  // Our only headers: the content type, and an empty Expect that keeps curl from waiting for a
  // 100 (Continue) before it writes the body.
  s->headers.append("Content-Type: application/octet-stream");
  s->headers.append("Expect:");

  setOption(h, CURLOPT_ERRORBUFFER, s->error);
  setOption(h, CURLOPT_NOSIGNAL, 1L);
  setOption(h, CURLOPT_UPLOAD, 1L);  // PUT
  setOption(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  setOption(h, CURLOPT_HTTPHEADER, s->headers.get());
  setOption(h, CURLOPT_PROTOCOLS_STR, "http,https");
  setOption(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  setOption(h, CURLOPT_FOLLOWLOCATION, 0L);
  // No time-outs: 0 would mean curl's 300 s default for connecting.
  setOption(h, CURLOPT_CONNECTTIMEOUT_MS, LONG_MAX);
  setOption(h, CURLOPT_TIMEOUT_MS, 0L);
  setOption(h, CURLOPT_LOW_SPEED_LIMIT, 0L);
  // The request goes where the URL says: no proxy from the environment, the path as written
  // (a signed URL must not be rewritten), and no credentials taken from the URL into a header.
  setOption(h, CURLOPT_PROXY, "");
  setOption(h, CURLOPT_PATH_AS_IS, 1L);
  setOption(h, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
  // https: curl's defaults verify the peer against the trust store and check the host name.
  setOption(h, CURLOPT_SSL_VERIFYPEER, 1L);
  setOption(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.trustFile.empty()) setOption(h, CURLOPT_CAINFO, options.trustFile.c_str());

  // Every buffer curl sends costs a send and two polls; 512 KiB instead of the default 64 KiB
  // takes most of that off a fast link. Body reads that fill it stay at most kMaxRead bytes.
  setOption(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
  setOption(h, CURLOPT_READFUNCTION, &State::onRead);
  setOption(h, CURLOPT_READDATA, s);
  setOption(h, CURLOPT_SEEKFUNCTION, &State::onSeek);
  setOption(h, CURLOPT_SEEKDATA, s);
  setOption(h, CURLOPT_HEADERFUNCTION, &State::onHeader);
  setOption(h, CURLOPT_HEADERDATA, s);
  setOption(h, CURLOPT_WRITEFUNCTION, &State::onWrite);
  setOption(h, CURLOPT_WRITEDATA, s);
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

void HttpClient::checkUrl(const std::string& url) { UriReference::parse(url); }

HttpResponse HttpClient::put(const std::string& url, InputStream& body, std::int64_t length) {
  std::exception_ptr failure;
  HttpResponse response;
  try {
    response = send(url, body, length);
  } catch (...) {
    failure = std::current_exception();
  }
  // The body is closed whatever happened; a failure of the exchange outranks one of closing.
  try {
    body.close();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  return response;
}

HttpResponse HttpClient::send(const std::string& url, InputStream& body, std::int64_t length) {
  UriReference uri = UriReference::parse(url);
  if (length < 0) throw ArgumentError("Negative content length " + std::to_string(length));
  // Well-formed but unusable URLs fail the send, not the argument check. curl would otherwise
  // guess a scheme for a relative URL.
  if (uri.scheme.empty()) throw IoError("Not an absolute URL: " + url);
  std::string scheme = lowercase(uri.scheme);
  if (scheme != "http" && scheme != "https") {
    throw IoError("Unsupported URL scheme \"" + uri.scheme + "\": " + url);
  }
  if (!uri.authority || uri.host.empty()) throw IoError("No host in URL: " + url);
  // Not echoed: the URL would carry the credentials into the error description.
  if (uri.userInfo) throw IoError("URL with user credentials refused");

  State& s = *state_;
  CURL* h = s.handle.get();
  s.begin(body, length);
  struct EndRequest {
    State& s;
    ~EndRequest() { s.body = nullptr; }
  } endRequest{s};

  CURLcode rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (rc == CURLE_OK) {
    rc = curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
  }
  if (rc == CURLE_OK) rc = curl_easy_perform(h);

  if (s.failure) std::rethrow_exception(s.failure);
  if (rc == CURLE_WRITE_ERROR && s.responseStopped) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    std::string message = curl_easy_strerror(rc);
    if (s.bodyEnded) {
      message += ": the body ended after " + std::to_string(s.declared - s.remaining) + " of " +
                 std::to_string(s.declared) + " bytes";
    } else if (s.error[0] != '\0') {
      std::string_view detail(s.error);
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
        detail.remove_suffix(1);
      }
      message += ": ";
      message += detail;
    }
    throw IoError(message);
  }

  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (code == 0 || s.statusLine.empty()) throw IoError("No status line in the response");
  // curl ends the exchange when a complete answer comes while the body is still going out. A
  // refusal may stop the body, but a success answer to bytes that were never sent proves nothing.
  curl_off_t sent = 0;
  curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent);
  if (code >= 200 && code < 300 && sent != length) {
    throw IoError("The server answered \"" + s.statusLine + "\" after " + std::to_string(sent) +
                  " of " + std::to_string(length) + " body bytes");
  }
  return HttpResponse{code, s.statusLine};
}

}  // namespace com::quillfen::upload::platform
