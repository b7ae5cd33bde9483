// build/brisvane as the user runs it: each command in a fresh data folder,
// with the fake marketplace as its HTTP and HTTPS proxy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeMarket.h"
#include "FixtureServer.h"
#include "MyCode/EncipheredTexts.h"
#include "MyCode/StringCtrl.h"
#include "RunBrisvane.h"
#include "TestFiles.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using market::FakeMarket;
using market::Item;
using market::Offer;
using market::Shop;
using market::Supplier;

std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (const char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool HasLine(const std::string& text, std::string_view line) {
  const std::vector<std::string> lines = Lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// An entry of a soft.dat history (0: addresses, 1: save paths).
std::string HistoryEntry(const fs::path& softDat, int which, int entry) {
  const std::string image = test::ReadBytes(softDat);
  const std::size_t offset = (which == 0 ? 11808 : 15808) + 800 * static_cast<std::size_t>(entry);
  if (image.size() < offset + 800) return "<short soft.dat>";
  std::u16string text;
  for (std::size_t i = offset; i < offset + 800; i += 2) {
    const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(image[i]) |
                                             static_cast<unsigned char>(image[i + 1]) << 8);
    if (c == 0) break;
    text += c;
  }
  return ToUtf8(text);
}

using market::Jpeg;
using market::Png;

using Result = test::ProgramRun;

using market::MakeItem;

// A gzip member of `piece` repeated to `size` bytes, made without holding
// the repeated text, so that this process stays small.
std::string GzipOfRepeats(std::string_view piece, std::size_t size) {
  std::string input;
  while (input.size() < 64 * 1024) input += piece;
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out;
  char buffer[16 * 1024];
  std::size_t left = size;
  for (int rc = Z_OK; rc != Z_STREAM_END && rc != Z_STREAM_ERROR;) {
    if (z.avail_in == 0 && left > 0) {
      const std::size_t n = std::min(input.size(), left);
      z.next_in = reinterpret_cast<Bytef*>(input.data());
      z.avail_in = static_cast<uInt>(n);
      left -= n;
    }
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  deflateEnd(&z);
  return out;
}

class E2eTest : public testing::Test {
 protected:
  void SetUp() override {
    // Second main pictures are PNG files behind ".jpg" addresses.
    market::ServePictures(server);

    Shop shop;
    shop.host = "shop5.taobao.com";
    shop.nick = "五号店";
    shop.description = {"童装"};
    shop.items = {MakeItem(501, "连衣裙,夏季", 3), MakeItem(502, "Kid's 外套", 3),
                  MakeItem(503, "短裤", 3), MakeItem(504, "凉鞋", 3), MakeItem(505, "帽子", 3)};
    shop.perPage = 3;
    market.AddShop(shop);
    Shop empty;
    empty.host = "empty.taobao.com";
    empty.nick = "空店";
    market.AddShop(empty);
    Supplier supplier;
    supplier.host = "shop77.1688.com";
    supplier.company = "七七工厂";
    for (uint64_t id = 7001; id <= 7004; ++id) {
      Offer offer;
      offer.id = id;
      offer.title = "杯子" + std::to_string(id);
      supplier.offers.push_back(offer);
    }
    market.AddSupplier(supplier);

    dir = test::FreshTestFolder("bv-e2e");
    fs::create_directories(dir / "home" / ".config");
    test::WriteBytes(dir / "home" / ".config" / "user-dirs.dirs",
                     "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  }

  void TearDown() override { fs::remove_all(dir); }

  // Runs build/brisvane with `args` in the data folder `dir`, with `extraEnv`
  // added to its environment and started through `wrapper` (a command that
  // runs the rest of its arguments, such as prlimit) when one is given.
  Result Run(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {},
             const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> extra = {"XDG_CONFIG_HOME=" + (dir / "home" / ".config").string()};
    extra.insert(extra.end(), extraEnv.begin(), extraEnv.end());
    return test::RunBrisvane(std::move(args), dir, server, dir / "home", extra, wrapper);
  }

  // GET requests for addresses that start with `prefix`.
  std::size_t Requests(std::string_view prefix) const {
    std::size_t n = 0;
    for (const fixture::Request& r : server.Requests()) {
      n += r.method == "GET" && r.url.starts_with(prefix);
    }
    return n;
  }
  std::size_t PictureRequests() const {
    return Requests("http://img.alicdn.com/") + Requests("https://img.alicdn.com/") +
           Requests("http://cbu01.alicdn.com/");
  }

  static int64_t ModifiedTime(const fs::path& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
  }

  fs::path Shop5() const { return dir / "save" / "五号店" / "童装"; }

  static constexpr const char* kShop = "http://shop5.taobao.com/";

  fixture::FixtureServer server;
  FakeMarket market{server};
  fs::path dir;
};

TEST_F(E2eTest, ListPrintsTheRecordsAndExportsTheCsvWithoutDownloading) {
  const Result r = Run({"list", kShop, "--csv", "albums.csv"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "0001\t连衣裙,夏季\t未知\t\thttp://item.taobao.com/item.htm?id=501\n"
            "0002\tKid's 外套\t未知\t\thttp://item.taobao.com/item.htm?id=502\n"
            "0003\t短裤\t未知\t\thttp://item.taobao.com/item.htm?id=503\n"
            "0004\t凉鞋\t未知\t\thttp://item.taobao.com/item.htm?id=504\n"
            "0005\t帽子\t未知\t\thttp://item.taobao.com/item.htm?id=505\n");
  // Both pages were crawled; nothing was downloaded.
  EXPECT_EQ(Requests("http://shop5.taobao.com/"), 2u);
  EXPECT_EQ(Requests("http://item.taobao.com/"), 0u);
  EXPECT_EQ(PictureRequests(), 0u);
  EXPECT_TRUE(HasLine(r.err, "获取相册列表完成，共5个")) << r;

  const std::string unknown = fixture::Utf8ToGbk("未知");
  EXPECT_EQ(test::ReadBytes(dir / "albums.csv"),
            "0001," + fixture::Utf8ToGbk("连衣裙','夏季") + "," + unknown + ",,,,\r\n" + "0002," +
                fixture::Utf8ToGbk("Kids 外套") + "," + unknown + ",,,,\r\n" + "0003," +
                fixture::Utf8ToGbk("短裤") + "," + unknown + ",,,,\r\n" + "0004," +
                fixture::Utf8ToGbk("凉鞋") + "," + unknown + ",,,,\r\n" + "0005," +
                fixture::Utf8ToGbk("帽子") + "," + unknown + ",,,,\r\n");

  // The address is remembered once, whatever its letter case.
  EXPECT_EQ(HistoryEntry(dir / "soft.dat", 0, 0), kShop);
  ASSERT_EQ(Run({"list", "http://SHOP5.taobao.com/"}).status, 0);
  EXPECT_EQ(HistoryEntry(dir / "soft.dat", 0, 0), kShop);
  EXPECT_EQ(HistoryEntry(dir / "soft.dat", 0, 1), "");
  ASSERT_EQ(Run({"list", "https://shop77.1688.com/"}).status, 0);
  EXPECT_EQ(HistoryEntry(dir / "soft.dat", 0, 0), "https://shop77.1688.com/");
  EXPECT_EQ(HistoryEntry(dir / "soft.dat", 0, 1), kShop);
}

TEST_F(E2eTest, DownloadOfSelectedRecordsWithFixesAndNameFiles) {
  ASSERT_EQ(Run({"set", "name-list-file=on", "fix-format=on", "fix-order=on"}).status, 0);
  const std::string save = (dir / "save").string();
  const Result r = Run({"download", kShop, "--select", "1,3-4", "--save-path", save});
  ASSERT_EQ(r.status, 0) << r;

  EXPECT_EQ(test::FilesIn(Shop5()), (std::vector<std::string>{"凉鞋", "短裤", "连衣裙,夏季"}));
  const fs::path item = Shop5() / "连衣裙,夏季";
  EXPECT_EQ(test::FilesIn(item), (std::vector<std::string>{"pic.vek", "主图_1.jpg", "主图_2.png",
                                                           "主图_3.jpg", "描述_1.jpg", "描述_2.jpg",
                                                           "描述_3.jpg", "连衣裙,夏季.txt"}));
  const std::string main1 = "http://img.alicdn.com/imgextra/i1/501/TB2_501_1.jpg";
  EXPECT_EQ(test::ReadBytes(item / "主图_1.jpg"), Jpeg(main1));
  EXPECT_EQ(test::ReadBytes(item / "主图_2.png"),
            Png("http://img.alicdn.com/imgextra/i1/501/TB2_501_2.jpg"));
  EXPECT_EQ(test::ReadBytes(item / "描述_3.jpg"),
            Jpeg("https://img.alicdn.com/imgextra/i3/501/TB2_501_d3.jpg"));
  EXPECT_EQ(test::ReadBytes(item / "pic.vek"), Utf16Le(FromUtf8(main1)));
  EXPECT_EQ(test::ReadBytes(item / "连衣裙,夏季.txt"),
            "\xFF\xFE" + Utf16Le(u"主图_1\r\n主图_2\r\n主图_3\r\n描述_1\r\n描述_2\r\n描述_3\r\n"));

  // Times in list order: each picture one minute older than the one before.
  const char* const order[] = {"主图_1.jpg", "主图_2.png", "主图_3.jpg",
                               "描述_1.jpg", "描述_2.jpg", "描述_3.jpg"};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    EXPECT_EQ(ModifiedTime(item / order[i - 1]) - ModifiedTime(item / order[i]), 60) << order[i];
  }

  // Status lines, one per change; the last item's folder opened once.
  EXPECT_TRUE(HasLine(r.err, "正在下载第3/3个图集  ......")) << r;
  EXPECT_TRUE(HasLine(r.err, "下载完毕")) << r;
  EXPECT_EQ(r.out, (Shop5() / "凉鞋").string() + "/\n");

  // A download list instead of the pictures.
  ASSERT_EQ(Run({"set", "thunder-list-only=on", "main-pictures-only=on"}).status, 0);
  const std::size_t before = PictureRequests();
  const Result lst = Run({"download", kShop, "--select", "2", "--save-path", save});
  ASSERT_EQ(lst.status, 0) << lst;
  EXPECT_EQ(PictureRequests(), before);
  EXPECT_EQ(test::FilesIn(Shop5() / "Kid's 外套"),
            (std::vector<std::string>{"Kid's 外套.lst", "Kid's 外套.txt"}));
  EXPECT_EQ(test::ReadBytes(Shop5() / "Kid's 外套" / "Kid's 外套.lst"),
            "http://img.alicdn.com/imgextra/i1/502/TB2_502_1.jpg\r\n"
            "http://img.alicdn.com/imgextra/i1/502/TB2_502_2.jpg\r\n"
            "http://img.alicdn.com/imgextra/i1/502/TB2_502_3.jpg\r\n");
}

TEST_F(E2eTest, SkipDownloadedFetchesOnlyPicturesAddedInFront) {
  ASSERT_EQ(Run({"set", "skip-downloaded=on"}).status, 0);
  const std::string save = (dir / "save").string();
  const std::vector<std::string> run = {"download", kShop, "--select", "1", "--save-path", save};
  ASSERT_EQ(Run(run).status, 0);
  EXPECT_EQ(PictureRequests(), 6u);
  const fs::path item = Shop5() / "连衣裙,夏季";
  const std::vector<std::string> first = test::FilesIn(item);

  server.ClearLog();
  const Result again = Run(run);
  ASSERT_EQ(again.status, 0) << again;
  EXPECT_EQ(Requests("http://item.taobao.com/item.htm?id=501"), 1u);
  EXPECT_EQ(PictureRequests(), 0u);
  EXPECT_EQ(test::FilesIn(item), first);
  EXPECT_EQ(again.out, "") << "nothing queued, no folder opened";

  // The item gets a new picture in front of its others.
  Item changed = MakeItem(501, "连衣裙,夏季", 3);
  std::string page = market::ItemHtml(changed, "五号店", false);
  const std::string strip = "<ul id=\"J_UlThumb\" class=\"tb-thumb tb-clearfix\">\n";
  const std::size_t at = page.find(strip);
  ASSERT_NE(at, std::string::npos);
  const std::string added = "http://img.alicdn.com/imgextra/i1/501/TB2_new.jpg";
  page.insert(at + strip.size(), "<li><div class=\"tb-pic tb-s50\"><a href=\"#\"><img src=\"" +
                                     added.substr(5) + "_50x50.jpg\" /></a></div></li>\n");
  server.Route("item.taobao.com", "/item.htm?id=501", market::Page(page));
  server.ClearLog();
  ASSERT_EQ(Run(run).status, 0);
  EXPECT_EQ(PictureRequests(), 1u);
  EXPECT_EQ(Requests(added), 1u);
  // The new picture is numbered from 1 again; it takes the next free name
  // and the earlier first picture stays.
  std::vector<std::string> withAdded = first;
  withAdded.push_back("主图_1(1).jpg");
  std::sort(withAdded.begin(), withAdded.end());
  EXPECT_EQ(test::FilesIn(item), withAdded);
  EXPECT_EQ(test::ReadBytes(item / "主图_1(1).jpg"), Jpeg(added));
  EXPECT_EQ(test::ReadBytes(item / "主图_1.jpg"),
            Jpeg("http://img.alicdn.com/imgextra/i1/501/TB2_501_1.jpg"));
  EXPECT_EQ(test::ReadBytes(item / "pic.vek"), Utf16Le(FromUtf8(added)));

  // The marker now names the new first picture: nothing more to fetch.
  server.ClearLog();
  ASSERT_EQ(Run(run).status, 0);
  EXPECT_EQ(PictureRequests(), 0u);
  EXPECT_EQ(test::FilesIn(item), withAdded);
}

// A whole download run keeps its connections: every worker one to the proxy
// for plain pictures and pages and one tunnel for the https description
// pictures, whatever the number of workers.
TEST_F(E2eTest, ConnectionsAreKeptOverAWholeRun) {
  Shop shop;
  shop.host = "shop9.taobao.com";
  shop.nick = "九号店";
  for (uint64_t id = 901; id <= 906; ++id) {
    shop.items.push_back(MakeItem(id, "货品" + std::to_string(id), 17));
  }
  shop.perPage = 4;
  market.AddShop(shop);
  for (const unsigned workers : {5u, 15u}) {
    ASSERT_EQ(Run({"set", "threads=" + std::to_string(workers)}).status, 0);
    server.ClearLog();
    const std::string save = (dir / ("save" + std::to_string(workers))).string();
    const Result r = Run({"download", "http://shop9.taobao.com/", "--save-path", save});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(PictureRequests(), 6u * 20u);
    EXPECT_LE(server.TunnelCount(), workers) << workers << " workers";
    EXPECT_LE(server.ConnectionCount() - server.TunnelCount(), workers + 2)
        << workers << " workers";
  }
}

// The marker is written only once the picture it names is on disk, so an
// item whose first picture failed is fetched again; pictures already there
// with the same bytes count as saved and get no second copy.
TEST_F(E2eTest, SkipDownloadedFetchesAgainAnItemWhoseFirstPictureFailed) {
  ASSERT_EQ(Run({"set", "skip-downloaded=on"}).status, 0);
  const std::string save = (dir / "save").string();
  const std::vector<std::string> run = {"download", kShop, "--select", "1", "--save-path", save};
  const fs::path item = Shop5() / "连衣裙,夏季";
  const auto gone = [](const fixture::Request&) {
    return fixture::Response::WithStatus(404, "gone");
  };

  // Every picture fails.
  server.RoutePrefix("img.alicdn.com", "/imgextra/", gone);
  Result r = Run(run);
  EXPECT_EQ(r.status, 3) << r;
  EXPECT_EQ(test::FilesIn(item), std::vector<std::string>{});

  // Only the first picture fails.
  server.RoutePrefix("img.alicdn.com", "/imgextra/", [](const fixture::Request& q) {
    return fixture::Response::Ok(Jpeg(q.url), "image/jpeg");
  });
  server.Route("img.alicdn.com", "/imgextra/i1/501/TB2_501_1.jpg", gone);
  server.ClearLog();
  r = Run(run);
  EXPECT_EQ(r.status, 3) << r;
  EXPECT_EQ(PictureRequests(), 7u) << "every picture, the failed one twice";
  EXPECT_EQ(test::FilesIn(item), (std::vector<std::string>{"主图_2.jpg", "主图_3.jpg", "描述_1.jpg",
                                                           "描述_2.jpg", "描述_3.jpg"}));

  // All pictures come: the item is fetched whole, the five found on disk
  // count as saved, and the marker follows.
  server.Route("img.alicdn.com", "/imgextra/i1/501/TB2_501_1.jpg",
               fixture::Response::Ok(Jpeg("http://img.alicdn.com/imgextra/i1/501/TB2_501_1.jpg"),
                                     "image/jpeg"));
  server.ClearLog();
  r = Run(run);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(
      HasLine(r.err, "brisvane: done: 1 item, 6 pictures saved, 0 failed, 0 filtered by size"))
      << r;
  EXPECT_EQ(PictureRequests(), 6u);
  EXPECT_EQ(test::FilesIn(item),
            (std::vector<std::string>{"pic.vek", "主图_1.jpg", "主图_2.jpg", "主图_3.jpg",
                                      "描述_1.jpg", "描述_2.jpg", "描述_3.jpg"}));
  EXPECT_EQ(test::ReadBytes(item / "pic.vek"),
            Utf16Le(u"http://img.alicdn.com/imgextra/i1/501/TB2_501_1.jpg"));
}

TEST_F(E2eTest, OneRecordListingIsDownloadedOnceIntoTheDefaultFolder) {
  const std::string address = "https://item.taobao.com/item.htm?id=503";
  const Result listed = Run({"list", address});
  ASSERT_EQ(listed.status, 0) << listed;
  EXPECT_EQ(listed.out, "0001\t短裤\t未知\t\t" + address + "\n");
  EXPECT_EQ(PictureRequests(), 0u) << "list never downloads";

  const Result r = Run({"download", address});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(PictureRequests(), 6u) << "each picture once";
  const fs::path item = dir / "home" / "Documents" / "Quellan" / "五号店" / "短裤";
  EXPECT_EQ(test::FilesIn(item),
            (std::vector<std::string>{"pic.vek", "主图_1.jpg", "主图_2.jpg", "主图_3.jpg",
                                      "描述_1.jpg", "描述_2.jpg", "描述_3.jpg"}));
  EXPECT_EQ(r.out, item.string() + "/\n");
  EXPECT_EQ(HistoryEntry(dir / "soft.dat", 0, 0), address);
}

TEST_F(E2eTest, OfferListAndSingleOffer) {
  const Result listed = Run({"list", "https://shop77.1688.com/"});
  ASSERT_EQ(listed.status, 0) << listed;
  const std::vector<std::string> lines = Lines(listed.out);
  ASSERT_EQ(lines.size(), 4u) << listed;
  EXPECT_EQ(lines[1], "0002\t杯子7002\t未知\t\thttps://detail.1688.com/offer/7002.html");
  EXPECT_EQ(Requests("https://shop77.1688.com/page/offerlist.htm"), 2u);

  const std::string save = (dir / "save").string();
  const Result fromList =
      Run({"download", "https://shop77.1688.com/", "--select", "4", "--save-path", save});
  ASSERT_EQ(fromList.status, 0) << fromList;
  EXPECT_EQ(test::FilesIn(dir / "save" / "七七工厂" / "杯子7004"),
            (std::vector<std::string>{"pic.vek", "主图_1.jpg", "主图_2.jpg", "主图_3.jpg",
                                      "主图_4.jpg", "描述_1.jpg", "描述_2.jpg", "描述_3.jpg"}));

  server.ClearLog();
  const Result single =
      Run({"download", "https://detail.1688.com/offer/7002.html", "--save-path", save});
  ASSERT_EQ(single.status, 0) << single;
  EXPECT_EQ(Requests("https://detail.1688.com/offer/7002.html"), 1u) << "the page is fetched once";
  const fs::path item = dir / "save" / "七七工厂" / "杯子7002";
  EXPECT_EQ(test::ReadBytes(item / "主图_1.jpg"),
            Jpeg("http://cbu01.alicdn.com/img/ibank/2019/2/7002_1.jpg"));
  EXPECT_EQ(test::ReadBytes(item / "描述_2.jpg"),
            Jpeg("http://cbu01.alicdn.com/img/ibank/2019/2/7002_12.jpg"));
  EXPECT_EQ(PictureRequests(), 7u);
}

TEST_F(E2eTest, PriceInPictureNamesFollowsTheIniFileOfEachRun) {
  const fs::path ini = dir / "下载器扩展设置.ini";
  const std::string address = "https://item.taobao.com/item.htm?id=504";
  test::WriteBytes(ini, "[淘宝]\r\n图片名中是否有价格=有\r\n价格增减=0\r\n");
  ASSERT_EQ(Run({"download", address, "--save-path", (dir / "a").string()}).status, 0);
  EXPECT_TRUE(fs::exists(dir / "a" / "五号店" / "凉鞋" / "价格99.00元_主图_1.jpg"));
  EXPECT_TRUE(fs::exists(dir / "a" / "五号店" / "凉鞋" / "价格99.00元_描述_1.jpg"));

  test::WriteBytes(ini, "[淘宝]\r\n图片名中是否有价格=有\r\n价格增减=5\r\n");
  ASSERT_EQ(Run({"download", address, "--save-path", (dir / "b").string()}).status, 0);
  EXPECT_TRUE(fs::exists(dir / "b" / "五号店" / "凉鞋" / "价格104.00元_主图_1.jpg"));

  test::WriteBytes(ini, "[淘宝]\r\n图片名中是否有价格=无\r\n价格增减=5\r\n");
  ASSERT_EQ(Run({"download", address, "--save-path", (dir / "c").string()}).status, 0);
  EXPECT_TRUE(fs::exists(dir / "c" / "五号店" / "凉鞋" / "主图_1.jpg"));
}

// The summary line and the exit status follow what really happened to every
// picture: saved, refused by the size limits, or failed (and why).
TEST_F(E2eTest, SummaryLineAndExitStatusFollowTheOutcome) {
  // Item 502's main pictures are gone from the server.
  server.RoutePrefix("img.alicdn.com", "/imgextra/i1/502/", [](const fixture::Request&) {
    return fixture::Response::WithStatus(404, "gone");
  });
  // Item 504's first picture is answered by a reset.
  server.Route("img.alicdn.com", "/imgextra/i1/504/TB2_504_1.jpg",
               fixture::Response::Dropped(fixture::Abort::kReset));
  const std::string save = (dir / "save").string();
  struct Case {
    std::vector<std::string> set;  // settings for this case
    std::vector<std::string> args;
    int status;
    std::string summary;      // the summary line; "" when there is none
    std::string line;         // another line of standard error; "" when not checked
    std::string report = {};  // a part of failed.tsv; "" when not checked
  };
  const Case cases[] = {
      {{},
       {"download", kShop, "--select", "1", "--save-path", save},
       0,
       "brisvane: done: 1 item, 6 pictures saved, 0 failed, 0 filtered by size",
       ""},
      {{},
       {"download", kShop, "--select", "1-2", "--save-path", save},
       3,
       "brisvane: done: 2 items, 9 pictures saved, 3 failed: http-status 3, 0 filtered by size",
       ""},
      // A connection the server resets is named for what it is.
      {{},
       {"download", kShop, "--select", "4", "--save-path", save},
       3,
       "brisvane: done: 1 item, 5 pictures saved, 1 failed: reset 1, 0 filtered by size",
       "",
       "\treset\t与主机 img.alicdn.com 的连接被重置\t"},
      {{"min-kb=1"},
       {"download", kShop, "--select", "3", "--save-path", save},
       0,
       "brisvane: done: 1 item, 0 pictures saved, 0 failed, 6 filtered by size",
       ""},
      {{"min-kb=0"},
       {"list", "http://shop.nohost.invalid/"},
       1,
       "",
       "无法解析主机 shop.nohost.invalid"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "'" + a + "' ";
    SCOPED_TRACE(shown);
    if (!c.set.empty()) {
      std::vector<std::string> set = c.set;
      set.insert(set.begin(), "set");
      ASSERT_EQ(Run(set).status, 0);
    }
    const Result r = Run(c.args, {"no_proxy=nohost.invalid"});
    EXPECT_EQ(r.status, c.status) << r;
    if (!c.summary.empty()) {
      EXPECT_TRUE(HasLine(r.err, c.summary)) << r;
    } else {
      EXPECT_EQ(r.err.find("brisvane: done"), std::string::npos) << r;
    }
    if (!c.line.empty()) {
      EXPECT_TRUE(HasLine(r.err, c.line)) << r;
    }
    if (!c.report.empty()) {
      EXPECT_NE(test::ReadBytes(dir / "failed.tsv").find(c.report), std::string::npos);
    }
  }
}

// A first picture refused by the user's own size limit has been dealt with:
// the marker names it, and the next run fetches nothing of the item.
TEST_F(E2eTest, SkipDownloadedLeavesAnItemWhoseFirstPictureIsFilteredBySize) {
  ASSERT_EQ(Run({"set", "skip-downloaded=on", "max-kb=1"}).status, 0);
  const std::string first = "http://img.alicdn.com/imgextra/i1/501/TB2_501_1.jpg";
  server.Route("img.alicdn.com", "/imgextra/i1/501/TB2_501_1.jpg",
               fixture::Response::Ok(Jpeg(std::string(4096, 'x')), "image/jpeg"));
  const std::vector<std::string> run = {"download", kShop,         "--select",
                                        "1",        "--save-path", (dir / "save").string()};
  Result r = Run(run);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_TRUE(
      HasLine(r.err, "brisvane: done: 1 item, 5 pictures saved, 0 failed, 1 filtered by size"))
      << r;
  const fs::path item = Shop5() / "连衣裙,夏季";
  EXPECT_EQ(test::ReadBytes(item / "pic.vek"), Utf16Le(FromUtf8(first)));
  server.ClearLog();
  r = Run(run);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(PictureRequests(), 0u) << "nothing of the item again";
}

// Prices and links as strangers write them: a price with blanks in front is
// read, a price that is no number (or absurdly long) gives no prefix, and a
// relative link that merely mentions "https://" in its query is not taken
// for an address.
TEST_F(E2eTest, PricesAndLinksFromHostilePages) {
  Shop shop;
  shop.host = "prices.taobao.com";
  shop.nick = "价格店";
  shop.items = {MakeItem(801, "空格价", 1), MakeItem(802, "长价", 1), MakeItem(803, "跳转", 1),
                MakeItem(804, "之后", 1)};
  shop.items[0].price = " 99.00";
  shop.items[1].price = std::string(100, '9');
  shop.items[2].href = "/jump?to=https://item.taobao.com/item.htm?id=804";
  market.AddShop(shop);
  test::WriteBytes(dir / "下载器扩展设置.ini", "[淘宝]\r\n图片名中是否有价格=有\r\n价格增减=5\r\n");
  ASSERT_EQ(Run({"set", "main-pictures-only=on"}).status, 0);

  const Result r =
      Run({"download", "http://prices.taobao.com/", "--save-path", (dir / "save").string()});
  // The bad link ends the crawl with its usual message and log.err; the
  // records before it are downloaded, and the listing cut short makes the
  // run a partial one.
  EXPECT_EQ(r.status, 3) << r;
  EXPECT_TRUE(fs::exists(dir / "log.err"));
  const fs::path folder = dir / "save" / "价格店";
  EXPECT_EQ(test::FilesIn(folder), (std::vector<std::string>{"空格价", "长价"})) << r;
  EXPECT_TRUE(fs::exists(folder / "空格价" / "价格104.00元_主图_1.jpg")) << r;
  EXPECT_TRUE(fs::exists(folder / "长价" / "主图_1.jpg")) << r;
  for (const fixture::Request& request : server.Requests()) {
    EXPECT_EQ(request.path.find("jump"), std::string::npos) << request.url;
  }
}

// Input the user types or pastes: numbers out of range are refused, pasted
// blanks are trimmed, a selection takes each row once, top to bottom, and a
// huge range costs nothing.
TEST_F(E2eTest, TypedAndPastedInput) {
  for (const char* refused : {"threads=65541", "min-kb=70000", "max-kb=-1", "timeout=9"}) {
    SCOPED_TRACE(refused);
    const Result r = Run({"set", refused});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(HasLine(r.err, "参数错误")) << r;
  }
  const Result settings = Run({"set"});
  EXPECT_TRUE(HasLine(settings.out, "threads=5")) << settings;
  EXPECT_TRUE(HasLine(settings.out, "min-kb=0")) << settings;

  const Result pasted = Run({"list", "\u3000\u00A0\uFEFF\u200Bhttp://shop5.taobao.com/ \u3000"});
  EXPECT_EQ(pasted.status, 0) << pasted;
  EXPECT_EQ(Lines(pasted.out).size(), 5u) << pasted;
  EXPECT_FALSE(fs::exists(dir / "home" / "Documents")) << "list creates no save folder";

  ASSERT_EQ(Run({"set", "main-pictures-only=on"}).status, 0);
  const std::string save = (dir / "save").string();
  const Result twice = Run({"download", kShop, "--select", "3,1,1", "--save-path", save});
  EXPECT_EQ(twice.status, 0) << twice;
  EXPECT_TRUE(HasLine(twice.err,
                      "brisvane: done: 2 items, 6 pictures saved, 0 failed, 0 filtered "
                      "by size"))
      << twice;
  EXPECT_EQ(test::FilesIn(Shop5()), (std::vector<std::string>{"短裤", "连衣裙,夏季"}));
  // The save folder is remembered for the next download.
  EXPECT_EQ(HistoryEntry(dir / "soft.dat", 1, 0), save);

  const Result all = Run({"download", kShop, "--select", "4-999999999"});
  EXPECT_EQ(all.status, 0) << all;
  EXPECT_TRUE(HasLine(all.err,
                      "brisvane: done: 2 items, 6 pictures saved, 0 failed, 0 filtered "
                      "by size"))
      << all;
  EXPECT_EQ(test::FilesIn(Shop5()),
            (std::vector<std::string>{"凉鞋", "帽子", "短裤", "连衣裙,夏季"}));
}

// Pictures that cannot be written are failures, and nothing the user had is
// lost: not the earlier pictures, not the settings, not the login cookies.
TEST_F(E2eTest, WriteFailuresAreReportedAndDestroyNothing) {
  server.Route("www.taobao.com", "/",
               fixture::Response::Ok("<html>home</html>")
                   .AddHeader("Set-Cookie: cna=abc123; Domain=.taobao.com; Path=/; "
                              "Expires=Wed, 01 Jan 2031 00:00:00 GMT"));
  const std::string save = (dir / "save").string();
  const std::vector<std::string> download = {"download", kShop,         "--select",
                                             "1",        "--save-path", save};
  const Result first = Run(download);
  ASSERT_EQ(first.status, 0) << first;
  const fs::path item = Shop5() / "连衣裙,夏季";
  ASSERT_TRUE(fs::exists(item / "主图_1.jpg"));
  ASSERT_TRUE(fs::exists(dir / "cookies.txt"));
  const auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(item)) {
      files[e.path().filename().string()] = test::ReadBytes(e.path());
    }
    files["soft.dat"] = test::ReadBytes(dir / "soft.dat");
    files["cookies.txt"] = test::ReadBytes(dir / "cookies.txt");
    return files;
  };
  const std::map<std::string, std::string> before = snapshot();

  // A file-size limit far below every file: each write fails with EFBIG.
  const Result limited = Run(download, {}, {"/usr/bin/prlimit", "--fsize=16"});
  EXPECT_EQ(limited.status, 3) << limited;
  EXPECT_TRUE(HasLine(limited.err,
                      "brisvane: done: 1 item, 0 pictures saved, 6 failed: write 6, 0 filtered "
                      "by size"))
      << limited;
  EXPECT_EQ(snapshot(), before);

  // A read-only item folder (as an ordinary user: the superuser ignores it).
  std::vector<std::string> wrapper;
  if (geteuid() == 0) {
    wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    fs::permissions(dir, fs::perms::all);
    // The ordinary user must still trust the fixture's authority.
    const fs::path ca = server.CaCertPath();
    fs::permissions(ca.parent_path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    fs::permissions(ca, fs::perms::others_read, fs::perm_options::add);
    fs::permissions(dir / "soft.dat", fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read | fs::perms::group_write |
                                          fs::perms::others_read | fs::perms::others_write);
    fs::permissions(dir / "cookies.txt", fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::others_read | fs::perms::others_write);
  }
  fs::permissions(item, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  const Result readOnly = Run(download, {}, wrapper);
  fs::permissions(item, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(readOnly.status, 3) << readOnly;
  EXPECT_TRUE(HasLine(readOnly.err,
                      "brisvane: done: 1 item, 0 pictures saved, 6 failed: write 6, 0 filtered "
                      "by size"))
      << readOnly;
  EXPECT_EQ(snapshot(), before);
}

TEST_F(E2eTest, ErrorMessagesAndExitStatus) {
  test::WriteBytes(dir / "blocker", "a file where a folder should be");
  const std::string save = (dir / "save").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::u16string message;  // a line of standard error; empty: not checked
  };
  const Case cases[] = {
      {{"list", ""}, 1, Message(MessageId::kListEmptyAddress)},
      {{"list", "shop5.taobao.com"}, 1, Message(MessageId::kListBadAddress)},
      {{"list", "http://empty.taobao.com/"}, 1, Message(MessageId::kListNothingFound)},
      {{"download", kShop, "--save-path", ""}, 1, u"请先设置保存路径"},
      {{"download", kShop, "--save-path", " \t "}, 1, u"请先设置保存路径"},
      {{"download", kShop, "--save-path", (dir / "blocker" / "x").string()},
       1,
       u"请检测设置的保存路径是否有误"},
      {{"download", kShop, "--select", "9", "--save-path", save},
       1,
       Message(MessageId::kDownloadNothingSelected)},
      {{"list", kShop, "--csv", (dir / "blocker" / "a.csv").string()},
       1,
       FromUtf8("brisvane: cannot create a new file beside " +
                (dir / "blocker" / "a.csv").string() + ": Not a directory")},
      {{"set", "threads=16"}, 1, u"参数错误"},
      {{"set", "file-prefix=x", "timeout=9"}, 1, u"参数错误"},
      {{}, 2, u""},
      {{"list"}, 2, u""},
      {{"frobnicate"}, 2, u""},
      {{"download", kShop, "--select", "3-1"}, 2, u""},
      {{"download", kShop, "--select", "0"}, 2, u""},
      {{"set", "threads"}, 2, u""},
      {{"set", "colour=red"}, 2, u""},
      {{"set", "fix-order=maybe"}, 2, u""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "'" + a + "' ";
    SCOPED_TRACE(shown);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r;
    if (!c.message.empty()) {
      EXPECT_TRUE(HasLine(r.err, ToUtf8(c.message))) << r;
    }
  }
  EXPECT_EQ(PictureRequests(), 0u);
  EXPECT_FALSE(fs::exists(dir / "save" / "五号店" / "童装" / "短裤"));
  EXPECT_FALSE(fs::exists(dir / " \t ")) << "a folder of blanks is no save folder";
  // The refused settings changed nothing.
  const Result settings = Run({"set"});
  EXPECT_TRUE(HasLine(settings.out, "threads=5")) << settings;
  EXPECT_TRUE(HasLine(settings.out, "timeout=30")) << settings;
  EXPECT_TRUE(HasLine(settings.out, "file-prefix=")) << settings;

  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("brisvane download URL"), std::string::npos) << help;
  // Every setting `set` knows is named in the help, so it can be found there.
  for (const std::string& line : Lines(settings.out)) {
    const std::string key = line.substr(0, line.find('='));
    EXPECT_NE(help.out.find(key), std::string::npos) << key;
  }
  const Result version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("brisvane ")) << version;
}

TEST_F(E2eTest, SetChangesAndPrintsTheSettings) {
  const std::string longSuffix(45, 'x');
  ASSERT_EQ(Run({"set", "threads=3", "timeout=12", "min-kb=1", "max-kb=900",
                 "folder-suffix=" + longSuffix, "name-base=address", "folder-name=none",
                 "main-pictures-only=on"})
                .status,
            0);
  ASSERT_EQ(Run({"set", "description-pictures-only=on"}).status, 0);
  // A character that would straddle the 38-character cut is left out whole.
  ASSERT_EQ(Run({"set", "file-prefix=" + std::string(37, 'a') + "\U0001F600"}).status, 0);
  const Result r = Run({"set"});
  ASSERT_EQ(r.status, 0) << r;
  const std::vector<std::string> expected = {"threads=3",
                                             "timeout=12",
                                             "min-kb=1",
                                             "max-kb=900",
                                             "folder-suffix=" + longSuffix.substr(0, 38),
                                             "file-prefix=" + std::string(37, 'a'),
                                             "name-base=address",
                                             "folder-name=none",
                                             "main-pictures-only=off",
                                             "description-pictures-only=on",
                                             "open-folder-when-done=on",
                                             "fix-order=on"};
  for (const std::string& line : expected) {
    EXPECT_TRUE(HasLine(r.out, line)) << line << "\n" << r;
  }
  // The marketplace's download parameters in soft.dat.
  const std::string image = test::ReadBytes(dir / "soft.dat");
  ASSERT_EQ(image.size(), 19808u);
  EXPECT_EQ(image.substr(11 * 8, 8), std::string("\x01\x00\x84\x03\x03\x00\x0c\x00", 8));
  // The prefix ends after its 37th unit: no lone half of the pair is stored.
  EXPECT_EQ(image.substr(192 + 11 * 484 + 72, 4), std::string("a\0\0\0", 4));
}

// Every file of `folder` and below, by relative path, with its bytes
// (folders and links by their kind), leaving out the subfolder `skipped`.
std::map<std::string, std::string> TreeOf(const fs::path& folder, const fs::path& skipped) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path() == skipped) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string name = fs::relative(it->path(), folder).string();
    if (it->is_symlink()) {
      tree[name] = "<link>";
    } else if (it->is_directory()) {
      tree[name] = "<folder>";
    } else {
      tree[name] = test::ReadBytes(it->path());
    }
  }
  return tree;
}

// Shop nicks, description lines, item titles and picture addresses made of
// full stops and blanks: whatever they clean to, every folder and file of the
// download stays inside the save folder, and a picture that sits beside the
// save folder is never touched.
TEST_F(E2eTest, DotNamesNeverLeaveTheSaveFolder) {
  struct Case {
    const char* nick;
    const char* description;
    const char* title;
    const char* folderName;                  // folder-name=
    const char* nameBase;                    // name-base=
    std::vector<std::string> extraPictures;  // main pictures put in front of the item's own
  };
  const Case cases[] = {
      {".", "..", "帽子", "item", "description", {}},
      {"..", ".", "..", "item", "description", {}},
      {". . . .", ".. .. .", "帽子", "item", "description", {}},
      {" .. .  . ", "../", ". . . .", "item", "description", {}},
      {". . . .",
       ".. .. .",
       ". . . .",
       "none",
       "address",
       {"http://img.alicdn.com/imgextra/i1/a/..",
        "http://img.alicdn.com/imgextra/i1/b/victim.jpg"}},
      {"..", "../..", ".. .. .", "none", "address", {"http://img.alicdn.com/imgextra/i1/c/.."}},
  };
  int index = 0;
  for (const Case& c : cases) {
    ++index;
    SCOPED_TRACE("nick '" + std::string(c.nick) + "', description '" + c.description +
                 "', title '" + c.title + "'");
    Shop shop;
    shop.host = "dots" + std::to_string(index) + ".taobao.com";
    shop.nick = c.nick;
    shop.description = {c.description};
    const uint64_t id = 900 + static_cast<uint64_t>(index);
    shop.items = {MakeItem(id, c.title, 2)};
    market.AddShop(shop);
    if (!c.extraPictures.empty()) {
      std::string page = market::ItemHtml(shop.items[0], c.nick, false);
      const std::string strip = "<ul id=\"J_UlThumb\" class=\"tb-thumb tb-clearfix\">\n";
      const std::size_t at = page.find(strip);
      ASSERT_NE(at, std::string::npos);
      std::string thumbs;
      for (const std::string& address : c.extraPictures) {
        thumbs += "<li><div class=\"tb-pic tb-s50\"><a href=\"#\"><img src=\"" + address.substr(5) +
                  "_50x50.jpg\" /></a></div></li>\n";
      }
      page.insert(at + strip.size(), thumbs);
      server.Route("item.taobao.com", "/item.htm?id=" + std::to_string(id), market::Page(page));
    }

    const fs::path box = dir / ("box" + std::to_string(index));
    const fs::path save = box / "save";
    fs::create_directories(box);
    test::WriteBytes(box / "victim.jpg", "the picture beside the save folder");
    const std::map<std::string, std::string> before = TreeOf(box, save);

    ASSERT_EQ(Run({"set", std::string("folder-name=") + c.folderName,
                   std::string("name-base=") + c.nameBase})
                  .status,
              0);
    const Result r = Run({"download", "http://" + shop.host + "/", "--save-path", save.string()});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(TreeOf(box, save), before) << r;

    // The pictures were saved, inside the save folder.
    std::size_t pictures = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(save)) {
      pictures += e.is_regular_file() && e.path().filename() != "pic.vek";
    }
    EXPECT_EQ(pictures, 2 + c.extraPictures.size() + 3) << r;  // main and description pictures
  }
}

