// A soak under faults: for a while (20 minutes unless told), one long-lived
// downloader lists and downloads shop after shop, 15 pictures at once, from a
// loopback marketplace whose picture host answers with resets, stalls, 500s,
// cut-off bodies, slow trickles and redirects among the good answers. Every
// 10 s it samples its own resident memory, open file descriptors and
// threads. At the end it prints how each grew after the warm-up (target:
// flat), the saved pictures whose bytes differ from the server's (target: 0),
// the hidden new files left behind (target: 0) and the outcome counts.
//
// With --kills N it then runs `brisvane download` N times more, kills each
// (SIGKILL) at a random moment, runs it again to its end, and checks that
// nothing was lost: no hidden file left, every saved picture whole, and every
// picture of the shop either saved (in the manifest) or in failed.tsv.
//
//   soak_bench [--minutes M] [--kills N]
//
// The marketplace runs in a child process of its own, so the figures are the
// downloader's alone.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ConsoleEvents.h"
#include "FakeMarket.h"
#include "FixtureServer.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"
#include "model/Settings.h"
#include "runs/Drivers.h"

namespace {

using namespace bv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kShops = 6;
constexpr int kItemsPerShop = 8;
constexpr int kMainPictures = 4;
constexpr int kDescriptionPictures = 3;  // the fake marketplace's, per item
constexpr int kWorkers = 15;

std::string ShopHost(int shop) {
  return "soak" + std::to_string(shop) + ".taobao.com";
}

// A picture's bytes: JPEG-looking, naming its address, some 24 KB.
std::string PictureBytes(std::string_view url) {
  std::string bytes = "\xFF\xD8\xFF\xE0JFIF" + std::string(url);
  while (bytes.size() < 24 * 1024) bytes += "soak-" + std::string(url.substr(url.size() / 2));
  return bytes;
}

// The address without a query (a redirect's target carries one).
std::string Bare(std::string_view url) {
  return std::string(url.substr(0, url.find('?')));
}

// How the picture host answers the n-th request for an address: mostly well,
// else in one of the ways networks fail. The fault moves on with each
// request, so a picture that failed can come on a later run.
fixture::Response PictureAnswer(const fixture::Request& r, unsigned n) {
  fixture::Response good = fixture::Response::Ok(PictureBytes(Bare(r.url)), "image/jpeg");
  if (r.url.find("?moved") != std::string::npos) return good;
  switch ((std::hash<std::string>{}(r.url) + n) % 12) {
    case 0:
      return fixture::Response::Dropped(fixture::Abort::kReset);
    case 1:
      return fixture::Response::WithStatus(500, "busy");
    case 2: {  // cut off: the connection ends before the announced length
      good.framing = fixture::Framing::kWrongLength;
      good.declaredLength = good.body.size() + 5000;
      return good;
    }
    case 3:  // a stall shorter than the read time-out
      good.stallAfter = 1000;
      good.stallFor = std::chrono::milliseconds(1500);
      return good;
    case 4:  // a slow trickle
      good.pieceSize = 1024;
      good.pieceDelay = std::chrono::milliseconds(15);
      return good;
    case 5: {
      fixture::Response moved = fixture::Response::WithStatus(302);
      moved.AddHeader("Location: " + r.url + "?moved");
      return moved;
    }
    default:
      return good;
  }
}

// The marketplace, in this (child) process until it is told to stop. Writes
// its proxy address and authority file to `out`, a line each.
[[noreturn]] void ServeMarketplace(int out) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  fixture::FixtureServer server;
  market::FakeMarket market(server);
  for (int s = 0; s < kShops; ++s) {
    market::Shop shop;
    shop.host = ShopHost(s);
    shop.nick = "耐久店" + std::to_string(s);
    shop.perPage = 4;
    for (int i = 0; i < kItemsPerShop; ++i) {
      const uint64_t id = 9000 + static_cast<uint64_t>(s) * 100 + static_cast<uint64_t>(i);
      shop.items.push_back(market::MakeItem(id, "宝贝" + std::to_string(id), kMainPictures));
    }
    market.AddShop(shop);
  }
  auto counts = std::make_shared<std::pair<std::mutex, std::map<std::string, unsigned>>>();
  server.RoutePrefix("img.alicdn.com", "/", [counts](const fixture::Request& r) {
    unsigned n = 0;
    {
      std::lock_guard lock(counts->first);
      n = counts->second[r.url]++;
    }
    return PictureAnswer(r, n);
  });
  const std::string said = server.ProxyUrl() + "\n" + server.CaCertPath() + "\n";
  if (write(out, said.data(), said.size()) < 0) std::_Exit(1);
  close(out);
  int signal = 0;
  sigwait(&stop, &signal);
  std::_Exit(0);
}

