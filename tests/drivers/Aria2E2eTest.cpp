// Handing pictures to a real aria2: build/brisvane's `download --aria2-rpc`
// against `aria2c --enable-rpc` on loopback, and the `.aria2` input files fed
// to `aria2c -i`. aria2 fetches from the fake marketplace through the same
// proxy, and what it leaves on disk must be what a direct run leaves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FakeMarket.h"
#include "FixtureServer.h"
#include "RunProgram.h"
#include "TestFiles.h"

// Handed to posix_spawn so aria2 starts with the same environment variables as the test process.
extern char** environ;

namespace bv {
namespace {

namespace fs = std::filesystem;
using market::FakeMarket;
using market::MakeItem;
using market::Shop;

// A fixed absolute path, since Spawn passes argv[0] to posix_spawn, which does not search PATH;
// SetUp skips every test when it is missing.
constexpr const char* kAria2 = "/usr/bin/aria2c";
// The RPC secret aria2 is started with; the "wrong" and no-secret cases pass only because they
// differ from it.
constexpr const char* kSecret = "s3cret";

// A port nobody listens on right now.
uint16_t FreePort() {
  // The address is zeroed, so sin_port is 0 and bind lets the kernel pick a port, which
  // getsockname then reads back; the socket is closed so aria2 can bind that port itself.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  close(fd);
  EXPECT_TRUE(bound);
  return ntohs(address.sin_port);
}

// True only when a TCP connect to the loopback port succeeds; StartAria2 uses it to know when
// aria2 has begun listening.
bool Accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// args is taken by value so the char pointers from data() stay valid through posix_spawn; stdout
// is opened in append mode and stderr is duplicated onto it, so every run adds to the same log.
pid_t Spawn(std::vector<std::string> args, const fs::path& log) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Retries when a signal interrupts waitpid; a child killed by a signal gives 128 plus its number,
// e.g. SIGTERM (15) gives 143, and any other waitpid error gives -1.
int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every regular file below `folder` by its relative path, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  // Returns an empty map for a folder never created, where the iterator would throw; keys are
  // relative, so trees under different roots compare equal.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).string()] = test::ReadBytes(entry.path());
    }
  }
  return files;
}

class Aria2E2eTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kAria2)) GTEST_SKIP() << "aria2c is not installed";
    // Every image path answers with a JPEG header followed by the requested URL, so each picture's
    // bytes differ and show which URL was fetched.
    server.RoutePrefix("img.alicdn.com", "/", [](const fixture::Request& r) {
      return fixture::Response::Ok("\xFF\xD8\xFF\xE0JFIF" + r.url, "image/jpeg");
    });
    Shop shop;
    shop.host = "shop9.taobao.com";
    shop.nick = "九号店";
    shop.items = {MakeItem(901, "围巾", 2), MakeItem(902, "Kid's 帽子", 1)};
    market.AddShop(shop);
    dir = test::FreshTestFolder("bv-aria2-e2e");
    fs::create_directories(dir / "home");
  }

  void TearDown() override {
    // aria2 stays -1 unless StartAria2 ran; killing and reaping here keeps the RPC daemon from
    // outliving the test.
    if (aria2 > 0) {
      kill(aria2, SIGTERM);
      Wait(aria2);
    }
    fs::remove_all(dir);
  }

  // What aria2 needs to fetch from the fake marketplace as the program does.
  std::vector<std::string> Aria2Args(std::vector<std::string> args) const {
    // --no-conf keeps the user's aria2 settings out; the proxy and CA are the ones the program
    // gets, so aria2 reaches the fake marketplace over TLS the same way; any download given no dir
    // of its own lands in aria2-default.
    args.insert(args.begin(), {kAria2, "--no-conf", "--quiet", "--all-proxy=" + server.ProxyUrl(),
                               "--ca-certificate=" + server.CaCertPath(),
                               "--dir=" + (dir / "aria2-default").string()});
    return args;
  }

  // Starts `aria2c --enable-rpc` and waits until it listens.
  std::string StartAria2() {
    const uint16_t port = FreePort();
    aria2 = Spawn(Aria2Args({"--enable-rpc", "--rpc-listen-port=" + std::to_string(port),
                             std::string("--rpc-secret=") + kSecret}),
                  dir / "aria2.log");
    // Polls for at most 200 × 25 ms, about 5 seconds.
    for (int i = 0; i < 200 && !Accepts(port); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(Accepts(port)) << test::ReadBytes(dir / "aria2.log");
    return "http://127.0.0.1:" + std::to_string(port) + "/jsonrpc";
  }

  test::ProgramRun Brisvane(std::vector<std::string> args) {
    test::ProgramRun run = test::RunProgram(BRISVANE_EXE, std::move(args), dir, server.ProxyUrl(),
                                            server.CaCertPath(), dir / "home", dir / "stderr.txt");
    // A negative status means the program could not be started at all.
    if (run.status < 0) ADD_FAILURE() << "cannot start " << BRISVANE_EXE;
    return run;
  }

  test::ProgramRun Download(const std::string& folder, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"download", "http://shop9.taobao.com/", "--save-path",
                                     (dir / folder).string()};
    args.insert(args.end(), more.begin(), more.end());
    return Brisvane(std::move(args));
  }

  // The files below `folder` once aria2 has finished with them: every file
  // of `expected` there and none of aria2's control files left.
  std::map<std::string, std::string> WhenDone(const fs::path& folder,
                                              const std::map<std::string, std::string>& expected) {
    std::map<std::string, std::string> files;
    // Polls for at most 400 × 50 ms, about 20 seconds; aria2 keeps a .aria2 control file beside a
    // download until it completes. The last snapshot is returned even on timeout, so the
    // comparison shows what is missing.
    for (int i = 0; i < 400; ++i) {
      files = Tree(folder);
      const bool busy = std::any_of(files.begin(), files.end(),
                                    [](const auto& f) { return f.first.ends_with(".aria2"); });
      const bool all = std::all_of(expected.begin(), expected.end(),
                                   [&](const auto& f) { return files.count(f.first) != 0; });
      if (!busy && all) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return files;
  }

  fixture::FixtureServer server;
  FakeMarket market{server};
  fs::path dir;
  pid_t aria2 = -1;
};

