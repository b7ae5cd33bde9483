/*
 * Runs a benchmark's tools as measured child processes and collects, summarizes and prints their
 * figures. RunChild re-executes the bench binary with kMeasureFlag. That copy enters
 * MeasuringMain, forks and execs the tool, reaps it with wait4 and writes one line of five numbers
 * to descriptor 3, which RunChild reads through a pipe and parses into a ChildRun. Series collects
 * per-round values, and Get reduces them to median, minimum and maximum, which Figure, PrintTool
 * and PrintTarget format. The remaining functions look up tools on PATH, locate the executable,
 * send loopback HTTP GETs, and start a fixture server whose first stdout line gives its ports.
 */
#include "BenchSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>

extern char** environ;

namespace bv::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Divisor of ReadsForBody: a body of n bytes is taken to need ceil(n / kReadBytes) reads plus one.
constexpr uint64_t kReadBytes = 102'399;
constexpr unsigned kPauseMs = 10;

double TimevalSeconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Counts only the calling thread's CPU time, so PauseCpuSeconds sees what the sleep and wake-up
// cost that thread and nothing from other threads.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Compares the part before the first '=' case-insensitively, so HTTP_PROXY and http_proxy are both
// dropped; an entry without '=' is compared whole.
bool IsProxyVariable(const std::string& entry) {
  const std::string name = entry.substr(0, entry.find('='));
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "http_proxy" || lower == "https_proxy" || lower == "all_proxy" ||
         lower == "no_proxy" || lower == "curl_ca_bundle";
}

}  // namespace

// Must match what RunChild puts in argv[1] and what MeasuringMain checks to decide it is the
// measuring copy.
constexpr const char* kMeasureFlag = "--bench-measure-child";
// RunChild maps the pipe's write end onto this descriptor. MeasuringMain closes it in the tool
// before exec, so only the measuring copy holds the pipe open and RunChild's read ends when that
// copy exits.
constexpr int kReportFd = 3;

// A ChildRun with started false comes back when the pipe cannot be made, the spawn fails, or the
// report does not parse into five numbers.
ChildRun RunChild(const ChildSpec& spec) {
  ChildRun run;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!IsProxyVariable(*e)) env.emplace_back(*e);
  }
  env.insert(env.end(), spec.env.begin(), spec.env.end());
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  // envp and argv point into the env and args strings, which stay alive and unchanged until
  // posix_spawn has used them.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The layout MeasuringMain expects: argv[1] the flag, argv[2] the working directory, argv[3] and
  // argv[4] the output paths, argv[5] "--", then the tool's own arguments from argv[6].
  std::vector<std::string> args = {SelfPath().string(), kMeasureFlag,    spec.cwd,
                                   spec.stdoutPath,     spec.stderrPath, "--"};
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int report[2];
  // The pipe is O_CLOEXEC, but dup2 onto kReportFd in the spawn clears that flag on the copy, so
  // only descriptor 3 reaches the measuring copy.
  if (pipe2(report, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The measuring copy, and so the tool it forks, reads standard input from /dev/null.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, report[1], kReportFd);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end lets the read loop below see end of file once the child's copy
  // is closed.
  close(report[1]);
  std::string text;
  if (spawned == 0) {
    char buffer[256];
    // Reads until end of file, retrying on EINTR and stopping on any other error.
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
      } else if (errno != EINTR) {
        break;
      }
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close(report[0]);
  int started = 0;
  long maxRssKb = 0;
  // Expects "started status wall cpu maxrss". For example, "1 0 3.250000 1.100000 204800" gives
  // started and ok, 3.25 s wall, 1.1 s CPU and 200 MiB.
  if (std::sscanf(text.c_str(), "%d %d %lf %lf %ld", &started, &run.status, &run.wall, &run.cpu,
                  &maxRssKb) != 5) {
    return ChildRun{};
  }
  run.started = started != 0;
  run.ok = run.started && run.status == 0;
  // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives MiB.
  run.peakMb = static_cast<double>(maxRssKb) / 1024;
  return run;
}

