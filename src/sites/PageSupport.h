// Small pieces shared by the crawlers and the item page parsers: fetching a
// marketplace page with the program's page headers, marker tests in which
// position 0 does not count, and the page dumps.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "MyCode/URLSource2.h"

namespace bv {

class RunEvents;
struct VerifyCheck;

// The spacing of a run's page requests to one host: a random wait from
// `minMs` to `maxMs` after the previous one began; 0 and 0: none.
struct PagePacing {
  uint32_t minMs = 300;
  uint32_t maxMs = 800;
};
// The longest a busy server's Retry-After is waited for, by default.
inline constexpr uint32_t kDefaultMaxRetryAfterSec = 300;

// How a run's page fetches behave toward the marketplace, shared by all of
// them (the crawl, the item pages, the pages read ahead): requests to one
// host are spaced out; a busy server (429, 503) is waited for as it asks, or
// longer after each refusal; and a check for a human goes to the user, one
// at a time, while the other fetches that meet it wait and then try again.
class PageManners {
 public:
  PageManners(PagePacing pacing, uint32_t maxRetryAfterSec, RunEvents& events);

  // Waits until a page may be asked of `host`; false when stopped first.
  bool AwaitTurn(const std::string& host, const std::stop_token& stop,
                 const std::atomic<bool>* cancel);
  // Waits `seconds` for a busy server, telling the time left once a second;
  // false when stopped first.
  bool WaitBusy(uint32_t seconds, const std::string& host, const std::stop_token& stop,
                const std::atomic<bool>* cancel);
  // How many checks the user has passed in this run.
  uint64_t Passed() const;
  // Hands a check met after `passedBefore` checks to the user. True: fetch
  // again (the user passed it, or passed another meanwhile); false: the user
  // did not, and the run ends.
  bool HandOver(const VerifyCheck& check, const std::string& host, uint64_t passedBefore,
                bool again);
  uint32_t MaxRetryAfterSec() const { return maxRetryAfterSec_; }
  RunEvents& Events() const { return events_; }

 private:
  const PagePacing pacing_;
  const uint32_t maxRetryAfterSec_;
  RunEvents& events_;
  std::mutex mutex_;  // guards the turns and the random numbers
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> nextTurn_;
  std::minstd_rand random_;
  std::mutex checkMutex_;  // held while the user passes a check
  // Checks passed so far: read without the lock, so a fetch never waits on
  // the user to learn it.
  std::atomic<uint64_t> passed_{0};
};

// One request and response for fetching pages one after another.
struct PageFetcher {
  // `cancel`, when given, ends a fetch as soon as it is set; `readPauseMs`
  // is the pause after every network read; `rateLimit` the run's, if any.
  explicit PageFetcher(const std::atomic<bool>* cancel = nullptr,
                       uint32_t readPauseMs = kReadPauseMs, RateLimit* rateLimit = nullptr);
  // With `manners`, the fetch keeps them (see PageManners) and a page that
  // still asks for a check when the user cannot pass it, or a server that
  // stays busy, ends as kVerify; without, a page is fetched as it answers.
  FetchResult Fetch(const std::u16string& address);
  // The last response as text; false when it holds only the page's beginning
  // (see DecodeBodyText).
  bool Decode(std::u16string& text, unsigned options = DECODE_GZIP) const;

  ST_URLREQUEST request;
  ST_URLRESPONSE response;
  PageManners* manners = nullptr;
  std::stop_token stop;  // the run's, for the waits of its manners
};

// Writes a page a crawler or parser could not read into the data folder
// `dataDir` (UTF-16 with byte-order mark). Nothing is written when the file
// would lie outside the data folder (a link leading out of it). Returns true
// when the dump was written.
bool WriteDump(const std::u16string& dataDir, const char* file, std::u16string_view text);

}  // namespace bv
