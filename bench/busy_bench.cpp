// A busy marketplace (429 with Retry-After) over loopback: how long a listing
// waits for it, and how soon a stop ends that wait.
//
//   busy_bench [--quick] [--rounds N]
//
// The fake marketplace's shop of 5 listing pages is crawled as a list run
// crawls it (CrawlShopListing with the run's page manners, no spacing) in
// three cases per round, their order turning from round to round:
//   - "plain": the shop answers every page;
//   - "busy": the third page is answered once with 429 and "Retry-After: 2",
//     then served; the wait is the busy run's wall time less the plain one's
//     in the same round, against the floor the server asked for (2 s);
//   - "stop": the same with "Retry-After: 60"; once the busy answer has come
//     and the wait has gone on for 300 ms the run's stop is asked, and the
//     time until the crawl returns is taken, against the wait's polling
//     slice (50 ms), the most a stoppable sleep should take to notice.
// Each figure is the median of N rounds (default 5; 3 with --quick) with its
// minimum and maximum.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "FakeMarket.h"
#include "FixtureServer.h"
#include "model/RunEvents.h"
#include "runs/AppState.h"
#include "runs/Drivers.h"
#include "sites/ChangeSource.h"
#include "sites/PageSupport.h"

using namespace bv;
using namespace bv::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kRetryAfterSec = 2;
constexpr uint32_t kLongRetryAfterSec = 60;
constexpr double kWaitSlackSec = 0.3;  // the honoured wait may exceed the asked one by this
constexpr double kStopSliceMs = 50;    // the wait's polling slice
constexpr double kStopTargetMs = 100;  // a stop ends the wait within this

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Crawl {
  double seconds = 0;
  std::size_t records = 0;
};

// Crawls the shop once; with `stopAfterBusy`, asks the stop 300 ms into the
// first busy wait and returns the time from the stop to the crawl's end.
Crawl CrawlOnce(market::FakeMarket& market, const std::u16string& pageTemplate,
                bool stopAfterBusy) {
  AppState state;
  state.ready = true;
  NullEvents events;
  PageManners manners(PagePacing{0, 0}, 300, events);
  ListTarget target = ListTargetOf(state, state.listStop.Token());
  target.manners = &manners;
  market.ClearPageVisits();
  const auto start = Clock::now();
  auto crawl = std::async(std::launch::async, [&] {
    CrawlShopListing(pageTemplate, target, events);
    return Clock::now();
  });
  Crawl result;
  if (stopAfterBusy) {
    bool busy = false;
    while (!busy && crawl.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      for (const market::PageVisit& v : market.PageVisits()) busy |= v.checked;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto asked = Clock::now();
    state.listStop.Request();
    result.seconds = Seconds(crawl.get() - asked);
  } else {
    result.seconds = Seconds(crawl.get() - start);
  }
  result.records = state.items.Size();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<RoundOptions> options = ParseRoundOptions(argc, argv);
  if (!options) return 2;
  const int rounds = options->quick ? 3 : options->rounds;
  fixture::FixtureServer server;
  server.UseAsProxy();
  market::FakeMarket market(server);
  market::Shop shop;
  shop.host = "shop8.taobao.com";
  shop.nick = "八号店";
  for (int i = 0; i < 15; ++i) {
    shop.items.push_back(
        market::MakeItem(800 + static_cast<uint64_t>(i), "宝贝" + std::to_string(i)));
  }
  shop.perPage = 3;
  market.AddShop(shop);
  const std::u16string pageTemplate = market::FakeMarket::ShopTemplate(shop.host);

  market::Checkpoint busy;
  busy.kind = market::CheckKind::kTooMany;
  busy.afterPages = 2;
  busy.busyFor = 1;
  busy.retryAfterSec = kRetryAfterSec;
  market::Checkpoint longBusy = busy;
  longBusy.retryAfterSec = kLongRetryAfterSec;

  Series plain, busyRun, waited, stopLatency;
  int wrong = 0;
  for (int round = 0; round < rounds; ++round) {
    double plainSec = 0;
    double busySec = 0;
    for (int turn = 0; turn < 3; ++turn) {
      switch ((turn + round) % 3) {
        case 0: {
          market.SetCheckpoint(std::nullopt);
          const Crawl c = CrawlOnce(market, pageTemplate, false);
          wrong += c.records != shop.items.size();
          plainSec = c.seconds;
          break;
        }
        case 1: {
          market.SetCheckpoint(busy);
          const Crawl c = CrawlOnce(market, pageTemplate, false);
          wrong += c.records != shop.items.size();
          busySec = c.seconds;
          break;
        }
        default: {
          market.SetCheckpoint(longBusy);
          stopLatency.Add(CrawlOnce(market, pageTemplate, true).seconds * 1000);
          break;
        }
      }
    }
    plain.Add(plainSec);
    busyRun.Add(busySec);
    waited.Add(busySec - plainSec);
  }
  std::printf("busy_bench: 5 listing pages, 429 once at page 3; %d round(s), median (min-max)\n",
              rounds);
  std::printf("    plain listing                   %s s\n", Figure(plain.Get(), 3).c_str());
  std::printf("    busy listing (Retry-After: %u)   %s s\n", kRetryAfterSec,
              Figure(busyRun.Get(), 3).c_str());
  std::printf("    wait = busy - plain             %s s   floor (Retry-After): %u s\n",
              Figure(waited.Get(), 3).c_str(), kRetryAfterSec);
  std::printf("    stop to end of a %u s wait       %s ms  bound (polling slice): %.0f ms\n",
              kLongRetryAfterSec, Figure(stopLatency.Get(), 1).c_str(), kStopSliceMs);
  std::printf("    listings with wrong records: %d\n", wrong);
  int missed = 0;
  const auto target = [&missed](const std::string& what, double value, double limit,
                                const std::string& unit) {
    PrintTarget(what, value, limit, unit);
    missed += !(value <= limit);
  };
  // The shortest honoured wait is at least the asked one: their ratio at most 1.
  target("asked wait / shortest honoured wait", Ratio(kRetryAfterSec, waited.Get().min), 1.0, "x");
  target("honoured wait - asked wait", waited.Get().median - kRetryAfterSec, kWaitSlackSec, " s");
  target("stop to end of the wait", stopLatency.Get().median, kStopTargetMs, " ms");
  std::printf("\n%d target(s) NOT MET\n", missed + wrong);
  return wrong == 0 ? 0 : 1;
}
