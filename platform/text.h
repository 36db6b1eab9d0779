// Text from bytes that need not be UTF-8: file names, what a peer sent. Each invalid sequence
// becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace com::quillfen::upload::platform {

std::string toUtf8(std::string_view bytes);
std::u16string toUtf16(std::string_view bytes);

}  // namespace com::quillfen::upload::platform