// Returns -1 unless argv has RunChild's layout with at least one tool argument. On a fork or wait4
// failure it returns 1 without a report, which RunChild turns into a default ChildRun.
int MeasuringMain(int argc, char** argv) {
  if (argc < 7 || std::strcmp(argv[1], kMeasureFlag) != 0 || std::strcmp(argv[5], "--") != 0) {
    return -1;
  }
  const char* cwd = argv[2];
  const char* out = argv[3];
  const char* err = argv[4];
  char** tool = argv + 6;
  // Wall time starts before fork and ends after reaping, so it includes process creation and exec.
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Any setup or exec failure exits with 127, which the report below maps to started = 0.
    if (*cwd != '\0' && chdir(cwd) != 0) _exit(127);
    const int outFd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errFd = open(err, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The originals close at exec because of O_CLOEXEC, while dup2 leaves the copies on 1 and 2
    // open.
    if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(127);
    close(kReportFd);
    execvp(tool[0], tool);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0) return 1;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 1;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  // A death by signal is reported as 128 plus the signal; for example, SIGKILL (9) gives 137.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Any exit status of 127, whether from the setup above or from the tool itself, is reported as
  // not started.
  dprintf(kReportFd, "%d %d %.6f %.6f %ld\n", code == 127 ? 0 : 1, code, wall,
          TimevalSeconds(usage.ru_utime) + TimevalSeconds(usage.ru_stime),
          static_cast<long>(usage.ru_maxrss));
  return 0;
}

// Splits PATH on ':' and checks each directory for an executable named tool. The bound at <= size
// also visits an empty entry after a final ':'. For "/bin::/usr/bin" the entries are "/bin", ""
// and "/usr/bin"; an empty entry yields the bare name, which is checked relative to the working
// directory.
bool Have(const std::string& tool) {
  const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): nobody sets it
  if (path == nullptr) return false;
  const std::string dirs = path;
  std::size_t at = 0;
  while (at <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(at, end - at)) / tool;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

fs::path SelfPath() {
  // Read once, at the first call: a rebuild while a long bench runs replaces
  // the file, and the link then names it " (deleted)".
  static const fs::path self = [] {
    std::error_code error;
    // On failure, read_symlink sets the error code and returns an empty path, so SelfPath and
    // BuildDir return empty paths.
    std::string path = fs::read_symlink("/proc/self/exe", error).string();
    const std::string deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return fs::path(path);
  }();
  return self;
}

fs::path BuildDir() {
  // Two levels up from the executable; for example, build/bench/busy_bench gives build.
  return SelfPath().parent_path().parent_path();
}

uint64_t ReadsForBody(uint64_t bytes) {
  // Rounds up, then adds one: 0 bytes give 1 read, 102,399 give 2, and 102,400 give 3.
  return (bytes + kReadBytes - 1) / kReadBytes + 1;
}

// With samples of 0 or less the series is empty and the result is 0.
double PauseCpuSeconds(int samples) {
  Series series;
  for (int i = 0; i < samples; ++i) {
    const double before = ThreadCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
    series.Add(ThreadCpuSeconds() - before);
  }
  return series.Get().median;
}

// Sorts a copy, so values_ keeps insertion order. An even count averages the two middle values:
// {4, 1, 3, 2} gives median 2.5, min 1 and max 4. An empty series gives count 0 and zeros.
Stats Series::Get() const {
  Stats s;
  s.count = values_.size();
  if (values_.empty()) return s;
  std::vector<double> sorted = values_;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  s.median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  s.min = sorted.front();
  s.max = sorted.back();
  return s;
}

std::string Figure(const Stats& stats, int decimals) {
  if (stats.count == 0) return "-";
  char text[128];
  std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, stats.median, decimals, stats.min,
                decimals, stats.max);
  return text;
}

void PrintTarget(const std::string& what, double value, double limit, const std::string& unit) {
  // value == value is false only for NaN, which Ratio returns for a divisor of 0 or less; negative
  // values also count as no figure.
  const bool measured = value == value && value >= 0;  // not NaN, not "no figure"
  const bool met = measured && value <= limit;
  if (measured) {
    std::printf("    target %-44s %9.3f%s <= %.3f%s  %s\n", what.c_str(), value, unit.c_str(),
                limit, unit.c_str(), met ? "met" : "NOT MET");
  } else {
    std::printf("    target %-44s %9s%s <= %.3f%s  NOT MET (no figure)\n", what.c_str(), "-",
                unit.c_str(), limit, unit.c_str());
  }
}

