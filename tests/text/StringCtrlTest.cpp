#include "MyCode/StringCtrl.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace bv {
namespace {

using namespace std::string_literals;

TEST(GetBetween, CutsAndAdvancesOnlyPastTheStartMarker) {
  struct Case {
    std::u16string source;
    std::u16string start, end;
    bool advance;
    std::u16string result, sourceAfter;
  };
  const Case cases[] = {
      {u"a<b>c</b>d", u"<b>", u"</b>", true, u"c", u"c</b>d"},
      {u"a<b>c</b>d", u"<b>", u"</b>", false, u"c", u"a<b>c</b>d"},
      // No start marker: nothing moves, even with advance.
      {u"abc", u"<b>", u"</b>", true, u"", u"abc"},
      // Start marker without an end marker: empty, but the source still moves.
      {u"x<b>yz", u"<b>", u"</b>", true, u"", u"yz"},
      // The end marker is looked for only after the start marker.
      {u"</b>x<b>y</b>z", u"<b>", u"</b>", true, u"y", u"y</b>z"},
      // Case-sensitive.
      {u"<B>c</B>", u"<b>", u"</b>", true, u"", u"<B>c</B>"},
  };
  for (const Case& c : cases) {
    std::u16string source = c.source;
    EXPECT_EQ(GetBetween(source, c.start, c.end, c.advance), c.result) << ToUtf8(c.source);
    EXPECT_EQ(source, c.sourceAfter) << ToUtf8(c.source);
  }
}

TEST(GetBetween, AdvanceWalksAPageFrontToBack) {
  std::u16string page = u"<li>1</li><li>2<em>x</em></li><li>3</li>";
  std::vector<std::u16string> items;
  for (std::u16string item; !(item = GetBetween(page, u"<li>", u"</li>", true)).empty();) {
    items.push_back(item);
  }
  EXPECT_EQ(items, (std::vector<std::u16string>{u"1", u"2<em>x</em>", u"3"}));

  // A later field with another marker still sees the text between the two.
  std::u16string block = u"<a href=\"u\">title</a>";
  EXPECT_EQ(GetBetween(block, u"href=\"", u"\"", true), u"u");
  EXPECT_EQ(GetBetween(block, u">", u"</a>", true), u"title");
}

TEST(CutToKeepBefore, CutAtTheFirstMarker) {
  std::u16string text = u"xxAByAB";
  EXPECT_EQ(CutTo(text, u"AB", true), 2);
  EXPECT_EQ(text, u"yAB");

  text = u"xxABy";
  EXPECT_EQ(CutTo(text, u"AB", false), 2);
  EXPECT_EQ(text, u"ABy");

  EXPECT_EQ(CutTo(text, u"zz", true), -1);
  EXPECT_EQ(text, u"ABy");

  text = u"http://a.com/x#frag#2";
  EXPECT_EQ(KeepBefore(text, u"#"), 14);
  EXPECT_EQ(text, u"http://a.com/x");
  EXPECT_EQ(KeepBefore(text, u"#"), -1);
  EXPECT_EQ(text, u"http://a.com/x");
}

TEST(CountOccurrences, CountsNonOverlapping) {
  EXPECT_EQ(CountOccurrences(u"aaa", u"aa"), 1);
  EXPECT_EQ(CountOccurrences(u"aaaa", u"aa"), 2);
  EXPECT_EQ(CountOccurrences(u"<dl><dl><d", u"<dl>"), 2);
  EXPECT_EQ(CountOccurrences(u"", u"a"), 0);
  EXPECT_EQ(CountOccurrences(u"abc", u""), 0);
}

TEST(SplitAt, GivesTheHeadThenOnePiecePerSeparator) {
  StringArray pieces = {u"stale"};
  EXPECT_EQ(SplitAt(pieces, u"h|a|b", u"|"), 2);
  EXPECT_EQ(pieces, (StringArray{u"h", u"a", u"b"}));

  EXPECT_EQ(SplitAt(pieces, u"hab", u"|"), 0);
  EXPECT_TRUE(pieces.empty());

  EXPECT_EQ(SplitAt(pieces, u"<i>x<i><i>", u"<i>"), 3);
  EXPECT_EQ(pieces, (StringArray{u"", u"x", u"", u""}));

  // Overlapping candidates are taken left to right, as CountOccurrences counts.
  EXPECT_EQ(SplitAt(pieces, u"aaa", u"aa"), 1);
  EXPECT_EQ(pieces, (StringArray{u"", u"a"}));
}

TEST(DecodeHtmlEntities, DecodesTheSevenEntitiesInOrder) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"&amp;quot;", u"&quot;"},  // the quote entity goes before the ampersand
      {u"&amp;lt;", u"<"},         // the less-than entity comes after it
      {u"&quot;a&quot; &lt;b&gt; c&amp;d", u"\"a\" <b> c&d"},
      {u"x&nbsp;y&hellip;&#39;z&#39;", u"x y\u2026'z'"},
      {u"&#34; &AMP; &apos; &nbsp", u"&#34; &AMP; &apos; &nbsp"},  // nothing else
  };
  for (const auto& [in, out] : cases) {
    std::u16string text = in;
    DecodeHtmlEntities(text);
    EXPECT_EQ(text, out) << ToUtf8(in);
  }
}

