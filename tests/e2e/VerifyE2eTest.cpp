// build/brisvane against a fake marketplace that starts asking for a human
// check after some pages: the listing ends with exit status 4 instead of
// "nothing found", keeps its state, and goes on with --resume once the check
// is passed (its cookie in cookies.txt), without fetching the earlier pages
// again; a busy server is waited for as it asks; page requests to one host
// are spaced out; a listing killed on the way goes on too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeMarket.h"
#include "FixtureServer.h"
#include "RunBrisvane.h"
#include "TestFiles.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using market::CheckKind;
using market::Checkpoint;
using market::FakeMarket;
using market::MakeItem;
using market::PageVisit;
using market::Shop;
using std::chrono::milliseconds;

constexpr const char* kShopHost = "shop7.taobao.com";
constexpr const char* kShop = "http://shop7.taobao.com/";
constexpr int kPages = 5;  // listing pages of the shop, three items each

// Every file below `folder` by its path there, with its bytes.
std::map<std::string, std::string> TreeOf(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file())
      files[fs::relative(e.path(), folder).string()] = test::ReadBytes(e.path());
  }
  return files;
}

class VerifyE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    Shop shop;
    shop.host = kShopHost;
    shop.nick = "七号店";
    for (int i = 0; i < kPages * 3; ++i) {
      shop.items.push_back(MakeItem(700 + static_cast<uint64_t>(i), "宝贝" + std::to_string(i), 1));
    }
    shop.perPage = 3;
    market.AddShop(shop);
    market::ServePictures(server);
    dir = test::FreshTestFolder("bv-verify");
    fs::create_directories(dir / "home");
    // No spacing unless a test asks for it: the tests are about the answers.
    Set("page-delay-ms=0");
  }
  void TearDown() override { fs::remove_all(dir); }

  test::ProgramRun Run(std::vector<std::string> args) {
    return test::RunBrisvane(std::move(args), dir, server, dir / "home");
  }
  void Set(const std::string& setting) {
    const test::ProgramRun r = Run({"set", setting});
    ASSERT_EQ(r.status, 0) << r;
  }
  // The pass cookie in the cookie file, as an import from a browser puts it.
  void PassTheCheck() {
    std::ofstream(dir / "cookies.txt", std::ios::app)
        << ".taobao.com\tTRUE\t/\tFALSE\t4102444800\tx5sec\tpassed\n";
  }
  // The listing pages of the shop fetched (page numbers), in order.
  std::vector<int> ListingPagesFetched() const {
    std::vector<int> pages;
    for (const PageVisit& v : market.PageVisits()) {
      if (v.host != kShopHost || v.checked) continue;
      const std::size_t at = v.path.rfind("pageNum=");
      pages.push_back(at == std::string::npos ? 1 : std::stoi(v.path.substr(at + 8)));
    }
    return pages;
  }
  // The records printed by an uninterrupted listing.
  std::string ReferenceListing() {
    const test::ProgramRun r = Run({"list", kShop});
    EXPECT_EQ(r.status, 0) << r;
    market.ClearPageVisits();
    return r.out;
  }

  fixture::FixtureServer server;
  FakeMarket market{server};
  fs::path dir;
};

