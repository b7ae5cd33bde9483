// Fast mode makes the same files as the default mode: every case downloads
// the same listing twice, each time into fresh data and save folders, once
// without and once with --fast, and compares every file of the save folder
// (the run's own folder written as <save>) and the report of failed pictures
// (without its times).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "FakeMarket.h"
#include "FixtureServer.h"
#include "MyCode/StringCtrl.h"
#include "RunBrisvane.h"
#include "TestFiles.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using market::FakeMarket;
using market::MakeItem;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Every file and folder below `root`, by its relative path: a file's bytes
// with `root` written as <save>, a folder as "/".
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(e.path(), root).string();
    tree[path] =
        e.is_directory() ? "/" : Replaced(test::ReadBytes(e.path()), root.string(), "<save>");
  }
  return tree;
}

// The report's lines without their time (field 6), the save folder written
// as <save>.
std::string ReportWithoutTimes(const fs::path& report, const fs::path& save) {
  if (!fs::exists(report)) return "<none>";
  std::istringstream in(Replaced(test::ReadBytes(report), save.string(), "<save>"));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    if (fields.size() > 5) fields[5] = "<time>";
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "\t" : "") + fields[i];
    out += "\n";
  }
  return out;
}

class FastModeTest : public testing::Test {
 protected:
  void SetUp() override {
    // Second main pictures are PNG files behind ".jpg" addresses; item 704's
    // main pictures are gone.
    market::ServePictures(server);
    server.RoutePrefix("img.alicdn.com", "/imgextra/i1/704/", [](const fixture::Request&) {
      return fixture::Response::WithStatus(404, "gone");
    });

    market::Shop shop;
    shop.host = "shop7.taobao.com";
    shop.nick = "七号店";
    shop.description = {"童装"};
    shop.items = {MakeItem(701, "连衣裙", 3), MakeItem(702, "外套", 4), MakeItem(703, "短裤", 2),
                  MakeItem(704, "凉鞋", 3),   MakeItem(705, "帽子", 5), MakeItem(706, "围巾", 3)};
    shop.perPage = 4;
    market.AddShop(shop);
    // Two items whose names end alike: with no item folder they share one.
    market::Shop twins;
    twins.host = "twins.taobao.com";
    twins.nick = "双子店";
    twins.items = {MakeItem(711, "同名", 3), MakeItem(712, "同名", 3), MakeItem(713, "另一个", 2)};
    market.AddShop(twins);
    market::Supplier supplier;
    supplier.host = "shop78.1688.com";
    supplier.company = "七八工厂";
    for (uint64_t id = 7801; id <= 7803; ++id) {
      market::Offer offer;
      offer.id = id;
      offer.title = "杯子" + std::to_string(id);
      supplier.offers.push_back(offer);
    }
    market.AddSupplier(supplier);
    dir = test::FreshTestFolder("bv-fast");
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs build/brisvane in the data folder `data`.
  test::ProgramRun Run(const fs::path& data, std::vector<std::string> args) {
    fs::create_directories(data / "home" / ".config");
    return test::RunBrisvane(std::move(args), data, server, data / "home",
                             {"XDG_CONFIG_HOME=" + (data / "home" / ".config").string()});
  }

  fixture::FixtureServer server;
  FakeMarket market{server};
  fs::path dir;
};

TEST_F(FastModeTest, MakesTheSameFilesAsTheDefaultMode) {
  struct Case {
    const char* name;
    std::vector<std::string> settings;  // `brisvane set` before the runs
    std::string address;
    int runs = 1;  // the same download again (skip-downloaded)
  };
  const Case cases[] = {
      {"shop with fixes, names, manifest and a failed item",
       {"fix-format=on", "fix-order=on", "name-list-file=on", "manifest=on"},
       "http://shop7.taobao.com/"},
      {"single item", {}, ToUtf8(FakeMarket::ItemAddress(702))},
      {"1688 offers", {}, "http://shop78.1688.com/"},
      {"skip downloaded, run twice", {"skip-downloaded=on"}, "http://shop7.taobao.com/", 2},
      {"aria2 lists", {"aria2-list-only=on"}, "http://shop7.taobao.com/"},
      {"Thunder lists", {"thunder-list-only=on"}, "http://shop7.taobao.com/"},
      {"no item folders, names that end alike", {"folder-name=none"}, "http://twins.taobao.com/"},
  };
  int caseNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = dir / std::to_string(++caseNumber);
    std::map<std::string, std::string> trees[2];
    std::string reports[2];
    std::string summaries[2];
    for (const bool fast : {false, true}) {
      const fs::path data = base / (fast ? "fast" : "default");
      const fs::path save = data / "save";
      fs::create_directories(data);
      // Pages unspaced, so that fast mode's reading ahead shows in the order
      // of the requests.
      std::vector<std::string> set = {"set", "page-delay-ms=0"};
      set.insert(set.end(), c.settings.begin(), c.settings.end());
      ASSERT_EQ(Run(data, set).status, 0);
      for (int run = 0; run < c.runs; ++run) {
        std::vector<std::string> args = {"download", c.address, "--save-path", save.string()};
        if (fast) args.push_back("--fast");
        server.ClearLog();
        const test::ProgramRun r = Run(data, args);
        if (caseNumber == 1) {
          // Fast mode reads the second item's page before the first item's
          // last picture is asked for; the default mode after it.
          std::size_t page = 0;
          std::size_t lastPicture = 0;
          const std::vector<fixture::Request> requests = server.Requests();
          for (std::size_t i = 0; i < requests.size(); ++i) {
            if (requests[i].url.find("item.htm?id=702") != std::string::npos && page == 0) page = i;
            if (requests[i].url.find("/701/") != std::string::npos) lastPicture = i;
          }
          ASSERT_GT(page, 0u);
          EXPECT_EQ(page < lastPicture, fast);
        }
        EXPECT_TRUE(r.status == 0 || r.status == 3) << r;
        summaries[fast] = r.err.substr(r.err.rfind("brisvane: done"));
      }
      trees[fast] = Tree(save);
      reports[fast] = ReportWithoutTimes(data / "failed.tsv", save);
    }
    EXPECT_FALSE(trees[0].empty());
    EXPECT_EQ(trees[1], trees[0]);
    EXPECT_EQ(reports[1], reports[0]);
    EXPECT_EQ(summaries[1], summaries[0]);
  }
}

