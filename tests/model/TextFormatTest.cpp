/*
 * Tests bv::FormatText, which fills a UTF-16 printf-style literal with typed arguments and returns
 * a std::u16string, and CheckFormat, the check it runs at compile time. The static_asserts call
 * CheckFormat directly and show which FormatError each kind of mismatch gives. The runtime tests
 * cover digits, padding, sign flags, precision, text arguments in UTF-8 and UTF-16, a null char
 * pointer, and a result longer than the internal stack buffer.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>

#include "model/TextFormat.h"

namespace bv {
namespace {

using text_format::CheckFormat;
using text_format::FormatError;

// The check that runs when a format literal is compiled.
static_assert(CheckFormat<int, unsigned, const char*>(u"%04d/%u %s %%") == FormatError::kNone);
static_assert(CheckFormat<std::u16string, long long, double>(u"%-8s%+5i%.2f") ==
              FormatError::kNone);
// Signedness must match exactly: an unsigned argument cannot go to %d and an int cannot go to %u.
// bool and char are accepted by neither integer conversion.
static_assert(CheckFormat<unsigned>(u"%d") == FormatError::kArgumentType);
static_assert(CheckFormat<int>(u"%u") == FormatError::kArgumentType);
static_assert(CheckFormat<int>(u"%s") == FormatError::kArgumentType);
static_assert(CheckFormat<std::u16string>(u"%d") == FormatError::kArgumentType);
static_assert(CheckFormat<bool>(u"%d") == FormatError::kArgumentType);
static_assert(CheckFormat<char>(u"%d") == FormatError::kArgumentType);
static_assert(CheckFormat<int>(u"%d%d") == FormatError::kTooFewArguments);
static_assert(CheckFormat<int, int>(u"%d") == FormatError::kTooManyArguments);
// A lone % at the end, a length modifier such as l, and %x are not among the accepted conversions,
// so each is a bad conversion rather than a type mismatch.
static_assert(CheckFormat<int>(u"%d%") == FormatError::kBadConversion);
static_assert(CheckFormat<long>(u"%ld") == FormatError::kBadConversion);
static_assert(CheckFormat<unsigned>(u"%x") == FormatError::kBadConversion);
// %s accepts a width and the - flag (see FlagsWidthsAndPercent) but neither a precision nor the 0
// flag. %% accepts no width at all.
static_assert(CheckFormat<const char*>(u"%.3s") == FormatError::kBadConversion);
static_assert(CheckFormat<const char*>(u"%05s") == FormatError::kBadConversion);
static_assert(CheckFormat<>(u"%5%") == FormatError::kBadConversion);

TEST(FormatText, NumbersAndUtf8Arguments) {
  EXPECT_EQ(FormatText(u"已下载%d/%d......", 3, 12), u"已下载3/12......");
  EXPECT_EQ(FormatText(u"%04d", 7), u"0007");
  EXPECT_EQ(FormatText(u"%s (%u)", "名字", 2u), u"名字 (2)");
  EXPECT_EQ(FormatText(u"价格%.2f元_", 12.5), u"价格12.50元_");
  // Longer than the stack buffer.
  const std::string longArg(1000, 'z');
  // Each z is one byte in UTF-8 and one unit in UTF-16, so the 1000-byte argument must come back
  // as exactly 1000 units between the brackets.
  EXPECT_EQ(FormatText(u"<%s>", longArg.c_str()), u"<" + std::u16string(1000, u'z') + u">");
}

TEST(FormatText, Utf16TextsAndEveryTextType) {
  const std::u16string title = u"连衣裙😀";
  const std::u16string_view view = u"主图";
  const char16_t* pointer = u"描述";
  const std::string utf8 = "价格";
  EXPECT_EQ(FormatText(u"%s|%s|%s|%s|%s", title, view, pointer, utf8, std::string_view("x")),
            u"连衣裙😀|主图|描述|价格|x");
  const char* nullText = nullptr;
  // A null const char* prints as (null) instead of being read.
  EXPECT_EQ(FormatText(u"[%s]", nullText), u"[(null)]");
  EXPECT_EQ(FormatText(u"[%s]", std::u16string()), u"[]");
}

TEST(FormatText, FlagsWidthsAndPercent) {
  // With %04d, -7 keeps its sign first and pads zeros after it to four characters in all, giving
  // -007. With % d, 5 gets a leading space where %+d puts a plus sign.
  EXPECT_EQ(FormatText(u"%04d|%-4d|%4d|%+d|% d", -7, 5, 5, 5, 5), u"-007|5   |   5|+5| 5");
  EXPECT_EQ(FormatText(u"%4u|%08u|%i", 12u, 123u, -3), u"  12|00000123|-3");
  // The extremes of long long and unsigned long long print in full, so the integer conversions are
  // not limited to 32 bits.
  EXPECT_EQ(FormatText(u"%d|%u", LLONG_MIN, ULLONG_MAX),
            u"-9223372036854775808|18446744073709551615");
  EXPECT_EQ(FormatText(u"%5s|%-5s|%1s", u"ab", u"图片", "abc"), u"   ab|图片   |abc");
  EXPECT_EQ(FormatText(u"100%%, %d%%", 50), u"100%, 50%");
  EXPECT_EQ(FormatText(u"%%d%s", u"x"), u"%dx");
  EXPECT_EQ(FormatText(u"no conversions"), u"no conversions");
  // 2.5 under %.0f gives 2, the same result printf gives. %8.3f pads -1.000 on the left to eight
  // characters.
  EXPECT_EQ(FormatText(u"%.0f|%8.3f", 2.5, -1.0), u"2|  -1.000");
}

}  // namespace
}  // namespace bv
