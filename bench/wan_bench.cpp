// build/brisvane downloading a shop listing as if the shop were far away,
// against wget2 and curl fetching the same pictures.
//
//   build/bench/wan_bench [--quick] [--rounds N] [--workers N,M,...] [--no-fast]
//
// The fake marketplace (tests/market) serves a shop of 50 items (10 with
// --quick), each with 7 main and 3 description pictures of 100 KiB, behind a
// LatencyRelay: 20 ms each way, 50 Mbit/s per connection and direction, one
// extra round trip per new connection. build/brisvane runs `download` on the
// shop with the relay as its proxy (relay -> fixture server, which also
// answers as a proxy), once with each worker count of --workers (default:
// its own default, 5, and 15; set with `brisvane set threads=N` in its data
// folder before the timed run, with page-delay-ms=0: no spacing of pages), in the default mode and
// in fast mode
// (`--fast`; left out with --no-fast; the peers, which have no such mode,
// run once for both). Variant
// "https": the description pictures are https addresses, fetched through the
// proxy's CONNECT tunnels.
//
// The peers get the same 500 picture addresses, written with the relay's
// numeric address (http://127.0.0.1:PORT/imgextra/..., and for https a second
// relay in front of the server's TLS listener, whose certificate names
// 127.0.0.1), so they reach the server straight through the relay with their
// own keep-alive and no proxy: `curl -Z --parallel-max N` and
// `wget2 --max-threads N`, N being brisvane's worker count. They fetch only
// the pictures, not the listing and item pages.
//
// Every figure is the median of N interleaved rounds (default 5; each round
// runs every worker count and variant, each with brisvane, wget2 and curl in
// an order that turns from round to round and variant to variant) with
// min-max.
// Wall time, user + system CPU and peak memory of the whole process come
// from wait4; connections from the relays.
//
// The floor is computed, not measured: the home page and the listing pages
// one after another, then per item its page, its description and its
// pictures in waves of N workers; every fetch costs one round trip, its body
// at the rate cap and its reads' 10 ms pauses (ceil(bytes / 102,399) + 1
// reads); the first connection adds the handshake's round trip, and the
// first https wave the CONNECT and TLS 1.3 handshake round trips. That is
// the program's own floor: the rules it follows (one item at a time, waves,
// read pauses) on this network. The network's floor is what the network
// itself allows for the same requests: the listing pages one after another,
// then every item page, description and picture (one round trip and its body
// at the rate cap each, no pauses) spread evenly over N connections.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "FakeMarket.h"
#include "FixtureServer.h"
#include "LatencyRelay.h"
#include "runs/OwnSettings.h"

namespace fs = std::filesystem;
using namespace bv;
using namespace bv::bench;

