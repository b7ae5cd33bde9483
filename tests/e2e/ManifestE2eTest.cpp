// The relisting manifest as the user gets it: build/brisvane's `set
// manifest=on` and `download` in a fresh data folder, with the fake
// marketplace as its proxy.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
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

using RunResult = test::ProgramRun;

constexpr std::string_view kHeader =
    "\xEF\xBB\xBF"
    "item_number,item_name,item_page,price,picture_class,picture_number,file,picture_address\r\n";

class ManifestE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    // Second main pictures are PNG files behind ".jpg" addresses.
    market::ServePictures(server);
    market.AddShop(MakeShop(2));
    dir = test::FreshTestFolder("bv-manifest-e2e");
    fs::create_directories(dir / "home");
  }
  void TearDown() override { fs::remove_all(dir); }

  // Shop 8 with its first `items` items: a name with a comma and one that
  // looks like a formula, prices with a comma, a minus and none at all.
  static Shop MakeShop(std::size_t items) {
    Shop shop;
    shop.host = "shop8.taobao.com";
    shop.nick = "八号店";
    shop.items = {MakeItem(801, "围巾,红色", 2), MakeItem(802, "=特价 帽子", 1),
                  MakeItem(803, "手套", 1)};
    shop.items[0].price = "1,299.00";
    shop.items[1].price = "-5";
    shop.items[2].price = "";
    shop.items.resize(items);
    return shop;
  }

  RunResult Brisvane(std::vector<std::string> args) {
    return test::RunBrisvane(std::move(args), dir, server, dir / "home");
  }

  RunResult Download() {
    return Brisvane(
        {"download", "http://shop8.taobao.com/", "--save-path", (dir / "save").string()});
  }

  fs::path Shop8() const { return dir / "save" / "八号店"; }

  fixture::FixtureServer server;
  FakeMarket market{server};
  fs::path dir;
};

std::string Main(int item, int n) {
  const std::string id = std::to_string(item);
  return "http://img.alicdn.com/imgextra/i1/" + id + "/TB2_" + id + "_" + std::to_string(n) +
         ".jpg";
}
std::string Description(int item, int n) {
  const std::string id = std::to_string(item);
  return "https://img.alicdn.com/imgextra/i3/" + id + "/TB2_" + id + "_d" + std::to_string(n) +
         ".jpg";
}

TEST_F(ManifestE2eTest, RowsPerSavedPictureAppendedOnlyForNewFiles) {
  // Off by default: no manifest.
  const RunResult off = Download();
  ASSERT_EQ(off.status, 0) << off.err;
  ASSERT_TRUE(fs::exists(Shop8() / "围巾,红色" / "主图_1.jpg"));
  EXPECT_FALSE(fs::exists(Shop8() / "manifest.csv"));

  // A different picture in the way of the first: the new one takes "(1)".
  test::WriteBytes(Shop8() / "围巾,红色" / "主图_1.jpg", "another picture");
  ASSERT_EQ(Brisvane({"set", "manifest=on"}).status, 0);
  const RunResult first = Download();
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string page801 = "http://item.taobao.com/item.htm?id=801";
  const std::string page802 = "http://item.taobao.com/item.htm?id=802";
  const std::string rows =
      std::string(kHeader) + "1,\"围巾,红色\"," + page801 +
      ",\"1,299.00\",main,1,\"围巾,红色/主图_1(1).jpg\"," + Main(801, 1) + "\r\n" +
      "1,\"围巾,红色\"," + page801 + ",\"1,299.00\",main,2,\"围巾,红色/主图_2.jpg\"," +
      Main(801, 2) + "\r\n" + "1,\"围巾,红色\"," + page801 +
      ",\"1,299.00\",description,1,\"围巾,红色/描述_1.jpg\"," + Description(801, 1) + "\r\n" +
      "1,\"围巾,红色\"," + page801 + ",\"1,299.00\",description,2,\"围巾,红色/描述_2.jpg\"," +
      Description(801, 2) + "\r\n" + "1,\"围巾,红色\"," + page801 +
      ",\"1,299.00\",description,3,\"围巾,红色/描述_3.jpg\"," + Description(801, 3) + "\r\n" +
      "2,'=特价 帽子," + page802 + ",'-5,main,1,./=特价 帽子/主图_1.jpg," + Main(802, 1) + "\r\n" +
      "2,'=特价 帽子," + page802 + ",'-5,description,1,./=特价 帽子/描述_1.jpg," +
      Description(802, 1) + "\r\n" + "2,'=特价 帽子," + page802 +
      ",'-5,description,2,./=特价 帽子/描述_2.jpg," + Description(802, 2) + "\r\n" +
      "2,'=特价 帽子," + page802 + ",'-5,description,3,./=特价 帽子/描述_3.jpg," +
      Description(802, 3) + "\r\n";
  EXPECT_EQ(test::ReadBytes(Shop8() / "manifest.csv"), rows);

  // Again: every file is listed already, nothing is added.
  const RunResult again = Download();
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(test::ReadBytes(Shop8() / "manifest.csv"), rows);

  // An item more in the listing: only its rows, without a price.
  market.AddShop(MakeShop(3));
  const RunResult more = Download();
  ASSERT_EQ(more.status, 0) << more.err;
  const std::string page803 = "http://item.taobao.com/item.htm?id=803";
  EXPECT_EQ(test::ReadBytes(Shop8() / "manifest.csv"),
            rows + "3,手套," + page803 + ",,main,1,手套/主图_1.jpg," + Main(803, 1) + "\r\n" +
                "3,手套," + page803 + ",,description,1,手套/描述_1.jpg," + Description(803, 1) +
                "\r\n" + "3,手套," + page803 + ",,description,2,手套/描述_2.jpg," +
                Description(803, 2) + "\r\n" + "3,手套," + page803 +
                ",,description,3,手套/描述_3.jpg," + Description(803, 3) + "\r\n");
}

