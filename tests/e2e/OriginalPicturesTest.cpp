// Original pictures: build/brisvane against the fake marketplace, whose item
// pages and descriptions give picture addresses with chains of resizing
// suffixes, and the list driver's records' list pictures.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeMarket.h"
#include "FixtureServer.h"
#include "MyCode/StringCtrl.h"
#include "RecordingWindow.h"
#include "RunBrisvane.h"
#include "TestFiles.h"
#include "model/Settings.h"
#include "runs/AppState.h"
#include "runs/Drivers.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using market::FakeMarket;
using market::MakeItem;

constexpr const char* kChain = "_400x400q90.jpg_.webp";
constexpr const char* kShop = "http://shop8.taobao.com/";

using market::Jpeg;

class OriginalPicturesTest : public testing::Test {
 protected:
  void SetUp() override {
    server.RoutePrefix("img.alicdn.com", "/", [](const fixture::Request& r) {
      return fixture::Response::Ok(Jpeg(r.url), "image/jpeg");
    });
    market::Shop shop;
    shop.host = "shop8.taobao.com";
    shop.nick = "八号店";
    shop.description = {"配件"};
    market::Item scarf = MakeItem(801, "围巾", 2);
    scarf.pictureSuffix = kChain;
    shop.items = {scarf, MakeItem(802, "手套", 1)};
    market.AddShop(shop);
    dir = test::FreshTestFolder("bv-originals");
  }

  void TearDown() override { fs::remove_all(dir); }

  // Runs build/brisvane in `data` with the fake marketplace as its proxy;
  // returns its exit status, with its standard error in `err`.
  int Run(const fs::path& data, std::vector<std::string> args, std::string& err) {
    const test::ProgramRun run = test::RunBrisvane(std::move(args), data, server, data);
    err = run.err;
    return run.status;
  }

  // The picture addresses fetched since the log was last cleared.
  std::vector<std::string> PictureRequests() const {
    std::vector<std::string> urls;
    for (const fixture::Request& r : server.Requests()) {
      if (r.method == "GET" && r.host == "img.alicdn.com") urls.push_back(r.url);
    }
    std::sort(urls.begin(), urls.end());
    return urls;
  }

  fixture::FixtureServer server;
  FakeMarket market{server};
  fs::path dir;
};

TEST_F(OriginalPicturesTest, MainPicturesAlwaysAndEveryPictureWhenAskedFetchTheOriginal) {
  const std::string main = "http://img.alicdn.com/imgextra/i1/801/TB2_801_";
  const std::string desc = "https://img.alicdn.com/imgextra/i3/801/TB2_801_d";
  const std::string chain = kChain;
  struct Case {
    const char* setting;
    std::vector<std::string> fetched;
  };
  const Case cases[] = {
      // A cut at the last "_" would leave "_1.jpg_400x400q90.jpg"; description
      // pictures keep their chain.
      {"original-pictures=off",
       {main + "1.jpg", main + "2.jpg", desc + "1.jpg" + chain, desc + "2.jpg" + chain,
        desc + "3.jpg" + chain}},
      {"original-pictures=on",
       {main + "1.jpg", main + "2.jpg", desc + "1.jpg", desc + "2.jpg", desc + "3.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const fs::path data = dir / c.setting;
    fs::create_directories(data);
    server.ClearLog();
    std::string err;
    ASSERT_EQ(Run(data, {"set", c.setting}, err), 0) << err;
    const fs::path save = data / "save";
    ASSERT_EQ(Run(data, {"download", kShop, "--select", "1", "--save-path", save.string()}, err), 0)
        << err;
    EXPECT_EQ(PictureRequests(), c.fetched);
    // Each file holds what its address sent: the address the parser gave it.
    const fs::path item = save / "八号店" / "配件" / "围巾";
    EXPECT_EQ(test::ReadBytes(item / "主图_1.jpg"), Jpeg(main + "1.jpg"));
    EXPECT_EQ(test::ReadBytes(item / "描述_3.jpg"), Jpeg(c.fetched.back()));
  }
}

TEST_F(OriginalPicturesTest, ListPicturesAreTheOriginalsWhenAsked) {
  server.UseAsProxy();
  const std::string thumb = "//img.alicdn.com/bao/uploaded/i2/TB1801_!!0-item_pic.jpg";
  const std::string usual = "//img.alicdn.com/bao/uploaded/i3/TB1802_!!0-item_pic.jpg";
  for (const bool originals : {false, true}) {
    SCOPED_TRACE(originals);
    AppState state;
    state.dataDir = FromUtf8(dir.string() + "/");
    state.saved = FirstRunSettings();
    state.ready = true;
    RecordingWindow window;
    ListRequest request;
    request.address = FromUtf8(kShop);
    request.downloadSingleRecord = false;
    request.own.originalPictures = originals;
    GetListFunc(state, window, request);
    ASSERT_EQ(state.items.Size(), 2u);
    EXPECT_EQ(ToUtf8(state.items.Get(0).thumbUrl), originals ? thumb : thumb + kChain);
    EXPECT_EQ(ToUtf8(state.items.Get(1).thumbUrl), originals ? usual : usual + "_240x240.jpg");
  }
}

}  // namespace
}  // namespace bv
