#include "MyCode/StringCtrl.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <limits>
#include <unordered_map>
#include <vector>

namespace bv {

// Never destroyed, and reachable from a global until the process ends (a
// function-local static that is only written may be optimised away, and the
// descriptors would then look leaked).
std::vector<iconv_t>* keptConversionDescriptors = nullptr;

namespace {

constexpr std::size_t npos = std::u16string::npos;

// ---------------------------------------------------------------------------
// Code pages
// ---------------------------------------------------------------------------

// iconv's name for the native byte order of char16_t.
constexpr const char* kWideName =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

const char* IconvName(unsigned codePage) {
  switch (codePage) {
    case kCodePageGbk:
      return "CP936";
    case kCodePageBig5:
      return "CP950";
    case kCodePageEucKr:
      return "EUC-KR";
    default:
      return nullptr;
  }
}

// One conversion descriptor per call: descriptors keep state and must not be
// shared between the threads that convert at the same time.
// glibc loads a conversion module on the first descriptor of a code page and
// unloads it when the last one closes; with descriptors opened and closed per
// call from many threads that is constant dlopen/dlclose churn. One
// descriptor per direction stays open for the life of the process.
void KeepConversionModulesLoaded() {
  static const bool kept = [] {
    keptConversionDescriptors = new std::vector<iconv_t>;
    for (const char* name : {"CP936", "CP950", "EUC-KR"}) {
      keptConversionDescriptors->push_back(iconv_open(kWideName, name));
      keptConversionDescriptors->push_back(iconv_open(name, kWideName));
    }
    return true;
  }();
  (void)kept;
}

class Iconv {
 public:
  Iconv(const char* to, const char* from) {
    KeepConversionModulesLoaded();
    cd_ = iconv_open(to, from);
  }
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // NOLINTNEXTLINE(performance-no-int-to-ptr): (iconv_t)-1 is iconv_open's failure value
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// Runs `cd` over [in, in + inLeft) into `out`. Input the target cannot take,
// or that is malformed, becomes one `replacement` and is skipped: one byte, or
// with `wideInput` one UTF-16 unit (both units of a surrogate pair), so the
// conversion goes on after it.
template <typename Out>
void Convert(iconv_t cd, const char* in, std::size_t inLeft, Out& out,
             typename Out::value_type replacement, bool wideInput) {
  using Unit = typename Out::value_type;
  const std::size_t unitBytes = wideInput ? sizeof(char16_t) : 1;
  // One input unit gives at most two bytes of a double-byte code page, or one
  // UTF-16 unit; a larger need still works, through E2BIG.
  out.resize(inLeft / unitBytes * (sizeof(Unit) == 1 ? 2 : 1) + 16);
  std::size_t used = 0;
  char* src = const_cast<char*>(in);
  while (inLeft > 0) {
    char* dst = reinterpret_cast<char*>(out.data() + used);
    std::size_t dstLeft = (out.size() - used) * sizeof(Unit);
    const std::size_t before = dstLeft;
    const std::size_t r = iconv(cd, &src, &inLeft, &dst, &dstLeft);
    used += (before - dstLeft) / sizeof(Unit);
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2 + 16);
      continue;
    }
    if (used == out.size()) out.resize(out.size() * 2 + 16);
    out[used++] = replacement;
    if (errno != EILSEQ || inLeft < unitBytes) break;  // incomplete sequence at the end
    std::size_t skip = unitBytes;
    if (wideInput && inLeft >= 2 * unitBytes) {
      char16_t first;
      char16_t second;
      std::copy_n(src, sizeof first, reinterpret_cast<char*>(&first));
      std::copy_n(src + sizeof first, sizeof second, reinterpret_cast<char*>(&second));
      if (IsHighSurrogate(first) && IsLowSurrogate(second)) skip = 2 * unitBytes;
    }
    src += skip;
    inLeft -= skip;
  }
  out.resize(used);
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// UTF-8 to UTF-16. Each maximal ill-formed subsequence becomes one U+FFFD.
std::u16string DecodeUtf8(const unsigned char* s, std::size_t n) {
  std::u16string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b0 = s[i];
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int need;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      cp = b0 & 0x0F;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      cp = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool good = true;
    for (int k = 0; k < need; ++k, ++j) {
      const unsigned char lower = k == 0 ? lo : 0x80;
      const unsigned char upper = k == 0 ? hi : 0xBF;
      if (j >= n || s[j] < lower || s[j] > upper) {
        good = false;
        break;
      }
      cp = (cp << 6) | (s[j] & 0x3F);
    }
    if (good) {
      AppendUtf16(out, cp);
    } else {
      out.push_back(0xFFFD);
    }
    i = j;
  }
  return out;
}

void TrimAtNul(std::u16string& text) {
  const std::size_t nul = text.find(u'\0');
  if (nul != npos) text.resize(nul);
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// ---------------------------------------------------------------------------
// Tag stripping
// ---------------------------------------------------------------------------

// Removing tags from a text is defined as a walk over every "<" of the
// original text up to the first empty tag body, each found "<body>" being
// removed everywhere in the current result, one body after another. Done
// literally that is one pass over the whole result per tag, so this class
// replays the same sequence of removals with an index instead.
//
// The result is the original text with some characters dropped. A removable
// "<body>" holds exactly one ">" (its last character), so occurrences never
// overlap and each one ends at a kept ">"; the kept text between two kept ">"
// is a segment. Every kept "<" has a current key: the kept text from it to the
// end of its segment. A removal pass for `body` removes exactly the kept "<"s
// whose key equals `body`, with their keys and closing ">"; all of them are
// decided before any is removed. A key changes only when its closing ">" goes
// while its "<" survives: the "<"s left in front of a removed tag then belong
// to the next segment and are indexed again. Keys longer than the longest body
// can never match and are not indexed.
template <typename Index>
class TagStripper {
 public:
  explicit TagStripper(std::u16string_view text) : text_(text) {}

  std::u16string Run() {
    const std::size_t n = text_.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (text_[i] == u'<') {
        lt_.push_back(static_cast<Index>(i));
      } else if (text_[i] == u'>') {
        gt_.push_back(static_cast<Index>(i));
      }
    }
    // For each "<", the first ">" after it (in the original text).
    std::vector<Index> closeOf(lt_.size());
    for (std::size_t k = 0, j = 0; k < lt_.size(); ++k) {
      while (j < gt_.size() && gt_[j] < lt_[k]) ++j;
      closeOf[k] = static_cast<Index>(j);
    }
    // The walk: bodies in order of their "<", up to the first empty one.
    std::size_t walked = 0;
    while (walked < lt_.size()) {
      const Index j = closeOf[walked];
      if (j == gt_.size() || gt_[j] == lt_[walked] + 1) break;
      longest_ = std::max<std::size_t>(longest_, gt_[j] - lt_[walked] - 1);
      ++walked;
    }
    if (walked == 0) return std::u16string(text_);

    next_.resize(n + 1);
    for (std::size_t i = 0; i <= n; ++i) next_[i] = static_cast<Index>(i);
    LinkAll(ltPrev_, ltNext_, lt_.size());
    LinkAll(gtPrev_, gtNext_, gt_.size());
    live_.assign(lt_.size(), 1);
    gap_.resize(lt_.size());
    for (std::size_t k = 0; k < lt_.size(); ++k) {
      const Index j = closeOf[k];
      if (j == gt_.size()) break;  // no ">" after this one or any later "<"
      const std::size_t length = gt_[j] - lt_[k] - 1;
      const std::size_t toNext = k + 1 < lt_.size() ? lt_[k + 1] - lt_[k] - 1 : length;
      gap_[k] = static_cast<Index>(std::min({length, toNext, longest_ + 1}));
      if (length > 0 && length <= longest_) AddEntry(text_.substr(lt_[k] + 1, length), lt_[k]);
    }

    std::vector<std::pair<Index, Index>> matches;  // ("<", ">") of each removal
    for (std::size_t k = 0; k < walked; ++k) {
      const std::u16string_view body = text_.substr(lt_[k] + 1, gt_[closeOf[k]] - lt_[k] - 1);
      FindMatches(body, matches);
      std::sort(matches.begin(), matches.end());
      matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
      for (const auto& [open, close] : matches) Remove(open, close);
      matches.clear();
    }

    std::u16string result;
    result.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (next_[i] == i) result.push_back(text_[i]);
    }
    return result;
  }

