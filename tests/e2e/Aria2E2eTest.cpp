// Handing pictures to a real aria2: build/brisvane's `download --aria2-rpc`
// against `aria2c --enable-rpc` on loopback, and the `.aria2` input files fed
// to `aria2c -i`. aria2 fetches from the fake marketplace through the same
// proxy, and what it leaves on disk must be what a direct run leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Aria2Daemon.h"
#include "FakeMarket.h"
#include "FixtureServer.h"
#include "MyCode/URLSource2.h"
#include "RunBrisvane.h"
#include "TestFiles.h"
#include "delivery/Aria2.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using market::FakeMarket;
using market::MakeItem;
using market::Shop;

constexpr const char* kSecret = "s3cret";

// Every regular file below `folder` by its relative path, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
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
    if (!fs::exists(test::kAria2Program)) GTEST_SKIP() << "aria2c is not installed";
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
    aria2.reset();
    fs::remove_all(dir);
  }

  // What aria2 needs to fetch from the fake marketplace as the program does.
  std::vector<std::string> Aria2Options() const {
    return {"--all-proxy=" + server.ProxyUrl(), "--ca-certificate=" + server.CaCertPath(),
            "--dir=" + (dir / "aria2-default").string()};
  }

  // Starts `aria2c --enable-rpc` with the secret; its RPC address.
  std::string StartAria2() {
    aria2.emplace(kSecret, Aria2Options(), dir / "aria2.log");
    EXPECT_TRUE(aria2->Listening()) << test::ReadBytes(dir / "aria2.log");
    return aria2->RpcAddress();
  }

  test::ProgramRun Brisvane(std::vector<std::string> args) {
    return test::RunBrisvane(std::move(args), dir, server, dir / "home");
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
  std::optional<test::Aria2Daemon> aria2;
};

TEST_F(Aria2E2eTest, HandedOffPicturesAreTheFilesOfADirectRun) {
  const test::ProgramRun direct = Download("direct");
  ASSERT_EQ(direct.status, 0) << direct;
  const std::map<std::string, std::string> expected = Tree(dir / "direct");
  // Two items: main and description pictures (over TLS) and the markers.
  ASSERT_EQ(expected.size(), 11u);
  // The pictures' requests, as the program itself makes them.
  const auto pictureRequests = [this] {
    std::vector<fixture::Request> pictures;
    for (const fixture::Request& q : server.Requests()) {
      if (q.method == "GET" && q.path.ends_with(".jpg")) pictures.push_back(q);
    }
    return pictures;
  };
  const std::vector<fixture::Request> directPictures = pictureRequests();
  ASSERT_EQ(directPictures.size(), 9u);
  const std::optional<std::string> agent = directPictures[0].Header("User-Agent");
  ASSERT_TRUE(agent);
  server.ClearLog();

  const std::string rpc = StartAria2();
  const test::ProgramRun handed =
      Download("handed", {"--aria2-rpc", rpc, "--aria2-secret", kSecret});
  ASSERT_EQ(handed.status, 0) << handed;
  EXPECT_NE(handed.err.find("0 pictures saved, 9 pictures handed to aria2, 0 failed"),
            std::string::npos)
      << handed;
  // The listing's end is told once, not again after aria2 answered.
  std::size_t told = 0;
  for (std::size_t at = 0;
       (at = handed.err.find("获取相册列表完成，共2个\n", at)) != std::string::npos; ++at) {
    ++told;
  }
  EXPECT_EQ(told, 1u) << handed;
  EXPECT_EQ(WhenDone(dir / "handed", expected), expected) << test::ReadBytes(dir / "aria2.log");
  EXPECT_FALSE(fs::exists(dir / "aria2-default"));
  // aria2 asks for each picture once, as the program would: its User-Agent,
  // the item page as referrer.
  const std::vector<fixture::Request> handedPictures = pictureRequests();
  EXPECT_EQ(handedPictures.size(), 9u);
  for (const fixture::Request& q : handedPictures) {
    EXPECT_EQ(q.Header("User-Agent"), agent) << q.url;
    EXPECT_NE(q.Header("Referer").value_or("").find("item.htm?id="), std::string::npos) << q.url;
  }
}

