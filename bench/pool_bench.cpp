// The download pool against aria2c, curl and wget2 at the same concurrency,
// over loopback through the fixture server (run as its own process so that
// its work is not counted for anybody).
//
//   bench/setup.sh                       installs the peers
//   build/bench/pool_bench [--quick]     runs every set; --quick a tenth of each
//
// For each set of pictures and worker count it prints wall time, CPU time and
// peak memory of each downloader (each runs as a child process), the ratios
// to each peer, and the lower bound the read pauses set: network reads × 10 ms ÷ workers
// (plus 2 s per picture with one worker).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DownProc.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Usage {
  bool ran = false;
  double wall = 0;
  double cpu = 0;
  double peakMb = 0;
  uint64_t reads = 0;  // ours only
  int files = 0;       // complete files left behind
};

std::string Address(std::size_t size, int i) {
  return "http://img.alicdn.com/bytes/" + std::to_string(size) + "/" + std::to_string(i) + ".jpg";
}

// Runs argv as a child in `cwd` with stdout to `out`; returns its usage.
Usage RunChild(const std::vector<std::string>& args, const std::string& out,
               const std::string& cwd) {
  Usage u;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, 1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage r{};
  wait4(child, &status, 0, &r);
  u.wall = std::chrono::duration<double>(Clock::now() - start).count();
  u.cpu = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
          static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  u.peakMb = static_cast<double>(r.ru_maxrss) / 1024;
  u.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return u;
}

int CountFiles(const fs::path& dir, std::size_t size) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    n += e.is_regular_file() && e.file_size() == size;
  return n;
}

