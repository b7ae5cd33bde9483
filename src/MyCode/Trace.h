// Diagnostic lines on standard error, only when BRISVANE_TRACE=1.
#pragma once

#include <string_view>

namespace bv {

bool TraceEnabled();

[[gnu::format(printf, 1, 2)]] void Trace(const char* format, ...);

// The line written at the start of every fetch attempt.
void TraceAttemptStart(std::u16string_view address);

}  // namespace bv
