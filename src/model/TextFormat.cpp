/*
 * Carries out a FormatText call at run time. The format was already checked at compile time by
 * ParseConversion, and the same function reads it here. Format walks the format, copies the
 * literal text, and matches each conversion with the next type-erased Arg in order. A "%s" is
 * padded here, counting UTF-16 units. A number conversion is rebuilt as an ASCII printf
 * conversion, passed to snprintf and converted from UTF-8.
 */
#include "model/TextFormat.h"

#include <cstdio>
#include <string>

#include "MyCode/StringCtrl.h"

namespace bv::text_format {

namespace {

// Appends one number formatted by printf with `conversion` ("%04lld", "%.2f" …).
template <typename T>
void AppendPrintf(std::u16string& out, const std::string& conversion, T value) {
  // snprintf returns the full length it needs. When that is 64 or more (for example "%0100lld"
  // needs 100), a second call writes into a string of n + 1 bytes, and the resize then drops the
  // NUL. A negative n appends nothing.
  char small[64];
  const int n = std::snprintf(small, sizeof small, conversion.c_str(), value);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    out += FromUtf8(std::string_view(small, static_cast<std::size_t>(n)));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), conversion.c_str(), value);
  big.resize(static_cast<std::size_t>(n));
  out += FromUtf8(big);
}

void AppendText(std::u16string& out, const Conversion& c, const Arg& arg) {
  // UTF-8 text is converted first, so the width counts UTF-16 units. For example, "%-5s" with "ab"
  // appends "ab" and then three blanks.
  const std::u16string converted = arg.utf8 ? FromUtf8(arg.text8) : std::u16string();
  const std::u16string_view text = arg.utf8 ? std::u16string_view(converted) : arg.text16;
  const std::size_t padding = c.width > text.size() ? c.width - text.size() : 0;
  if (!c.leftAlign) out.append(padding, u' ');
  out += text;
  if (c.leftAlign) out.append(padding, u' ');
}

}  // namespace

Arg MakeTextArg(const char* text) {
  Arg arg;
  arg.utf8 = true;
  arg.text8 = text ? std::string_view(text) : std::string_view("(null)");
  return arg;
}

Arg MakeTextArg(std::string_view text) {
  Arg arg;
  arg.utf8 = true;
  arg.text8 = text;
  return arg;
}

Arg MakeTextArg(const char16_t* text) {
  // A null UTF-16 pointer takes the UTF-8 null case, so both print "(null)".
  if (!text) return MakeTextArg(static_cast<const char*>(nullptr));
  Arg arg;
  arg.text16 = text;
  return arg;
}

Arg MakeTextArg(std::u16string_view text) {
  Arg arg;
  arg.text16 = text;
  return arg;
}

std::u16string Format(std::u16string_view format, const Arg* args, std::size_t count) {
  std::u16string out;
  out.reserve(format.size() + 16 * count);
  std::size_t next = 0;
  std::size_t pos = 0;
  while (pos < format.size()) {
    const std::size_t percent = format.find(u'%', pos);
    // When no "%" is left, percent is npos and substr takes the rest of the format before the
    // break.
    out += format.substr(pos, percent - pos);
    if (percent == std::u16string_view::npos) break;
    const Conversion c = ParseConversion(format, percent);
    // The format was checked when it was compiled; this only guards the reads.
    if (!c.valid) break;
    pos = c.end;
    if (c.letter == u'%') {
      out += u'%';
      continue;
    }
    if (next == count) break;
    const Arg& arg = args[next++];
    if (c.letter == u's') {
      AppendText(out, c, arg);
      continue;
    }
    // The conversion's flags, width and precision are ASCII; the integer ones
    // take the widest argument.
    std::string conversion;
    // Copies from the "%" up to the letter, leaving the letter out. For example, "%04d" gives
    // "%04", which then becomes "%04lld". "d" and "i" both reach the signed branch.
    for (std::size_t i = percent; i + 1 < c.end; ++i) conversion += static_cast<char>(format[i]);
    if (c.letter == u'f') {
      AppendPrintf(out, conversion + 'f', arg.floatValue);
    } else if (c.letter == u'u') {
      AppendPrintf(out, conversion + "llu", arg.unsignedValue);
    } else {
      AppendPrintf(out, conversion + "lld", arg.signedValue);
    }
  }
  return out;
}

}  // namespace bv::text_format
