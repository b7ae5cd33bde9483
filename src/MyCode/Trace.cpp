/*
 * Writes diagnostic lines to standard error, each prefixed "brisvane: ", only when BRISVANE_TRACE
 * is exactly "1".
 */
#include "MyCode/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MyCode/EncipheredTexts.h"
#include "MyCode/StringCtrl.h"

namespace bv {

bool TraceEnabled() {
  // Read once, on the first call; later changes to the environment are not seen.
  static const bool enabled = [] {
    const char* value = std::getenv("BRISVANE_TRACE");
    return value && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

void Trace(const char* format, ...) {
  if (!TraceEnabled()) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  // Longer lines are cut to 1,023 bytes.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // One write per line, so lines of different threads do not interleave.
  std::fprintf(stderr, "brisvane: %s\n", line);
}

void TraceAttemptStart(std::u16string_view address) {
  // Returns early so that both UTF-8 conversions are skipped when tracing is off.
  if (!TraceEnabled()) return;
  Trace("%s %s", ToUtf8(Message(MessageId::kRequestTrace)).c_str(), ToUtf8(address).c_str());
}

}  // namespace bv
