#include "platform/text.h"

#include <utf8.h>

namespace com::quillfen::upload::platform {

std::string toUtf8(std::string_view bytes) { return utf8::replace_invalid(bytes); }

std::u16string toUtf16(std::string_view bytes) { return utf8::utf8to16(toUtf8(bytes)); }

}  // namespace com::quillfen::upload::platform
