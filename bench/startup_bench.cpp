// Start-up time of the window: from the exec of build/brisvane (no arguments,
// a fresh data folder as its working folder) until the X server maps a
// top-level window titled "Brisvane", against bench/minimal_window, a Qt
// Widgets program that does nothing but show such a window.
//
//   build/bench/startup_bench [--quick] [--rounds N] [--exe PATH]
//
// Without DISPLAY the bench starts its own Xvfb and stops it at the end.
// Each round watches the root window's children through xcb (selected before
// the program starts), takes the time just before the spawn and the time the
// map event arrives, then stops the program. 10 interleaved rounds (3 with
// --quick), the two programs taking turns to go first; the targets are a
// median of at most 500 ms and at most twice the bare window's. A program that
// exits or maps no such window within 10 s fails its round and the bench
// exits 1.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "BenchSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bv::bench::Series;

constexpr std::string_view kTitle = "Brisvane";
constexpr auto kMapLimit = std::chrono::seconds(10);
constexpr auto kTermGrace = std::chrono::seconds(2);
constexpr double kTargetMs = 500;
constexpr double kRatioTarget = 2.0;  // brisvane's median / the bare window's

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Waits for `pid` to end, at most until `deadline`; true when it was reaped.
bool ReapBy(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    const pid_t done = waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// SIGTERM, SIGKILL when it is still there after the grace time, and reaped.
void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  if (ReapBy(pid, Clock::now() + kTermGrace)) return;
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// An Xvfb of the bench's own, on a display number it picks itself and
// reports through -displayfd.
class OwnXServer {
 public:
  OwnXServer() = default;
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;
  ~OwnXServer() { Shut(); }

  // ":N", or nothing after a message on standard error.
  std::optional<std::string> Start() {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    constexpr int kDisplayFd = 3;
    std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(kDisplayFd),
                                     "-screen",   "0",          "1280x1024x24",
                                     "-nolisten", "tcp"};
    const std::vector<char*> argv = Pointers(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], kDisplayFd);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(pipeFds[0]);
      std::fprintf(stderr, "startup_bench: cannot start Xvfb: %s\n",
                   std::generic_category().message(spawned).c_str());
      return std::nullopt;
    }
    // The number arrives as one line once the server listens.
    std::string text;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{pipeFds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[32];
      const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n == 0) break;
      if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    if (text.find('\n') == std::string::npos) {
      std::fprintf(stderr, "startup_bench: Xvfb reported no display number within 10 s\n");
      Shut();
      return std::nullopt;
    }
    return ":" + text.substr(0, text.find('\n'));
  }

  void Shut() {
    if (pid_ > 0) Stop(pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The last lines of a program's output, indented, for a failure message.
std::string Tail(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string text;
  const std::size_t from = lines.size() > 8 ? lines.size() - 8 : 0;
  for (std::size_t i = from; i < lines.size(); ++i) text += "        | " + lines[i] + "\n";
  return text;
}

// Watches one X connection for the map of a top-level window titled
// "Brisvane". Top-levels are the root's children; under a window manager they
// are reparented into frames, so each window created on the root is also
// watched itself (its own map and reparenting) and for changes of its name.
class MapWatch {
 public:
  explicit MapWatch(const std::string& display) {
    int screenNumber = 0;
    conn_ = xcb_connect(display.c_str(), &screenNumber);
    if (xcb_connection_has_error(conn_) != 0) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return;
    root_ = screens.data->root;
    const char* name = "_NET_WM_NAME";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (atom == nullptr) return;
    netWmName_ = atom->atom;
    std::free(atom);
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t* error = xcb_request_check(
        conn_, xcb_change_window_attributes_checked(conn_, root_, XCB_CW_EVENT_MASK, &mask));
    if (error != nullptr) {
      std::free(error);
      return;
    }
    ready_ = true;
  }
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;
  ~MapWatch() { xcb_disconnect(conn_); }

  bool Ready() const { return ready_; }
  bool Broken() const { return xcb_connection_has_error(conn_) != 0; }
  int Fd() const { return xcb_get_file_descriptor(conn_); }

  // Handles every event already received; the time the titled window was
  // mapped once it has been.
  std::optional<Clock::time_point> Drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
      Handle(*event);
      std::free(event);
      if (found_) break;
    }
    return found_;
  }

 private:
  struct Seen {
    std::optional<Clock::time_point> mapped;
  };

  void Watch(xcb_window_t window) {
    if (windows_.count(window) != 0) return;
    windows_[window] = Seen{};
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(conn_, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(conn_);
  }

  bool Titled(xcb_window_t window) {
    for (const xcb_atom_t atom : {static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME), netWmName_}) {
      xcb_get_property_reply_t* reply = xcb_get_property_reply(
          conn_, xcb_get_property(conn_, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
          nullptr);
      if (reply == nullptr) continue;
      const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
      const std::string_view value(static_cast<const char*>(xcb_get_property_value(reply)), length);
      const bool match = reply->format == 8 && value == kTitle;
      std::free(reply);
      if (match) return true;
    }
    return false;
  }

  void Handle(const xcb_generic_event_t& event) {
    const Clock::time_point now = Clock::now();
    switch (event.response_type & 0x7f) {
      case XCB_CREATE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_create_notify_event_t&>(event);
        if (e.parent == root_) Watch(e.window);
        break;
      }
      case XCB_REPARENT_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
        if (e.parent == root_) Watch(e.window);
        break;
      }
      case XCB_MAP_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
        // A window mapped on the root that was there before the watch began.
        if (e.event == root_) Watch(e.window);
        auto seen = windows_.find(e.window);
        if (seen == windows_.end() || seen->second.mapped) break;
        seen->second.mapped = now;
        if (Titled(e.window)) found_ = now;
        break;
      }
      case XCB_UNMAP_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
        auto seen = windows_.find(e.window);
        if (seen != windows_.end()) seen->second.mapped.reset();
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        windows_.erase(e.window);
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        // A window mapped untitled that takes the title later counts from its map.
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (e.atom != XCB_ATOM_WM_NAME && e.atom != netWmName_) break;
        auto seen = windows_.find(e.window);
        if (seen == windows_.end() || !seen->second.mapped) break;
        if (Titled(e.window)) found_ = seen->second.mapped;
        break;
      }
      default:
        break;  // errors for windows gone before they were watched, and the rest
    }
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t netWmName_ = 0;
  bool ready_ = false;
  std::map<xcb_window_t, Seen> windows_;
  std::optional<Clock::time_point> found_;
};

