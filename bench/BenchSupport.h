// What the benchmarks share: running a downloader as a child process and
// taking its wall time, whole-process CPU time and peak memory from wait4;
// the median, minimum and maximum over interleaved rounds; target lines that
// say "NOT MET" when a figure misses; and the read count the read rule gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bv::bench {

// One run of a child process.
struct ChildRun {
  bool started = false;  // the program could be started at all
  bool ok = false;       // it exited with status 0
  int status = -1;       // exit status, or 128 + signal
  double wall = 0;       // seconds from start to reaped
  double cpu = 0;        // user + system seconds of the whole process (and its children)
  double peakMb = 0;     // peak resident memory, MiB
};

struct ChildSpec {
  std::vector<std::string> args;  // args[0] is looked up on PATH
  std::string cwd;                // empty: the bench's own
  std::string stdoutPath = "/dev/null";
  std::string stderrPath = "/dev/null";
  // NAME=VALUE entries put into the environment; every proxy variable of the
  // bench's own environment is left out, so only these set one.
  std::vector<std::string> env;
};

// Runs the child through a fresh copy of the bench (see MeasuringMain), which
// forks and execs it and reaps it with wait4. The fresh copy keeps the
// child's peak memory its own: a process started straight from the bench
// would be charged the bench's peak (its server, relay and logs) on exec.
ChildRun RunChild(const ChildSpec& spec);

// Call first in main(): when this process is the measuring copy that
// RunChild starts, runs the child, reports its figures and returns the exit
// status to leave with; otherwise returns -1 at once.
int MeasuringMain(int argc, char** argv);

// True when `tool` is on PATH.
bool Have(const std::string& tool);

// The running executable's folder, and the build folder above bench/.
std::filesystem::path SelfPath();
std::filesystem::path BuildDir();

// Network reads a body of `bytes` needs by the read rule: one per 102,399
// bytes, and the read that reports the end.
uint64_t ReadsForBody(uint64_t bytes);

// CPU seconds one 10 ms read pause costs its thread (sleep and wake-up),
// the median of `samples` pauses.
double PauseCpuSeconds(int samples);

struct Stats {
  double median = 0;
  double min = 0;
  double max = 0;
  std::size_t count = 0;
};

// The figures of one quantity over the rounds.
class Series {
 public:
  void Add(double value) { values_.push_back(value); }
  Stats Get() const;
  bool Empty() const { return values_.empty(); }

 private:
  std::vector<double> values_;
};

// "1.234 (1.200-1.300)" with `decimals` digits after the point.
std::string Figure(const Stats& stats, int decimals);

// Prints one target line: the name, the value, the limit and "met" or
// "NOT MET" (also "NOT MET" when the value could not be measured).
void PrintTarget(const std::string& what, double value, double limit, const std::string& unit);

// Regular files of exactly `size` bytes right in `dir` (size 0: any size).
int CountFiles(const std::filesystem::path& dir, uint64_t size);
// Regular files of exactly `size` bytes anywhere below `dir` (size 0: any size).
int CountFilesBelow(const std::filesystem::path& dir, uint64_t size);

// A GET of `path` from 127.0.0.1:`port` on a connection of its own; the body,
// or "" on any failure.
std::string LoopbackGet(uint16_t port, const std::string& path);

// The fixture server as a process of its own.
class ServerProcess {
 public:
  // Starts `binary` with `args` and reads its first line "port=… tls_port=… ca=…".
  bool Start(const std::string& binary, const std::vector<std::string>& args);
  // SIGTERM, and waits for it.
  void Stop();
  ~ServerProcess() { Stop(); }

  uint16_t port = 0;
  uint16_t tlsPort = 0;
  std::string ca;

 private:
  int pid_ = -1;
};

// Connections and requests the fixture server saw since the last look
// (its /__counters route), this look's own connection and request taken off.
struct ServerCounts {
  bool ok = false;
  double connections = 0;
  double requests = 0;
  double tunnels = 0;
};
ServerCounts TakeServerCounts(uint16_t port);

// The figures of one downloader over the rounds. `cpu` is per run or per
// picture, as the benchmark prints it; `tunnels` counts CONNECT tunnels.
struct Tool {
  explicit Tool(std::string toolName) : name(std::move(toolName)) {}
  std::string name;
  bool installed = true;
  Series wall, cpu, peakMb, connections, tunnels, files;
  int failedRuns = 0;
};

// The options every comparing benchmark takes: --quick (smaller sets) and
// --rounds N (5 by default). Nothing, after a usage line on standard error,
// for anything else.
struct RoundOptions {
  bool quick = false;
  int rounds = 5;
};
std::optional<RoundOptions> ParseRoundOptions(int argc, char** argv);

// One line: wall, CPU, peak memory, connections and complete files of
// `expected`, or that the tool is not installed.
void PrintTool(const Tool& tool, int expected);

// a / b, or NaN when b is not above 0.
double Ratio(double a, double b);

}  // namespace bv::bench