TEST_F(Aria2E2eTest, AnAria2ThatCannotBeUsedEndsTheRunAndMarksNothing) {
  const std::string rpc = StartAria2();
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/jsonrpc";
  const std::string notAria2 = "http://127.0.0.1:" + std::to_string(server.Port()) + "/jsonrpc";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--aria2-rpc", rpc, "--aria2-secret", "wrong"},
       1,
       "aria2拒绝了请求：Unauthorized（" + rpc + "，密钥与它的--rpc-secret不符）"},
      {{"--aria2-rpc", rpc},
       1,
       "aria2拒绝了请求：Unauthorized（" + rpc + "，需要它的--rpc-secret密钥）"},
      {{"--aria2-rpc", closed, "--aria2-secret", kSecret}, 1, "无法连接aria2：" + closed},
      {{"--aria2-rpc", notAria2}, 1, "的回应不是aria2的"},
      {{"--aria2-rpc", "ftp://127.0.0.1/"}, 2, "is not an http, https, ws or wss address"},
      {{"--aria2-secret", kSecret}, 2, "go with --aria2-rpc"},
  };
  for (const auto& c : cases) {
    const test::ProgramRun run = Download("save", c.args);
    EXPECT_EQ(run.status, c.status) << c.args[1] << "\n" << run;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run;
    EXPECT_EQ(run.err.find("handed to aria2"), std::string::npos) << run;
    const std::map<std::string, std::string> files = Tree(dir / "save");
    EXPECT_TRUE(files.empty()) << files.begin()->first;
  }
}

TEST_F(Aria2E2eTest, InputFilesGiveAria2TheFilesOfADirectRun) {
  ASSERT_EQ(Download("direct").status, 0);
  std::map<std::string, std::string> expected = Tree(dir / "direct");
  std::erase_if(expected, [](const auto& f) { return f.first.ends_with("pic.vek"); });

  ASSERT_EQ(Brisvane({"set", "aria2-list-only=on"}).status, 0);
  const test::ProgramRun listed = Download("listed");
  ASSERT_EQ(listed.status, 0) << listed;
  EXPECT_NE(listed.err.find("2 download lists written"), std::string::npos) << listed;
  const fs::path item = dir / "listed" / "九号店" / "围巾";
  const std::map<std::string, std::string> lists = Tree(dir / "listed");
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_TRUE(test::ReadBytes(item / "围巾.aria2")
                  .starts_with("http://img.alicdn.com/imgextra/i1/901/TB2_901_1.jpg\n"
                               " dir=" +
                               item.string() +
                               "\n"
                               " out=主图_1.jpg\n"
                               " user-agent=" +
                               std::string(kDefaultAgent) +
                               "\n"
                               " referer=http://item.taobao.com/item.htm?id=901\n"));

  for (const auto& [name, bytes] : lists) {
    std::vector<std::string> command = {test::kAria2Program, "--no-conf", "--quiet", "-i",
                                        (dir / "listed" / name).string()};
    for (std::string& option : Aria2Options()) command.push_back(std::move(option));
    const test::ProgramRun run = test::RunProgram(command, dir, test::ChildEnvironment({}));
    ASSERT_EQ(run.status, 0) << run;
  }
  std::map<std::string, std::string> fetched = Tree(dir / "listed");
  for (const auto& [name, bytes] : lists) fetched.erase(name);
  EXPECT_EQ(fetched, expected);
}

