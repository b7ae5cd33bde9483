// Replays kept inputs through a fuzz target without libFuzzer, so the
// ordinary build's test pass runs every input that ever failed.
//
//   fuzz_<target> FOLDER_OR_FILE...
//
// Each file runs in a child process of its own (a failed check aborts it),
// with a time limit; the replay goes on after a failure and names every file
// that failed. Exits 1 when any did. Missing folders are skipped: a target
// may have no kept failures.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// An input that takes longer than this counts as failed (a hang, or work
// that grows too fast with the input).
constexpr auto kTimeLimit = std::chrono::seconds(20);

int RunOne(const fs::path& file, int argc, char** argv) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 0;
}

// The replay is single-threaded; the child runs one input and ends.
// NOLINTBEGIN(concurrency-mt-unsafe)

// The outcome of one input, or empty when it passed.
std::string Replay(const fs::path& file, int argc, char** argv) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return std::string("cannot fork: ") + std::strerror(errno);
  if (child == 0) std::exit(RunOne(file, argc, argv));  // static destructors run
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() - start > kTimeLimit) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return "took longer than " + std::to_string(kTimeLimit.count()) + " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFSIGNALED(status)) return std::string("ended by signal ") + strsignal(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status));
  return {};
}

// NOLINTEND(concurrency-mt-unsafe)

}  // namespace

int main(int argc, char** argv) {
  // The children's scratch folders go into a temporary folder of the run's
  // own, removed at the end even when a child was killed.
  std::string tmpTemplate = (fs::temp_directory_path() / "brisvane-replay-XXXXXX").string();
  if (!mkdtemp(tmpTemplate.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  setenv("TMPDIR", tmpTemplate.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no threads yet

  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg(argv[i]);
    std::error_code error;
    if (fs::is_directory(arg, error)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(arg)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name[0] != '.' && name != "README.md") {
          files.push_back(entry.path());
        }
      }
    } else if (fs::is_regular_file(arg, error)) {
      files.push_back(arg);
    }
  }
  std::sort(files.begin(), files.end());

  int failed = 0;
  for (const fs::path& file : files) {
    const auto start = std::chrono::steady_clock::now();
    const std::string problem = Replay(file, 1, argv);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    if (problem.empty()) {
      std::printf("ok      %s (%lld ms)\n", file.string().c_str(), static_cast<long long>(ms));
    } else {
      ++failed;
      std::printf("FAILED  %s: %s\n", file.string().c_str(), problem.c_str());
    }
  }
  std::error_code ignored;
  fs::remove_all(tmpTemplate, ignored);
  std::printf("%zu inputs replayed, %d failed\n", files.size(), failed);
  return failed == 0 ? 0 : 1;
}