TEST_F(Aria2E2eTest, HandedOffPicturesAreTheFilesOfADirectRun) {
  const test::ProgramRun direct = Download("direct");
  ASSERT_EQ(direct.status, 0) << direct;
  const std::map<std::string, std::string> expected = Tree(dir / "direct");
  // Two items: main and description pictures (over TLS) and the markers.
  ASSERT_EQ(expected.size(), 11u);

  const std::string rpc = StartAria2();
  const test::ProgramRun handed =
      Download("handed", {"--aria2-rpc", rpc, "--aria2-secret", kSecret});
  ASSERT_EQ(handed.status, 0) << handed;
  // The handed run must save no picture itself and hand every picture to aria2.
  EXPECT_NE(handed.err.find("0 pictures saved, 9 pictures handed to aria2, 0 failed"),
            std::string::npos)
      << handed;
  EXPECT_EQ(WhenDone(dir / "handed", expected), expected) << test::ReadBytes(dir / "aria2.log");
  // Shows that every handed picture carried its own dir, since aria2's default folder was never
  // used.
  EXPECT_FALSE(fs::exists(dir / "aria2-default"));
}

TEST_F(Aria2E2eTest, AnAria2ThatCannotBeUsedEndsTheRunAndMarksNothing) {
  const std::string rpc = StartAria2();
  // A port freshly found free, so nothing answers there; notAria2 is the fixture server's own
  // port, which answers but not as aria2.
  const std::string closed = "http://127.0.0.1:" + std::to_string(FreePort()) + "/jsonrpc";
  const std::string notAria2 = "http://127.0.0.1:" + std::to_string(server.Port()) + "/jsonrpc";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--aria2-rpc", rpc, "--aria2-secret", "wrong"}, 1, "refused: Unauthorized"},
      {{"--aria2-rpc", rpc}, 1, "refused: Unauthorized"},
      {{"--aria2-rpc", closed, "--aria2-secret", kSecret}, 1, "cannot reach aria2 at " + closed},
      {{"--aria2-rpc", notAria2}, 1, "does not answer as aria2 does"},
      {{"--aria2-rpc", "ftp://127.0.0.1/"}, 2, "is not an http, https, ws or wss address"},
      {{"--aria2-secret", kSecret}, 2, "go with --aria2-rpc"},
  };
  // All cases share the "save" folder, so the empty check also catches anything written by an
  // earlier case.
  for (const auto& c : cases) {
    const test::ProgramRun run = Download("save", c.args);
    // Every case has at least two arguments, and the second is the address or secret under test.
    EXPECT_EQ(run.status, c.status) << c.args[1] << "\n" << run;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run;
    EXPECT_EQ(run.err.find("handed to aria2"), std::string::npos) << run;
    const std::map<std::string, std::string> files = Tree(dir / "save");
    // gtest builds the message only when the check fails, that is when the map is non-empty, so
    // begin() points at a real file.
    EXPECT_TRUE(files.empty()) << files.begin()->first;
  }
}

TEST_F(Aria2E2eTest, InputFilesGiveAria2TheFilesOfADirectRun) {
  ASSERT_EQ(Download("direct").status, 0);
  std::map<std::string, std::string> expected = Tree(dir / "direct");
  // The direct run's files ending in pic.vek are dropped from the expectation, since the listed
  // folder, once the lists and aria2's downloads are in it, must hold nothing else.
  std::erase_if(expected, [](const auto& f) { return f.first.ends_with("pic.vek"); });

  // Makes the following Download write one aria2 input file per item instead of fetching.
  ASSERT_EQ(Brisvane({"set", "aria2-list-only=on"}).status, 0);
  const test::ProgramRun listed = Download("listed");
  ASSERT_EQ(listed.status, 0) << listed;
  EXPECT_NE(listed.err.find("2 download lists written"), std::string::npos) << listed;
  const fs::path item = dir / "listed" / "九号店" / "围巾";
  const std::map<std::string, std::string> lists = Tree(dir / "listed");
  ASSERT_EQ(lists.size(), 2u);
  // aria2's input format: a URL line, then indented options giving the item folder, the file name
  // and the referer.
  EXPECT_TRUE(test::ReadBytes(item / "围巾.aria2")
                  .starts_with("http://img.alicdn.com/imgextra/i1/901/TB2_901_1.jpg\n"
                               " dir=" +
                               item.string() +
                               "\n"
                               " out=主图_1.jpg\n"
                               " referer=http://item.taobao.com/item.htm?id=901\n"));

  for (const auto& [name, bytes] : lists) {
    // Without --enable-rpc, aria2 fetches the list and exits, so Wait returns once the item's
    // pictures are on disk.
    const pid_t run = Spawn(Aria2Args({"-i", (dir / "listed" / name).string()}), dir / "aria2.log");
    ASSERT_EQ(Wait(run), 0) << test::ReadBytes(dir / "aria2.log");
  }
  std::map<std::string, std::string> fetched = Tree(dir / "listed");
  // The lists themselves are removed so that only the fetched pictures are compared.
  for (const auto& [name, bytes] : lists) fetched.erase(name);
  EXPECT_EQ(fetched, expected);
}

}  // namespace
}  // namespace bv