TEST(ReplaceAll, ReplacesLeftToRightWithoutRescanning) {
  std::u16string text = u"aaa";
  ReplaceAll(text, u"aa", u"b");
  EXPECT_EQ(text, u"ba");

  text = u"aXa";
  ReplaceAll(text, u"a", u"aa");  // the replacement is not searched again
  EXPECT_EQ(text, u"aaXaa");

  text = u"abc";
  ReplaceAll(text, u"", u"x");
  EXPECT_EQ(text, u"abc");
}

TEST(ReplaceByList, MapsEntryByEntryOrTheWholeListText) {
  struct Case {
    std::u16string target, from, to, result;
  };
  const Case cases[] = {
      {u"abc", u"a|b", u"x|y", u"xyc"},
      // Entries apply in order, each to the result of the ones before.
      {u"a", u"a|x", u"x|y", u"y"},
      // Different "|" counts: the whole from-text is replaced by the whole to-text.
      {u"a|b a b", u"a|b", u"x", u"x a b"},
      // An empty from-entry replaces nothing; an empty to-entry deletes.
      {u"ab", u"|b", u"z|", u"a"},
  };
  for (const Case& c : cases) {
    std::u16string target = c.target;
    ReplaceByList(target, c.from, c.to);
    EXPECT_EQ(target, c.result) << ToUtf8(c.from) << " -> " << ToUtf8(c.to);
  }
}

TEST(UrlDecodeUtf8, PercentDecodesThenReadsUtf8) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"%E4%B8%AD", u"\u4E2D"}, {u"%e4%b8%ad%E6%96%87", u"\u4E2D\u6587"},
      {u"a+b%2Fc", u"a+b/c"},    {u"50%zz", u"50"},  // stops at a "%" without two hex digits
      {u"abc%4", u"abc"},                            // ... also at the very end
      {u"ab%00cd", u"ab"},                           // the text ends at a decoded NUL
      {u"%FFok", u"\uFFFDok"},                       // bytes that are not UTF-8
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(UrlDecodeUtf8(in), out) << ToUtf8(in);
  }
}

TEST(UrlDecodeUtf8, KeepsAtMost1023DecodedBytes) {
  std::u16string encoded;
  for (int i = 0; i < 2000; ++i) encoded += u"%41";
  EXPECT_EQ(UrlDecodeUtf8(encoded), std::u16string(1023, u'A'));
  EXPECT_EQ(UrlDecodeUtf8(std::u16string(5000, u'b')), std::u16string(1023, u'b'));
}

TEST(IsUtf8Text, FollowsTheLeadByteTable) {
  const std::pair<std::string, int> cases[] = {
      {"", 0},
      {"abc", 0},  // pure ASCII
      {"\xE4\xB8\xAD", 1},
      {"a\xC3\xA9z", 1},
      {"\xE4\xB8", 0},  // unfinished
      {"\x80", 0},      // a continuation byte first
      {"\xE4\x41\xAD", 0},
      {"\xC0\x80", 1},  // only the shape counts
      {"\xFC\x80\x80\x80\x80\x80", 1},
      {"\xFD\x80\x80\x80\x80", 0},
      {"\xF8\x80\x80\x80\x80", 1},
      {"\xFF\x80\x80\x80\x80", 1},
      {"\xF0\x9F\x98\x80", 1},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(IsUtf8Text(bytes.data(), bytes.size()), expected) << testing::PrintToString(bytes);
  }
}

