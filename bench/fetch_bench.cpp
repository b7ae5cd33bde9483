// The request engine against curl, over loopback through the fixture server.
//
//   fetch_bench [--count N] [--rounds N] [--quick]
//                          300 (or N; 60 with --quick) sequential fetches of a
//                          100 KiB body by the engine, against curl fetching the
//                          same addresses in one process; median (min-max) of 5
//                          (or N) interleaved rounds
//   fetch_bench --memory   one 50 MB picture, streamed to its file; prints the peak
//                          resident size (run it under /usr/bin/time -v to see the same)
//
// Both run as child processes and both are measured whole: wall time, user +
// system CPU and peak memory from wait4. Figures: wall time against the
// bound of the read rule (ceil(size / 102,399) + 1 network reads per fetch, each
// followed by a 10 ms pause), CPU per fetch against curl's (also less the
// CPU the pauses themselves cost), and the connections the server saw.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "BenchSupport.h"
#include "FixtureServer.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"

using namespace bv;
using namespace bv::bench;

namespace {

constexpr std::size_t kSize = 100 * 1024;
constexpr double kWallTarget = 1.15;  // wall / bound
constexpr double kCpuTarget = 2.0;    // CPU per fetch less the pauses / curl's
constexpr int kPauseSamples = 50;

std::string Address(int i) {
  return "http://img.alicdn.com/bench/" + std::to_string(i) + ".jpg";
}

// Child mode: `count` sequential fetches on one thread; prints the engine's
// read counter and exits 1 when a fetch failed.
int RunOurFetches(int count) {
  InitHttpClient();
  ST_URLRESPONSE response;
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    ST_URLREQUEST request(FromUtf8(Address(i)), u"", 20000);
    if (!FetchUrl(request, response, FETCH_INFLATE_FOR_PAGE_TEST) ||
        response.body.size() != kSize) {
      ++failures;
    }
  }
  std::printf("%llu\n", static_cast<unsigned long long>(NetworkReadCount()));
  return failures == 0 ? 0 : 1;
}

struct Figures {
  Series wall, cpuPerFetch, peakMb, connections;
  int failedRuns = 0;
};

void PrintRow(const char* name, const Figures& f) {
  std::printf("  %-9s %-24s %-24s %-21s %-12s%s\n", name, Figure(f.wall.Get(), 3).c_str(),
              Figure(f.cpuPerFetch.Get(), 3).c_str(), Figure(f.peakMb.Get(), 1).c_str(),
              Figure(f.connections.Get(), 0).c_str(),
              f.failedRuns > 0 ? "  (some runs failed)" : "");
}