 private:
  static constexpr Index kNone = std::numeric_limits<Index>::max();

  struct Entry {
    Index open;  // position of the "<"
    Index next;  // next entry with the same key hash, or kNone
  };

  static void LinkAll(std::vector<Index>& prev, std::vector<Index>& next, std::size_t count) {
    prev.resize(count);
    next.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      prev[i] = i == 0 ? kNone : static_cast<Index>(i - 1);
      next[i] = i + 1 == count ? kNone : static_cast<Index>(i + 1);
    }
  }

  static void Unlink(std::vector<Index>& prev, std::vector<Index>& next, Index i) {
    if (prev[i] != kNone) next[prev[i]] = next[i];
    if (next[i] != kNone) prev[next[i]] = prev[i];
  }

  static Index IndexOf(const std::vector<Index>& positions, Index pos) {
    return static_cast<Index>(std::lower_bound(positions.begin(), positions.end(), pos) -
                              positions.begin());
  }

  // First kept position at or after i (the text's size when none).
  Index NextKept(Index i) {
    while (next_[i] != i) {
      next_[i] = next_[next_[i]];
      i = next_[i];
    }
    return i;
  }

  // Kept characters in [from, to), counting no further than `cap`.
  std::size_t CountKept(Index from, Index to, std::size_t cap) {
    std::size_t count = 0;
    for (Index c = NextKept(from); c < to && count < cap; c = NextKept(c + 1)) ++count;
    return count;
  }

  static std::size_t Hash(std::u16string_view key) { return std::hash<std::u16string_view>{}(key); }

  void AddEntry(std::u16string_view key, Index open) {
    const auto [it, fresh] = heads_.try_emplace(Hash(key), kNone);
    entries_.push_back({open, it->second});
    it->second = static_cast<Index>(entries_.size() - 1);
  }

  // The current key of the kept "<" at `open` into key_, if its length is at
  // most longest_; the position of its closing ">" (kNone when it has none or
  // the key is longer).
  Index CurrentKey(Index open) {
    key_.clear();
    const Index end = static_cast<Index>(text_.size());
    for (Index c = NextKept(open + 1); c != end; c = NextKept(c + 1)) {
      if (text_[c] == u'>') return c;
      if (key_.size() == longest_) break;
      key_.push_back(text_[c]);
    }
    return kNone;
  }

  // Every kept "<" whose key is `body`, judged on the text as it is now.
  void FindMatches(std::u16string_view body, std::vector<std::pair<Index, Index>>& matches) {
    const std::size_t hash = Hash(body);
    const auto head = heads_.find(hash);
    if (head == heads_.end()) return;
    Index prev = kNone;
    Index e = head->second;
    while (e != kNone) {
      const Index open = entries_[e].open;
      const Index following = entries_[e].next;
      bool keep = false;
      if (next_[open] == open) {
        const Index close = CurrentKey(open);
        if (close != kNone && key_ == body) {
          matches.emplace_back(open, close);  // the "<" goes; so does the entry
        } else {
          // A key that changed was indexed again under its new text; only a
          // different key with the same hash stays.
          keep = close != kNone && Hash(key_) == hash;
        }
      }
      if (keep) {
        prev = e;
      } else if (prev == kNone) {
        head->second = following;
      } else {
        entries_[prev].next = following;
      }
      e = following;
    }
    if (head->second == kNone) heads_.erase(head);
  }

  // Drops the kept text from the "<" at `open` through the ">" at `close`,
  // then re-indexes the "<"s left in front of it in the same segment, whose
  // keys now run on to the next kept ">".
  //
  // gap_ holds, for each "<" that can still start a match, the length of the
  // kept text up to the next such "<" of its segment (or to the segment's
  // end), saturated at longest_ + 1. A key is the "<"'s gap followed by the
  // later "<"s of the segment with their gaps.
  void Remove(Index open, Index close) {
    const Index closeIndex = IndexOf(gt_, close);
    const Index segmentStart = gtPrev_[closeIndex] == kNone ? kNone : gt_[gtPrev_[closeIndex]];
    const Index nextClose = gtNext_[closeIndex];
    const Index before = ltPrev_[IndexOf(lt_, open)];

    for (Index c = open; c <= close; c = NextKept(c + 1)) {
      if (text_[c] == u'<') Retire(IndexOf(lt_, c));
      next_[c] = c + 1;
    }
    Unlink(gtPrev_, gtNext_, closeIndex);

    const auto inSegment = [&](Index q) {
      return q != kNone && (segmentStart == kNone || lt_[q] > segmentStart);
    };
    // Nothing is left in front, or it joins the text after the last ">".
    if (!inSegment(before) || nextClose == kNone) return;

    const Index segmentEnd = gt_[nextClose];
    Index after = ltNext_[before];
    if (after != kNone && lt_[after] > segmentEnd) after = kNone;
    const std::size_t added =
        CountKept(close + 1, after == kNone ? segmentEnd : lt_[after], longest_ + 1);
    gap_[before] = static_cast<Index>(std::min<std::size_t>(gap_[before] + added, longest_ + 1));

    std::size_t keyLength = 0;  // of the key that starts after the current "<"
    for (Index r = after; r != kNone && lt_[r] < segmentEnd && keyLength <= longest_;
         r = ltNext_[r]) {
      keyLength += 1 + gap_[r];
    }
    for (Index q = before; inSegment(q); q = ltPrev_[q]) {
      keyLength += gap_[q];
      if (keyLength <= longest_) {
        CurrentKey(lt_[q]);
        if (!key_.empty()) AddEntry(key_, lt_[q]);
        keyLength += 1;
        continue;
      }
      // Too long now, and so are the keys of the "<"s before it (they contain
      // it). When its gap alone is too long, that text can never go: no match
      // can start here or earlier in the segment, and those "<"s are plain
      // text from now on.
      if (gap_[q] > longest_) {
        while (inSegment(q)) {
          const Index previous = ltPrev_[q];
          Retire(q);
          q = previous;
        }
      }
      break;
    }
  }

  // Takes a "<" out of the list of those that can start a match.
  void Retire(Index q) {
    if (!live_[q]) return;
    live_[q] = 0;
    Unlink(ltPrev_, ltNext_, q);
  }

  std::u16string_view text_;
  std::size_t longest_ = 0;             // the longest body of the walk
  std::vector<Index> lt_, gt_;          // positions of every "<" and ">"
  std::vector<Index> ltPrev_, ltNext_;  // "<"s that can still start a match
  std::vector<unsigned char> live_;     // ... as flags over lt_
  std::vector<Index> gap_;              // see Remove
  std::vector<Index> gtPrev_, gtNext_;  // kept ">"s, as a list over gt_
  std::vector<Index> next_;             // next kept position (union-find)
  std::unordered_map<std::size_t, Index> heads_;
  std::vector<Entry> entries_;
  std::u16string key_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Marker operations
