#include "MyCode/FileName.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "MyCode/StringCtrl.h"

namespace bv {
namespace {

using namespace std::string_literals;

std::u16string Clean(std::u16string text, unsigned number = 0, bool fallback = false) {
  MakeValidFileName(text, number, fallback);
  return text;
}

TEST(MakeValidFileName, CleansInStepOrder) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"a  b\tc", u"a b_c"},
      {u"x/y:z?", u"xyz"},
      {u"a\\b*c\"d<e>f|g\r\nh", u"abcdefgh"},
      {u"...", u"\u3002\u3002\u3002"},
      {u"  ..  ", u"\u3002\u3002"},  // trimmed first, then only full stops
      {u"..a..", u"a"},
      {u". a .", u"a"},
      {u" . . ", u""},
      {u"   many     spaces   ", u"many spaces"},
      {u"\t lead and trail \r\n", u"lead and trail"},
      {u"\a x", u"x"},  // the bell goes after the first trim, the second catches the space
      {u"&lt;b&gt;Tom &amp; Jerry&nbsp;&#39;s", u"bTom & Jerry 's"},
      {u"a. ?", u"a"},  // full stops and blanks go from the ends however they alternate
      {u"a\0b"s, u"ab"},
      {u"\u3000\u540D\u3000", u"\u3000\u540D\u3000"},  // ideographic space is kept
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(Clean(in), out) << ToUtf8(in);
  }
}

// Names that point at the folder itself or the one above, and names whose
// cleaning used to leave something a second cleaning would change.
TEST(MakeValidFileName, NeverLeavesADotNameAndCleansOnceForAll) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u".", u"\u3002"},
      {u"..", u"\u3002\u3002"},
      {u" .. .  . ", u""},
      {u".. .. .", u""},
      {u". . . .", u""},
      {u". .", u""},
      {u"../", u""},
      {u"/..", u""},
      {u"./.", u""},
      {u".\t.", u"_"},
      {u"&nbsp;..&nbsp;", u"\u3002\u3002"},
      {u"a. .", u"a"},
      {u". . a . .", u"a"},
      {u"a / b", u"a b"},            // the space pair left by the removal becomes one
      {u"a &lt; b", u"a b"},         // so does the one left by a decoded "<"
      {u"&amp;lt;x&amp;gt;", u"x"},  // an entity inside an entity
      {u"&l/t;x", u"x"},             // an entity the removal brings together
      {u"&amp;amp;amp;", u"&"},
      {u"Tom &amp; Jerry", u"Tom & Jerry"},
      {u"x &nbsp; y", u"x y"},
  };
  for (const auto& [in, out] : cases) {
    const std::u16string once = Clean(in);
    EXPECT_EQ(once, out) << ToUtf8(in);
    EXPECT_EQ(Clean(once), once) << ToUtf8(in);
  }

  // Every short text over an alphabet of the characters that interact.
  const std::u16string alphabet = u". /\t&a;mplt";
  std::u16string text;
  for (int code = 0; code < 200000; ++code) {
    text.clear();
    for (int n = code; n > 0; n /= static_cast<int>(alphabet.size() + 1)) {
      const int digit = n % static_cast<int>(alphabet.size() + 1);
      if (digit > 0) text += alphabet[static_cast<std::size_t>(digit - 1)];
    }
    const std::u16string once = Clean(text);
    ASSERT_EQ(Clean(once), once) << ToUtf8(text);
    ASSERT_NE(once, u".");
    ASSERT_NE(once, u"..");
    ASSERT_TRUE(once.empty() || once.find_first_not_of(u". ") != std::u16string::npos)
        << ToUtf8(text);
    ASSERT_TRUE(once.empty() || (once.front() != u'.' && once.back() != u'.')) << ToUtf8(text);
  }
}

// Control characters would act on a terminal that shows the name: C0 (but
// the tab, which becomes "_"), DEL and C1 all go, wherever they stand.
TEST(MakeValidFileName, DropsControlCharacters) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"\x1b[31mred\x1b[0m", u"[31mred[0m"},
      {u"\x1b]0;title\a x", u"]0;title x"},              // OSC ended by BEL
      {u"a\x1b]8;;u\x1b\\b", u"a]8;;ub"},                // OSC ended by ST, "\\" refused too
      {u"a\u009b2Jb\u0085c\u0080d\u009fe", u"a2Jbcde"},  // C1: CSI, NEL, the ends of the range
      {u"a\x7f\x01\x08\x0b\x0c\x1f b", u"a b"},
      {u"a \x0b b", u"a b"},               // the space pair a dropped control leaves becomes one
      {u"\u00a0\u00ff", u"\u00a0\u00ff"},  // past the C1 range: kept
  };
  for (const auto& [in, out] : cases) {
    const std::u16string once = Clean(in);
    EXPECT_EQ(once, out) << ToUtf8(in);
    EXPECT_EQ(Clean(once), once) << ToUtf8(in);
  }
}

TEST(MakeValidFileName, FallsBackForEmptyOrOverlongNames) {
  EXPECT_EQ(Clean(u"", 7, true), u"pic7");
  EXPECT_EQ(Clean(u" /?/ ", 7, true), u"pic7");
  EXPECT_EQ(Clean(u"", 7, false), u"");
  EXPECT_EQ(Clean(u" .. .  . ", 7, true), u"pic7");
  EXPECT_EQ(Clean(u"", 4000000000u, true), u"pic4000000000");

  // 1,000 characters is too long and is replaced entirely, 999 is kept.
  EXPECT_EQ(Clean(std::u16string(1000, u'n'), 3, true), u"pic3");
  EXPECT_EQ(Clean(std::u16string(999, u'n'), 3, true), std::u16string(999, u'n'));
  EXPECT_EQ(Clean(std::u16string(1000, u'n'), 3, false), std::u16string(1000, u'n'));
}

std::u16string Stamp(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &local);
  return std::u16string(buffer, buffer + n);
}

TEST(MakeValidFileName, TimeStampFallbackIsLocalTime) {
  const std::u16string before = Stamp(std::time(nullptr));
  const std::u16string name = Clean(u"...?", kFileNameTimeStamp, true);
  const std::u16string after = Stamp(std::time(nullptr));
  ASSERT_EQ(name.size(), 14u);
  EXPECT_EQ(name.find_first_not_of(u"0123456789"), std::u16string::npos);
  EXPECT_GE(name, before);
  EXPECT_LE(name, after);
}

}  // namespace
}  // namespace bv