// A symbolic link in the save folder that leads outside it (a shop folder,
// an item folder, the marker) fails the items that would write through it:
// nothing is written there, the user is told once, and the summary counts
// the items as failed writes.
TEST_F(E2eTest, LinksOutOfTheSaveFolderFailTheirItems) {
  struct Case {
    const char* link;    // in the save folder
    bool toFile;         // the link leads to outside/victim.jpg, else to outside/
    const char* select;  // the items downloaded
    const char* summary;
  };
  const Case cases[] = {
      {"五号店", false, "1,3",
       "brisvane: done: 2 items (2 failed: write 2), 0 pictures saved, 0 failed, 0 filtered by "
       "size"},
      {"五号店/童装/短裤", false, "3",
       "brisvane: done: 1 item (1 failed: write 1), 0 pictures saved, 0 failed, 0 filtered by "
       "size"},
      {"五号店/童装/短裤/pic.vek", true, "3",
       "brisvane: done: 1 item (1 failed: write 1), 0 pictures saved, 0 failed, 0 filtered by "
       "size"},
  };
  const fs::path save = dir / "save";
  const fs::path outside = dir / "outside";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    fs::remove_all(save);
    fs::remove_all(outside);
    fs::create_directories(outside);
    test::WriteBytes(outside / "victim.jpg", "victim");
    const fs::path link = save / fs::u8path(c.link);
    fs::create_directories(link.parent_path());
    fs::create_symlink(c.toFile ? outside / "victim.jpg" : outside, link);
    const std::size_t before = PictureRequests();

    const Result r = Run({"download", kShop, "--select", c.select, "--save-path", save.string()});
    EXPECT_EQ(r.status, 3) << r;
    EXPECT_TRUE(HasLine(r.err, c.summary)) << r;
    std::size_t told = 0;
    for (const std::string& line : Lines(r.err)) told += line.starts_with("路径超出了保存文件夹");
    EXPECT_EQ(told, 1u) << r;
    EXPECT_EQ(PictureRequests(), before) << "no picture of a failed item is fetched";
    EXPECT_EQ(test::FilesIn(outside), std::vector<std::string>{"victim.jpg"});
    EXPECT_EQ(test::ReadBytes(outside / "victim.jpg"), "victim");
  }
}

