#include "client/error_description.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "client/console.h"
#include "client/errors.h"

namespace com::quillfen::upload::client {
namespace {

std::string kindOf(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->kind();
  // Not one of ours: the type's own name still tells the kind.
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? name.get() : mangled;
}

void append(std::string& text, const std::exception& error) {
  if (!text.empty()) text.append(Console::kLineEnd).append("Caused by: ");
  text.append(kindOf(error)).append(": ").append(error.what());
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    append(text, cause);
  } catch (...) {
    text.append(Console::kLineEnd).append("Caused by: an unknown error");
  }
}

}  // namespace

std::string describe(const std::exception& error) {
  std::string text;
  append(text, error);
  return text;
}

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return describe(e);
  } catch (...) {
    return "An unknown error";
  }
}

}  // namespace com::quillfen::upload::client
