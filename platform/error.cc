#include "platform/error.h"

#include <typeinfo>

#include <boost/core/demangle.hpp>

#include "platform/console.h"

namespace com::quillfen::upload::platform {

std::string describe(const std::exception& error) {
  const auto* own = dynamic_cast<const Error*>(&error);
  std::string text = own ? own->kind() : boost::core::demangle(typeid(error).name());
  text.append(": ").append(error.what());
  if (own) {
    text.append(Console::kLineEnd).append("\tat ").append(own->where().file_name());
    text.append(":").append(std::to_string(own->where().line()));
  }
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    text.append(Console::kLineEnd).append("Caused by: ").append(describe(cause));
  }
  return text;
}

}  // namespace com::quillfen::upload::platform