// Whatever servers send, a run's peak resident memory stays within 64 MB and
// 16 MB per worker: pictures go to disk as they arrive, a page stops at its
// cap, and a compressed page stops inflating at the same cap.
// The bytes of a control character in UTF-8 output other than the tab and
// the line feed that the output itself uses: C0, DEL and C1 (C2 80 to C2 9F).
bool HoldsControlBytes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      return true;
    }
  }
  return false;
}

// Titles and shop names that would drive the terminal: colour (CSI), a
// window title (OSC) and a C1 CSI in the shop's name.
TEST_F(E2eTest, ControlSequencesFromTheShopNeverReachTheTerminalOrTheNames) {
  Shop shop;
  shop.host = "ctl.taobao.com";
  shop.nick = "控制店";
  shop.scriptNick = "%E6%8E%A7%C2%9B2J%1B%5B1m%E5%BA%97";  // 控 CSI(C1) 2J ESC[1m 店
  shop.items = {MakeItem(621, "\x1b[31m红色\x1b[0m 裙子", 2),
                MakeItem(622, "\x1b]0;pwned\x07标题\x1b]8;;http://x\x1b\\链接", 2)};
  market.AddShop(shop);

  const Result listed = Run({"list", "http://ctl.taobao.com/", "--csv", "albums.csv"});
  ASSERT_EQ(listed.status, 0) << listed;
  EXPECT_FALSE(HoldsControlBytes(listed.out)) << listed.out;
  EXPECT_FALSE(HoldsControlBytes(listed.err)) << listed.err;
  EXPECT_EQ(
      Lines(listed.out),
      (std::vector<std::string>{
          "0001\t[31m红色[0m 裙子\t未知\t\thttp://item.taobao.com/item.htm?id=621",
          "0002\t]0;pwned标题]8;;httpx链接\t未知\t\thttp://item.taobao.com/item.htm?id=622"}));
  const std::string csv = test::ReadBytes(dir / "albums.csv");
  EXPECT_EQ(csv.find_first_of(std::string("\x1b\x07", 2)), std::string::npos);

  const std::string save = (dir / "save").string();
  const Result downloaded = Run({"download", "http://ctl.taobao.com/", "--save-path", save});
  ASSERT_EQ(downloaded.status, 0) << downloaded;
  EXPECT_FALSE(HoldsControlBytes(downloaded.out)) << downloaded.out;
  EXPECT_FALSE(HoldsControlBytes(downloaded.err)) << downloaded.err;
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir / "save")) {
    names.push_back(entry.path().filename().string());
    EXPECT_FALSE(HoldsControlBytes(names.back())) << names.back();
  }
  EXPECT_EQ(test::FilesIn(dir / "save"), std::vector<std::string>{"控2J[1m店"});
  EXPECT_EQ(test::FilesIn(dir / "save" / "控2J[1m店"),
            (std::vector<std::string>{"[31m红色[0m 裙子", "]0;pwned标题]8;;httpx链接"}));
}