namespace {

constexpr uint64_t kPictureBytes = 100 * 1024;
constexpr int kMainPictures = 7;
constexpr int kDescriptionPictures = 3;
constexpr std::size_t kPerPage = 20;
constexpr auto kOneWay = std::chrono::milliseconds(20);
constexpr double kRateBits = 50e6;
constexpr double kPauseSeconds = 0.010;
constexpr double kWallTarget = 1.10;  // wall / floor
constexpr unsigned kSpareConnections = 2;
constexpr double kFastWallTarget = 1.20;  // fast mode: wall / network floor
constexpr const char* kShopHost = "shop9001.taobao.com";
constexpr const char* kShopNick = "远方店";

std::string Str(uint64_t n) {
  return std::to_string(n);
}

std::string MainPath(uint64_t id, int k) {
  return "/imgextra/i1/" + Str(id) + "/TB2_" + Str(id) + "_" + Str(static_cast<uint64_t>(k)) +
         ".jpg";
}

std::string DescriptionPath(uint64_t id, int k) {
  return "/imgextra/i3/" + Str(id) + "/TB2_" + Str(id) + "_d" + Str(static_cast<uint64_t>(k)) +
         ".jpg";
}

// The item's description document, as the description host sends it.
fixture::Response DescriptionPage(uint64_t id, bool https) {
  std::string js = "var desc='";
  for (int k = 1; k <= kDescriptionPictures; ++k) {
    js += std::string("<p><img src=\"") + (https ? "https" : "http") + "://img.alicdn.com" +
          DescriptionPath(id, k) + "\" align=\"absmiddle\"></p>";
  }
  return market::Page(js + "';\n");
}

market::Shop MakeShop(int items) {
  market::Shop shop;
  shop.host = kShopHost;
  shop.nick = kShopNick;
  shop.description = {"远方的店"};
  shop.perPage = kPerPage;
  for (int i = 0; i < items; ++i) {
    shop.items.push_back(market::MakeItem(900001 + static_cast<uint64_t>(i),
                                          "宝贝" + Str(900001 + i), kMainPictures));
  }
  return shop;
}

// Body sizes of the pages a download fetches, one after another, before and
// between the items' pictures: built with the market's own page builders.
struct PageSizes {
  std::vector<uint64_t> listing;                     // home page, then the listing pages
  std::vector<std::pair<uint64_t, uint64_t>> items;  // item page, description
};

PageSizes MeasurePages(const market::Shop& shop, bool https) {
  PageSizes sizes;
  sizes.listing.push_back(market::Page(market::HomeHtml()).body.size());
  const int pages = static_cast<int>((shop.items.size() + shop.perPage - 1) / shop.perPage);
  for (int n = 1; n <= pages; ++n) {
    market::ListingPage page;
    page.host = shop.host;
    page.nick = shop.nick;
    page.description = shop.description;
    page.layout = shop.layout;
    page.end = shop.end;
    page.pageNumber = n;
    page.pageCount = pages;
    const std::size_t first = static_cast<std::size_t>(n - 1) * shop.perPage;
    for (std::size_t k = first; k < shop.items.size() && k < first + shop.perPage; ++k) {
      page.items.push_back(shop.items[k]);
    }
    sizes.listing.push_back(market::Page(market::ListingHtml(page), shop.wire).body.size());
  }
  for (const market::Item& item : shop.items) {
    sizes.items.emplace_back(market::Page(market::ItemHtml(item, shop.nick, false)).body.size(),
                             DescriptionPage(item.id, https).body.size());
  }
  return sizes;
}

// The latency floor for one download of the shop with `workers` workers.
double Floor(const PageSizes& sizes, unsigned workers, bool https) {
  const double roundTrip = 2 * std::chrono::duration<double>(kOneWay).count();
  const auto fetch = [roundTrip](uint64_t bytes) {
    return roundTrip + static_cast<double>(bytes) * 8 / kRateBits +
           static_cast<double>(ReadsForBody(bytes)) * kPauseSeconds;
  };
  double total = roundTrip;  // the first connection's handshake
  for (const uint64_t page : sizes.listing) total += fetch(page);
  const int pictures = kMainPictures + kDescriptionPictures;
  const int waves = (pictures + static_cast<int>(workers) - 1) / static_cast<int>(workers);
  for (const auto& [itemPage, description] : sizes.items) {
    total += fetch(itemPage) + fetch(description) + waves * fetch(kPictureBytes);
  }
  if (https) total += 2 * roundTrip;  // CONNECT, and the TLS 1.3 handshake
  return total;
}

// The network's floor for the same requests on `workers` connections.
double NetworkFloor(const PageSizes& sizes, unsigned workers, bool https) {
  const double roundTrip = 2 * std::chrono::duration<double>(kOneWay).count();
  const auto fetch = [roundTrip](uint64_t bytes) {
    return roundTrip + static_cast<double>(bytes) * 8 / kRateBits;
  };
  double total = roundTrip;  // the first connection's handshake
  for (const uint64_t page : sizes.listing) total += fetch(page);
  double spread = 0;
  for (const auto& [itemPage, description] : sizes.items) {
    spread += fetch(itemPage) + fetch(description) +
              (kMainPictures + kDescriptionPictures) * fetch(kPictureBytes);
  }
  total += spread / workers;
  if (https) total += 2 * roundTrip;  // CONNECT, and the TLS 1.3 handshake
  return total;
}

// Sets build/brisvane's worker count in the data folder `folder`, and its page
// spacing off: the bench measures the engine against the network, not the
// politeness a user may turn down.
bool SetWorkers(const std::string& brisvane, const fs::path& folder, unsigned workers) {
  ChildSpec spec;
  spec.args = {brisvane, "set", "threads=" + std::to_string(workers), "page-delay-ms=0"};
  spec.cwd = folder.string();
  spec.stdoutPath = (folder / "set.txt").string();
  spec.env = {"HOME=" + folder.string()};
  return RunChild(spec).ok;
}

// The worker count build/brisvane uses when nothing was set.
unsigned DefaultWorkers(const std::string& brisvane, const fs::path& folder) {
  fs::create_directories(folder);
  const std::string out = (folder / "settings.txt").string();
  ChildSpec spec;
  spec.args = {brisvane, "set"};
  spec.cwd = folder.string();
  spec.stdoutPath = out;
  spec.env = {"HOME=" + folder.string()};
  if (!RunChild(spec).ok) return 0;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("threads=", 0) == 0) return static_cast<unsigned>(std::atoi(line.c_str() + 8));
  }
  return 0;
}