// This process as /proc tells it.
struct Sample {
  double seconds = 0;
  long rssKiB = 0;
  int fds = 0;
  int threads = 0;
};

Sample TakeSample(Clock::time_point start) {
  Sample s;
  s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) s.rssKiB = std::atol(line.c_str() + 6);
    if (line.starts_with("Threads:")) s.threads = std::atoi(line.c_str() + 8);
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    (void)entry;
    ++s.fds;
  }
  return s;
}

// What a check of a save folder found.
struct Check {
  std::size_t saved = 0;       // manifest rows
  std::size_t differ = 0;      // of them, files whose bytes are not the server's
  std::size_t leftovers = 0;   // hidden new files
  std::set<std::string> rows;  // picture addresses of the manifest rows
};

// The cells of one CSV line of the manifest (no quoted line breaks here).
std::vector<std::string> CsvCells(const std::string& line) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      cells.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      cells.emplace_back();
    } else if (c != '\r') {
      cells.back() += c;
    }
  }
  return cells;
}

Check CheckSaveFolder(const fs::path& save) {
  Check check;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(save, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".bv") && name.ends_with(".new")) ++check.leftovers;
    if (name != "manifest.csv") continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      const std::vector<std::string> cells = CsvCells(line);
      if (cells.size() != 8) continue;
      ++check.saved;
      check.rows.insert(cells[7]);
      std::ifstream picture(it->path().parent_path() / cells[6], std::ios::binary);
      std::stringstream bytes;
      bytes << picture.rdbuf();
      if (bytes.str() != PictureBytes(cells[7])) ++check.differ;
    }
  }
  return check;
}