// Fast mode's workers go on with the next items' pictures while an item's
// pictures are still coming: slow pictures of the first item hold back
// only themselves. The default mode finishes an item before the next.
TEST_F(FastModeTest, SlowPicturesHoldBackOnlyThemselves) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int passedOpen = 0;  // first item's pictures answered after the gate opened
    int timedOut = 0;
  };
  const auto gate = std::make_shared<Gate>();
  // The first item's main pictures wait (at most 3 s) for a picture of the
  // third item to be asked for.
  server.RoutePrefix("img.alicdn.com", "/imgextra/i1/701/", [gate](const fixture::Request& r) {
    std::unique_lock lock(gate->mutex);
    const bool open =
        gate->opened.wait_for(lock, std::chrono::seconds(3), [&] { return gate->open; });
    ++(open ? gate->passedOpen : gate->timedOut);
    return fixture::Response::Ok(market::Jpeg(r.url), "image/jpeg");
  });
  server.RoutePrefix("img.alicdn.com", "/imgextra/i1/703/", [gate](const fixture::Request& r) {
    {
      const std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->opened.notify_all();
    return fixture::Response::Ok(market::Jpeg(r.url), "image/jpeg");
  });
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "default");
    {
      const std::lock_guard lock(gate->mutex);
      gate->open = false;
      gate->passedOpen = 0;
      gate->timedOut = 0;
    }
    const fs::path data = dir / (fast ? "fast" : "default");
    std::vector<std::string> args = {"download", "http://shop7.taobao.com/", "--save-path",
                                     (data / "save").string()};
    if (fast) args.push_back("--fast");
    const test::ProgramRun r = Run(data, args);
    EXPECT_TRUE(r.status == 0 || r.status == 3) << r;
    const std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->passedOpen, fast ? 3 : 0);
    EXPECT_EQ(gate->timedOut, fast ? 0 : 3);
  }
}

// rate-limit holds a whole run, pages and pictures of all workers together,
// to its rate, in either mode, and the pictures are whole.
TEST_F(FastModeTest, RateLimitHoldsTheWholeRun) {
  constexpr uint64_t kPictureBytes = 64 * 1024;
  server.RoutePrefix("img.alicdn.com", "/", [](const fixture::Request&) {
    return fixture::Response::Pattern(kPictureBytes, "rate");
  });
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "default");
    const fs::path data = dir / (fast ? "fast" : "default");
    fs::create_directories(data);
    ASSERT_EQ(Run(data, {"set", "rate-limit=512"}).status, 0);
    std::vector<std::string> args = {"download", "http://shop7.taobao.com/", "--save-path",
                                     (data / "save").string()};
    if (fast) args.push_back("--fast");
    server.ClearLog();
    const auto started = std::chrono::steady_clock::now();
    const test::ProgramRun r = Run(data, args);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.status, 3) << r;  // item 704's pictures are gone
    // Every picture saved is whole, and its bytes went through the limit.
    std::size_t whole = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(data / "save")) {
      const std::string extension = e.path().extension().string();
      if (!e.is_regular_file() || (extension != ".jpg" && extension != ".png")) continue;
      EXPECT_EQ(e.file_size(), kPictureBytes) << e.path();
      ++whole;
    }
    ASSERT_GE(whole, 15u);
    // 512 KiB/s after a quarter of a second's burst, pages not counted.
    const double least = static_cast<double>(whole * kPictureBytes) / (512 * 1024) - 0.25;
    EXPECT_GE(seconds, least) << whole << " pictures";
  }
}

// brisvane.ini's fast-mode switch and fast-ahead count, as `set` takes them.
TEST_F(FastModeTest, SwitchAndCountAreSettings) {
  const fs::path data = dir / "settings";
  fs::create_directories(data);
  EXPECT_EQ(Run(data, {"set", "fast-mode=on", "fast-ahead=4"}).status, 0);
  const test::ProgramRun shown = Run(data, {"set"});
  EXPECT_NE(shown.out.find("fast-mode=on\n"), std::string::npos) << shown;
  EXPECT_NE(shown.out.find("fast-ahead=4\n"), std::string::npos) << shown;
  for (const char* refused : {"fast-ahead=0", "fast-ahead=9", "fast-ahead=two"}) {
    const test::ProgramRun r = Run(data, {"set", refused});
    EXPECT_EQ(r.status, 2) << refused;
    EXPECT_NE(r.err.find("fast-ahead takes a number of items from 1 to 8"), std::string::npos) << r;
  }
  for (const char* refused : {"rate-limit=-1", "rate-limit=1000001", "rate-limit=10k"}) {
    const test::ProgramRun r = Run(data, {"set", refused});
    EXPECT_EQ(r.status, 2) << refused;
    EXPECT_NE(r.err.find("rate-limit takes KiB per second"), std::string::npos) << r;
  }
  EXPECT_EQ(Run(data, {"retry", "--fast"}).status, 0);
  EXPECT_EQ(Run(data, {"retry", "--slow"}).status, 2);
}

}  // namespace
}  // namespace bv