bool Have(const char* tool) {
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Child mode: one pool over the set; prints the number of network reads.
int RunOurPool(const char* folder, int count, std::size_t size, unsigned workers) {
  bv::InitHttpClient();
  bv::DownloadPool pool;
  bv::DownloadBatch batch;
  batch.folder = bv::FromUtf8(std::string(folder) + "/");
  for (int i = 0; i < count; ++i) {
    batch.urls.push_back(bv::FromUtf8(Address(size, i)));
    batch.fileNames.push_back(bv::FromUtf8(std::to_string(i) + ".jpg"));
  }
  bv::DownloadRunParams params;
  params.workers = workers;
  params.timeoutSec = 30;
  pool.Run(batch, params, bv::PoolReport{});
  std::printf("%llu\n", static_cast<unsigned long long>(bv::NetworkReadCount()));
  return 0;
}

struct Server {
  pid_t pid = -1;
  std::string proxy;
};

Server StartServer(const std::string& binary) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  Server s;
  s.pid = fork();
  if (s.pid == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  char line[512] = {};
  FILE* in = fdopen(pipeFds[0], "r");
  if (!in || !std::fgets(line, sizeof line, in)) return {};
  unsigned port = 0;
  if (std::sscanf(line, "port=%u", &port) != 1) return {};
  s.proxy = "http://127.0.0.1:" + std::to_string(port);
  return s;
}

void Print(const char* name, const Usage& u, int count, int expected) {
  if (!u.ran && u.wall == 0) {
    std::printf("    %-9s not installed (bench/setup.sh installs it)\n", name);
    return;
  }
  std::printf(
      "    %-9s wall %7.3f s  cpu %7.3f s (%6.3f ms/picture)  peak %6.1f MB  files %d/%d%s\n", name,
      u.wall, u.cpu, u.cpu * 1000 / count, u.peakMb, u.files, expected,
      u.ran ? "" : "  (exit status not 0)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0) {
    return RunOurPool(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10),
                      static_cast<unsigned>(std::atoi(argv[5])));
  }
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::string serverBinary =
      (fs::path(self).parent_path().parent_path() / "tests" / "fixture" / "fixture_server")
          .string();
  Server server = StartServer(serverBinary);
  if (server.pid <= 0 || server.proxy.empty()) {
    std::fprintf(stderr, "cannot start %s\n", serverBinary.c_str());
    return 1;
  }
  // NOLINTBEGIN(concurrency-mt-unsafe): no thread runs yet
  setenv("http_proxy", server.proxy.c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  // NOLINTEND(concurrency-mt-unsafe)

  struct Set {
    int count;
    std::size_t size;
  };
  const Set sets[] = {{500, 100 * 1024}, {2000, 20 * 1024}, {40, 2 * 1024 * 1024}};
  const fs::path scratch =
      fs::temp_directory_path() / ("brisvane-pool-bench-" + std::to_string(getpid()));

  for (const Set& set : sets) {
    const int count = quick ? std::max(set.count / 10, 4) : set.count;
    for (const unsigned workers : {5u, 15u}) {
      std::printf("%d pictures of %zu bytes, %u workers\n", count, set.size, workers);
      fs::remove_all(scratch);
      fs::create_directories(scratch);
      const std::string list = (scratch / "list.txt").string();
      const std::string config = (scratch / "curl.cfg").string();
      {
        std::ofstream aria(list);
        std::ofstream curl(config);
        curl << "proxy = \"" << server.proxy << "\"\n";
        for (int i = 0; i < count; ++i) {
          aria << Address(set.size, i) << "\n";
          curl << "url = \"" << Address(set.size, i) << "\"\noutput = \"" << i << ".jpg\"\n";
        }
      }
      auto runIn = [&](const char* sub, std::vector<std::string> args,
                       const std::string& out = "/dev/null") {
        const fs::path dir = scratch / sub;
        fs::create_directories(dir);
        for (std::string& a : args) {
          if (a == "{dir}") a = dir.string();
        }
        Usage u = RunChild(args, out, dir.string());
        u.files = CountFiles(dir, set.size);
        return u;
      };

      const std::string readsFile = (scratch / "reads.txt").string();
      Usage ours = runIn("ours",
                         {self, "--child", "{dir}", std::to_string(count), std::to_string(set.size),
                          std::to_string(workers)},
                         readsFile);
      std::ifstream(readsFile) >> ours.reads;

      Usage aria, curl, wget;
      if (Have("aria2c")) {
        aria = runIn("aria2c", {"aria2c", "-q", "-j", std::to_string(workers), "-x", "1",
                                "--all-proxy", server.proxy, "--allow-overwrite=true",
                                "--auto-file-renaming=false", "-d", "{dir}", "-i", list});
      }
      if (Have("curl")) {
        // curl writes the relative output names into its working folder.
        curl = runIn("curl",
                     {"curl", "-s", "-Z", "--parallel-max", std::to_string(workers), "-K", config});
      }
      if (Have("wget2")) {
        wget = runIn("wget2", {"wget2", "-q", "--no-robots", "-nd", "--max-threads",
                               std::to_string(workers), "-P", "{dir}", "-i", list});
      }

      const double perPicturePause = workers == 1 ? 2.0 * count : 0.0;
      const double bound =
          static_cast<double>(ours.reads) * bv::kReadPauseMs / 1000.0 / workers + perPicturePause;
      Print("brisvane", ours, count, count);
      Print("aria2c", aria, count, count);
      Print("curl", curl, count, count);
      Print("wget2", wget, count, count);
      std::printf(
          "    lower bound of the read pauses: %.3f s (%llu network reads x %u ms / %u workers)\n",
          bound, static_cast<unsigned long long>(ours.reads), bv::kReadPauseMs, workers);
      std::printf("    brisvane wall / bound: %.3f (target <= 1.15)\n", ours.wall / bound);
      for (const auto& [name, peer] :
           {std::pair{"aria2c", aria}, {"curl", curl}, {"wget2", wget}}) {
        if (peer.wall <= 0) continue;
        std::printf("    vs %-7s wall %.2fx  cpu %.2fx  peak memory %.2fx\n", name,
                    ours.wall / peer.wall, ours.cpu / peer.cpu, ours.peakMb / peer.peakMb);
      }
      const double inFlightMb = static_cast<double>(set.size) * workers / (1024 * 1024);
      std::printf(
          "    brisvane peak memory %.1f MB, target below %.1f MB (40 MB + pictures in flight)\n",
          ours.peakMb, 40 + inFlightMb);
      std::fflush(stdout);
    }
  }
  fs::remove_all(scratch);
  kill(server.pid, SIGTERM);
  waitpid(server.pid, nullptr, 0);
  return 0;
}