// A NUL byte in a GBK listing page, and a listing page past the 8 MiB page
// cap: every item is listed; the cut page makes the listing a cut-short one.
TEST_F(E2eTest, ListingPagesWithANulOrPastThePageCapListTheirItems) {
  std::vector<Item> items = {MakeItem(631, "第一件"), MakeItem(632, "第二件"),
                             MakeItem(633, "第三件")};
  market::ListingPage page;
  page.host = "nul.taobao.com";
  page.nick = "空字符店";
  page.items = items;
  std::string html = market::ListingHtml(page);
  html.insert(html.find("<dl class=\"item \" data-id=\"632\""), std::string("\0", 1));
  server.RoutePrefix("nul.taobao.com", "/",
                     [html](const fixture::Request&) { return market::Page(html); });
  const Result nul = Run({"list", "http://nul.taobao.com/"});
  EXPECT_EQ(nul.status, 0) << nul;
  EXPECT_EQ(Lines(nul.out).size(), 3u) << nul;
  EXPECT_TRUE(HasLine(nul.err, "获取相册列表完成，共3个")) << nul;

  page.host = "cap.taobao.com";
  const std::string big =
      market::ListingHtml(page) + "<!--" + std::string((8u << 20) + 4096, 'x') + "-->";
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    server.RoutePrefix("cap.taobao.com", "/", [big, gzip](const fixture::Request&) {
      return market::Page(big, {.gbk = true, .gzip = gzip});
    });
    const Result cut = Run({"list", "http://cap.taobao.com/"});
    EXPECT_EQ(cut.status, 3) << cut;
    EXPECT_EQ(Lines(cut.out).size(), 3u) << cut;
    EXPECT_TRUE(HasLine(cut.err, "主机 cap.taobao.com 的第1页超过8 MiB，只读取了前8 MiB")) << cut;
  }
}

