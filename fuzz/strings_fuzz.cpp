// The text toolkit's page walks against straightforward references: marker
// cuts, splits, tag stripping (the definition done literally: one removal pass
// over the whole result per tag), entity decoding, replacing, trimming and
// the UTF-8 seams.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "MyCode/StringCtrl.h"

namespace bv::fuzz {
namespace {

using Text = std::u16string;
using View = std::u16string_view;
constexpr std::size_t npos = Text::npos;

// Texts longer than this skip the literal tag-stripping reference, whose
// cost grows with tags times text length.
constexpr std::size_t kStripReferenceLimit = 4096;

// Matches are found left to right without overlap, and the search resumes after each match, so
// inserted `to` text is never searched again. Example: "aaa" with from "aa" and to "b" gives "ba".
// An empty `from` returns the text unchanged.
Text ReplaceAllReference(Text text, View from, View to) {
  if (from.empty()) return text;
  Text out;
  std::size_t pos = 0;
  for (std::size_t at = text.find(from); at != npos; at = text.find(from, pos)) {
    out.append(text, pos, at - pos);
    out.append(to);
    pos = at + from.size();
  }
  out.append(text, pos, npos);
  return out;
}

// The result is the text after the first `start` up to the next `end`. It is empty when either
// marker is missing. With advance, source becomes everything after `start` even when `end` is
// missing; when `start` is missing, source is left unchanged.
Text GetBetweenReference(Text& source, View start, View end, bool advance) {
  const std::size_t at = source.find(start);
  if (at == npos) return {};
  Text rest = source.substr(at + start.size());
  const std::size_t stop = rest.find(end);
  Text result = stop == npos ? Text() : rest.substr(0, stop);
  if (advance) source = std::move(rest);
  return result;
}

// The source is walked with advance, and each "<body>" found is removed everywhere in the result.
// The walk ends at the first empty body, so "<>", an unclosed "<" or a tag-free text stops it.
Text StripTagsReference(View text) {
  Text result(text);
  Text source(text);
  for (;;) {
    const Text body = GetBetweenReference(source, u"<", u">", true);
    if (body.empty()) break;
    Text tag = u"<";
    tag += body;
    tag += u">";
    result = ReplaceAllReference(std::move(result), tag, u"");
  }
  return result;
}

// Entities are replaced in table order, each pass over the whole text, so "&amp;lt;" becomes
// "&lt;" after the &amp; pass and then "<" after the &lt; pass.
Text DecodeEntitiesReference(Text text) {
  static constexpr std::pair<View, View> kEntities[] = {
      {u"&quot;", u"\""}, {u"&amp;", u"&"},         {u"&lt;", u"<"},  {u"&gt;", u">"},
      {u"&nbsp;", u" "},  {u"&hellip;", u"\u2026"}, {u"&#39;", u"'"},
  };
  for (const auto& [from, to] : kEntities) text = ReplaceAllReference(std::move(text), from, to);
  return text;
}

// `part` is a subsequence of `whole`: what stripping may leave of a text.
bool IsSubsequence(View part, View whole) {
  // A greedy match suffices: each unit of whole takes the next unmatched unit of part when the two
  // are equal.
  std::size_t i = 0;
  for (const char16_t c : whole) {
    if (i < part.size() && part[i] == c) ++i;
  }
  return i == part.size();
}

bool IsBlank(char16_t c) {
  // Blank means a space or a code from 0x09 to 0x0D (tab, LF, VT, FF, CR).
  return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// The byte walk that decides whether bytes are multi-byte UTF-8.
int IsUtf8TextReference(std::string_view bytes) {
  int expected = 0;
  bool ascii = true;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b & 0x80) ascii = false;
    if (expected > 0) {
      if ((b & 0xC0) != 0x80) return 0;
      --expected;
    } else if (b < 0x80) {
      expected = 0;
    } else if (b == 0xFC || b == 0xFD) {
      expected = 5;
    } else if (b >= 0xF8) {
      expected = 4;
    } else if (b >= 0xF0) {
      expected = 3;
    } else if (b >= 0xE0) {
      expected = 2;
    } else if (b >= 0xC0) {
      expected = 1;
    } else {
      return 0;
    }
  }
  return expected == 0 && !ascii ? 1 : 0;
}

// Each call works on its own copy of text, so the value returned and the changed source can both
// be compared with the reference.
void CheckMarkerCuts(const Text& text, const Text& a, const Text& b) {
  for (const bool advance : {false, true}) {
    Text source = text;
    Text expectedSource = text;
    const Text got = GetBetween(source, a, b, advance);
    const Text expected = GetBetweenReference(expectedSource, a, b, advance);
    FUZZ_CHECK(got == expected);
    FUZZ_CHECK(source == expectedSource);
    FUZZ_CHECK(text.find(got) != npos);
  }
  for (const bool drop : {false, true}) {
    Text cut = text;
    // Example: text "ab|cd" with a "|" returns 2, leaving "|cd" when drop is false and "cd" when
    // it is true. A missing marker returns -1 and leaves the text unchanged.
    const long at = CutTo(cut, a, drop);
    const std::size_t found = text.find(a);
    if (found == npos) {
      FUZZ_CHECK(at == -1 && cut == text);
    } else {
      FUZZ_CHECK(at == static_cast<long>(found));
      FUZZ_CHECK(cut == text.substr(found + (drop ? a.size() : 0)));
    }
  }
  Text kept = text;
  const long at = KeepBefore(kept, a);
  const std::size_t found = text.find(a);
  FUZZ_CHECK(at == (found == npos ? -1 : static_cast<long>(found)));
  FUZZ_CHECK(kept == (found == npos ? text : text.substr(0, found)));

  // FoundAfter must be true only when a is found at an index strictly greater than b.size(); a at
  // 3 with b of size 3 gives false.
  const std::size_t least = b.size();
  FUZZ_CHECK(FoundAfter(text, a, least) == (found != npos && found > least));
}

void CheckSplits(const Text& text, const Text& sep) {
  // An empty separator is skipped because it would match at every position.
  if (sep.empty()) return;
  long count = 0;
  // Counting resumes after each match, so "aaaa" with "aa" counts 2.
  for (std::size_t at = text.find(sep); at != npos; at = text.find(sep, at + sep.size())) ++count;
  FUZZ_CHECK(CountOccurrences(text, sep) == count);

  // The preloaded "stale" piece checks that SplitAt clears its output: with no separator in the
  // text the result is empty, not one piece.
  StringArray pieces{u"stale"};
  const long got = SplitAt(pieces, text, sep);
  FUZZ_CHECK(got == count);
  if (count == 0) {
    FUZZ_CHECK(pieces.empty());
  } else {
    // The checks require n matches to give n+1 pieces, no separator in any piece but the last, and
    // the pieces joined with sep to give back the text.
    FUZZ_CHECK(pieces.size() == static_cast<std::size_t>(count) + 1);
    Text joined = pieces[0];
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      FUZZ_CHECK(pieces[i - 1].find(sep) == npos);
      joined += sep + pieces[i];
    }
    FUZZ_CHECK(joined == text);
  }
}

