// printf-style formatting of the program's texts ("已下载%d/%d......",
// "%04d", "%s (%u)" …), checked at compile time.
//
// The format is a UTF-16 literal. Its conversions:
//   %d %i  a signed integer         %u  an unsigned integer
//   %f     a float or double        %s  a text: UTF-16 (std::u16string,
//   %%     a "%"                        std::u16string_view, const char16_t*)
//                                       or UTF-8 (std::string, std::string_view,
//                                       const char*)
// Numbers take printf's flags "-+ 0", a width and a precision ("%04d",
// "%.2f"); a text takes "-" and a width, counted in UTF-16 code units. Length
// modifiers ("%ld") are not needed and not accepted. A conversion that does
// not fit its argument, a missing or an extra argument, or any other
// conversion does not compile.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace bv {

namespace text_format {

// What an argument is to the format.
enum class ArgKind : unsigned char { kNone, kSigned, kUnsigned, kFloat, kText };

// Characters and bool are integers to the language, not numbers to a text.
template <typename U>
inline constexpr bool kIsNumber =
    std::is_integral_v<U> && !std::is_same_v<U, bool> && !std::is_same_v<U, char> &&
    !std::is_same_v<U, wchar_t> && !std::is_same_v<U, char8_t> && !std::is_same_v<U, char16_t> &&
    !std::is_same_v<U, char32_t>;

template <typename U>
inline constexpr bool kIsText =
    std::is_same_v<U, const char*> || std::is_same_v<U, char*> || std::is_same_v<U, std::string> ||
    std::is_same_v<U, std::string_view> || std::is_same_v<U, const char16_t*> ||
    std::is_same_v<U, char16_t*> || std::is_same_v<U, std::u16string> ||
    std::is_same_v<U, std::u16string_view>;

template <typename T>
consteval ArgKind KindOf() {
  using U = std::decay_t<T>;
  if constexpr (kIsNumber<U>) {
    return std::is_signed_v<U> ? ArgKind::kSigned : ArgKind::kUnsigned;
  } else if constexpr (std::is_same_v<U, float> || std::is_same_v<U, double>) {
    return ArgKind::kFloat;
  } else if constexpr (kIsText<U>) {
    return ArgKind::kText;
  } else {
    return ArgKind::kNone;
  }
}

// One conversion of a format, from its "%" to its letter.
struct Conversion {
  std::size_t end = 0;  // one past the letter
  char16_t letter = 0;  // 'd', 'i', 'u', 'f', 's', or '%' for "%%"
  bool leftAlign = false;
  std::size_t width = 0;
  bool valid = false;
};

// Reads the conversion whose "%" is at `percent`. Shared by the compile-time
// check and the formatting itself, so both read a format alike.
constexpr Conversion ParseConversion(std::u16string_view format, std::size_t percent) {
  Conversion c;
  std::size_t pos = percent + 1;
  bool onlyMinusFlag = true;
  for (; pos < format.size(); ++pos) {
    const char16_t ch = format[pos];
    if (ch == u'-') {
      c.leftAlign = true;
    } else if (ch == u'+' || ch == u' ' || ch == u'0') {
      onlyMinusFlag = false;
    } else {
      break;
    }
  }
  const bool anyFlag = pos != percent + 1;
  for (; pos < format.size() && format[pos] >= u'0' && format[pos] <= u'9'; ++pos) {
    c.width = c.width * 10 + static_cast<std::size_t>(format[pos] - u'0');
    if (c.width > 4096) return c;  // an absurd width is a mistake
  }
  bool precision = false;
  if (pos < format.size() && format[pos] == u'.') {
    precision = true;
    ++pos;
    std::size_t digits = 0;
    for (; pos < format.size() && format[pos] >= u'0' && format[pos] <= u'9'; ++pos) {
      if (++digits > 3) return c;
    }
  }
  if (pos == format.size()) return c;
  c.letter = format[pos];
  c.end = pos + 1;
  switch (c.letter) {
    case u'd':
    case u'i':
    case u'u':
    case u'f':
      c.valid = true;
      break;
    case u's':
      c.valid = onlyMinusFlag && !precision;
      break;
    case u'%':
      c.valid = !anyFlag && c.width == 0 && !precision;
      break;
    default:
      break;
  }
  return c;
}

constexpr bool Accepts(char16_t letter, ArgKind kind) {
  switch (letter) {
    case u'd':
    case u'i':
      return kind == ArgKind::kSigned;
    case u'u':
      return kind == ArgKind::kUnsigned;
    case u'f':
      return kind == ArgKind::kFloat;
    case u's':
      return kind == ArgKind::kText;
    default:
      return false;
  }
}

enum class FormatError {
  kNone,
  kBadConversion,
  kTooFewArguments,
  kTooManyArguments,
  kArgumentType,
};

// Checks `format` against the argument types `Args`.
template <typename... Args>
constexpr FormatError CheckFormat(std::u16string_view format) {
  constexpr std::array<ArgKind, sizeof...(Args) + 1> kinds{KindOf<Args>()..., ArgKind::kNone};
  std::size_t next = 0;
  for (std::size_t pos = 0; pos < format.size(); ++pos) {
    if (format[pos] != u'%') continue;
    const Conversion c = ParseConversion(format, pos);
    if (!c.valid) return FormatError::kBadConversion;
    pos = c.end - 1;
    if (c.letter == u'%') continue;
    if (next == sizeof...(Args)) return FormatError::kTooFewArguments;
    if (!Accepts(c.letter, kinds[next])) return FormatError::kArgumentType;
    ++next;
  }
  return next == sizeof...(Args) ? FormatError::kNone : FormatError::kTooManyArguments;
}

// Never defined and not constexpr: a wrong format calls one of them during
// constant evaluation, which stops compilation with the function's name in
// the compiler's message.
void FormatHasAnUnsupportedConversion();
void FormatHasMoreConversionsThanArguments();
void FormatHasFewerConversionsThanArguments();
void FormatArgumentDoesNotMatchItsConversion();

// One argument, type-erased for the formatting code.
struct Arg {
  ArgKind kind = ArgKind::kNone;
  long long signedValue = 0;
  unsigned long long unsignedValue = 0;
  double floatValue = 0;
  std::u16string_view text16;
  std::string_view text8;
  bool utf8 = false;
};

// Texts: a pointer overload wins over a view for literals and pointers.
Arg MakeTextArg(const char* text);
Arg MakeTextArg(std::string_view text);
Arg MakeTextArg(const char16_t* text);
Arg MakeTextArg(std::u16string_view text);

template <typename T>
Arg MakeArg(const T& value) {
  constexpr ArgKind kind = KindOf<T>();
  Arg arg;
  if constexpr (kind == ArgKind::kSigned) {
    arg.signedValue = value;
  } else if constexpr (kind == ArgKind::kUnsigned) {
    arg.unsignedValue = value;
  } else if constexpr (kind == ArgKind::kFloat) {
    arg.floatValue = value;
  } else if constexpr (kind == ArgKind::kText) {
    arg = MakeTextArg(value);
  }
  arg.kind = kind;
  return arg;
}

std::u16string Format(std::u16string_view format, const Arg* args, std::size_t count);

}  // namespace text_format

