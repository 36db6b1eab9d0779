#include "platform/console.h"

#include <string>

#include "platform/error.h"
#include "platform/text.h"

namespace com::quillfen::upload::platform {

Console::Console(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

namespace {

// One write and one flush per message, so a line never reaches the terminal in pieces. A stream
// that fails is not an error: the upload matters more than the lines about it.
void write(std::ostream& stream, const std::string& message) {
  const std::string text = toUtf8(message);
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  stream.flush();
}

}  // namespace

void Console::line(Stream stream, std::string_view text) {
  std::string message(text);
  message += kLineEnd;
  write(stream == Stream::kOut ? out_ : err_, message);
}

void Console::format(Stream stream, std::string_view pattern,
                     std::initializer_list<std::string_view> args) {
  // The whole message is made before anything is written: a bad call prints nothing.
  std::string message;
  message.reserve(pattern.size() + 16 * args.size());
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size()) {
      const char conversion = pattern[i + 1];
      if (conversion == 's') {
        if (next == args.end()) {
          throw ArgumentError("Format \"" + std::string(pattern) + "\" needs more than " +
                              std::to_string(args.size()) + " argument(s)");
        }
        message += *next++;
        ++i;
        continue;
      }
      if (conversion == 'n') {
        message += kLineEnd;
        ++i;
        continue;
      }
    }
    message.push_back(c);
  }
  write(stream == Stream::kOut ? out_ : err_, message);
}

}  // namespace com::quillfen::upload::platform
