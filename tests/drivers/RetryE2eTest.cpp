// build/brisvane's report of failed pictures and "brisvane retry", against
// the fake marketplace: the first run meets pictures that fail, the routes are
// mended, and the retry fetches exactly those pictures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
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

std::string Jpeg(const std::string& url) {
  return "\xFF\xD8\xFF\xE0JFIF" + url;
}
std::string Png(const std::string& url) {
  return "\x89PNG\r\n\x1a\n" + url;
}

using Result = test::ProgramRun;

constexpr const char* kShop = "http://shop5.taobao.com/";
const std::string kMain1 = "http://img.alicdn.com/imgextra/i1/501/TB2_501_1.jpg";
const std::string kMain2 = "http://img.alicdn.com/imgextra/i1/501/TB2_501_2.jpg";
const std::string kDesc3 = "https://img.alicdn.com/imgextra/i3/501/TB2_501_d3.jpg";

// The path of an address on the picture host.
std::string PathOf(const std::string& url) {
  return url.substr(url.find("/imgextra/"));
}

class RetryE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    // Second main pictures are PNG files behind ".jpg" addresses.
    server.RoutePrefix("img.alicdn.com", "/", [](const fixture::Request& r) {
      const bool png = r.path.ends_with("_2.jpg");
      return fixture::Response::Ok(png ? Png(r.url) : Jpeg(r.url),
                                   png ? "image/png" : "image/jpeg");
    });
    Shop shop;
    shop.host = "shop5.taobao.com";
    shop.nick = "五号店";
    shop.description = {"童装"};
    shop.items = {MakeItem(501, "连衣裙,夏季", 3), MakeItem(502, "外套", 3)};
    market.AddShop(shop);
    dir = test::FreshTestFolder("bv-retry");
    fs::create_directories(dir / "home");
  }

  void TearDown() override { fs::remove_all(dir); }

  void Fail(const std::string& url, fixture::Response response) {
    server.Route("img.alicdn.com", PathOf(url), std::move(response));
  }
  void Mend(const std::string& url) {
    const bool png = url.ends_with("_2.jpg");
    Fail(url, fixture::Response::Ok(png ? Png(url) : Jpeg(url), "image/jpeg"));
  }

  // Runs build/brisvane with `args` in the data folder, through the server.
  Result Run(std::vector<std::string> args) {
    return test::RunBrisvane(std::move(args), dir, server, dir / "home");
  }

  Result Download() {
    return Run({"download", kShop, "--select", "1", "--save-path", (dir / "save").string()});
  }

  fs::path Item() const { return dir / "save" / "五号店" / "童装" / "连衣裙,夏季"; }

  // The report's lines after the header, each as its address, alternative,
  // path and kind; the time is checked to be ISO 8601 with an offset, and
  // the manifest cells to be empty (no manifest asked for).
  std::vector<std::string> ReportLines() const {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadBytes(dir / "failed.tsv"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line,
              "address\talternative\tpath\tkind\treason\ttime\tmanifest\titem_number\titem_name\t"
              "item_page\tprice\tpicture_class\tpicture_number");
    static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    while (std::getline(in, line)) {
      const std::vector<std::string> fields = Fields(line);
      EXPECT_EQ(fields.size(), 13u) << line;
      if (fields.size() != 13u) continue;
      EXPECT_TRUE(std::regex_match(fields[5], kTime)) << line;
      EXPECT_EQ(fields[6] + fields[7] + fields[12], "") << line;
      lines.push_back(fields[0] + "\t" + fields[1] + "\t" + fields[2] + "\t" + fields[3]);
    }
    return lines;
  }

  static std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (std::size_t tab; (tab = line.find('\t', pos)) != std::string::npos; pos = tab + 1) {
      fields.push_back(line.substr(pos, tab - pos));
    }
    fields.push_back(line.substr(pos));
    return fields;
  }

  std::string Entry(const std::string& url, const std::string& file, const std::string& kind) {
    return url + "\t\t" + (Item() / file).string() + "\t" + kind;
  }

  fixture::FixtureServer server;
  FakeMarket market{server};
  fs::path dir;
};