struct Round {
  bool ok = false;
  double ms = 0;
  std::string error;
  std::string output;  // the program's last lines, after a failure
};

// The environment of the program: the bench's own, with the display and the
// xcb platform plugin set.
std::vector<std::string> ChildEnvironment(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("DISPLAY=") || entry.starts_with("QT_QPA_PLATFORM=")) continue;
    env.emplace_back(entry);
  }
  env.push_back("DISPLAY=" + display);
  env.emplace_back("QT_QPA_PLATFORM=xcb");
  return env;
}

// One start of `exe` in a fresh data folder, timed from the spawn to the map.
Round MeasureStartup(const std::string& exe, const std::string& display) {
  Round round;
  std::string pattern = (fs::temp_directory_path() / "brisvane-startup-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    round.error = "cannot make a temporary folder";
    return round;
  }
  const fs::path base = pattern;
  const fs::path data = base / "data";
  const fs::path log = base / "output.log";
  fs::create_directory(data);

  {
    MapWatch watch(display);
    if (!watch.Ready()) {
      round.error = "cannot watch the root window of display " + display;
    } else {
      std::vector<std::string> args = {exe};
      std::vector<std::string> env = ChildEnvironment(display);
      const std::vector<char*> argv = Pointers(args);
      const std::vector<char*> envp = Pointers(env);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addchdir_np(&actions, data.c_str());
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
      pid_t pid = -1;
      const Clock::time_point start = Clock::now();
      const int spawned =
          posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
      posix_spawn_file_actions_destroy(&actions);
      if (spawned != 0) {
        round.error = "cannot start " + exe + ": " + std::generic_category().message(spawned);
      } else {
        bool reaped = false;
        for (;;) {
          if (const std::optional<Clock::time_point> mapped = watch.Drain()) {
            round.ok = true;
            round.ms = MsBetween(start, *mapped);
            break;
          }
          int status = 0;
          if (waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
            std::ostringstream text;
            text << "exited";
            if (WIFEXITED(status)) text << " with status " << WEXITSTATUS(status);
            if (WIFSIGNALED(status)) text << " on signal " << WTERMSIG(status);
            text << " before a window titled \"Brisvane\" was mapped";
            round.error = text.str();
            round.output = Tail(log);
            break;
          }
          if (watch.Broken()) {
            round.error = "lost the connection to display " + display;
            break;
          }
          if (Clock::now() - start >= kMapLimit) {
            round.error = "mapped no window titled \"Brisvane\" within 10 s";
            round.output = Tail(log);
            break;
          }
          // The X connection wakes the wait at once; the slice only bounds
          // how late an exit is noticed.
          pollfd p{watch.Fd(), POLLIN, 0};
          poll(&p, 1, 20);
        }
        if (!reaped) Stop(pid);
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return round;
}

struct Program {
  std::string name;
  std::string exe;
  Series ms;
  bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  // --exe PATH is this bench's own; the rest are the shared round options.
  std::optional<std::string> exe;
  bool roundsGiven = false;
  std::vector<char*> shared = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--exe") == 0 && i + 1 < argc) {
      exe = argv[++i];
      continue;
    }
    roundsGiven = roundsGiven || std::strcmp(argv[i], "--rounds") == 0;
    shared.push_back(argv[i]);
  }
  const std::optional<bv::bench::RoundOptions> options =
      bv::bench::ParseRoundOptions(static_cast<int>(shared.size()), shared.data());
  if (!options) {
    std::fprintf(stderr, "       %s also takes --exe PATH (the program to start; build/brisvane)\n",
                 argv[0]);
    return 2;
  }
  const int rounds = roundsGiven ? options->rounds : options->quick ? 3 : 10;

  const fs::path build = bv::bench::BuildDir();
  std::vector<Program> programs(2);
  programs[0].name = "brisvane";
  programs[0].exe = fs::absolute(exe ? fs::path(*exe) : build / "brisvane").string();
  programs[1].name = "qt-minimal";
  programs[1].exe = (build / "bench" / "minimal_window").string();

  OwnXServer xvfb;
  std::string display;
  const char* given = std::getenv("DISPLAY");
  if (given != nullptr && *given != '\0') {
    display = given;
    std::printf("startup_bench: display %s (from DISPLAY)\n", display.c_str());
  } else {
    const std::optional<std::string> own = xvfb.Start();
    if (!own) return 1;
    display = *own;
    std::printf("startup_bench: display %s (own Xvfb, 1280x1024x24)\n", display.c_str());
  }
  std::printf("    brisvane   = %s\n    qt-minimal = %s\n", programs[0].exe.c_str(),
              programs[1].exe.c_str());
  std::printf("exec until a top-level window titled \"Brisvane\" is mapped, ms; %d round(s)\n",
              rounds);

  for (int r = 1; r <= rounds; ++r) {
    std::printf("    round %2d", r);
    // Every other round the peer starts first, so neither always has the
    // caches the other warmed.
    for (std::size_t turn = 0; turn < programs.size(); ++turn) {
      Program& program = programs[(turn + static_cast<std::size_t>(r)) % programs.size()];
      if (program.failed) {
        std::printf("  %-10s %8s", program.name.c_str(), "-");
        continue;
      }
      const Round round = MeasureStartup(program.exe, display);
      if (round.ok) {
        program.ms.Add(round.ms);
        std::printf("  %-10s %8.1f", program.name.c_str(), round.ms);
      } else {
        program.failed = true;
        std::printf("  %-10s %8s", program.name.c_str(), "FAILED");
        std::fflush(stdout);
        std::fprintf(stderr, "\n%s, round %d: %s; its remaining rounds are left out.\n%s%s",
                     program.name.c_str(), r, round.error.c_str(),
                     round.output.empty() ? "" : "    Its last output:\n", round.output.c_str());
      }
      std::fflush(stdout);
    }
    std::printf("\n");
  }

  std::printf("median (min-max), ms\n");
  for (const Program& program : programs) {
    std::printf("    %-10s %s%s\n", program.name.c_str(),
                bv::bench::Figure(program.ms.Get(), 1).c_str(),
                program.failed ? "  (a round failed)" : "");
  }
  const double ours = programs[0].ms.Empty() ? -1 : programs[0].ms.Get().median;
  const double peer = programs[1].ms.Empty() ? -1 : programs[1].ms.Get().median;
  if (ours >= 0 && peer >= 0) {
    std::printf("    ratio brisvane / qt-minimal: %.2f\n", bv::bench::Ratio(ours, peer));
  } else {
    std::printf("    ratio brisvane / qt-minimal: -\n");
  }
  bv::bench::PrintTarget("brisvane median, exec to window mapped", ours, kTargetMs, " ms");
  bv::bench::PrintTarget("brisvane / qt-minimal, medians",
                         ours >= 0 && peer >= 0 ? bv::bench::Ratio(ours, peer) : -1, kRatioTarget,
                         "x");
  xvfb.Shut();
  return programs[0].failed || programs[1].failed ? 1 : 0;
}