TEST(CodePages, WideToCodePageReplacesWhatItCannotHold) {
  EXPECT_EQ(WideToGbk(u"\u4E2D\u6587a"),
            "\xD6\xD0\xCE\xC4"s
            "a");
  EXPECT_EQ(WideToGbk(u"a\u0E01b"), "a?b");      // Thai is not in GBK
  EXPECT_EQ(WideToGbk(u"a\U0001F600b"), "a?b");  // one "?" for a surrogate pair
  EXPECT_EQ(WideToGbk(u"a\xD800"s
                      u"b\xDC00"),
            "a?b?");  // lone surrogates
  EXPECT_EQ(WideToGbk(u""), "");
  EXPECT_EQ(WideToCodePage(u"\u4E2D", kCodePageBig5), "\xA4\xA4");
  EXPECT_EQ(WideToCodePage(u"\uD55C", kCodePageEucKr), "\xC7\xD1");
  EXPECT_EQ(WideToCodePage(u"\u4E2D\U0001F600", kCodePageUtf8), "\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

TEST(CodePages, BytesToWideSkipsBadBytesAndEndsAtNul) {
  struct Case {
    std::string bytes;
    unsigned codePage;
    std::u16string text;
  };
  const Case cases[] = {
      {"\xD6\xD0\xCE\xC4", kCodePageGbk, u"\u4E2D\u6587"},
      {"a\xFF"
       "b",
       kCodePageGbk, u"a?b"},
      {"ab\xD6", kCodePageGbk, u"ab?"},  // cut inside a character
      {"\xA4\xA4", kCodePageBig5, u"\u4E2D"},
      {"\xC7\xD1", kCodePageEucKr, u"\uD55C"},
      {"a\xFF"
       "b\xE4\xB8\xAD",
       kCodePageUtf8, u"a\uFFFDb\u4E2D"},
      {"\xE4\xB8", kCodePageUtf8, u"\uFFFD"},
      {"\xED\xA0\x80x", kCodePageUtf8, u"\uFFFD\uFFFD\uFFFDx"},  // no encoded surrogates
      {"\xC0\xAF", kCodePageUtf8, u"\uFFFD\uFFFD"},              // no overlong forms
      {"ab\0cd"s, kCodePageUtf8, u"ab"},
      {"ab\0cd"s, kCodePageGbk, u"ab"},
      {"", kCodePageGbk, u""},
      {"abc", 1252, u""},  // not a code page of this program
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BytesToWide(c.bytes, c.codePage), c.text)
        << c.codePage << " " << testing::PrintToString(c.bytes);
  }
}

// What the console prints of a text from the network: no control character
// reaches the terminal, and an escape in the text itself stays told apart.
TEST(ToShownUtf8, ShowsControlCharactersAsEscapes) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {u"\x1b]0;title\a", "\\x1b]0;title\\x07"},
      {u"a\tb\r\nc\x7f", "a\\x09b\\x0d\\x0ac\\x7f"},
      {u"\u009b2J\u0080\u009f", "\\u009b2J\\u0080\\u009f"},
      {u"\\x1b", "\\\\x1b"},  // the text "\x1b" is not an escaped ESC
      {u"店\u00a0\u00ff", "店\u00a0\u00ff"},
      {u"a\0b"s, "a\\x00b"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(ToShownUtf8(in), out) << out;
  }
}

TEST(CodePages, Utf8RoundTripAndLoneSurrogates) {
  const std::u16string text = u"a\u00E9\u4E2D\U0001F600\uFFFF";
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
  EXPECT_EQ(ToUtf8(u"x\xDC00y"s), "x?y");
  EXPECT_EQ(FromUtf8("a\0b"s), u"a\0b"s);  // NUL is text here
}

TEST(CodePages, ConcurrentConversionsDoNotMix) {
  const std::u16string gbkText = u"\u56FE\u7247\u6279\u91CF\u4E0B\u8F7D abc";
  const std::u16string big5Text = u"\u4E2D\u6587\u5716\u7247";
  std::vector<std::thread> threads;
  threads.reserve(8);
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const std::u16string& text = t % 2 ? gbkText : big5Text;
        const unsigned cp = t % 2 ? kCodePageGbk : kCodePageBig5;
        if (BytesToWide(WideToCodePage(text, cp), cp) != text) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace bv