int CountFiles(const fs::path& dir, uint64_t size) {
  int n = 0;
  std::error_code error;
  for (const auto& e : fs::directory_iterator(dir, error)) {
    // A size of 0 counts regular files of any size. If the directory cannot be opened, the
    // error_code overload yields an empty iteration and the count is 0.
    n += e.is_regular_file() && (size == 0 || e.file_size() == size);
  }
  return n;
}

int CountFilesBelow(const fs::path& dir, uint64_t size) {
  int n = 0;
  std::error_code error;
  for (const auto& e : fs::recursive_directory_iterator(dir, error)) {
    n += e.is_regular_file() && (size == 0 || e.file_size() == size);
  }
  return n;
}

// Returns an empty string when the socket, connect or full send fails, when the reply does not
// start with a 200 status line, or when it has no end of headers.
std::string LoopbackGet(uint16_t port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A 5 s receive timeout bounds how long a silent server can hold the read loop.
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string reply;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      // Stops on 0, on an error, or on the receive timeout, and keeps whatever arrived by then.
      for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        reply.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  close(fd);
  const std::size_t body = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos) return {};
  return reply.substr(body + 4);
}

// The server's stdout is the pipe; only its first line is read before the read end is closed. pid_
// is stored before parsing, so Stop still terminates the process when that line is missing or
// malformed.
bool ServerProcess::Start(const std::string& binary, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<std::string> all = {binary};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return false;
  }
  pid_ = pid;
  FILE* in = fdopen(fds[0], "r");
  if (in == nullptr) {
    close(fds[0]);
    return false;
  }
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, in) != nullptr;
  std::fclose(in);
  unsigned p = 0;
  unsigned tls = 0;
  char caPath[900] = {};
  // Port and TLS port are required; the ca field may be absent, which leaves ca empty. %899s fits
  // caPath with its terminator and stops at whitespace.
  if (!read || std::sscanf(line, "port=%u tls_port=%u ca=%899s", &p, &tls, caPath) < 2) {
    return false;
  }
  port = static_cast<uint16_t>(p);
  tlsPort = static_cast<uint16_t>(tls);
  ca = caPath;
  return true;
}

void ServerProcess::Stop() {
  // Resetting pid_ to -1 afterwards makes repeat calls, including the destructor's, do nothing.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// The GET itself adds one request on one fresh connection, so both counts are taken down by one. A
// reply that does not parse, or has zero requests or connections, gives ok false. For example,
// "requests=11 connections=3 tunnels=0" yields 10, 2 and 0.
ServerCounts TakeServerCounts(uint16_t port) {
  ServerCounts counts;
  const std::string body = LoopbackGet(port, "/__counters");
  unsigned long long requests = 0;
  unsigned long long connections = 0;
  unsigned long long tunnels = 0;
  if (std::sscanf(body.c_str(), "requests=%llu connections=%llu tunnels=%llu", &requests,
                  &connections, &tunnels) != 3 ||
      requests == 0 || connections == 0) {
    return counts;
  }
  counts.ok = true;
  counts.requests = static_cast<double>(requests - 1);
  counts.connections = static_cast<double>(connections - 1);
  counts.tunnels = static_cast<double>(tunnels);
  return counts;
}

std::optional<RoundOptions> ParseRoundOptions(int argc, char** argv) {
  RoundOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      options.quick = true;
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, and std::max raises that and any negative
      // value to 1.
      options.rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--rounds N]\n", argv[0]);
      return std::nullopt;
    }
  }
  return options;
}

// The files column shows the series minimum, the fewest complete files over the rounds; an empty
// series prints 0 there.
void PrintTool(const Tool& t, int expected) {
  if (!t.installed) {
    std::printf("    %-9s not installed (bench/setup.sh installs it)\n", t.name.c_str());
    return;
  }
  std::printf("    %-9s %-24s %-24s %-21s %-15s %d/%d%s\n", t.name.c_str(),
              Figure(t.wall.Get(), 3).c_str(), Figure(t.cpu.Get(), 3).c_str(),
              Figure(t.peakMb.Get(), 1).c_str(), Figure(t.connections.Get(), 0).c_str(),
              static_cast<int>(t.files.Get().min), expected,
              t.failedRuns > 0 ? "  (some runs ended with a status other than 0)" : "");
}

double Ratio(double a, double b) {
  return b > 0 ? a / b : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace bv::bench
