// build/brisvane as the end-to-end tests run it (the test target defines
// BRISVANE_EXE): in a data folder, reaching every host through the fixture
// server, and checked for having started, ended in time and left no sanitizer
// report.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FixtureServer.h"
#include "RunProgram.h"

namespace bv::test {

// `args` in `folder` with `home` as the home folder and `extraEnv` added to
// the environment; started through `wrapper` (a command that runs the rest of
// its arguments, such as prlimit) when one is given.
inline ProgramRun RunBrisvane(std::vector<std::string> args, const std::filesystem::path& folder,
                              const fixture::FixtureServer& server,
                              const std::filesystem::path& home,
                              std::vector<std::string> extraEnv = {},
                              const std::vector<std::string>& wrapper = {}) {
  args.insert(args.begin(), BRISVANE_EXE);
  args.insert(args.begin(), wrapper.begin(), wrapper.end());
  ProgramRun run = RunProgram(
      std::move(args), folder,
      FixtureEnvironment(server.ProxyUrl(), server.CaCertPath(), home, std::move(extraEnv)));
  if (run.status < 0) ADD_FAILURE() << "cannot start " << BRISVANE_EXE;
  EXPECT_FALSE(run.timedOut) << "brisvane did not finish in time";
  // Sanitiser builds report on standard error.
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  return run;
}

// Runs `run(0)` … `run(count - 1)` at once, each on a thread of its own, and
// waits for them all: runs of the program at once on one data folder.
template <typename Run>
void AtOnce(int count, const Run& run) {
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) threads.emplace_back([&run, k] { run(k); });
  for (std::thread& t : threads) t.join();
}

}  // namespace bv::test