int RunSeries(fixture::FixtureServer& server, int count, int rounds) {
  const std::string self = SelfPath().string();
  const std::string config = "/tmp/brisvane-fetch-bench-" + std::to_string(getpid()) + ".cfg";
  {
    std::ofstream out(config);
    out << "proxy = \"" << server.ProxyUrl() << "\"\n";
    for (int i = 0; i < count; ++i)
      out << "url = \"" << Address(i) << "\"\noutput = \"/dev/null\"\n";
  }
  const std::string readsFile = "/tmp/brisvane-fetch-bench-" + std::to_string(getpid()) + ".reads";
  const std::string proxy = "http_proxy=" + server.ProxyUrl();
  const bool haveCurl = Have("curl");

  Figures ours;
  Figures curl;
  Series reads;
  Series pauseCpu;
  const auto measure = [&server, count](Figures& f, const ChildSpec& spec) {
    const std::size_t before = server.ConnectionCount();
    const ChildRun run = RunChild(spec);
    f.connections.Add(static_cast<double>(server.ConnectionCount() - before));
    f.wall.Add(run.wall);
    f.cpuPerFetch.Add(run.cpu * 1000 / count);
    f.peakMb.Add(run.peakMb);
    if (!run.ok) ++f.failedRuns;
  };
  for (int round = 0; round < rounds; ++round) {
    ChildSpec our;
    our.args = {self, "--child", std::to_string(count)};
    our.env = {proxy};
    our.stdoutPath = readsFile;
    measure(ours, our);
    unsigned long long counted = 0;
    std::ifstream(readsFile) >> counted;
    reads.Add(static_cast<double>(counted));
    if (haveCurl) {
      ChildSpec peer;
      peer.args = {"curl", "-s", "-K", config};
      measure(curl, peer);
    }
    pauseCpu.Add(PauseCpuSeconds(kPauseSamples) * 1000);
  }
  std::remove(config.c_str());
  std::remove(readsFile.c_str());

  const uint64_t readsPerFetch = ReadsForBody(kSize);
  const double bound = static_cast<double>(readsPerFetch) * count * kReadPauseMs / 1000.0;
  const double pauseMs = pauseCpu.Get().median;
  const double ourCpuLessPauses =
      ours.cpuPerFetch.Get().median - static_cast<double>(readsPerFetch) * pauseMs;
  std::printf("%d sequential fetches of %zu bytes over loopback, %d round(s), median (min-max)\n",
              count, kSize, rounds);
  std::printf("  %-9s %-24s %-24s %-21s %s\n", "", "wall s", "cpu ms/fetch", "peak MB",
              "connections");
  PrintRow("brisvane", ours);
  if (haveCurl) {
    PrintRow("curl", curl);
  } else {
    std::printf("  curl      not installed\n");
  }
  std::printf("  bound of the read pauses: %.3f s (%llu reads/fetch x %d x %u ms)\n", bound,
              static_cast<unsigned long long>(readsPerFetch), count, kReadPauseMs);
  const unsigned long long ruleReads = readsPerFetch * static_cast<uint64_t>(count);
  std::printf("  engine's own read counter (a check only): %s, by the read rule %llu\n",
              Figure(reads.Get(), 0).c_str(), ruleReads);
  std::printf("  CPU of one 10 ms pause (sleep and wake-up): %s ms\n",
              Figure(pauseCpu.Get(), 4).c_str());
  std::printf("  brisvane CPU per fetch less its %llu pauses: %.3f ms\n",
              static_cast<unsigned long long>(readsPerFetch), ourCpuLessPauses);
  PrintTarget("brisvane wall / bound", ours.wall.Get().median / bound, kWallTarget, "x");
  PrintTarget("brisvane CPU/fetch less pauses / curl's",
              haveCurl ? ourCpuLessPauses / curl.cpuPerFetch.Get().median
                       : std::numeric_limits<double>::quiet_NaN(),
              kCpuTarget, "x");
  return ours.failedRuns == 0 ? 0 : 1;
}

int RunMemory(fixture::FixtureServer& server, std::size_t size) {
  server.Route("img.alicdn.com", "/big.bin", fixture::Response::Pattern(size, "0123456789abcdef"));
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  char folder[] = "/tmp/fetch-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string file = std::string(folder) + "/big.bin";
  ST_URLREQUEST request(u"http://img.alicdn.com/big.bin", FromUtf8(file), 20000);
  ST_URLRESPONSE response;
  const FetchResult result = FetchUrl(request, response, 0);
  struct stat st {};
  const bool ok = result.kind == FetchKind::kSaved && stat(file.c_str(), &st) == 0 &&
                  static_cast<std::size_t>(st.st_size) == size;
  unlink(file.c_str());
  rmdir(folder);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const double baseMb = static_cast<double>(before.ru_maxrss) / 1024;
  const double peakMb = static_cast<double>(after.ru_maxrss) / 1024;
  const double bodyMb = static_cast<double>(size) / (1024 * 1024);
  std::printf("one %.1f MiB picture streamed to its file: %s\n", bodyMb, ok ? "ok" : "FAILED");
  std::printf("  peak resident %.1f MiB (%.1f MiB before the fetch)\n", peakMb, baseMb);
  std::printf("  growth during the fetch: %.2f MiB (target < 2: the body is never held)\n",
              peakMb - baseMb);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int measured = MeasuringMain(argc, argv); measured >= 0) return measured;
  // The child inherits http_proxy from the bench and uses the bench's server.
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return RunOurFetches(std::atoi(argv[2]));

  fixture::FixtureServer server;
  if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) {
    server.UseAsProxy();
    return RunMemory(server, 50'000'000);
  }
  int count = 300;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      count = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      count = 60;
    } else {
      std::fprintf(stderr, "usage: %s [--count N] [--rounds N] [--quick] | --memory\n", argv[0]);
      return 2;
    }
  }
  server.RoutePrefix("img.alicdn.com", "/bench/", [](const fixture::Request&) {
    return fixture::Response::Pattern(kSize, "brisvane");
  });
  return RunSeries(server, count, rounds);
}
