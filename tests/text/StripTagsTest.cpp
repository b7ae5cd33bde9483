#include <gtest/gtest.h>

#include <random>
#include <string>

#include "MyCode/StringCtrl.h"

namespace bv {
namespace {

// The removal exactly as described, slow but obvious: walk every "<" of the
// original text up to the first empty tag body, and remove each body's
// "<body>" from the whole current result, one body after the other.
std::u16string RemoveEvery(const std::u16string& text, const std::u16string& what) {
  std::u16string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(what, from)) != std::u16string::npos;) {
    out.append(text, from, at - from);
    from = at + what.size();
  }
  out.append(text, from);
  return out;
}

std::u16string ReferenceStripTags(const std::u16string& text) {
  std::u16string result = text;
  for (std::size_t open = text.find(u'<'); open != std::u16string::npos;
       open = text.find(u'<', open + 1)) {
    const std::size_t close = text.find(u'>', open + 1);
    if (close == std::u16string::npos || close == open + 1) break;
    result = RemoveEvery(result, text.substr(open, close - open + 1));
  }
  return result;
}

TEST(StripTags, RemovesTagsUpToTheFirstEmptyBody) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"x<p>a<br/>b</p>", u"xab"},
      {u"a<>b<i>c", u"a<>b<i>c"},  // an empty tag first: nothing is removed
      // Tags found before the empty tag are removed everywhere, even after it.
      {u"<b>x</b><>y<b>z</b><i>w</i>", u"x<>yz<i>w</i>"},
      {u"a<b>c<d", u"ac<d"},  // a "<" without ">" ends the walk
      {u"a < b and c > d", u"a  d"},
      {u"plain text", u"plain text"},
      {u"", u""},
      // A "<" inside a tag body: both bodies are walked, longest first.
      {u"x<a<b>y<b>z", u"xyz"},
      // A shorter tag removed first leaves "<a" joined to "b>": that is not a
      // tag any later body matches.
      {u"<t><a<t>b>", u"<ab>"},
      {u"<<a>a>", u"a>"},
      // Removing "<q>" joins "<" and "y>" into a new tag: a body walked later
      // removes it, one walked earlier does not come back for it.
      {u"<q><<q>y><y>", u""},
      {u"<y><q><<q>y>", u"<y>"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(StripTags(in), out) << ToUtf8(in);
    EXPECT_EQ(ReferenceStripTags(in), out) << "reference: " << ToUtf8(in);
  }
}

TEST(StripTags, MatchesTheReferenceOnRandomText) {
  std::mt19937 random(20240611);
  // Few letters and many brackets, so that tags nest, repeat and join.
  const std::u16string alphabet = u"<<<>>>ab/";
  for (int i = 0; i < 40000; ++i) {
    std::u16string text(random() % 24, u' ');
    for (char16_t& c : text) c = alphabet[random() % alphabet.size()];
    ASSERT_EQ(StripTags(text), ReferenceStripTags(text)) << ToUtf8(text);
  }
}

TEST(StripTags, MatchesTheReferenceOnRandomMarkup) {
  std::mt19937 random(7);
  const std::u16string pieces[] = {
      u"<div class=\"a\">",
      u"</div>",
      u"<b>",
      u"</b>",
      u"<br/>",
      u"<a href=\"x\">",
      u"</a>",
      u"text ",
      u"if(i<n)",
      u"a>b",
      u"<",
      u">",
      u"<<b>",
      u"<t",
      u"t>",
      u"<>",
  };
  for (int i = 0; i < 5000; ++i) {
    std::u16string text;
    for (auto n = random() % 40; n > 0; --n) text += pieces[random() % std::size(pieces)];
    ASSERT_EQ(StripTags(text), ReferenceStripTags(text)) << ToUtf8(text);
  }
}

}  // namespace
}  // namespace bv
