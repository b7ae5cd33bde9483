/*
 * Formats UTF-16 printf templates by converting the template to UTF-8, running vsnprintf, and
 * converting the result back. A 256-byte stack buffer holds short results; a longer result gets a
 * second pass into a heap buffer sized from the first pass's count.
 */
#include "TextFormat.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "MyCode/StringCtrl.h"

namespace bv {

namespace {

[[gnu::format(printf, 1, 0)]] std::u16string FormatTextV(const char* utf8Format, va_list args) {
  va_list copy;
  // The first pass walks the copy, so `args` is still unread for the second pass.
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, utf8Format, copy);
  va_end(copy);
  if (n < 0) return {};
  // `n` excludes the NUL, so a 300-byte result fails this test and gets a 301-byte buffer.
  if (static_cast<std::size_t>(n) < sizeof small) return FromUtf8(std::string_view(small, n));
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), utf8Format, args);
  return FromUtf8(std::string_view(big.data(), n));
}

}  // namespace

std::u16string FormatText(const char16_t* format, ...) {
  const std::string utf8Format = ToUtf8(format);
  va_list args;
  va_start(args, format);
  std::u16string result = FormatTextV(utf8Format.c_str(), args);
  va_end(args);
  return result;
}

}  // namespace bv