// Each kind of check ends the listing as a check, never as "nothing found",
// and the listing goes on from the page that met it once the check is passed.
TEST_F(VerifyE2eTest, ACheckEndsTheListingResumably) {
  const std::string reference = ReferenceListing();
  for (const CheckKind kind :
       {CheckKind::kSignIn, CheckKind::kPunish, CheckKind::kPunishInPlace, CheckKind::kSlider}) {
    SCOPED_TRACE(static_cast<int>(kind));
    fs::remove(dir / "cookies.txt");
    fs::remove(dir / "list-resume.json");
    Checkpoint check;
    check.kind = kind;
    check.afterPages = 2;  // listing pages 1 and 2 pass, page 3 meets the check
    market.SetCheckpoint(check);
    market.ClearPageVisits();
    test::ProgramRun r = Run({"list", kShop});
    EXPECT_EQ(r.status, 4) << r;
    EXPECT_NE(r.err.find("要求验证"), std::string::npos) << r;
    EXPECT_EQ(r.err.find("没有找到任何宝贝"), std::string::npos) << r;
    EXPECT_TRUE(fs::exists(dir / "list-resume.json"));
    EXPECT_EQ(ListingPagesFetched(), (std::vector<int>{1, 2}));

    // Not passed yet: the check comes again and the run ends the same way.
    market.ClearPageVisits();
    r = Run({"list", "--resume"});
    EXPECT_EQ(r.status, 4) << r;
    EXPECT_TRUE(ListingPagesFetched().empty());

    PassTheCheck();
    market.ClearPageVisits();
    r = Run({"list", "--resume"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, reference);
    EXPECT_EQ(ListingPagesFetched(), (std::vector<int>{3, 4, 5}));
    EXPECT_FALSE(fs::exists(dir / "list-resume.json"));
  }
}

// A download whose item pages meet the check ends with status 4, and goes on
// with --resume: the items finished before are not fetched again, and the
// files are those of a run that met no check.
TEST_F(VerifyE2eTest, ADownloadGoesOnWhereTheCheckStoppedIt) {
  const fs::path save = dir / "save";
  Checkpoint check;
  check.kind = CheckKind::kSlider;
  check.afterPages = kPages + 4;  // the listing and four item pages pass
  market.SetCheckpoint(check);
  test::ProgramRun r = Run({"download", kShop, "--save-path", save.string()});
  EXPECT_EQ(r.status, 4) << r;
  EXPECT_NE(r.err.find("需要验证"), std::string::npos) << r;

  PassTheCheck();
  market.ClearPageVisits();
  r = Run({"download", kShop, "--resume", "--save-path", save.string()});
  EXPECT_EQ(r.status, 0) << r;
  std::size_t itemPages = 0;
  for (const PageVisit& v : market.PageVisits()) itemPages += v.host == "item.taobao.com";
  EXPECT_EQ(itemPages, static_cast<std::size_t>(kPages * 3 - 4));
  const std::map<std::string, std::string> resumed = TreeOf(save);

  fs::remove_all(save);
  market.SetCheckpoint(std::nullopt);
  r = Run({"download", kShop, "--save-path", save.string()});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(resumed, TreeOf(save));
  EXPECT_GE(resumed.size(), static_cast<std::size_t>(kPages * 3));
}

// A busy server is asked again after the time it names, and after a growing
// wait when it names none; the listing then ends as if it had never been busy.
TEST_F(VerifyE2eTest, ABusyServerIsWaitedFor) {
  const std::string reference = ReferenceListing();
  for (const std::optional<uint32_t> after :
       {std::optional<uint32_t>(1), std::optional<uint32_t>()}) {
    Checkpoint check;
    check.kind = CheckKind::kTooMany;
    check.afterPages = 1;
    check.retryAfterSec = after;
    check.busyFor = 1;
    market.SetCheckpoint(check);
    market.ClearPageVisits();
    const test::ProgramRun r = Run({"list", kShop});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, reference);
    const std::vector<PageVisit> visits = market.PageVisits();
    // The busy answer, then the same page again no sooner than asked.
    for (std::size_t i = 1; i < visits.size(); ++i) {
      if (!visits[i - 1].checked) continue;
      EXPECT_EQ(visits[i].path, visits[i - 1].path);
      EXPECT_GE(visits[i].at - visits[i - 1].at, milliseconds(after ? 1000 : 2000));
    }
  }
}

// Listing pages of one host go out at least the spacing apart.
TEST_F(VerifyE2eTest, PageRequestsToOneHostAreSpacedOut) {
  Set("page-delay-ms=150-250");
  const test::ProgramRun r = Run({"list", kShop});
  ASSERT_EQ(r.status, 0) << r;
  std::vector<std::chrono::steady_clock::time_point> times;
  for (const PageVisit& v : market.PageVisits()) {
    if (v.host == kShopHost) times.push_back(v.at);
  }
  ASSERT_EQ(times.size(), static_cast<std::size_t>(kPages));
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], milliseconds(150)) << i;
  }
}

// A listing killed on the way goes on with --resume to the same records as
// one that was never killed, and fetches no listing page twice.
TEST_F(VerifyE2eTest, AListingKilledOnTheWayGoesOn) {
  const std::string reference = ReferenceListing();
  Set("page-delay-ms=400");
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = test::StartProgram(
      {BRISVANE_EXE, "list", kShop}, dir,
      test::FixtureEnvironment(server.ProxyUrl(), server.CaCertPath(), dir / "home", {}), null,
      null);
  close(null);
  ASSERT_GT(pid, 0);
  // Killed once it has fetched some of the pages.
  for (int i = 0; i < 200 && ListingPagesFetched().size() < 2; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::vector<int> before = ListingPagesFetched();
  ASSERT_GE(before.size(), 2u);
  ASSERT_LT(before.size(), static_cast<std::size_t>(kPages));

  Set("page-delay-ms=0");
  market.ClearPageVisits();
  const test::ProgramRun r = Run({"list", "--resume"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, reference);
  // At most the page that was being fetched when the kill came is fetched
  // again.
  const std::vector<int> after = ListingPagesFetched();
  ASSERT_FALSE(after.empty());
  EXPECT_GE(after.front(), before.back());
  EXPECT_EQ(after.back(), kPages);
}

}  // namespace
}  // namespace bv