// ---------------------------------------------------------------------------

std::u16string GetBetween(std::u16string& source, std::u16string_view start,
                          std::u16string_view end, bool advance) {
  const std::size_t at = source.find(start);
  if (at == npos) return {};
  const std::size_t from = at + start.size();
  std::u16string result;
  const std::size_t to = source.find(end, from);
  if (to != npos) result.assign(source, from, to - from);
  if (advance) source.erase(0, from);
  return result;
}

long CutTo(std::u16string& text, std::u16string_view marker, bool dropMarker) {
  const std::size_t at = text.find(marker);
  if (at == npos) return -1;
  text.erase(0, dropMarker ? at + marker.size() : at);
  return static_cast<long>(at);
}

long KeepBefore(std::u16string& text, std::u16string_view marker) {
  const std::size_t at = text.find(marker);
  if (at == npos) return -1;
  text.resize(at);
  return static_cast<long>(at);
}

long CountOccurrences(std::u16string_view text, std::u16string_view sub) {
  if (sub.empty()) return 0;
  long count = 0;
  for (std::size_t at = text.find(sub); at != npos; at = text.find(sub, at + sub.size())) {
    ++count;
  }
  return count;
}

long SplitAt(StringArray& out, std::u16string_view text, std::u16string_view sep) {
  out.clear();
  if (sep.empty()) return 0;
  std::size_t at = text.find(sep);
  if (at == npos) return 0;
  std::size_t from = 0;
  for (; at != npos; at = text.find(sep, from)) {
    out.emplace_back(text.substr(from, at - from));
    from = at + sep.size();
  }
  out.emplace_back(text.substr(from));
  return static_cast<long>(out.size() - 1);
}

