// The one place that knows how the client's lines reach the terminal: UTF-8 text, a flush after
// every write, "\r\n" line ends. Used from the client's one thread.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string_view>

namespace com::quillfen::upload::platform {

class Console {
 public:
  enum class Stream { kOut, kErr };

  // Both streams must outlive the console. Production passes std::cout and std::cerr.
  Console(std::ostream& out, std::ostream& err);

  // The text followed by the line end.
  void line(Stream stream, std::string_view text);
  // "%s" takes the next argument's text, "%n" the line end; every other character, a "\n" of the
  // format included, is written as it stands.
  void format(Stream stream, std::string_view pattern,
              std::initializer_list<std::string_view> args);

  static constexpr std::string_view kLineEnd = "\r\n";

 private:
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace com::quillfen::upload::platform
