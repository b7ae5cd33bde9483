// The download pool against aria2c, curl and wget2 at the same concurrency,
// over loopback, straight from the fixture server (run as its own process so
// that its work is nobody's).
//
//   bench/setup.sh                                  installs the peers
//   build/bench/pool_bench [--quick] [--rounds N]   every set; --quick a tenth of each
//
// Every downloader runs as a child process and gets the same numeric
// addresses (http://127.0.0.1:PORT/bytes/SIZE/I.jpg, no proxy), the peers with
// their default keep-alive. Each figure is the median of N interleaved rounds
// (default 5; each round runs every tool once, starting one tool further on
// than the round before, so load on the machine hits all alike), printed with its minimum and
// maximum. Wall time, whole-process user + system CPU and peak resident memory come from wait4; the
// connections each downloader opened from the server's
// /__counters.
//
// The bound follows from the read rule: a picture of `size` bytes takes
// ceil(size / 102,399) + 1 network reads, each followed by a 10 ms pause, so
// a set needs at least reads x 10 ms / workers. The engine's own read counter
// is printed beside it as a check only. The set sizes are multiples of 15, so
// whole pictures fill every worker and the bound can be reached.
//
// The pool runs twice a round: as a default-mode download does, with its read
// pauses ("brisvane"), and as fast mode does, without them ("brisvane-fast").
// The CPU target compares fast mode's CPU per picture with curl's as
// measured, nothing subtracted; the default row's CPU less an estimate of its
// pauses is printed beside it for information.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"
#include "delivery/DownProc.h"

namespace fs = std::filesystem;
using namespace bv::bench;