std::u16string StripTags(std::u16string_view text) {
  if (text.size() < std::numeric_limits<std::uint32_t>::max()) {
    return TagStripper<std::uint32_t>(text).Run();
  }
  return TagStripper<std::size_t>(text).Run();
}

void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  if (from.empty()) return;
  std::size_t at = text.find(from);
  if (at == npos) return;
  if (to.size() <= from.size()) {
    // The text only shrinks: done in place, so a whole page is never copied.
    using Traits = std::char_traits<char16_t>;
    char16_t* const data = text.data();
    std::size_t write = at;
    std::size_t done = at;
    for (; at != npos; at = text.find(from, done)) {
      Traits::move(data + write, data + done, at - done);
      write += at - done;
      Traits::copy(data + write, to.data(), to.size());
      write += to.size();
      done = at + from.size();
    }
    Traits::move(data + write, data + done, text.size() - done);
    text.resize(write + (text.size() - done));
    return;
  }
  std::u16string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (; at != npos; at = text.find(from, done)) {
    out.append(text, done, at - done);
    out.append(to);
    done = at + from.size();
  }
  out.append(text, done);
  text = std::move(out);
}

bool FoundAfter(std::u16string_view text, std::u16string_view marker, std::size_t least) {
  const std::size_t p = text.find(marker);
  return p != std::u16string_view::npos && p > least;
}

