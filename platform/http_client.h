// The HTTP/1.1 client that sends part bodies. Used by one thread at a time; a put blocks, without
// a time-out, until the response's status has arrived.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/input_stream.h"
#include "platform/url.h"

namespace com::quillfen::upload::platform {

struct HttpResponse {
  int code = 0;
  // Protocol version, space, code, space, reason phrase: "HTTP/1.1 404 Not Found". The space
  // after the code stays when the reason is empty ("HTTP/1.1 500 ").
  std::string statusLine;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();

  // Sends `length` bytes of `body`, read at most 4096 at a time, as a PUT of the content type
  // application/octet-stream; closes the body; then reads the head of the response, never its
  // body. No redirect is followed and nothing is sent twice. An https server is checked against
  // the platform's trust anchors.
  //
  // IoError when the URL cannot be used, the exchange fails or the body ends before `length`;
  // ArgumentError for a negative length; what the body throws comes out as it is. The body is
  // closed whatever the outcome.
  HttpResponse put(const Url& url, InputStream& body, std::int64_t length);

 private:
  struct State;  // keeps Asio out of this header
  std::unique_ptr<State> state_;
};

}  // namespace com::quillfen::upload::platform
