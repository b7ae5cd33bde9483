// Same picture, one copy, as the user gets it: build/brisvane's `set
// dedupe=link` and `download` of a shop whose two items share a picture's
// bytes, against the fake marketplace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FakeMarket.h"
#include "FixtureServer.h"
#include "RunBrisvane.h"
#include "TestFiles.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using market::FakeMarket;
using market::MakeItem;
using market::Shop;

class DedupeE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    market::ServePictures(server);
    // The second main picture of both items: the same PNG bytes behind two
    // addresses (every other picture is tagged with its own address).
    for (const char* id : {"901", "902"}) {
      server.Route("img.alicdn.com", std::string("/imgextra/i1/") + id + "/TB2_" + id + "_2.jpg",
                   fixture::Response::Ok(market::Png("the same picture"), "image/png"));
    }
    Shop shop;
    shop.host = "shop9.taobao.com";
    shop.nick = "九号店";
    shop.items = {MakeItem(901, "红帽子", 2), MakeItem(902, "蓝帽子", 2)};
    market.AddShop(std::move(shop));
    dir = test::FreshTestFolder("bv-dedupe-e2e");
    fs::create_directories(dir / "home");
  }
  void TearDown() override { fs::remove_all(dir); }

  test::ProgramRun Brisvane(std::vector<std::string> args) {
    return test::RunBrisvane(std::move(args), dir, server, dir / "home");
  }

  test::ProgramRun Download(const fs::path& save, bool fast = false) {
    std::vector<std::string> args = {"download", "http://shop9.taobao.com/", "--save-path",
                                     save.string()};
    if (fast) args.emplace_back("--fast");
    return Brisvane(std::move(args));
  }

  fixture::FixtureServer server;
  FakeMarket market{server};
  fs::path dir;
};

struct stat Stat(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Bytes the files take on disk, each file counted once however many names
// it has.
uint64_t BytesOnDisk(const std::vector<fs::path>& files) {
  std::set<std::pair<dev_t, ino_t>> seen;
  uint64_t bytes = 0;
  for (const fs::path& file : files) {
    const struct stat st = Stat(file);
    if (seen.insert({st.st_dev, st.st_ino}).second) bytes += static_cast<uint64_t>(st.st_size);
  }
  return bytes;
}

TEST_F(DedupeE2eTest, TheSecondCopyIsALinkToTheFirstOnlyWhenAskedFor) {
  // Names are final before the link: the shared picture is renamed to .png.
  ASSERT_EQ(Brisvane({"set", "fix-format=on", "fix-order=on"}).status, 0);
  const std::string linkedLine = "（其中1张与已有图片相同，已链接）";
  struct Case {
    const char* dedupe;
    bool fast;
    const char* save;
    bool linked;
  };
  const std::vector<Case> cases = {
      {"off", false, "save-off", false},
      {"link", false, "save-link", true},
      {"link", true, "save-link-fast", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.save);
    ASSERT_EQ(Brisvane({"set", std::string("dedupe=") + c.dedupe}).status, 0);
    const fs::path shop = dir / c.save / "九号店";
    const test::ProgramRun run = Download(dir / c.save, c.fast);
    ASSERT_EQ(run.status, 0) << run.err;
    // Every picture counts as saved, a linked one too.
    EXPECT_NE(run.err.find("brisvane: done: 2 items, 10 pictures saved"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find(linkedLine) != std::string::npos, c.linked) << run.err;

    const fs::path first = shop / "红帽子" / "主图_2.png";
    const fs::path second = shop / "蓝帽子" / "主图_2.png";
    const std::string bytes = market::Png("the same picture");
    ASSERT_EQ(test::ReadBytes(first), bytes);
    ASSERT_EQ(test::ReadBytes(second), bytes);
    const struct stat a = Stat(first);
    const struct stat b = Stat(second);
    EXPECT_EQ(a.st_ino == b.st_ino, c.linked);
    EXPECT_EQ(b.st_nlink, c.linked ? 2U : 1U);
    EXPECT_EQ(BytesOnDisk({first, second}), (c.linked ? 1U : 2U) * bytes.size());
    // The pictures with bytes of their own stay files of their own.
    EXPECT_EQ(Stat(shop / "蓝帽子" / "主图_1.jpg").st_nlink, 1U);
    EXPECT_NE(test::ReadBytes(shop / "红帽子" / "主图_1.jpg"),
              test::ReadBytes(shop / "蓝帽子" / "主图_1.jpg"));
  }

  // Again into the same folder (whose names the run gives them, without the
  // format fix): every picture is found there with its bytes, and the two
  // that are one file already are not counted as linked again.
  ASSERT_EQ(Brisvane({"set", "fix-format=off"}).status, 0);
  const fs::path blue = dir / "save-again" / "九号店" / "蓝帽子" / "主图_2.jpg";
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "again" : "first");
    const test::ProgramRun run = Download(dir / "save-again");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("brisvane: done: 2 items, 10 pictures saved"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find(linkedLine) == std::string::npos, again) << run.err;
    EXPECT_EQ(Stat(blue).st_nlink, 2U);
  }
}

}  // namespace
}  // namespace bv
