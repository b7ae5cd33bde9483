// printf-style formatting of the program's texts ("已下载%d/%d......",
// "%04d", "%s (%u)" …). The format is UTF-16; "%s" arguments are UTF-8.
#pragma once

#include <string>

namespace bv {

// Formats `format` with printf rules; "%s" takes a UTF-8 `const char*`.
std::u16string FormatText(const char16_t* format, ...);

}  // namespace bv