// The picture addresses of failed.tsv in `dataDir`.
std::set<std::string> ReportedPictures(const fs::path& dataDir) {
  std::set<std::string> reported;
  std::ifstream in(dataDir / "failed.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) reported.insert(line.substr(0, line.find('\t')));
  return reported;
}

int Soak(double minutes, const fs::path& work) {
  const fs::path save = work / "soak-save";
  AppState state;
  state.dataDir = FromUtf8(work.string() + "/");
  // Status lines would flood the figures: the console's output goes to a
  // file while the soak runs, and standard error comes back after it, so
  // that whatever goes wrong later is seen.
  std::fflush(stderr);
  const int savedStderr = dup(STDERR_FILENO);
  const int statusLog =
      open((work / "soak-status.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (savedStderr < 0 || statusLog < 0 || dup2(statusLog, STDERR_FILENO) < 0) return 1;
  close(statusLog);
  struct RestoreStderr {
    int saved;
    ~RestoreStderr() {
      std::fflush(stderr);
      dup2(saved, STDERR_FILENO);
      close(saved);
    }
  } restore{savedStderr};
  ConsoleEvents events(state, false);
  LoadSavedSettings(state);
  state.ready = true;

  const auto start = Clock::now();
  std::vector<Sample> samples{TakeSample(start)};
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::thread sampler([&] {
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
      samples.push_back(TakeSample(start));
    }
  });

  DownloadOutcome total;
  std::size_t runs = 0;
  const auto until = start + std::chrono::duration<double>(minutes * 60);
  for (int round = 0; Clock::now() < until; ++round) {
    ListRequest list;
    list.address = FromUtf8("http://" + ShopHost(round % kShops) + "/");
    list.downloadSingleRecord = false;
    StartListAcquisition(state, events, list);
    WaitForWorkers(state);
    DownloadRequest request;
    request.subKind = state.subKind;
    request.saveFolder = FromUtf8(save.string());
    request.listing = state.Listing();
    SnapshotKindSettings(state, kMarketplaceKind, request.params, request.rules);
    request.rules.options &= static_cast<uint16_t>(~OptOpenFolderWhenDone);
    request.params.threadCount = kWorkers;
    request.params.timeoutSec = 10;
    request.own.manifest = true;
    request.records = events.RowRecords();
    StartDownloadRun(state, events, request);
    WaitForWorkers(state);
    if (const std::optional<DownloadOutcome> outcome = events.LastDownloadOutcome()) {
      total.items += outcome->items;
      total.itemsFailed += outcome->itemsFailed;
      total.itemFailures += outcome->itemFailures;
      total.pictures += outcome->pictures;
    }
    ++runs;
  }
  {
    std::lock_guard lock(mutex);
    done = true;
    samples.push_back(TakeSample(start));
  }
  wake.notify_all();
  sampler.join();

  std::printf("soak: %.1f minutes, %zu listings and downloads of %d shops, %d workers\n", minutes,
              runs, kShops, kWorkers);
  std::printf("%10s %12s %6s %8s\n", "seconds", "RSS KiB", "fds", "threads");
  for (const Sample& s : samples) {
    std::printf("%10.0f %12ld %6d %8d\n", s.seconds, s.rssKiB, s.fds, s.threads);
  }
  // Growth after the warm-up: from the first sample past a tenth of the run
  // to the last, against the target of none.
  const std::size_t warm =
      std::min(samples.size() - 1, std::max<std::size_t>(1, samples.size() / 10));
  const Sample& a = samples[warm];
  const Sample& b = samples.back();
  std::printf(
      "growth after warm-up (%.0f s to %.0f s): RSS %+ld KiB, fds %+d, threads %+d "
      "(target: flat)\n",
      a.seconds, b.seconds, b.rssKiB - a.rssKiB, b.fds - a.fds, b.threads - a.threads);
  const Check check = CheckSaveFolder(save);
  std::printf("saved pictures checked: %zu, bytes differing from the server's: %zu (target 0)\n",
              check.saved, check.differ);
  std::printf("hidden new files left: %zu (target 0)\n", check.leftovers);
  std::printf("outcomes: %s\n", DownloadSummary(total).c_str());
  return check.differ == 0 && check.leftovers == 0 ? 0 : 1;
}

// Runs `brisvane args...` in `folder`; its pid, or -1 when it could not be
// started. Everything the child needs is made before the fork: the bench
// has threads, and after a fork only async-signal-safe calls may follow.
pid_t Start(const fs::path& brisvane, std::vector<std::string> args, const fs::path& folder) {
  args.insert(args.begin(), brisvane.string());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid != 0) {
    if (devNull >= 0) close(devNull);
    if (pid < 0) std::perror("soak_bench: fork");
    return pid;
  }
  if (chdir(folder.c_str()) != 0 || devNull < 0) _exit(127);
  dup2(devNull, 1);
  dup2(devNull, 2);
  execv(argv[0], argv.data());
  _exit(127);
}

// The exit status of the child `pid` (128 + signal when a signal ended it);
// -1 when there is no such child.
int WaitFor(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Kills(int kills, const fs::path& work) {
  const fs::path brisvane = bench::BuildDir() / "brisvane";
  if (!fs::exists(brisvane)) {
    std::printf("no program at %s: the kill runs are left out\n", brisvane.c_str());
    return 1;
  }
  std::mt19937 random(20261213);
  int lost = 0;
  for (int k = 0; k < kills; ++k) {
    const fs::path data = work / ("kill-" + std::to_string(k));
    fs::create_directories(data);
    WaitFor(Start(brisvane, {"set", "manifest=on", "threads=15", "timeout=10"}, data));
    const std::string shop = "http://" + ShopHost(k % kShops) + "/";
    const std::vector<std::string> download = {"download", shop, "--save-path",
                                               (data / "save").string()};
    const int after = std::uniform_int_distribution<int>(200, 4000)(random);
    const pid_t pid = Start(brisvane, download, data);
    // Never kill(-1, …): that would reach every process of the user.
    if (pid <= 0) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(after));
    kill(pid, SIGKILL);
    const int killed = WaitFor(pid);
    const int resumed = WaitFor(Start(brisvane, download, data));
    const Check check = CheckSaveFolder(data / "save");
    const std::set<std::string> reported = ReportedPictures(data);
    // Every picture of the shop is saved whole or listed for the retry.
    std::size_t missing = 0;
    const std::size_t expected =
        static_cast<std::size_t>(kItemsPerShop) * (kMainPictures + kDescriptionPictures);
    std::set<std::string> accounted = check.rows;
    accounted.insert(reported.begin(), reported.end());
    if (accounted.size() < expected) missing = expected - accounted.size();
    const bool ok = check.differ == 0 && check.leftovers == 0 && missing == 0;
    lost += ok ? 0 : 1;
    std::printf(
        "kill %2d after %4d ms (%s): resumed run exit %d; saved %zu, listed as failed "
        "%zu, unaccounted %zu, differing %zu, hidden files %zu — %s\n",
        k + 1, after, killed == 128 + SIGKILL ? "killed" : "had ended", resumed, check.saved,
        reported.size(), missing, check.differ, check.leftovers, ok ? "nothing lost" : "LOST");
  }
  std::printf("killed runs with something lost: %d of %d (target 0)\n", lost, kills);
  return lost == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Each figure reaches the log as it is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  double minutes = 20;
  int kills = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
      minutes = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--kills") == 0 && i + 1 < argc) {
      kills = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--minutes M] [--kills N]\n", argv[0]);
      return 2;
    }
  }
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return 1;
  const pid_t server = fork();
  if (server == 0) {
    close(pipeFds[0]);
    ServeMarketplace(pipeFds[1]);
  }
  close(pipeFds[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  close(pipeFds[0]);
  std::istringstream lines(said);
  std::string proxy, ca;
  std::getline(lines, proxy);
  std::getline(lines, ca);
  if (proxy.empty()) return 1;
  setenv("http_proxy", proxy.c_str(), 1);   // NOLINT(concurrency-mt-unsafe): one thread yet
  setenv("https_proxy", proxy.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread yet
  setenv("CURL_CA_BUNDLE", ca.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread yet
  unsetenv("no_proxy");                     // NOLINT(concurrency-mt-unsafe): one thread yet
  unsetenv("NO_PROXY");                     // NOLINT(concurrency-mt-unsafe): one thread yet
  InitHttpClient();

  // Where the program is, known before the long soak (a rebuild meanwhile
  // replaces the bench's own file).
  bench::BuildDir();
  const fs::path work = fs::temp_directory_path() / ("bv-soak-" + std::to_string(getpid()));
  fs::create_directories(work);
  std::printf("marketplace at %s; work folder %s\n", proxy.c_str(), work.c_str());
  std::fflush(stdout);
  int status = 0;
  if (minutes > 0) status |= Soak(minutes, work);
  if (kills > 0) status |= Kills(kills, work);
  std::fflush(stdout);
  kill(server, SIGTERM);
  WaitFor(server);
  std::error_code error;
  fs::remove_all(work, error);
  return status;
}
