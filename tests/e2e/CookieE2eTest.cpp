// The cookie file through build/brisvane: a run whose pictures set many
// cookies leaves a jar within the store's limits, saved at most twice a
// second and completely at the end; a jar that is not the user's is kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "FakeMarket.h"
#include "FixtureServer.h"
#include "MyCode/CookieStore.h"
#include "MyCode/URLSource2.h"
#include "RunBrisvane.h"
#include "TestFiles.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using market::FakeMarket;
using market::MakeItem;
using market::Shop;

std::size_t Count(const std::string& text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; ++at) ++found;
  return found;
}

class CookieE2eTest : public testing::Test {
 protected:
  // Every picture response sets kPerPicture new cookies for the picture
  // host's domain (libcurl takes 50 from one response at most), the last of
  // them "last" with the number of the picture.
  static constexpr int kPerPicture = 50;

  void SetUp() override {
    server.RoutePrefix("img.alicdn.com", "/", [this](const fixture::Request& r) {
      const int n = ++pictures;
      fixture::Response response =
          fixture::Response::Ok("\xFF\xD8\xFF\xE0JFIF" + r.url, "image/jpeg");
      if (onePerPicture) {
        return response.AddHeader("Set-Cookie: pic" + std::to_string(n) +
                                  "=v; Domain=.alicdn.com; Path=/; Max-Age=86400");
      }
      for (int i = 1; i < kPerPicture; ++i) {
        response.AddHeader("Set-Cookie: p" + std::to_string(n) + "_" + std::to_string(i) +
                           "=v; Domain=.alicdn.com; Path=/; Max-Age=86400");
      }
      response.AddHeader("Set-Cookie: last=" + std::to_string(n) +
                         "; Domain=.alicdn.com; Path=/; Max-Age=86400");
      // The last picture ends well after the others, so its cookies are the
      // store's newest, and they come too late for a save by the delay.
      if (n == lastPicture) response.headerDelay = std::chrono::milliseconds(300);
      return response;
    });
    dir = test::FreshTestFolder("bv-cookie-e2e");
    fs::create_directories(dir / "home");
  }
  void TearDown() override { fs::remove_all(dir); }

  void AddShop(int items, int mainPictures) {
    Shop shop;
    shop.host = "shop9.taobao.com";
    shop.nick = "九号店";
    for (int i = 0; i < items; ++i) {
      shop.items.push_back(
          MakeItem(901 + static_cast<uint64_t>(i), "货品" + std::to_string(i), mainPictures));
    }
    shop.perPage = 4;
    market.AddShop(shop);
  }

  test::ProgramRun Run(std::vector<std::string> args) {
    return test::RunBrisvane(std::move(args), dir, server, dir / "home");
  }
  test::ProgramRun Download() {
    return Run({"download", "http://shop9.taobao.com/", "--save-path", (dir / "save").string()});
  }

  fixture::FixtureServer server;
  FakeMarket market{server};
  std::atomic<int> pictures{0};
  // Set by a test while the server's threads run.
  std::atomic<int> lastPicture{0};
  std::atomic<bool> onePerPicture{false};  // each picture sets just "pic<n>"
  fs::path dir;
};

// 200 pictures setting 50 cookies each: the jar ends with the newest 180 of
// the domain (the last change written as the program ends), and the run is
// not slowed by rewriting the jar after every picture.
TEST_F(CookieE2eTest, ManyPicturesSettingCookiesLeaveABoundedJar) {
  AddShop(10, 17);  // 17 main and 3 description pictures an item
  lastPicture = 200;
  const auto start = std::chrono::steady_clock::now();
  const test::ProgramRun run = Download();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  ASSERT_EQ(run.status, 0) << run;
  ASSERT_EQ(pictures.load(), 200);
  std::cout << "[ measure  ] 200 pictures, 50 cookies each: " << elapsed.count() << " ms\n";
  RecordProperty("elapsed_ms", std::to_string(elapsed.count()));

  const std::string jar = test::ReadBytes(dir / "cookies.txt");
  EXPECT_EQ(Count(jar, ".alicdn.com\t"), kMaxCookiesPerDomain);
  EXPECT_NE(jar.find("\tlast\t200\n"), std::string::npos);
  EXPECT_NE(jar.find("\tp200_1\tv\n"), std::string::npos);
  EXPECT_EQ(jar.find("\tp1_1\tv\n"), std::string::npos);
}

// A jar left by a run under sudo holds the login: it is never replaced, the
// user is told once, and the run goes on.
TEST_F(CookieE2eTest, AJarOfAnotherUserIsKeptAndToldOnce) {
  AddShop(2, 3);
  const fs::path jar = dir / "cookies.txt";
  const std::string login = "# Netscape HTTP Cookie File\n.taobao.com\tTRUE\t/\tFALSE\t" +
                            std::to_string(std::time(nullptr) + 86400) + "\tcookie2\tlogin\n";
  test::WriteBytes(jar, login);
  if (chown(jar.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a file to another user";
  struct stat before {};
  ASSERT_EQ(stat(jar.c_str(), &before), 0);

  const test::ProgramRun run = Download();
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_GT(pictures.load(), 0);
  EXPECT_EQ(Count(run.err, "brisvane: cookies: "), 1u) << run;
  EXPECT_NE(run.err.find("belongs to another user"), std::string::npos) << run;
  struct stat after {};
  ASSERT_EQ(stat(jar.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_TRUE(test::ReadBytes(jar) == login) << "the jar was replaced";
}

// Runs at once on one data folder share its jar: each save takes in what
// the others saved meanwhile, so every run's cookies are kept.
TEST_F(CookieE2eTest, RunsAtOnceKeepEachOthersCookies) {
  AddShop(5, 2);  // 2 main and 3 description pictures an item
  onePerPicture = true;
  constexpr int kRuns = 5;
  std::vector<test::ProgramRun> runs(kRuns);
  test::AtOnce(kRuns, [&](int k) {
    runs[k] = Run({"download", "http://shop9.taobao.com/", "--select", std::to_string(k + 1),
                   "--save-path", (dir / "save").string()});
  });
  for (const test::ProgramRun& run : runs) EXPECT_EQ(run.status, 0) << run;
  ASSERT_EQ(pictures.load(), kRuns * 5);
  const std::string jar = test::ReadBytes(dir / "cookies.txt");
  for (int n = 1; n <= kRuns * 5; ++n)
    EXPECT_NE(jar.find("\tpic" + std::to_string(n) + "\tv\n"), std::string::npos) << n << "\n"
                                                                                  << jar;
}

}  // namespace
}  // namespace bv
