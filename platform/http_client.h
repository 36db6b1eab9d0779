// The HTTP client that sends part bodies: one PUT per part, over one libcurl handle kept for the
// whole run. Used by one thread at a time; a put blocks until the response's status has arrived.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/input_stream.h"

namespace com::quillfen::upload::platform {

struct HttpResponse {
  long code = 0;
  // Protocol version, space, code, space, reason phrase: "HTTP/1.1 404 Not Found". The space
  // after the code stays when the reason is empty ("HTTP/1.1 500 ").
  std::string statusLine;
};

struct HttpClientOptions {
  // PEM file of the certificate authorities https URLs are checked against; empty means the
  // platform's default trust store.
  std::string trustFile;
};

class HttpClient {
 public:
  // Throws Error when libcurl cannot be set up.
  HttpClient();
  explicit HttpClient(const HttpClientOptions& options);
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // Throws ArgumentError unless `url` is a well-formed URI reference. A well-formed URL may still
  // be one that put cannot use (relative, no host, a scheme other than http and https).
  static void checkUrl(const std::string& url);

  // Sends `length` bytes of `body` as a PUT to `url`, declared by Content-Length, with the content
  // type application/octet-stream. The whole body is written before the answer counts; no
  // redirect is followed and nothing is retried or re-sent. The response body is never read.
  //
  // Throws ArgumentError for a malformed URL or a negative length, before anything is sent;
  // IoError when the URL cannot be used or the exchange fails (including a body that ends before
  // `length`, and a success answer that came before the whole body went out); an exception
  // thrown by the body stream comes out as it is.
  // `body` is closed before put returns or throws, whatever the outcome.
  HttpResponse put(const std::string& url, InputStream& body, std::int64_t length);

 private:
  struct State;
  HttpResponse send(const std::string& url, InputStream& body, std::int64_t length);

  std::unique_ptr<State> state_;
};

}  // namespace com::quillfen::upload::platform