struct Variant {
  unsigned workers = 5;
  bool https = false;
  bool fast = false;
  // For a fast-mode variant: the default-mode variant of the same workers and
  // pictures, whose peers' figures it is compared with.
  std::size_t peersOf = SIZE_MAX;
  std::string name;
  Tool ours{"brisvane"}, wget{"wget2"}, curl{"curl"};
  std::string listFile, curlConfig;
  std::set<std::string> peerPaths;  // scheme + path of every picture the peers fetch
  Series pagesFetched;
  std::string lastSummary;
};

}  // namespace

int main(int argc, char** argv) {
  if (const int measured = MeasuringMain(argc, argv); measured >= 0) return measured;
  // --workers N,M,... is this bench's own; the rest are the usual round options.
  std::vector<unsigned> workerCounts;
  bool withFast = true;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-fast") == 0) {
      withFast = false;
    } else if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
      for (const char* p = argv[++i]; *p != '\0';) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(p, &end, 10);
        if (end == p || n < 1 || n > 15) {
          std::fprintf(stderr, "--workers takes counts from 1 to 15, such as 5,15\n");
          return 2;
        }
        workerCounts.push_back(static_cast<unsigned>(n));
        p = *end == ',' ? end + 1 : end;
      }
    } else {
      rest.push_back(argv[i]);
    }
  }
  const std::optional<RoundOptions> roundOptions =
      ParseRoundOptions(static_cast<int>(rest.size()), rest.data());
  if (!roundOptions) return 2;
  const bool quick = roundOptions->quick;
  const int rounds = roundOptions->rounds;
  const std::string brisvane = (BuildDir() / "brisvane").string();
  const fs::path scratch =
      fs::temp_directory_path() / ("brisvane-wan-bench-" + std::to_string(getpid()));
  fs::remove_all(scratch);
  const unsigned defaultWorkers = DefaultWorkers(brisvane, scratch / "settings");
  if (defaultWorkers == 0) {
    std::fprintf(stderr, "cannot read the default worker count from %s set\n", brisvane.c_str());
    return 1;
  }
  if (workerCounts.empty()) workerCounts = {defaultWorkers, 15};

  fixture::ServerOptions options;
  options.tlsListener = true;
  fixture::FixtureServer server(options);
  market::FakeMarket market(server);
  const market::Shop shop = MakeShop(quick ? 10 : 50);
  market.AddShop(shop);
  std::atomic<bool> httpsDescription{false};
  // Replaces the market's description route: its pictures' scheme is the
  // variant's.
  server.RoutePrefix("dsc.taobaocdn.com", "/", [&httpsDescription](const fixture::Request& r) {
    // "/i1/<id>/desc.js"
    const std::size_t slash = r.path.find('/', 1);
    const uint64_t id =
        slash == std::string::npos ? 0 : std::strtoull(r.path.c_str() + slash + 1, nullptr, 10);
    if (id == 0) return fixture::Response::WithStatus(404);
    return DescriptionPage(id, httpsDescription.load());
  });
  // Pictures say "Connection: keep-alive" as picture hosts do (wget2 keeps a
  // connection only then).
  server.RoutePrefix("*", "/imgextra/", [](const fixture::Request&) {
    return fixture::Response::Pattern(kPictureBytes, "\xFF\xD8\xFF\xE0JFIF")
        .AddHeader("Connection: keep-alive");
  });

  RelayOptions plainOptions;
  plainOptions.targetPort = server.Port();
  plainOptions.oneWay = kOneWay;
  plainOptions.bitsPerSecond = kRateBits;
  LatencyRelay plain(plainOptions);  // brisvane's proxy, and the peers' http
  RelayOptions tlsOptions = plainOptions;
  tlsOptions.targetPort = server.TlsPort();
  LatencyRelay tls(tlsOptions);  // the peers' https
  if (!plain.Ok() || !tls.Ok()) {
    std::fprintf(stderr, "cannot start the relays\n");
    return 1;
  }

  const int pictures = static_cast<int>(shop.items.size()) * (kMainPictures + kDescriptionPictures);
  std::vector<Variant> variants;
  for (const unsigned w : workerCounts) {
    for (const bool https : {false, true}) {
      for (const bool fast : {false, true}) {
        if (fast && !withFast) continue;
        Variant v;
        v.workers = w;
        v.https = https;
        v.fast = fast;
        if (fast) v.peersOf = variants.size() - 1;
        v.name = (https ? "description pictures over https, " : "http pictures, ") +
                 std::to_string(w) + " workers" + (fast ? ", fast mode" : ", default mode");
        variants.push_back(std::move(v));
      }
    }
  }
  fs::create_directories(scratch);
  for (Variant& v : variants) {
    const std::string tag = v.https ? "https" : "http";
    v.listFile = (scratch / ("list-" + tag + ".txt")).string();
    v.curlConfig = (scratch / ("curl-" + tag + ".cfg")).string();
    std::ofstream list(v.listFile);
    std::ofstream config(v.curlConfig);
    int n = 0;
    const std::string plainBase = "http://127.0.0.1:" + std::to_string(plain.Port());
    const std::string tlsBase = "https://127.0.0.1:" + std::to_string(tls.Port());
    for (const market::Item& item : shop.items) {
      std::vector<std::pair<bool, std::string>> paths;
      for (int k = 1; k <= kMainPictures; ++k) paths.emplace_back(false, MainPath(item.id, k));
      for (int k = 1; k <= kDescriptionPictures; ++k) {
        paths.emplace_back(v.https, DescriptionPath(item.id, k));
      }
      for (const auto& [secure, path] : paths) {
        const std::string address = (secure ? tlsBase : plainBase) + path;
        list << address << "\n";
        config << "url = \"" << address << "\"\noutput = \"" << n++ << ".jpg\"\n";
        v.peerPaths.insert((secure ? "https:" : "http:") + path);
      }
    }
    v.curl.installed = Have("curl");
    v.wget.installed = Have("wget2");
  }

  std::printf(
      "wan_bench: %zu items x %d pictures of %llu bytes; relay %lld ms each way, %.0f Mbit/s per "
      "connection, +1 round trip per new connection; N workers for brisvane (its default is %u) "
      "and the same N for the peers; %d round(s), median (min-max)\n",
      shop.items.size(), kMainPictures + kDescriptionPictures,
      static_cast<unsigned long long>(kPictureBytes), static_cast<long long>(kOneWay.count()),
      kRateBits / 1e6, defaultWorkers, rounds);
  std::fflush(stdout);

  const std::string proxy = "http://127.0.0.1:" + std::to_string(plain.Port());
  const fs::path run = scratch / "run";
  int mismatched = 0;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t vi = 0; vi < variants.size(); ++vi) {
      Variant& v = variants[vi];
      const std::string n = std::to_string(v.workers);
      httpsDescription = v.https;
      const auto measure = [&](Tool& tool, const ChildSpec& spec, const fs::path& saved) {
        const std::size_t before = plain.ConnectionCount() + tls.ConnectionCount();
        const std::size_t tunnelsBefore = server.TunnelCount();
        const ChildRun r = RunChild(spec);
        tool.connections.Add(
            static_cast<double>(plain.ConnectionCount() + tls.ConnectionCount() - before));
        tool.tunnels.Add(static_cast<double>(server.TunnelCount() - tunnelsBefore));
        tool.wall.Add(r.wall);
        tool.cpu.Add(r.cpu);
        tool.peakMb.Add(r.peakMb);
        tool.files.Add(CountFilesBelow(saved, kPictureBytes));
        if (!r.ok) ++tool.failedRuns;
      };

      // brisvane: a fresh data folder with the worker count, the relay as its
      // proxy.
      const auto runOurs = [&] {
        fs::remove_all(run);
        fs::create_directories(run / "data");
        if (!SetWorkers(brisvane, run / "data", v.workers)) ++v.ours.failedRuns;
        server.ClearLog();
        ChildSpec ours;
        ours.args = {brisvane, "download", std::string("http://") + kShopHost + "/", "--save-path",
                     (run / "saved").string()};
        if (v.fast) ours.args.push_back("--fast");
        ours.cwd = (run / "data").string();
        ours.stderrPath = (run / "stderr.txt").string();
        ours.env = {"http_proxy=" + proxy, "https_proxy=" + proxy,
                    "CURL_CA_BUNDLE=" + server.CaCertPath(), "HOME=" + (run / "data").string()};
        measure(v.ours, ours, run / "saved");
        // What it fetched: pages, and pictures the peers fetch too.
        int pages = 0;
        for (const fixture::Request& r : server.Requests()) {
          if (r.method == "CONNECT") continue;
          if (r.path.rfind("/imgextra/", 0) != 0) {
            ++pages;
          } else if (v.peerPaths.count(r.scheme + ":" + r.path) == 0) {
            ++mismatched;
          }
        }
        v.pagesFetched.Add(pages);
        {
          std::ifstream err(run / "stderr.txt");
          for (std::string line; std::getline(err, line);) {
            if (line.rfind("brisvane: done", 0) == 0) v.lastSummary = line;
          }
        }
      };

      const auto runWget = [&] {
        if (v.wget.installed) {
          fs::remove_all(run);
          fs::create_directories(run);
          ChildSpec spec;
          spec.args = {"wget2",
                       "-q",
                       "--no-robots",
                       "-nd",
                       "--max-threads",
                       n,
                       "--ca-certificate=" + server.CaCertPath(),
                       "-P",
                       run.string(),
                       "-i",
                       v.listFile};
          spec.cwd = run.string();
          measure(v.wget, spec, run);
        }
      };
      const auto runCurl = [&] {
        if (v.curl.installed) {
          fs::remove_all(run);
          fs::create_directories(run);
          ChildSpec spec;
          spec.args = {
              "curl", "-s",        "-Z", "--parallel-max", n, "--cacert", server.CaCertPath(),
              "-K",   v.curlConfig};
          spec.cwd = run.string();
          measure(v.curl, spec, run);
        }
      };
      // The order turns, so no tool always runs first (or right after
      // another that warmed the caches).
      const std::function<void()> tools[] = {runOurs, runWget, runCurl};
      for (std::size_t t = 0; t < 3; ++t) {
        const std::size_t tool = (round + vi + t) % 3;
        if (tool == 0 || !v.fast) tools[tool]();
      }
    }
  }
  fs::remove_all(scratch);

  int missed = 0;
  const int pageCount = 1 + static_cast<int>((shop.items.size() + kPerPage - 1) / kPerPage) +
                        2 * static_cast<int>(shop.items.size());
  for (Variant& v : variants) {
    const Variant& withPeers = v.fast ? variants[v.peersOf] : v;
    const PageSizes sizes = MeasurePages(shop, v.https);
    const unsigned workers = v.workers;
    const double floor = Floor(sizes, workers, v.https);
    const double networkFloor = NetworkFloor(sizes, workers, v.https);
    std::printf("\n%s\n", v.name.c_str());
    std::printf("    %-9s %-24s %-24s %-21s %-15s %s\n", "", "wall s", "cpu s", "peak MB",
                "connections", "pictures");
    PrintTool(v.ours, pictures);
    PrintTool(withPeers.wget, pictures);
    PrintTool(withPeers.curl, pictures);
    std::printf("    program's floor: %.3f s (%d pages, then %d waves of %u pictures)\n", floor,
                pageCount,
                static_cast<int>(shop.items.size()) *
                    ((kMainPictures + kDescriptionPictures + static_cast<int>(workers) - 1) /
                     static_cast<int>(workers)),
                workers);
    std::printf("    network floor: %.3f s (the same requests spread over %u connections)\n",
                networkFloor, workers);
    std::printf("    brisvane wall / network floor: %.2fx\n",
                v.ours.wall.Get().median / networkFloor);
    std::printf("    pages brisvane fetched: %s (the floor counts %d)\n",
                Figure(v.pagesFetched.Get(), 0).c_str(), pageCount);
    if (!v.lastSummary.empty()) std::printf("    last run: %s\n", v.lastSummary.c_str());
    for (const Tool* peer : {&withPeers.wget, &withPeers.curl}) {
      if (!peer->installed) continue;
      std::printf("    vs %-7s wall %.2fx  cpu %.2fx  peak memory %.2fx  connections %.2fx\n",
                  peer->name.c_str(), Ratio(v.ours.wall.Get().median, peer->wall.Get().median),
                  Ratio(v.ours.cpu.Get().median, peer->cpu.Get().median),
                  Ratio(v.ours.peakMb.Get().median, peer->peakMb.Get().median),
                  Ratio(v.ours.connections.Get().median, peer->connections.Get().median));
    }
    const auto target = [&missed](const std::string& what, double value, double limit,
                                  const std::string& unit) {
      PrintTarget(what, value, limit, unit);
      missed += !(value <= limit);
    };
    if (v.fast) {
      target("brisvane wall / network floor (fast mode)", v.ours.wall.Get().median / networkFloor,
             kFastWallTarget, "x");
    } else {
      target("brisvane wall / program's floor", v.ours.wall.Get().median / floor, kWallTarget, "x");
    }
    // One connection per worker per host, plus the page fetches': to the
    // proxy for pages and plain pictures, and one CONNECT tunnel per worker
    // to the https picture host.
    const double tunnels = v.ours.tunnels.Get().median;
    // Fast mode reads pages ahead on connections of their own.
    const std::size_t ahead = v.fast ? ItemsAheadOf(OwnSettings{}) : 0;
    target("brisvane connections to the proxy", v.ours.connections.Get().median - tunnels,
           static_cast<double>(workers + kSpareConnections + ahead), "");
    if (v.https) target("brisvane CONNECT tunnels to the picture host", tunnels, workers, "");
  }
  if (mismatched > 0) {
    std::printf("\nbrisvane fetched %d picture address(es) that the peers' lists lack\n",
                mismatched);
  }
  std::printf("\n%d target(s) NOT MET\n", missed);
  return 0;
}