void TrimWhiteSpace(std::u16string& text) {
  const auto space = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  std::size_t end = text.size();
  while (end > 0 && space(text[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && space(text[begin])) ++begin;
  text.erase(end);
  text.erase(0, begin);
}

void DecodeHtmlEntities(std::u16string& text) {
  // The order matters: "&amp;lt;" ends as "<", "&amp;quot;" as "&quot;".
  if (text.find(u'&') == npos) return;
  ReplaceAll(text, u"&quot;", u"\"");
  ReplaceAll(text, u"&amp;", u"&");
  ReplaceAll(text, u"&lt;", u"<");
  ReplaceAll(text, u"&gt;", u">");
  ReplaceAll(text, u"&nbsp;", u" ");
  ReplaceAll(text, u"&hellip;", u"\u2026");
  ReplaceAll(text, u"&#39;", u"'");
}

void ReplaceByList(std::u16string& target, std::u16string_view fromList,
                   std::u16string_view toList) {
  const auto bars = [](std::u16string_view list) {
    return std::count(list.begin(), list.end(), u'|');
  };
  if (bars(fromList) != bars(toList)) {
    ReplaceAll(target, fromList, toList);
    return;
  }
  std::size_t fromAt = 0;
  std::size_t toAt = 0;
  while (true) {
    const std::size_t fromEnd = std::min(fromList.find(u'|', fromAt), fromList.size());
    const std::size_t toEnd = std::min(toList.find(u'|', toAt), toList.size());
    ReplaceAll(target, fromList.substr(fromAt, fromEnd - fromAt),
               toList.substr(toAt, toEnd - toAt));
    if (fromEnd == fromList.size()) break;
    fromAt = fromEnd + 1;
    toAt = toEnd + 1;
  }
}

std::u16string UrlDecodeUtf8(std::u16string_view text) {
  constexpr std::size_t kMaxDecoded = 1023;
  const ByteString bytes = WideToGbk(text);
  ByteString decoded;
  decoded.reserve(std::min(bytes.size(), kMaxDecoded));
  for (std::size_t i = 0; i < bytes.size() && decoded.size() < kMaxDecoded;) {
    const unsigned char c = bytes[i];
    if (c != '%') {
      decoded.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (i + 2 >= bytes.size()) break;
    const int hi = HexValue(bytes[i + 1]);
    const int lo = HexValue(bytes[i + 2]);
    if (hi < 0 || lo < 0) break;
    decoded.push_back(static_cast<char>(hi * 16 + lo));
    i += 3;
  }
  return BytesToWide(decoded, kCodePageUtf8);
}

// ---------------------------------------------------------------------------
// Code-page seams
// ---------------------------------------------------------------------------

ByteString WideToGbk(std::u16string_view text) {
  return WideToCodePage(text, kCodePageGbk);
}

ByteString WideToCodePage(std::u16string_view text, unsigned codePage) {
  if (codePage == kCodePageUtf8) return ToUtf8(text);
  const char* name = IconvName(codePage);
  if (name == nullptr || text.empty()) return {};
  Iconv cd(name, kWideName);
  if (!cd.ok()) return {};
  ByteString out;
  Convert(cd.get(), reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t), out,
          '?', true);
  return out;
}

std::u16string BytesToWide(const void* bytes, unsigned codePage, std::size_t count) {
  if (bytes == nullptr || count == 0) return {};
  std::u16string out;
  if (codePage == kCodePageUtf8) {
    out = DecodeUtf8(static_cast<const unsigned char*>(bytes), count);
  } else {
    const char* name = IconvName(codePage);
    if (name == nullptr) return {};
    Iconv cd(kWideName, name);
    if (!cd.ok()) return {};
    Convert(cd.get(), static_cast<const char*>(bytes), count, out, u'?', false);
  }
  TrimAtNul(out);
  return out;
}

int IsUtf8Text(const void* bytes, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  int expected = 0;
  bool ascii = true;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char c = p[i];
    if (c & 0x80) ascii = false;
    if (expected > 0) {
      if ((c & 0xC0) != 0x80) return 0;
      --expected;
    } else if (c < 0x80) {
      // nothing expected
    } else if (c == 0xFC || c == 0xFD) {
      expected = 5;
    } else if (c >= 0xF8) {
      expected = 4;
    } else if (c >= 0xF0) {
      expected = 3;
    } else if (c >= 0xE0) {
      expected = 2;
    } else if (c >= 0xC0) {
      expected = 1;
    } else {
      return 0;
    }
  }
  return expected == 0 && !ascii ? 1 : 0;
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      out.push_back('?');
      continue;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string ToShownUtf8(std::u16string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::u16string shown;
  shown.reserve(text.size());
  for (const char16_t c : text) {
    if (c == u'\\') {
      shown += u"\\\\";
    } else if (IsControlCharacter(c)) {
      shown += c < 0x80 ? u"\\x" : u"\\u00";
      shown += static_cast<char16_t>(kHex[c >> 4]);
      shown += static_cast<char16_t>(kHex[c & 0xF]);
    } else {
      shown += c;
    }
  }
  return ToUtf8(shown);
}

std::u16string FromUtf8(std::string_view text) {
  return DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace bv
