/*
 * Reads and writes the fixed-width UTF-16 fields of the settings image, clamps download
 * parameters, and builds the first-run image, which zeroes everything and then relies on the
 * repair pass to fill in thread counts and time-outs.
 */
#include "model/SavedSettings.h"

#include <algorithm>
#include <cstring>

namespace bv {

std::u16string FixedText(const char16_t* field, std::size_t width) {
  const char16_t* end = std::find(field, field + width, u'\0');
  return std::u16string(field, end);
}

bool SetFixedText(char16_t* field, std::size_t width, std::u16string_view text) {
  if (width == 0) return text.empty();
  // Example: width 40 and a 45-unit text give n = 39; if unit 38 is a high surrogate, n drops to
  // 38 and false is returned.
  std::size_t n = std::min(text.size(), width - 1);
  // Never leave half of a surrogate pair at the cut.
  if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  std::copy_n(text.data(), n, field);
  std::fill(field + n, field + width, u'\0');
  return n == text.size();
}

bool RepairDownloadParams(SavedSettings& saved) {
  bool changed = false;
  for (DownloadParams& p : saved.downloadParams) {
    if (p.threadCount < kMinThreads || p.threadCount > kMaxThreads) {
      p.threadCount = kDefaultThreads;
      changed = true;
    }
    if (p.timeoutSec < kMinTimeoutSec) {
      p.timeoutSec = kDefaultTimeoutSec;
      changed = true;
    }
  }
  return changed;
}

SavedSettings FirstRunSettings() {
  SavedSettings s;
  // The declaration leaves the members uninitialised, so zeroing makes every text and history
  // entry empty.
  std::memset(&s, 0, sizeof s);
  for (NameRules& rules : s.nameRules) rules.options = OptOpenFolderWhenDone;
  s.nameRules[7].options |= OptYupooLargePictures | OptFixOrder;
  s.nameRules[11].options |= OptFixOrder;
  s.nameRules[16].options |= OptFixOrder;
  s.nameRules[8].fileNameBase = kNameFromSequence;
  SetFixedText(s.nameRules[17].filePrefix, u"?2) ");
  // Every kind's thread count and time-out is still 0 here, so this sets them to 5 and 30 s.
  RepairDownloadParams(s);
  return s;
}

}  // namespace bv