// The item's name is its title as listed, not the folder name made of it;
// the file column is the exact relative path.
TEST_F(ManifestE2eTest, RowsCarryTheTitleAsListedAndTheExactPath) {
  Shop shop;
  shop.host = "shop9.taobao.com";
  shop.nick = "九号店";
  shop.items = {MakeItem(901, "手套: \"加绒\"/男款 <新>", 1), MakeItem(902, "帽子", 1)};
  market.AddShop(shop);
  ASSERT_EQ(Brisvane({"set", "manifest=on", "main-pictures-only=on"}).status, 0);
  const RunResult r =
      Brisvane({"download", "http://shop9.taobao.com/", "--save-path", (dir / "save").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path shopFolder = dir / "save" / "九号店";
  std::string folder;  // the cleaned name the item's folder got
  for (const auto& entry : fs::directory_iterator(shopFolder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && name != "帽子") folder = name;
  }
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.find_first_of("\"/:"), std::string::npos) << folder;
  EXPECT_EQ(test::ReadBytes(shopFolder / "manifest.csv"),
            std::string(kHeader) +
                "1,\"手套: \"\"加绒\"\"/男款 "
                "<新>\",http://item.taobao.com/item.htm?id=901,99.00,main,1," +
                folder + "/主图_1.jpg," + Main(901, 1) + "\r\n" +
                "2,帽子,http://item.taobao.com/item.htm?id=902,99.00,main,1,帽子/主图_1.jpg," +
                Main(902, 1) + "\r\n");
}

TEST_F(ManifestE2eTest, RowsNameThePicturesAsTheFormatFixLeftThem) {
  ASSERT_EQ(Brisvane({"set", "manifest=on", "fix-format=on"}).status, 0);
  const RunResult run = Brisvane({"download", "http://shop8.taobao.com/", "--select", "1",
                                  "--save-path", (dir / "save").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(fs::exists(Shop8() / "围巾,红色" / "主图_2.png"));
  const std::string manifest = test::ReadBytes(Shop8() / "manifest.csv");
  EXPECT_NE(manifest.find(",main,2,\"围巾,红色/主图_2.png\"," + Main(801, 2) + "\r\n"),
            std::string::npos)
      << manifest;
  EXPECT_EQ(manifest.find("主图_2.jpg"), std::string::npos) << manifest;

  // Again: the picture saved anew under its page name is the one already
  // fixed, so no copy is left beside it and the manifest gains nothing.
  const RunResult again = Brisvane({"download", "http://shop8.taobao.com/", "--select", "1",
                                    "--save-path", (dir / "save").string()});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(fs::exists(Shop8() / "围巾,红色" / "主图_2.png"));
  EXPECT_FALSE(fs::exists(Shop8() / "围巾,红色" / "主图_2.jpg"));
  EXPECT_EQ(test::ReadBytes(Shop8() / "manifest.csv"), manifest);
}

TEST_F(ManifestE2eTest, ForeignFileIsLeftAloneAndReported) {
  ASSERT_EQ(Brisvane({"set", "manifest=on"}).status, 0);
  fs::create_directories(Shop8());
  const std::string mine = "编号,名称\r\n1,围巾\r\n";
  test::WriteBytes(Shop8() / "manifest.csv", mine);
  const RunResult run = Download();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(Shop8() / "围巾,红色" / "描述_3.jpg"));
  EXPECT_EQ(test::ReadBytes(Shop8() / "manifest.csv"), mine);
  EXPECT_NE(run.err.find("brisvane: manifest: " + (Shop8() / "manifest.csv").string() +
                         " is not a manifest of this program"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace bv