namespace {

constexpr double kWallTarget = 1.10;       // wall / bound
constexpr double kCpuTarget = 2.0;         // fast mode's CPU per picture / curl's
constexpr double kBaseMemoryMb = 64;       // plus kWorkerMemoryMb per worker
constexpr double kWorkerMemoryMb = 16;     //
constexpr unsigned kSpareConnections = 2;  // connections <= workers + this
constexpr int kPauseSamples = 50;          // 10 ms pauses timed per round

std::string Address(uint16_t port, uint64_t size, int i) {
  return "http://127.0.0.1:" + std::to_string(port) + "/bytes/" + std::to_string(size) + "/" +
         std::to_string(i) + ".jpg";
}

// Child mode: one pool over the set, pausing `pauseMs` after every read;
// prints the engine's read counter.
int RunOurPool(const char* folder, int count, uint64_t size, unsigned workers, uint16_t port,
               uint32_t pauseMs) {
  bv::InitHttpClient();
  bv::DownloadPool pool;
  bv::DownloadBatch batch;
  batch.folder = bv::FromUtf8(std::string(folder) + "/");
  for (int i = 0; i < count; ++i) {
    batch.urls.push_back(bv::FromUtf8(Address(port, size, i)));
    batch.fileNames.push_back(bv::FromUtf8(std::to_string(i) + ".jpg"));
  }
  bv::DownloadRunParams params;
  params.workers = workers;
  params.timeoutSec = 30;
  params.readPauseMs = pauseMs;
  const bv::PoolOutcome outcome = pool.Run(batch, params, bv::PoolReport{});
  std::printf("%llu\n", static_cast<unsigned long long>(bv::NetworkReadCount()));
  return outcome.counts.failed == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int measured = MeasuringMain(argc, argv); measured >= 0) return measured;
  if (argc == 8 && std::strcmp(argv[1], "--child") == 0) {
    return RunOurPool(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10),
                      static_cast<unsigned>(std::atoi(argv[5])),
                      static_cast<uint16_t>(std::atoi(argv[6])),
                      static_cast<uint32_t>(std::atoi(argv[7])));
  }
  const std::optional<RoundOptions> roundOptions = ParseRoundOptions(argc, argv);
  if (!roundOptions) return 2;
  const bool quick = roundOptions->quick;
  const int rounds = roundOptions->rounds;
  const std::string self = SelfPath().string();
  const std::string serverBinary = (BuildDir() / "tests" / "fixture" / "fixture_server").string();
  ServerProcess server;
  if (!server.Start(serverBinary, {})) {
    std::fprintf(stderr, "cannot start %s\n", serverBinary.c_str());
    return 1;
  }

  struct Set {
    int count;
    uint64_t size;
  };
  const Set sets[] = {{450, 100 * 1024}, {1800, 20 * 1024}, {45, 2 * 1024 * 1024}};
  const fs::path scratch =
      fs::temp_directory_path() / ("brisvane-pool-bench-" + std::to_string(getpid()));
  std::printf("pool_bench: %d round(s) per figure; median (min-max)\n", rounds);

  int missed = 0;
  for (const Set& set : sets) {
    const int count = quick ? set.count / 10 < 15 ? 15 : set.count / 10 : set.count;
    for (const unsigned workers : {5u, 15u}) {
      fs::remove_all(scratch);
      fs::create_directories(scratch);
      const std::string list = (scratch / "list.txt").string();
      const std::string config = (scratch / "curl.cfg").string();
      {
        std::ofstream addresses(list);
        std::ofstream curl(config);
        for (int i = 0; i < count; ++i) {
          addresses << Address(server.port, set.size, i) << "\n";
          curl << "url = \"" << Address(server.port, set.size, i) << "\"\noutput = \"" << i
               << ".jpg\"\n";
        }
      }
      const std::string n = std::to_string(workers);
      struct Entry {
        Tool tool;
        std::vector<std::string> args;  // "{dir}" stands for the run's folder
      };
      std::vector<Entry> entries = {
          {Tool("brisvane"),
           {self, "--child", "{dir}", std::to_string(count), std::to_string(set.size), n,
            std::to_string(server.port), std::to_string(bv::kReadPauseMs)}},
          {Tool("brisvane-fast"),
           {self, "--child", "{dir}", std::to_string(count), std::to_string(set.size), n,
            std::to_string(server.port), "0"}},
          {Tool("aria2c"),
           {"aria2c", "-q", "-j", n, "-x", "1", "--allow-overwrite=true",
            "--auto-file-renaming=false", "-d", "{dir}", "-i", list}},
          // curl writes the relative output names into its working folder.
          {Tool("curl"), {"curl", "-s", "-Z", "--parallel-max", n, "-K", config}},
          {Tool("wget2"),
           {"wget2", "-q", "--no-robots", "-nd", "--max-threads", n, "-P", "{dir}", "-i", list}},
      };
      for (Entry& e : entries) e.tool.installed = e.args[0] == self || Have(e.args[0]);

      Series pauseCpu;
      Series ourReads;
      const fs::path dir = scratch / "run";
      for (int round = 0; round < rounds; ++round) {
        // Each round starts one tool further on, so no tool always runs first.
        for (std::size_t turn = 0; turn < entries.size(); ++turn) {
          Entry& e = entries[(turn + static_cast<std::size_t>(round)) % entries.size()];
          if (!e.tool.installed) continue;
          fs::remove_all(dir);
          fs::create_directories(dir);
          std::vector<std::string> args = e.args;
          for (std::string& a : args) {
            if (a == "{dir}") a = dir.string();
          }
          ChildSpec spec;
          spec.args = args;
          spec.cwd = dir.string();
          const std::string readsFile = (scratch / "reads.txt").string();
          if (&e == &entries[0]) spec.stdoutPath = readsFile;
          TakeServerCounts(server.port);
          const ChildRun run = RunChild(spec);
          const ServerCounts counts = TakeServerCounts(server.port);
          if (!run.ok) ++e.tool.failedRuns;
          e.tool.wall.Add(run.wall);
          e.tool.cpu.Add(run.cpu * 1000 / count);
          e.tool.peakMb.Add(run.peakMb);
          if (counts.ok) e.tool.connections.Add(counts.connections);
          e.tool.files.Add(CountFiles(dir, set.size));
          if (&e == &entries[0]) {
            unsigned long long reads = 0;
            std::ifstream(readsFile) >> reads;
            ourReads.Add(static_cast<double>(reads));
          }
        }
        pauseCpu.Add(PauseCpuSeconds(kPauseSamples) * 1000);
      }

      const uint64_t readsPerPicture = ReadsForBody(set.size);
      const double ruleReads = static_cast<double>(readsPerPicture) * count;
      const double bound = ruleReads * bv::kReadPauseMs / 1000.0 / workers;
      std::printf("\n%d pictures of %llu bytes, %u workers\n", count,
                  static_cast<unsigned long long>(set.size), workers);
      std::printf("    %-9s %-24s %-24s %-21s %-15s %s\n", "", "wall s", "cpu ms/picture",
                  "peak MB", "connections", "files");
      for (const Entry& e : entries) PrintTool(e.tool, count);
      std::printf(
          "    bound of the read pauses: %.3f s (%llu reads/picture x %d pictures x %u ms / %u "
          "workers)\n",
          bound, static_cast<unsigned long long>(readsPerPicture), count, bv::kReadPauseMs,
          workers);
      std::printf("    engine's own read counter (a check only): %s, by the read rule %.0f\n",
                  Figure(ourReads.Get(), 0).c_str(), ruleReads);
      const Stats pause = pauseCpu.Get();
      std::printf("    CPU of one 10 ms pause (sleep and wake-up): %s ms\n",
                  Figure(pause, 4).c_str());

      const Tool& ours = entries[0].tool;
      const Tool& fast = entries[1].tool;
      const Tool& curl = entries[3].tool;
      const double ourCpuLessPauses =
          ours.cpu.Get().median - static_cast<double>(readsPerPicture) * pause.median;
      std::printf("    brisvane CPU per picture less its %llu pauses (information): %.3f ms\n",
                  static_cast<unsigned long long>(readsPerPicture), ourCpuLessPauses);
      for (const Tool* mine : {&ours, &fast}) {
        for (std::size_t k = 2; k < entries.size(); ++k) {
          const Tool& peer = entries[k].tool;
          if (!peer.installed) continue;
          std::printf("    %-13s vs %-7s wall %.2fx  cpu %.2fx  peak memory %.2fx\n",
                      mine->name.c_str(), peer.name.c_str(),
                      Ratio(mine->wall.Get().median, peer.wall.Get().median),
                      Ratio(mine->cpu.Get().median, peer.cpu.Get().median),
                      Ratio(mine->peakMb.Get().median, peer.peakMb.Get().median));
        }
      }
      const auto target = [&missed](const std::string& what, double value, double limit,
                                    const std::string& unit) {
        PrintTarget(what, value, limit, unit);
        missed += !(value <= limit);
      };
      target("brisvane wall / bound", ours.wall.Get().median / bound, kWallTarget, "x");
      target("brisvane-fast CPU/picture / curl's",
             curl.installed ? Ratio(fast.cpu.Get().median, curl.cpu.Get().median)
                            : std::numeric_limits<double>::quiet_NaN(),
             kCpuTarget, "x");
      target("brisvane peak memory", ours.peakMb.Get().median,
             kBaseMemoryMb + kWorkerMemoryMb * workers, " MB");
      for (const Tool* mine : {&ours, &fast}) {
        target(mine->name + " connections",
               mine->connections.Empty() ? -1 : mine->connections.Get().median,
               workers + kSpareConnections, "");
      }
      std::fflush(stdout);
    }
  }
  fs::remove_all(scratch);
  server.Stop();
  std::printf("\n%d target(s) NOT MET\n", missed);
  return 0;
}