TEST_F(RetryE2eTest, RetryFetchesExactlyTheFailedPicturesUntilNoneIsLeft) {
  Fail(kMain1, fixture::Response::WithStatus(404, "gone"));
  Fail(kDesc3, fixture::Response::Dropped());
  Result r = Download();
  ASSERT_EQ(r.status, 3) << r;
  EXPECT_EQ(ReportLines(), (std::vector<std::string>{Entry(kMain1, "主图_1.jpg", "http-status"),
                                                     Entry(kDesc3, "描述_3.jpg", "connect")}));

  // One is mended: the retry saves it and keeps only the other.
  Mend(kMain1);
  server.ClearLog();
  r = Run({"retry"});
  EXPECT_EQ(r.status, 3) << r;
  EXPECT_NE(r.err.find("brisvane: done: 1 item, 1 picture saved, 1 failed: connect 1, 0 filtered "
                       "by size"),
            std::string::npos)
      << r;
  EXPECT_EQ(test::ReadBytes(Item() / "主图_1.jpg"), Jpeg(kMain1));
  EXPECT_EQ(ReportLines(), (std::vector<std::string>{Entry(kDesc3, "描述_3.jpg", "connect")}));
  for (const fixture::Request& q : server.Requests()) {
    EXPECT_TRUE(q.method == "CONNECT" || q.url == kMain1 || q.url == kDesc3) << q.url;
  }

  // The other is mended: all pictures are there and the report is gone.
  Mend(kDesc3);
  r = Run({"retry"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(test::ReadBytes(Item() / "描述_3.jpg"), Jpeg(kDesc3));
  EXPECT_FALSE(fs::exists(dir / "failed.tsv"));
  EXPECT_EQ(test::FilesIn(Item()),
            (std::vector<std::string>{"主图_1.jpg", "主图_2.jpg", "主图_3.jpg", "描述_1.jpg",
                                      "描述_2.jpg", "描述_3.jpg"}));

  // Without a report there is nothing to retry, which is no failure.
  r = Run({"retry"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "没有需要重试的图片\n") << r;
  // A report that cannot be read is one.
  test::WriteBytes(dir / "failed.tsv", "address\talternative\tpath\tkind\treason\ttime\nbroken\n");
  r = Run({"retry"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("failed.tsv: line 2"), std::string::npos) << r;
}

// The manifest keeps one row per saved picture across a retry: the retried
// picture gets its row, with the item's cells its run knew.
TEST_F(RetryE2eTest, RetriedPicturesGetTheirManifestRows) {
  ASSERT_EQ(Run({"set", "manifest=on"}).status, 0);
  Fail(kMain2, fixture::Response::WithStatus(404));
  ASSERT_EQ(Download().status, 3);
  const fs::path manifest = dir / "save" / "五号店" / "童装" / "manifest.csv";
  const auto rows = [&] {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadBytes(manifest));
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  };
  EXPECT_EQ(rows().size(), 5u);

  Mend(kMain2);
  const Result r = Run({"retry"});
  ASSERT_EQ(r.status, 0) << r;
  const std::vector<std::string> after = rows();
  ASSERT_EQ(after.size(), 6u) << test::ReadBytes(manifest);
  EXPECT_EQ(after.back(),
            "1,\"连衣裙,夏季\",http://item.taobao.com/item.htm?id=501,99.00,main,2,"
            "\"连衣裙,夏季/主图_2.jpg\"," +
                kMain2 + "\r");
  // A later run with everything saved adds nothing.
  ASSERT_EQ(Run({"set", "skip-downloaded=on"}).status, 0);
  ASSERT_EQ(Download().status, 0);
  EXPECT_EQ(rows(), after);
}

TEST_F(RetryE2eTest, RetryKeepsTheRulesOfADownload) {
  ASSERT_EQ(Run({"set", "fix-format=on", "fix-order=on"}).status, 0);
  // A report of an earlier run is replaced by the next run's.
  test::WriteBytes(dir / "failed.tsv",
                   "address\talternative\tpath\tkind\treason\ttime\n"
                   "http://img.alicdn.com/old.jpg\t\t/nowhere/old.jpg\tdns\tr\tt\n");
  Fail(kMain1, fixture::Response::WithStatus(503));
  Fail(kMain2, fixture::Response::WithStatus(404));
  ASSERT_EQ(Download().status, 3);
  EXPECT_EQ(ReportLines(), (std::vector<std::string>{Entry(kMain1, "主图_1.jpg", "http-status"),
                                                     Entry(kMain2, "主图_2.jpg", "http-status")}));

  // A different picture has taken the first one's name meanwhile: it stays,
  // and the retried picture gets the next "(n)" name. The second one, a PNG
  // behind a ".jpg" address, gets its extension fixed.
  test::WriteBytes(Item() / "主图_1.jpg", "someone else's picture");
  Mend(kMain1);
  Mend(kMain2);
  const Result r = Run({"retry"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(test::ReadBytes(Item() / "主图_1.jpg"), "someone else's picture");
  EXPECT_EQ(test::ReadBytes(Item() / "主图_1(1).jpg"), Jpeg(kMain1));
  EXPECT_EQ(test::ReadBytes(Item() / "主图_2.png"), Png(kMain2));
  EXPECT_FALSE(fs::exists(Item() / "主图_2.jpg"));
  EXPECT_FALSE(fs::exists(dir / "failed.tsv"));

  // A run where nothing fails leaves no report; the second item's pictures
  // are all served.
  test::WriteBytes(dir / "failed.tsv", "stale");
  ASSERT_EQ(
      Run({"download", kShop, "--select", "2", "--save-path", (dir / "save").string()}).status, 0);
  EXPECT_FALSE(fs::exists(dir / "failed.tsv"));
}

TEST_F(RetryE2eTest, PicturesRefusedBySizeAreNoFailures) {
  ASSERT_EQ(Run({"set", "max-kb=1"}).status, 0);
  const std::string big = std::string(2048, 'x');
  Fail(kMain1, fixture::Response::WithStatus(404));
  Fail(kMain2, fixture::Response::Ok(Jpeg(big), "image/jpeg"));
  ASSERT_EQ(Download().status, 3);
  // The second picture is refused by size: no failure, not listed.
  EXPECT_EQ(ReportLines(), std::vector<std::string>{Entry(kMain1, "主图_1.jpg", "http-status")});
  // The retry takes the current limit: the mended picture is too large now,
  // and so leaves the report without being saved.
  Fail(kMain1, fixture::Response::Ok(Jpeg(big), "image/jpeg"));
  const Result r = Run({"retry"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_NE(r.err.find("0 pictures saved, 0 failed, 1 filtered by size"), std::string::npos) << r;
  EXPECT_FALSE(fs::exists(Item() / "主图_1.jpg"));
  EXPECT_FALSE(fs::exists(dir / "failed.tsv"));
}

}  // namespace
}  // namespace bv