// A format literal checked against the argument types `Args` when it is
// constructed, which is always at compile time.
template <typename... Args>
class FormatString {
 public:
  // Implicit, so that a literal converts where a FormatString is expected.
  consteval FormatString(const char16_t* text) : text_(text) {
    switch (text_format::CheckFormat<Args...>(text_)) {
      case text_format::FormatError::kNone:
        break;
      case text_format::FormatError::kBadConversion:
        text_format::FormatHasAnUnsupportedConversion();
        break;
      case text_format::FormatError::kTooFewArguments:
        text_format::FormatHasMoreConversionsThanArguments();
        break;
      case text_format::FormatError::kTooManyArguments:
        text_format::FormatHasFewerConversionsThanArguments();
        break;
      case text_format::FormatError::kArgumentType:
        text_format::FormatArgumentDoesNotMatchItsConversion();
        break;
    }
  }

  constexpr std::u16string_view Text() const { return text_; }

 private:
  std::u16string_view text_;
};

// Formats `format` with printf rules (see the top of this file).
template <typename... Args>
std::u16string FormatText(FormatString<std::type_identity_t<Args>...> format, const Args&... args) {
  const std::array<text_format::Arg, sizeof...(Args)> list{text_format::MakeArg(args)...};
  return text_format::Format(format.Text(), list.data(), list.size());
}

}  // namespace bv
