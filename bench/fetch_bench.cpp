// The request engine against curl, over loopback through the fixture server.
//
//   fetch_bench [--count N] 300 (or N) sequential fetches of a 100 KiB body, then curl
//                          fetching the same 300 addresses in one process
//   fetch_bench --memory   one 50 MB picture, streamed to its file; prints the peak
//                          resident size (run it under /usr/bin/time -v to see the same)
//
// Figures: wall time against the lower bound (network reads × the
// 10 ms pause after each read), CPU time per fetch against curl's, and the
// number of connections the server saw for the whole series.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "FixtureServer.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"

using namespace bv;
using Clock = std::chrono::steady_clock;

namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU time that the read pause alone costs this thread per read: a sleep
// and the wake-up after it (large on virtual machines).
double PauseCpuSeconds(int samples) {
  const double start = ThreadCpuSeconds();
  for (int i = 0; i < samples; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadPauseMs));
  return (ThreadCpuSeconds() - start) / samples;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double TimevalSeconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

std::string Address(int i) {
  return "http://img.alicdn.com/bench/" + std::to_string(i) + ".jpg";
}

int RunSeries(fixture::FixtureServer& server, int count, std::size_t size) {
  // Our engine: one thread, sequential fetches.
  const std::size_t connectionsBefore = server.ConnectionCount();
  const uint64_t readsBefore = NetworkReadCount();
  ST_URLRESPONSE response;
  int failures = 0;
  const auto start = Clock::now();
  const double cpuStart = ThreadCpuSeconds();
  for (int i = 0; i < count; ++i) {
    ST_URLREQUEST request(FromUtf8(Address(i)), u"", 20000);
    if (!FetchUrl(request, response, FETCH_INFLATE_FOR_PAGE_TEST) || response.body.size() != size) {
      ++failures;
    }
  }
  const double ourCpu = ThreadCpuSeconds() - cpuStart;
  const double ourWall = Seconds(Clock::now() - start);
  const uint64_t reads = NetworkReadCount() - readsBefore;
  const std::size_t ourConnections = server.ConnectionCount() - connectionsBefore;

  // The peer: curl fetching the same addresses in one process.
  const std::string config = "/tmp/brisvane-fetch-bench-" + std::to_string(getpid()) + ".cfg";
  {
    std::ofstream out(config);
    out << "proxy = \"" << server.ProxyUrl() << "\"\n";
    for (int i = 0; i < count; ++i)
      out << "url = \"" << Address(i) << "\"\noutput = \"/dev/null\"\n";
  }
  const std::size_t curlConnectionsBefore = server.ConnectionCount();
  const auto curlStart = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execlp("curl", "curl", "-s", "-K", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const double curlWall = Seconds(Clock::now() - curlStart);
  const double curlCpu = TimevalSeconds(usage.ru_utime) + TimevalSeconds(usage.ru_stime);
  const std::size_t curlConnections = server.ConnectionCount() - curlConnectionsBefore;
  std::remove(config.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed (status %d)\n", status);
    return 1;
  }

  const double bound = static_cast<double>(reads) * kReadPauseMs / 1000.0;
  const double pauseCpu = PauseCpuSeconds(100) * static_cast<double>(reads);
  std::printf("%d sequential fetches of %zu bytes over loopback\n", count, size);
  std::printf(
      "  brisvane: wall %.3f s, cpu %.3f ms/fetch, %llu network reads, %zu connection(s), %d "
      "failure(s)\n",
      ourWall, ourCpu * 1000 / count, static_cast<unsigned long long>(reads), ourConnections,
      failures);
  std::printf("  lower bound (reads x %u ms): %.3f s\n", kReadPauseMs, bound);
  std::printf("  curl:     wall %.3f s, cpu %.3f ms/fetch, %zu connection(s)\n", curlWall,
              curlCpu * 1000 / count, curlConnections);
  std::printf("  wall / lower bound: %.3f (target <= 1.15)\n", ourWall / bound);
  std::printf("  cpu per fetch / curl's: %.3f (target <= 2)\n", ourCpu / curlCpu);
  std::printf(
      "  of which the read pauses alone (sleep + wake-up): %.3f ms/fetch;"
      " without them: %.3f\n",
      pauseCpu * 1000 / count, (ourCpu - pauseCpu) / curlCpu);
  return failures == 0 ? 0 : 1;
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
  fixture::FixtureServer server;
  // NOLINTBEGIN(concurrency-mt-unsafe): no other thread reads the environment
  setenv("http_proxy", server.ProxyUrl().c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  // NOLINTEND(concurrency-mt-unsafe)
  if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) return RunMemory(server, 50'000'000);

  constexpr std::size_t kSize = 100 * 1024;
  server.RoutePrefix("img.alicdn.com", "/bench/", [](const fixture::Request&) {
    return fixture::Response::Pattern(kSize, "brisvane");
  });
  const int count = argc > 2 && std::strcmp(argv[1], "--count") == 0 ? std::atoi(argv[2]) : 300;
  return RunSeries(server, count, kSize);
}
