// Runs build/brisvane as a child process the way a user does: in a data
// folder of its own, through the fixture server as its proxy, with standard
// error kept for the test. Shared by the end-to-end tests.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "TestFiles.h"

extern char** environ;

namespace bv::test {

struct ProgramRun {
  int status = -1;  // exit status, 128 + signal, or -1 when it did not start
  std::string err;  // what it wrote to standard error
};

inline std::ostream& operator<<(std::ostream& os, const ProgramRun& r) {
  return os << "exit " << r.status << "\n--- stderr\n" << r.err;
}

// `program` with `args`, in `folder`, with this process's environment but
// for the proxy, CA file and home folder given; standard error goes through
// `errFile`.
inline ProgramRun RunProgram(const std::string& program, std::vector<std::string> args,
                             const std::filesystem::path& folder, const std::string& proxy,
                             const std::string& caFile, const std::filesystem::path& home,
                             const std::filesystem::path& errFile) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!entry.starts_with("http_proxy=") && !entry.starts_with("https_proxy=") &&
        !entry.starts_with("no_proxy=") && !entry.starts_with("HOME=") &&
        !entry.starts_with("CURL_CA_BUNDLE=")) {
      env.push_back(entry);
    }
  }
  env.push_back("http_proxy=" + proxy);
  env.push_back("https_proxy=" + proxy);
  env.push_back("CURL_CA_BUNDLE=" + caFile);
  env.push_back("HOME=" + home.string());
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  ProgramRun run;
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = ReadBytes(errFile);
  return run;
}

}  // namespace bv::test
