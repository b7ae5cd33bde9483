// Marker-based text operations shared by the crawlers and page parsers, and the
// code-page seams (GBK, UTF-8, Big5, EUC-KR) of the HTTP decoding, list writers
// and file names.
//
// Texts are UTF-16 (std::u16string); positions and lengths count UTF-16 code
// units. Every search is literal and case-sensitive. Each operation is a linear
// scan that copies the text at most once, so whole pages of hundreds of
// kilobytes can be walked front to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

using StringArray = std::vector<std::u16string>;
// A narrow, length-counted byte buffer, used only at the code-page seams.
using ByteString = std::string;

// Code pages understood by BytesToWide / WideToCodePage.
enum CodePage : unsigned {
  kCodePageGbk = 936,
  kCodePageBig5 = 950,
  kCodePageEucKr = 51949,
  kCodePageUtf8 = 65001,
};

// Text between the first `start` and the next `end` after it, or empty.
// With `advance`, `source` loses everything up to and including that `start`
// (even when no `end` follows); it is never moved past `end`. Without a
// `start` in it, `source` is left unchanged.
std::u16string GetBetween(std::u16string& source, std::u16string_view start,
                          std::u16string_view end, bool advance);

// Removes the text before the first `marker` (and the marker too when
// `dropMarker`); returns the marker's position, or -1 leaving `text` unchanged.
long CutTo(std::u16string& text, std::u16string_view marker, bool dropMarker);

// Keeps only the text before the first `marker`; returns its position, or -1
// leaving `text` unchanged.
long KeepBefore(std::u16string& text, std::u16string_view marker);

// Non-overlapping occurrences of `sub` ('aaa' holds 'aa' once). `sub` must
// not be empty.
long CountOccurrences(std::u16string_view text, std::u16string_view sub);

// Splits at every `sep`: returns the number of separators n and fills `out`
// with n+1 pieces (piece 0 is the text before the first separator); returns 0
// with `out` empty when there is no separator.
long SplitAt(StringArray& out, std::u16string_view text, std::u16string_view sep);

// A copy with every tag (a "<" to the next ">") removed; stops at the first
// empty tag body, after which the text keeps its tags.
std::u16string StripTags(std::u16string_view text);

// The first `marker` occurs at a position greater than `least`; with the
// default, anywhere but at the very start (the pages' marker tests).
bool FoundAfter(std::u16string_view text, std::u16string_view marker, std::size_t least = 0);

// Removes white space (space, tab, line feed, vertical tab, form feed,
// carriage return) at both ends.
void TrimWhiteSpace(std::u16string& text);

// Decodes &quot; &amp; &lt; &gt; &nbsp; &hellip; &#39; in this order.
void DecodeHtmlEntities(std::u16string& text);

// Replaces every occurrence of `from` by `to` (empty `from` replaces nothing).
void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to);

// "a|b" → "x|y" maps entry by entry when both lists hold the same number of
// "|"; otherwise the whole `fromList` text is replaced by the whole `toList`.
void ReplaceByList(std::u16string& target, std::u16string_view fromList,
                   std::u16string_view toList);

// Percent-decodes the GBK bytes of `text` (at most 1,023 decoded bytes) and
// reads them as UTF-8. Stops at a "%" that is not followed by two hex digits.
std::u16string UrlDecodeUtf8(std::u16string_view text);

// The text in code page 936; unmappable characters become "?".
ByteString WideToGbk(std::u16string_view text);
// The text in any code page of CodePage; unmappable characters become "?".
ByteString WideToCodePage(std::u16string_view text, unsigned codePage);

// `count` bytes of `bytes` read in `codePage`; empty when nothing converts
// (or the code page is not one of CodePage), otherwise ending at the first NUL
// of the converted text. Undecodable bytes become U+FFFD (UTF-8) or "?" (other
// code pages) and the conversion goes on after them.
std::u16string BytesToWide(const void* bytes, unsigned codePage, std::size_t count);
inline std::u16string BytesToWide(std::string_view bytes, unsigned codePage) {
  return BytesToWide(bytes.data(), codePage, bytes.size());
}

// 1 when the bytes are well-formed multi-byte text of the UTF-8 shape and not
// all ASCII; 0 otherwise (empty and pure ASCII give 0).
int IsUtf8Text(const void* bytes, std::size_t count);

// UTF-8 <-> UTF-16, for paths and the console. FromUtf8 turns malformed UTF-8
// into U+FFFD; ToUtf8 turns an unpaired surrogate into "?".
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// A control character: C0 (U+0000-U+001F), DEL or C1 (U+0080-U+009F).
constexpr bool IsControlCharacter(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// ToUtf8 for a terminal or a log: a text from the network may carry control
// sequences that would move the cursor, retitle the window or hide what
// follows. Each control character is shown as an escape instead, "\x1b" for
// C0 and DEL, "\u009b" for C1, and a backslash as "\\", so what is shown can
// be told apart from a text that holds such an escape itself.
std::string ToShownUtf8(std::u16string_view text);

}  // namespace bv
