// build/brisvane's report of failed pictures and "brisvane retry", against
// the fake marketplace: the first run meets pictures that fail, the routes are
// mended, and the retry fetches exactly those pictures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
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

constexpr const char* kHeader =
    "address\talternative\tpath\tkind\treason\ttime\tsave_folder\tmanifest\titem_number\t"
    "item_name\titem_page\tprice\tpicture_class\tpicture_number";

// A line of the report for `address` to be saved at `path` by a run into
// `saveFolder` (empty: a line of an older version, without it).
std::string ReportLine(const std::string& address, const std::string& path,
                       const std::string& saveFolder) {
  const std::string line =
      address + "\t\t" + path + "\thttp-status\tgone\t2024-05-01T09:30:00+08:00";
  return saveFolder.empty() ? line + "\n" : line + "\t" + saveFolder + "\t\t\t\t\t\t\t\n";
}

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
  // the save folder to be the run's.
  std::vector<std::string> ReportLines() const {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadBytes(dir / "failed.tsv"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, kHeader);
    static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    while (std::getline(in, line)) {
      const std::vector<std::string> fields = Fields(line);
      EXPECT_EQ(fields.size(), 14u) << line;
      if (fields.size() != 14u) continue;
      EXPECT_TRUE(std::regex_match(fields[5], kTime)) << line;
      EXPECT_EQ(fields[6], (dir / "save").string() + "/") << line;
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
  // The lines an earlier run left for the same item are replaced by this
  // run's.
  test::WriteBytes(dir / "failed.tsv",
                   std::string(kHeader) + "\n" +
                       ReportLine("http://img.alicdn.com/old.jpg", (Item() / "old.jpg").string(),
                                  (dir / "save").string() + "/"));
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

namespace bv {
namespace {

// A report tampered with, or left by a version that did not record the save
// folder: the retry writes only where a download into the line's save folder
// would, refuses every other line with a message and keeps it in the report.
TEST_F(RetryE2eTest, RetryWritesOnlyWhereADownloadWould) {
  Fail(kMain1, fixture::Response::WithStatus(404));
  ASSERT_EQ(Download().status, 3);
  Mend(kMain1);
  const std::string save = (dir / "save").string() + "/";
  fs::create_directories(dir / "elsewhere");
  fs::create_symlink(dir / "elsewhere", dir / "save" / "link");
  const struct {
    std::string path;
    std::string saveFolder;
    std::string says;
  } refused[] = {
      {(dir / "outside" / "evil.jpg").string(), save, "路径超出了保存文件夹"},
      {(dir / "save" / ".." / "escape.jpg").string(), save, "路径超出了保存文件夹"},
      {(dir / "save" / "link" / "evil.jpg").string(), save, "路径超出了保存文件夹"},
      {(dir / "gone" / "x.jpg").string(), (dir / "gone").string() + "/", "保存文件夹已不存在"},
      {(Item() / "旧.jpg").string(), "", "没有记录保存文件夹"},
  };
  std::string report =
      std::string(kHeader) + "\n" + ReportLine(kMain1, (Item() / "主图_1.jpg").string(), save);
  for (const auto& r : refused) report += ReportLine(kMain2, r.path, r.saveFolder);
  test::WriteBytes(dir / "failed.tsv", report);

  const Result r = Run({"retry"});
  EXPECT_EQ(r.status, 3) << r;
  EXPECT_EQ(test::ReadBytes(Item() / "主图_1.jpg"), Jpeg(kMain1));
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    EXPECT_NE(
        r.err.find(c.says + "，未" + (c.says.starts_with("路径") ? "写入：" : "重试：") + c.path),
        std::string::npos)
        << r;
    EXPECT_FALSE(fs::exists(c.path));
  }
  EXPECT_FALSE(fs::exists(dir / "outside"));
  EXPECT_FALSE(fs::exists(dir / "gone"));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  // The refused lines stay for the user to look at; the saved one is gone.
  const std::string left = test::ReadBytes(dir / "failed.tsv");
  EXPECT_EQ(left.find((Item() / "主图_1.jpg").string()), std::string::npos);
  for (const auto& c : refused) EXPECT_NE(left.find(c.path), std::string::npos) << c.path;
}

// Reports that are damaged, huge or hostile are refused with the line that
// is wrong, within a run's memory bound, and nothing is fetched.
TEST_F(RetryE2eTest, DamagedOrHugeReportsAreRefusedWithinTheMemoryBound) {
  const std::string save = (dir / "save").string() + "/";
  const std::string good = ReportLine(kMain1, (Item() / "主图_1.jpg").string(), save);
  const std::string header = std::string(kHeader) + "\n";
  // The files are written piece by piece: this process stays small, as the
  // child's peak memory is counted from it.
  const auto write = [this](const std::string& head, const std::string& piece, std::size_t times,
                            const std::string& tail) {
    std::ofstream out(dir / "failed.tsv", std::ios::binary | std::ios::trunc);
    out << head;
    for (std::size_t i = 0; i < times; ++i) out << piece;
    out << tail;
  };
  const std::string nul = good.substr(0, 9) + '\0' + good.substr(9);
  const std::string notUtf8 = "http://a/\xC3\x28.jpg" + good.substr(good.find('\t'));
  const struct {
    const char* what;
    std::string head, piece;
    std::size_t times;
    std::string tail;
    std::string says;
  } cases[] = {
      {"60 MiB of TABs", "", std::string(1 << 20, '\t'), 60, "", "line 1: longer than 65536 bytes"},
      {"one 56 MB line", header, std::string(1'000'000, 'a'), 56, "\n",
       "line 2: longer than 65536 bytes"},
      {"100,000 rows", header, good, 100'000, "", "line 20002: more than 20000 pictures"},
      {"a NUL byte", header + good, nul, 1, "", "line 3: holds a NUL byte"},
      {"not UTF-8", header, notUtf8, 1, "", "line 2: is not UTF-8"},
      {"a line of another format", header, "http://a/1.jpg\tx\n", 1, "", "line 2: not an address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.head, c.piece, c.times, c.tail);
    server.ClearLog();
    const Result r = Run({"retry"});
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err.substr(0, 2000);
    // The bound of a download run: 64 MB, and 16 MB for each of the 5
    // threads (a sanitiser's shadow memory is not the program's).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(r.peakRssKiB, (64 + 16 * 5) * 1000) << r.peakRssKiB;
#endif
    EXPECT_TRUE(server.Requests().empty());
  }
}

// Runs at once on one data folder and one save folder lose none of each
// other's lines: every saved picture has its manifest row, and every failed
// one its line in the report.
TEST_F(RetryE2eTest, RunsAtOnceLoseNoManifestRowsNorReportLines) {
  Shop shop;
  shop.host = "shop6.taobao.com";
  shop.nick = "六号店";
  for (uint64_t id = 601; id <= 605; ++id) {
    shop.items.push_back(MakeItem(id, "宝贝" + std::to_string(id), 2));
    const std::string first = "http://img.alicdn.com/imgextra/i1/" + std::to_string(id) + "/TB2_" +
                              std::to_string(id) + "_1.jpg";
    Fail(first, fixture::Response::WithStatus(404));
  }
  market.AddShop(shop);
  ASSERT_EQ(Run({"set", "manifest=on"}).status, 0);
  for (const int runs : {2, 5}) {
    SCOPED_TRACE(runs);
    fs::remove_all(dir / "save");
    fs::remove(dir / "failed.tsv");
    std::vector<Result> results(runs);
    test::AtOnce(runs, [&](int k) {
      results[k] = Run({"download", "http://shop6.taobao.com/", "--select", std::to_string(k + 1),
                        "--save-path", (dir / "save").string()});
    });
    for (const Result& r : results) EXPECT_EQ(r.status, 3) << r;
    std::size_t pictures = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "save" / "六号店")) {
      const std::string name = entry.path().filename().string();
      pictures += entry.is_regular_file() && name.ends_with(".jpg");
    }
    std::istringstream manifest(test::ReadBytes(dir / "save" / "六号店" / "manifest.csv"));
    std::size_t rows = 0;
    for (std::string line; std::getline(manifest, line);) ++rows;
    EXPECT_EQ(rows - 1, pictures) << "one manifest row per saved picture";
    EXPECT_EQ(ReportLines().size(), static_cast<std::size_t>(runs)) << "a line per failed picture";
  }
}

// A run killed in the middle leaves half-written files under hidden names;
// the next run in that folder removes them (never those of a live run) and
// counts nothing from them.
TEST_F(RetryE2eTest, LeftoversOfAKilledRunAreRemovedByTheNextRun) {
  fixture::Response stalled =
      fixture::Response::Ok(Jpeg(kMain2) + std::string(4000, 'x'), "image/jpeg");
  stalled.stallAfter = 100;
  stalled.stallFor = fixture::Response::kUntilStop;
  Fail(kMain2, stalled);
  const std::vector<std::string> env =
      test::FixtureEnvironment(server.ProxyUrl(), server.CaCertPath(), dir / "home");
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = test::StartProgram(
      {BRISVANE_EXE, "download", kShop, "--select", "1", "--save-path", (dir / "save").string()},
      dir, env, devNull, devNull);
  ASSERT_GT(pid, 0);
  const auto leftovers = [this] {
    std::vector<std::string> names;
    if (!fs::exists(Item())) return names;
    for (const auto& entry : fs::directory_iterator(Item())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".bv")) names.push_back(name);
    }
    return names;
  };
  for (int i = 0; i < 200 && leftovers().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(leftovers().empty()) << "the picture is being written";
  kill(pid, SIGKILL);
  EXPECT_EQ(test::WaitForProgram(pid), 128 + SIGKILL);
  close(devNull);
  // A live run's file in the same folder (this test's own process).
  const std::string live = ".bv" + std::to_string(getpid()) + "-0.new";
  test::WriteBytes(Item() / live, "still being written");

  Mend(kMain2);
  const Result r =
      Run({"download", kShop, "--select", "1", "--save-path", (dir / "save").string()});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(leftovers(), std::vector<std::string>{live});
  EXPECT_EQ(test::ReadBytes(Item() / "主图_2.jpg"), Png(kMain2));
}

}  // namespace
}  // namespace bv