// An item whose title cleans to nothing is saved under its id, so the next
// run finds its folder and skips what it downloaded.
TEST_F(E2eTest, ItemWithoutAUsableTitleKeepsItsFolderFromRunToRun) {
  Shop shop;
  shop.host = "noname.taobao.com";
  shop.nick = "无名店";
  shop.items = {MakeItem(641, "???", 2), MakeItem(642, "有名字", 2)};
  market.AddShop(shop);
  ASSERT_EQ(Run({"set", "skip-downloaded=on"}).status, 0);
  const std::string save = (dir / "save").string();
  const std::vector<std::string> run = {"download", "http://noname.taobao.com/", "--save-path",
                                        save};
  ASSERT_EQ(Run(run).status, 0);
  EXPECT_EQ(test::FilesIn(dir / "save" / "无名店"), (std::vector<std::string>{"641", "有名字"}));
  const std::size_t first = PictureRequests();
  EXPECT_GT(first, 0u);

  server.ClearLog();
  ASSERT_EQ(Run(run).status, 0);
  EXPECT_EQ(PictureRequests(), 0u);
  EXPECT_EQ(test::FilesIn(dir / "save" / "无名店"), (std::vector<std::string>{"641", "有名字"}));
}

TEST_F(E2eTest, PeakMemoryStaysBoundedWhateverServersSend) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitiser's shadow memory is not the program's";
#endif
  constexpr long kBaseKiB = 64'000'000 / 1024;
  constexpr long kPerWorkerKiB = 16'000'000 / 1024;
  const std::string save = (dir / "save").string();

  // Fifteen pictures, each announcing a terabyte: 24 MiB arrive, then
  // nothing, until the read time-out ends the fetch (the cap of a
  // picture file, 512 MiB, would take a minute to reach at 10 MB/s).
  Shop endless;
  endless.host = "endless.taobao.com";
  endless.nick = "无尽店";
  endless.items = {MakeItem(601, "无尽", 12)};
  market.AddShop(endless);
  fixture::Response body = fixture::Response::Pattern(uint64_t{1} << 40, "\xFF\xD8\xFF\xE0JFIF");
  body.stallAfter = uint64_t{24} << 20;
  for (const char* prefix : {"/imgextra/i1/601/", "/imgextra/i3/601/"}) {
    server.RoutePrefix("img.alicdn.com", prefix, [body](const fixture::Request&) { return body; });
  }
  ASSERT_EQ(Run({"set", "threads=15", "timeout=10", "max-kb=0"}).status, 0);
  const auto start = std::chrono::steady_clock::now();
  const Result pictures = Run({"download", "http://endless.taobao.com/", "--save-path", save});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(90));
  EXPECT_EQ(pictures.status, 3) << pictures;
  EXPECT_TRUE(HasLine(pictures.err,
                      "brisvane: done: 1 item, 0 pictures saved, 15 failed: timeout-read 15, 0 "
                      "filtered by size"))
      << pictures;
  EXPECT_LE(pictures.peakRssKiB, kBaseKiB + 15 * kPerWorkerKiB);
  // No partial picture and no marker is left behind.
  EXPECT_EQ(test::FilesIn(dir / "save" / "无尽店" / "无尽"), std::vector<std::string>{});

  // Pages, with a single worker: a gzip bomb (128 MiB of text from a few
  // hundred KiB) as a listing page and as an item page, and a listing page
  // of 50 MB.
  fixture::Response bomb = fixture::Response::Ok(
      GzipOfRepeats("&amp;&lt;<p>\xB5\xEA</p>", std::size_t{128} << 20), "text/html; charset=GBK");
  bomb.AddHeader("Content-Encoding: gzip");
  server.RoutePrefix("bomb.taobao.com", "/", [bomb](const fixture::Request&) { return bomb; });
  server.Route("item.taobao.com", "/item.htm?id=501", bomb);
  fixture::Response big = fixture::Response::Pattern(50'000'000, "<p>&amp;\xB5\xEA</p>");
  big.headerLines = {"Content-Type: text/html; charset=GBK"};
  server.RoutePrefix("big.taobao.com", "/", [big](const fixture::Request&) { return big; });
  ASSERT_EQ(Run({"set", "threads=1"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;  // a line of standard error
  };
  const Case cases[] = {
      {{"list", "http://bomb.taobao.com/"}, 1, ToUtf8(Message(MessageId::kListNothingFound))},
      {{"download", kShop, "--select", "1", "--save-path", save},
       3,
       "brisvane: done: 1 item (1 failed: bad-page 1), 0 pictures saved, 0 failed, 0 filtered by "
       "size"},
      {{"list", "http://big.taobao.com/"},
       1,
       "主机 big.taobao.com 的第1页超过8 MiB，只读取了前8 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_TRUE(HasLine(r.err, c.line)) << r;
    EXPECT_LE(r.peakRssKiB, kBaseKiB + kPerWorkerKiB);
    std::cout << c.args[0] << " " << c.args[1] << ": peak " << r.peakRssKiB << " KiB\n";
  }
  std::cout << "pictures peak " << pictures.peakRssKiB << " KiB\n";
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

// Downloads at once on one data folder each record their save folder in
// soft.dat's history: none writes over what another saved meanwhile.
// A command loads no Qt, window or not: the files a download has mapped, read
// from outside while its first picture is on its way.
TEST_F(E2eTest, CommandsMapNoQtLibrary) {
  Shop slow;
  slow.host = "slow.taobao.com";
  slow.nick = "慢店";
  slow.items = {MakeItem(611, "慢", 1)};
  market.AddShop(slow);
  fixture::Response late = fixture::Response::Ok(Jpeg("late"), "image/jpeg");
  late.headerDelay = std::chrono::milliseconds(1500);
  for (const char* prefix : {"/imgextra/i1/611/", "/imgextra/i3/611/"}) {
    server.RoutePrefix("img.alicdn.com", prefix, [late](const fixture::Request&) { return late; });
  }
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(quiet, 0);
  const pid_t pid = test::StartProgram(
      {BRISVANE_EXE, "download", "http://slow.taobao.com/", "--save-path", (dir / "save").string()},
      dir, test::FixtureEnvironment(server.ProxyUrl(), server.CaCertPath(), dir / "home"), quiet,
      quiet);
  close(quiet);
  ASSERT_GT(pid, 0);
  std::string maps;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Requests("http://img.alicdn.com/imgextra/i1/611/") == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  maps = test::ReadBytes(fs::path("/proc") / std::to_string(pid) / "maps");
  EXPECT_EQ(test::WaitForProgram(pid), 0);
  ASSERT_NE(maps.find("libcurl"), std::string::npos) << "read while the download ran";
  EXPECT_EQ(maps.find("libQt"), std::string::npos) << maps;
  EXPECT_EQ(maps.find("brisvane-window"), std::string::npos) << maps;
}

TEST_F(E2eTest, RunsAtOnceKeepEachOthersHistory) {
  std::vector<std::string> folders;
  for (int k = 1; k <= 5; ++k) folders.push_back((dir / ("save" + std::to_string(k))).string());
  test::AtOnce(5, [&](int k) {
    const Result r =
        Run({"download", kShop, "--select", std::to_string(k + 1), "--save-path", folders[k]});
    EXPECT_EQ(r.status, 0) << r;
  });
  std::set<std::string> remembered;
  for (int entry = 0; entry < 5; ++entry)
    remembered.insert(HistoryEntry(dir / "soft.dat", 1, entry));
  EXPECT_EQ(remembered, std::set<std::string>(folders.begin(), folders.end()));
  EXPECT_EQ(HistoryEntry(dir / "soft.dat", 0, 0), kShop);
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

// Settings changed by commands at once are all kept, in soft.dat and in
// brisvane.ini alike.
TEST_F(E2eTest, SettingsChangedAtOnceAreAllKept) {
  const std::vector<std::string> changes = {
      "threads=3",   "timeout=12",           "min-kb=1",        "max-kb=900", "fix-order=on",
      "manifest=on", "original-pictures=on", "aria2-dir=/srv/p"};
  test::AtOnce(static_cast<int>(changes.size()), [&](int k) {
    EXPECT_EQ(Run({"set", changes[k]}).status, 0) << changes[k];
  });
  const Result r = Run({"set"});
  for (const std::string& change : changes)
    EXPECT_TRUE(HasLine(r.out, change)) << change << "\n" << r;
}

}  // namespace
}  // namespace bv
