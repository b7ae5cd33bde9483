// The shop listing crawler over loopback: CPU time per listing page.
//
//   crawl_bench [--pages N] [--items M] [--rounds R]
//
// A generated shop listing of N pages (default 40) with M items each (default
// 60), sent as the site sends it (GBK, gzip), is crawled R times (default 5)
// through the fake marketplace on the fixture server. Measured on the crawler
// thread with CLOCK_THREAD_CPUTIME_ID, so the server's threads are not counted
// and the request engine's pause after each network read (a sleep) costs only
// its wake-up:
//   - the crawler: CrawlShopListing, per page;
//   - the peer: the same pages fetched with the request engine and nothing
//     else, per page, which leaves the crawler's own work (decoding, cutting,
//     records and rows) as the difference.
// Target: under 2 ms of CPU per 60-item page.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "FakeMarket.h"
#include "FixtureServer.h"
#include "GeneratedShop.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"
#include "RecordingWindow.h"
#include "runs/AppState.h"
#include "runs/Drivers.h"
#include "sites/ChangeSource.h"

using namespace bv;

namespace {

constexpr double kTargetMsPerPage = 2.0;

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double WallMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The test window, with rows only counted, so the figure is the crawler's and
// not a recorder's.
class CountingWindow : public RecordingWindow {
 public:
  void AddItemRow(std::size_t) override { ++rows; }
  std::size_t rows = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int pages = 40;
  int perPage = 60;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--pages")) pages = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--items")) perPage = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
  }

  fixture::FixtureServer server;
  server.UseAsProxy();
  market::FakeMarket market(server);
  market::Shop shop;
  shop.host = "shop57300001.taobao.com";
  shop.nick = "小雅的衣橱 旗舰店";
  shop.description = {"主营：女装", "所在地：浙江杭州"};
  shop.items = GeneratedItems(static_cast<std::size_t>(pages) * perPage);
  shop.perPage = static_cast<std::size_t>(perPage);
  market.AddShop(shop);
  const std::u16string pageTemplate = market::FakeMarket::ShopTemplate(shop.host);

  std::vector<double> crawlCpu, crawlWall, fetchCpu;
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    // The crawler.
    {
      AppState state;
      state.ready = true;
      CountingWindow window;
      const double wall = WallMs();
      const double cpu = ThreadCpuMs();
      CrawlShopListing(pageTemplate, ListTargetOf(state, state.listStop.Token()), window);
      crawlCpu.push_back((ThreadCpuMs() - cpu) / pages);
      crawlWall.push_back((WallMs() - wall) / pages);
      if (state.items.Size() != shop.items.size() || window.rows != shop.items.size()) {
        std::fprintf(stderr, "round %d: %zu records, %zu rows (expected %zu)\n", round,
                     state.items.Size(), window.rows, shop.items.size());
        ++failures;
      }
    }
    // The peer: the same requests, nothing done with the pages.
    {
      ST_URLREQUEST request(u"", u"", 20000);
      request.headers = kPageRequestHeaders;
      ST_URLRESPONSE response;
      const double cpu = ThreadCpuMs();
      request.address = kMarketHomePage;
      FetchUrl(request, response, 0);
      for (int n = 1; n <= pages; ++n) {
        request.address = pageTemplate + u"&viewType=grid&pageNum=" + FromUtf8(std::to_string(n));
        if (!FetchUrl(request, response, 0) || response.body.empty()) ++failures;
      }
      fetchCpu.push_back((ThreadCpuMs() - cpu) / pages);
    }
  }

  const double crawl = Median(crawlCpu);
  const double fetch = Median(fetchCpu);
  std::printf("shop listing crawl: %d pages x %d items over loopback (GBK, gzip), %d rounds\n",
              pages, perPage, rounds);
  std::printf("  crawler:    cpu %.3f ms/page (median; best %.3f), wall %.1f ms/page\n", crawl,
              *std::min_element(crawlCpu.begin(), crawlCpu.end()), Median(crawlWall));
  std::printf("  fetch only: cpu %.3f ms/page (median)\n", fetch);
  std::printf("  crawler's own work: %.3f ms/page\n", crawl - fetch);
  std::printf("  cpu per page / target %.0f ms: %.2f (%s)\n", kTargetMsPerPage,
              crawl / kTargetMsPerPage, crawl < kTargetMsPerPage ? "met" : "NOT met");
  if (failures) std::printf("  %d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
