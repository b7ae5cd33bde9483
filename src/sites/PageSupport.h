// Small pieces shared by the crawlers and the item page parsers: fetching a
// marketplace page with the program's page headers, marker tests in which
// position 0 does not count, and the page dumps.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "MyCode/URLSource2.h"

namespace bv {

// One request and response for fetching pages one after another.
struct PageFetcher {
  // `cancel`, when given, ends a fetch as soon as it is set; `readPauseMs`
  // is the pause after every network read; `rateLimit` the run's, if any.
  explicit PageFetcher(const std::atomic<bool>* cancel = nullptr,
                       uint32_t readPauseMs = kReadPauseMs, RateLimit* rateLimit = nullptr);
  FetchResult Fetch(const std::u16string& address);
  // The last response as text; false when it holds only the page's beginning
  // (see DecodeBodyText).
  bool Decode(std::u16string& text, unsigned options = DECODE_GZIP) const;

  ST_URLREQUEST request;
  ST_URLRESPONSE response;
};

// Writes a page a crawler or parser could not read into the data folder
// `dataDir` (UTF-16 with byte-order mark). Nothing is written when the file
// would lie outside the data folder (a link leading out of it). Returns true
// when the dump was written.
bool WriteDump(const std::u16string& dataDir, const char* file, std::u16string_view text);

}  // namespace bv