void CheckStripTags(const Text& text) {
  // Stripping may only remove units, so the result can be no longer than the text and must be a
  // subsequence of it.
  const Text stripped = StripTags(text);
  FUZZ_CHECK(stripped.size() <= text.size());
  FUZZ_CHECK(IsSubsequence(stripped, text));
  if (text.size() <= kStripReferenceLimit) FUZZ_CHECK(stripped == StripTagsReference(text));
}

void CheckRewrites(const Text& text, const Text& a, const Text& b) {
  Text decoded = text;
  DecodeHtmlEntities(decoded);
  FUZZ_CHECK(decoded == DecodeEntitiesReference(text));
  // Each entity is at least as long as its replacement, so decoding never lengthens the text.
  FUZZ_CHECK(decoded.size() <= text.size());

  Text replaced = text;
  ReplaceAll(replaced, a, b);
  FUZZ_CHECK(replaced == ReplaceAllReference(text, a, b));

  Text trimmed = text;
  TrimWhiteSpace(trimmed);
  // The expected result is bounded by the first and last non-blank units; an all-blank text gives
  // an empty string.
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  FUZZ_CHECK(trimmed == text.substr(first, last - first));
}

void CheckSeams(const std::string& bytes, const Text& text) {
  const std::string utf8 = ToUtf8(text);
  FUZZ_CHECK(IsWellFormedUtf8(utf8));
  const Text back = FromUtf8(utf8);
  bool paired = true;
  // A high surrogate followed by a low one is a pair and is skipped; any other surrogate unit
  // marks the text as unpaired, and its exact round trip through UTF-8 is not checked.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      paired = false;
    }
  }
  if (paired) FUZZ_CHECK(back == text);
  // Even arbitrary bytes must decode to a text whose UTF-8 form is well formed.
  FUZZ_CHECK(IsWellFormedUtf8(ToUtf8(FromUtf8(bytes))));
  FUZZ_CHECK(IsUtf8Text(bytes.data(), bytes.size()) == IsUtf8TextReference(bytes));

  const Text decoded = UrlDecodeUtf8(text);
  FUZZ_CHECK(decoded.size() <= 1023);
  // For each code page, decoding must yield no NUL and no more units than bytes, and encoding at
  // most four bytes per unit.
  for (const unsigned page : {kCodePageGbk, kCodePageBig5, kCodePageEucKr, kCodePageUtf8}) {
    const Text wide = BytesToWide(bytes, page);
    FUZZ_CHECK(wide.find(u'\0') == npos);
    FUZZ_CHECK(wide.size() <= bytes.size());
    const std::string narrow = WideToCodePage(text, page);
    FUZZ_CHECK(narrow.size() <= 4 * text.size());
  }
}

}  // namespace
}  // namespace bv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace bv::fuzz;
  // Input layout: a flags byte (bit 0 selects raw text), a and b as fields of up to 32 bytes, one
  // skipped byte, and the rest as the text.
  Input in(data, size);
  const uint8_t flags = in.Byte();
  const bool raw = (flags & 1) != 0;
  const Text a = TextOf(in.Field(32), raw);
  const Text b = TextOf(in.Field(32), raw);
  in.Byte();  // once a piece count; still read, so the corpus keeps its layout
  const std::string bytes = in.Rest();
  const Text text = TextOf(bytes, raw);

  CheckMarkerCuts(text, a, b);
  CheckSplits(text, a);
  CheckStripTags(text);
  CheckRewrites(text, a, b);
  CheckSeams(bytes, text);
  return 0;
}