// A TAB or line feed in a picture's address or an item's link costs no
// item: the lists carry them percent-encoded, as a download here sends them.
TEST_F(Aria2E2eTest, InputFilesCarryAddressesWithTabsAndLineFeedsEncoded) {
  Shop shop;
  shop.host = "shop8.taobao.com";
  shop.nick = "八号店";
  for (uint64_t id = 801; id <= 805; ++id)
    shop.items.push_back(MakeItem(id, "货品" + std::to_string(id), 1));
  shop.items[1].pictureSuffix = "_a\tb.jpg";
  shop.items[2].href = "//item.taobao.com/item.htm?id=803&from=a\nb";
  shop.items[3].pictureSuffix = "_a\nb.jpg";
  market.AddShop(shop);
  ASSERT_EQ(Brisvane({"set", "aria2-list-only=on"}).status, 0);
  const test::ProgramRun listed =
      Brisvane({"download", "http://shop8.taobao.com/", "--save-path", (dir / "listed").string()});
  EXPECT_EQ(listed.status, 0) << listed;
  EXPECT_NE(listed.err.find("5 download lists written"), std::string::npos) << listed;
  const std::map<std::string, std::string> lists = Tree(dir / "listed");
  ASSERT_EQ(lists.size(), 5u) << listed;
  std::string all;
  for (const auto& [name, bytes] : lists) all += bytes;
  EXPECT_NE(all.find("_a%09b.jpg"), std::string::npos) << all;
  EXPECT_NE(all.find("_a%0Ab.jpg"), std::string::npos) << all;
  EXPECT_NE(all.find("referer=http://item.taobao.com/item.htm?id=803&from=a%0Ab\n"),
            std::string::npos)
      << all;
}

// The secret kept out of the process list: read from a file, or from
// standard input with "-", without the newline that ends it.
TEST_F(Aria2E2eTest, TheSecretComesFromAFileOrStandardInput) {
  const std::string rpc = StartAria2();
  const fs::path secret = dir / "secret.txt";
  test::WriteBytes(secret, std::string(kSecret) + "\n");
  const test::ProgramRun fromFile =
      Download("from-file", {"--aria2-rpc", rpc, "--aria2-secret-file", secret.string()});
  EXPECT_EQ(fromFile.status, 0) << fromFile;
  EXPECT_NE(fromFile.err.find("9 pictures handed to aria2"), std::string::npos) << fromFile;

  const test::ProgramRun fromInput = test::RunBrisvane(
      {"download", "http://shop9.taobao.com/", "--save-path", (dir / "from-input").string(),
       "--aria2-rpc", rpc, "--aria2-secret-file", "-"},
      dir, server, dir / "home", {},
      {"/bin/sh", "-c", "printf '%s\\n' " + std::string(kSecret) + " | \"$0\" \"$@\""});
  EXPECT_EQ(fromInput.status, 0) << fromInput;
  EXPECT_NE(fromInput.err.find("9 pictures handed to aria2"), std::string::npos) << fromInput;

  const test::ProgramRun missing =
      Download("missing", {"--aria2-rpc", rpc, "--aria2-secret-file", (dir / "none").string()});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing;
}

// The request to aria2 carries the secret: a redirect is never followed (it
// would send the secret to another address), and says so.
TEST_F(Aria2E2eTest, ARedirectFromTheRpcAddressIsRefused) {
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  server.Route("*", "/jsonrpc",
               fixture::Response::WithStatus(307).AddHeader("Location: " + base + "/elsewhere"));
  server.Route("*", "/elsewhere",
               fixture::Response::Ok(R"({"id":"brisvane","result":{"version":"1.37.0"}})",
                                     "application/json"));
  Aria2Client client(base + "/jsonrpc", "SECRET");
  const Result<> usable = client.Check();
  EXPECT_FALSE(usable);
  EXPECT_NE(usable.reason.find("redirect"), std::string::npos) << usable.reason;
  for (const fixture::Request& q : server.Requests()) EXPECT_EQ(q.path, "/jsonrpc");
}

// A busy aria2 may take longer than the connect time-out (5 s) to answer a
// batch; the wait for its answer is the answer time-out (30 s).
TEST_F(Aria2E2eTest, ASlowAnswerIsAwaitedPastTheConnectTimeOut) {
  fixture::Response slow = fixture::Response::Ok(
      R"({"id":"brisvane","jsonrpc":"2.0","result":[["2089b05ecca3d829"]]})", "application/json");
  slow.headerDelay = std::chrono::milliseconds(6500);
  server.Route("*", "/jsonrpc", slow);
  Aria2Client client("http://127.0.0.1:" + std::to_string(server.Port()) + "/jsonrpc", kSecret);
  Aria2Entry entry;
  entry.uris = {"http://img.alicdn.com/1.jpg"};
  entry.dir = (dir / "slow").string();
  entry.out = "1.jpg";
  const Aria2Answer answer = client.Add({entry});
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(answer.gids, std::vector<std::string>{"2089b05ecca3d829"});
}

}  // namespace
}  // namespace bv
