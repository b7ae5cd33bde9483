#include "MyCode/FileName.h"

#include <algorithm>
#include <ctime>
#include <string_view>

#include "MyCode/StringCtrl.h"

namespace bv {

namespace {

bool IsRemoved(char16_t c) {
  switch (c) {
    case u'\0':  // would end the name early once it becomes a path
    case u'\r':
    case u'\n':
    case u'\\':
    case u'/':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
    case u'\a':
      return true;
    default:
      return false;
  }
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

void MakeValidFileName(std::u16string& text, unsigned number, bool fallback) {
  DecodeHtmlEntities(text);

  // Any run of spaces becomes one space.
  text.erase(std::unique(text.begin(), text.end(),
                         [](char16_t a, char16_t b) { return a == u' ' && b == u' '; }),
             text.end());

  TrimWhiteSpace(text);

  if (!text.empty() && text.find_first_not_of(u'.') == std::u16string::npos) {
    std::replace(text.begin(), text.end(), u'.', u'\u3002');
  }

  // Characters file systems refuse go; a tab becomes "_".
  text.erase(std::remove_if(text.begin(), text.end(), IsRemoved), text.end());
  std::replace(text.begin(), text.end(), u'\t', u'_');

  // Full stops at the end, then at the start.
  const std::size_t lastKept = text.find_last_not_of(u'.');
  text.erase(lastKept == std::u16string::npos ? 0 : lastKept + 1);
  text.erase(0, std::min(text.find_first_not_of(u'.'), text.size()));

  TrimWhiteSpace(text);

  if (fallback && (text.empty() || text.size() >= 1000)) {
    if (number == kFileNameTimeStamp) {
      text = LocalTimeStamp();
    } else {
      const std::string digits = "pic" + std::to_string(number);
      text.assign(digits.begin(), digits.end());
    }
  }
}

}  // namespace bv
