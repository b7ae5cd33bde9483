// Runs build/brisvane (or aria2c) as a child process the way a user does: in a
// folder of its own, with an environment that leads it to the fixture server,
// and with both outputs, the exit status and the peak memory kept for the
// test. Shared by the end-to-end tests; free of any test framework.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

extern char** environ;

namespace bv::test {

struct ProgramRun {
  int status = -1;        // exit status, 128 + signal, or -1 when it did not start
  std::string out;        // what it wrote to standard output
  std::string err;        // what it wrote to standard error
  long peakRssKiB = 0;    // its peak resident memory, as the kernel counted it
  bool timedOut = false;  // killed after the time limit
};

inline std::ostream& operator<<(std::ostream& os, const ProgramRun& r) {
  return os << "exit " << r.status << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
}

// This process's environment without what would lead a child to another
// network, home folder or trace, followed by `extra` ("NAME=value" entries).
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  static const char* const kReplaced[] = {"http_proxy",     "https_proxy",     "HTTP_PROXY",
                                          "HTTPS_PROXY",    "no_proxy",        "NO_PROXY",
                                          "all_proxy",      "ALL_PROXY",       "HOME",
                                          "CURL_CA_BUNDLE", "XDG_CONFIG_HOME", "BRISVANE_TRACE"};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (std::none_of(std::begin(kReplaced), std::end(kReplaced),
                     [&](const char* r) { return name == r; })) {
      env.push_back(entry);
    }
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The environment of a program that reaches every host through the fixture
// server at `proxy` (whose certificates `caFile` vouches for), with `home` as
// its home folder.
inline std::vector<std::string> FixtureEnvironment(const std::string& proxy,
                                                   const std::string& caFile,
                                                   const std::filesystem::path& home,
                                                   std::vector<std::string> extra = {}) {
  extra.insert(extra.begin(), {"http_proxy=" + proxy, "https_proxy=" + proxy,
                               "CURL_CA_BUNDLE=" + caFile, "HOME=" + home.string()});
  return ChildEnvironment(extra);
}

// Starts `command` (its first word the program's path) in `folder` with `env`
// as its whole environment, standard input from /dev/null and standard output
// and error going to `outFd` and `errFd`. Its pid, or -1 when it cannot start.
inline pid_t StartProgram(std::vector<std::string> command, const std::filesystem::path& folder,
                          std::vector<std::string> env, int outFd, int errFd) {
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Waits for the child `pid`: its exit status, or 128 + the signal that ended
// it. `peakRssKiB` gets its peak resident memory (ru_maxrss); a spawned child
// starts from this process's own peak, so tests that measure it keep this
// process small.
inline int WaitForProgram(pid_t pid, long* peakRssKiB = nullptr) {
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return -1;
  }
  if (peakRssKiB) *peakRssKiB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `command` in `folder` with `env` to its end, or kills it after `limit`.
inline ProgramRun RunProgram(std::vector<std::string> command, const std::filesystem::path& folder,
                             std::vector<std::string> env,
                             std::chrono::seconds limit = std::chrono::seconds(120)) {
  ProgramRun run;
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return run;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return run;
  }
  const pid_t pid =
      StartProgram(std::move(command), folder, std::move(env), outPipe[1], errPipe[1]);
  close(outPipe[1]);
  close(errPipe[1]);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int open = pid < 0 ? 0 : 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  if (pid >= 0) run.status = WaitForProgram(pid, &run.peakRssKiB);
  return run;
}

}  // namespace bv::test
