#include "MyCode/FileName.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <string_view>

#include "MyCode/StringCtrl.h"

namespace bv {

namespace {

// Characters a name never holds: the ones file systems refuse, and the
// control characters (C0 with line breaks and NUL, DEL, C1), which a terminal
// would act on when the name is shown. The tab stays: it becomes "_".
bool IsRemoved(char16_t c) {
  switch (c) {
    case u'\t':
    case u' ':
      return false;
    case u'\\':
    case u'/':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
      return true;
    default:
      return IsControlCharacter(c);
  }
}

// The white space TrimWhiteSpace removes.
bool IsTrimmed(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r');
}

struct Entity {
  std::u16string_view text;
  char16_t decoded;
};

// The entities DecodeHtmlEntities knows.
constexpr std::array<Entity, 7> kEntities = {{{u"&quot;", u'"'},
                                              {u"&amp;", u'&'},
                                              {u"&lt;", u'<'},
                                              {u"&gt;", u'>'},
                                              {u"&nbsp;", u' '},
                                              {u"&hellip;", u'\u2026'},
                                              {u"&#39;", u'\''}}};

// Appends `c` unless the name refuses it; a space after a space is dropped.
void Put(std::u16string& out, char16_t c) {
  if (IsRemoved(c)) return;
  if (c == u' ' && !out.empty() && out.back() == u' ') return;
  out += c;
}

// Decodes the entities, drops the refused characters and collapses runs of
// spaces in one pass. An entity that a decoded "&" or a dropped character
// brings together is decoded as well ("&amp;lt;", "&l/t;"), so the result
// holds no entity, no refused character and no two spaces side by side:
// cleaning it again changes nothing.
std::u16string DecodeAndDrop(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    Put(out, c);
    if (c != u';') continue;
    for (const Entity& entity : kEntities) {
      if (out.size() >= entity.text.size() &&
          std::u16string_view(out).substr(out.size() - entity.text.size()) == entity.text) {
        out.resize(out.size() - entity.text.size());
        Put(out, entity.decoded);
        break;
      }
    }
  }
  return out;
}

// The test for a name of full stops only: the text with its entities
// decoded once and its ends trimmed, before anything is removed.
bool OnlyFullStops(std::u16string_view text) {
  if (text.find(u'.') == std::u16string_view::npos) return false;
  std::u16string decoded(text);
  DecodeHtmlEntities(decoded);
  TrimWhiteSpace(decoded);
  return decoded.find_first_not_of(u'.') == std::u16string::npos;
}

std::u16string LocalTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &local);
  return std::u16string(buffer, buffer + length);
}

}  // namespace

namespace {

void Clean(std::u16string& text) {
  const bool fullStopsOnly = OnlyFullStops(text);
  text = DecodeAndDrop(text);
  TrimWhiteSpace(text);

  if (fullStopsOnly) {
    std::replace(text.begin(), text.end(), u'.', u'\u3002');
  }
  std::replace(text.begin(), text.end(), u'\t', u'_');

  // Full stops and white space at either end, however they alternate: a name
  // is never ".", ".." or only full stops and blanks.
  const auto kept = [](char16_t c) { return c != u'.' && !IsTrimmed(c); };
  const auto last = std::find_if(text.rbegin(), text.rend(), kept);
  text.erase(last.base(), text.end());
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), kept));
}

// A cleaned name that cannot be used and is replaced.
bool Unusable(const std::u16string& text) {
  return text.empty() || text.size() >= 1000;
}

}  // namespace

void MakeValidFileName(std::u16string& text, unsigned number, bool fallback) {
  Clean(text);
  if (!fallback || !Unusable(text)) return;
  if (number == kFileNameTimeStamp) {
    text = LocalTimeStamp();
  } else {
    const std::string digits = "pic" + std::to_string(number);
    text.assign(digits.begin(), digits.end());
  }
}

void MakeValidFileName(std::u16string& text, std::u16string_view fallbackName) {
  Clean(text);
  if (!Unusable(text)) return;
  text = fallbackName;
  Clean(text);
  if (Unusable(text)) text = LocalTimeStamp();
}

}  // namespace bv
