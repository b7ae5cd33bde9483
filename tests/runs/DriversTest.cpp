// The list-acquisition and download drivers in-process, against the fake
// marketplace, reporting to a recording window; and the album list's row
// texts and CSV export.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FakeMarket.h"
#include "FixtureServer.h"
#include "MyCode/EncipheredTexts.h"
#include "MyCode/StringCtrl.h"
#include "RecordingWindow.h"
#include "TestFiles.h"
#include "model/AlbumList.h"
#include "model/Json.h"
#include "model/Settings.h"
#include "runs/AppState.h"
#include "runs/Drivers.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using market::FakeMarket;
using market::Item;
using market::Offer;
using market::Shop;
using market::Supplier;

// Converts to UTF-8 so that failing comparisons print readable text.
std::string U8(std::u16string_view text) {
  return ToUtf8(text);
}

// --- Page template -------------------------------------------------------------

TEST(PageTemplateTest, RewritesEachKindOfAddress) {
  // offerListing is the value MakePageTemplate is expected to store in its out parameter.
  struct Case {
    std::u16string address;
    std::u16string expected;
    bool offerListing;
  };
  // Where a page has no query, a fragment is cut and a ? is appended. On offer pages, showType=
  // becomes Vek2= and viewType= stays. An offer supplier's home page becomes its offer list page.
  const Case cases[] = {
      // A shop's home page becomes its full item list; a fragment goes first.
      {u"https://shop123.taobao.com/", u"https://shop123.taobao.com/?search=y", false},
      {u"https://shop123.taobao.com/index.htm?spm=a1z10#list",
       u"https://shop123.taobao.com/?search=y", false},
      // "com" inside the host name: cut at its first occurrence.
      {u"https://comics.taobao.com/", u"https://com/?search=y", false},
      // Searches, categories and items keep their query; only pageNum= and
      // viewType= are neutralised (showType= is the 1688 parameter).
      {u"https://shop1.taobao.com/search.htm?q=a&pageNum=3&viewType=list&showType=x",
       u"https://shop1.taobao.com/search.htm?q=a&Vek1=3&Vek2=list&showType=x", false},
      {u"https://shop1.taobao.com/search.htm#top", u"https://shop1.taobao.com/search.htm?", false},
      {u"https://shop1.taobao.com/category-77.htm", u"https://shop1.taobao.com/category-77.htm?",
       false},
      {u"https://item.taobao.com/item.htm?id=5", u"https://item.taobao.com/item.htm?id=5", false},
      // 1688: "/page/" gets "?" before the replacements, and showType= is its
      // display parameter.
      {u"https://shop9.1688.com/page/offerlist.htm", u"https://shop9.1688.com/page/offerlist.htm?",
       true},
      {u"https://shop9.1688.com/page/offerlist.htm?showType=window&pageNum=2&viewType=v",
       u"https://shop9.1688.com/page/offerlist.htm?Vek2=window&Vek1=2&viewType=v", true},
      {u"https://detail.1688.com/offer/123.html", u"https://detail.1688.com/offer/123.html", true},
      {u"https://shop9.1688.com/?spm=1#x", u"https://shop9.1688.com/page/offerlist.htm?", true},
      // The 1688 domain at the very start does not count.
      {u"1688.com/page/x", u"1688.com/?search=y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.address));
    // offer starts as the opposite of the expected value, so the check below proves
    // MakePageTemplate wrote it, whichever way.
    bool offer = !c.offerListing;
    EXPECT_EQ(U8(MakePageTemplate(c.address, offer)), U8(c.expected));
    EXPECT_EQ(offer, c.offerListing);
  }
}

// --- Album rows and export --------------------------------------------------------

TEST(AlbumListTest, RowTextsAndTheNameCutKeptInTheRecord) {
  ItemList items;
  ST_PERLISTRECORD record;
  // 70 + 20 = 90 units, while the name column keeps at most 80: the 70 characters and the first
  // ten digits.
  record.name = std::u16string(70, u'名') + u"0123456789ABCDEFGHIJ";  // 90 characters
  record.pictureCount = -1;
  items.Append(record);
  // MakeAlbumRow takes the list, a record index and the number to show; the number 3 shows as 0003
  // in column 0. It returns an optional row.
  const AlbumRow row = MakeAlbumRow(items, 0, 3).value();
  EXPECT_EQ(U8(row[0]), "0003");
  EXPECT_EQ(row[1], std::u16string(70, u'名') + u"0123456789");
  EXPECT_EQ(items.Get(0).name, row[1]) << "the cut is written back";
  EXPECT_EQ(U8(row[2]), "未知");
  EXPECT_TRUE(row[3].empty() && row[4].empty() && row[5].empty());

  // A cut never leaves half of a surrogate pair.
  record.name = std::u16string(79, u'a') + u"\U0001F600tail";
  items.Append(record);
  // 79 a's plus a pair would put the 80-unit cut between the two surrogates, so the whole pair
  // goes and 79 units remain.
  EXPECT_EQ(MakeAlbumRow(items, 1, 1).value()[1], std::u16string(79, u'a'));
  // A row of a list since cleared is not made.
  EXPECT_FALSE(MakeAlbumRow(items, 2, 1));

  struct Case {
    int32_t count;
    int32_t flags;
    const char* countText;
    const char* remark;
  };
  const Case cases[] = {
      {12, 0, "  12", ""},
      {0, static_cast<int32_t>(0x80000005u), "   0", "00000005"},
      {12345, 3, "12345", "加密相册"},
      {1, 6, "   1", "私密相册"},
      {1, 4, "   1", "好友可见"},
  };
  for (const Case& c : cases) {
    ST_PERLISTRECORD each;
    each.name = std::u16string(1, u'n');
    each.pictureCount = c.count;
    each.accessFlags = c.flags;
    // Append returns the size, so subtracting 1 gives the new record's index. Its row number is
    // index + 1.
    const std::size_t index = items.Append(each) - 1;
    const AlbumRow r = MakeAlbumRow(items, index, index + 1).value();
    EXPECT_EQ(U8(r[2]), c.countText);
    EXPECT_EQ(U8(r[3]), c.remark);
  }
}

TEST(AlbumListTest, CsvBytes) {
  // No rows give no bytes at all, not even a header.
  EXPECT_EQ(AlbumCsvBytes({}), "");
  const std::vector<AlbumRow> rows = {
      {u"0007", u"A,B", u"   3", u"", u"", u""},
      {u"0008", u"say \"hi\", it's", u"未知", u"加密相册", u"", u""},
  };
  // Cells are joined by commas, with CRLF after each row and one extra comma at the end of every
  // row. No cell is quoted: a comma inside a cell becomes ',' (quote, comma, quote), a double
  // quote is doubled, and an apostrophe is dropped. Chinese text is written in GBK.
  const std::string expected =
      "0007,A','B,   3,,,,\r\n"
      "0008,say \"\"hi\"\"',' its," +
      fixture::Utf8ToGbk("未知") + "," + fixture::Utf8ToGbk("加密相册") + ",,,\r\n";
  EXPECT_EQ(AlbumCsvBytes(rows), expected);

  // The temporary file name carries the process id, so test processes running at the same time do
  // not share it.
  const fs::path file = fs::temp_directory_path() / ("bv-csv-" + std::to_string(getpid()));
  ASSERT_TRUE(ExportAlbumCsv(FromUtf8(file.string()), rows));
  EXPECT_EQ(test::ReadBytes(file), expected);
  fs::remove(file);
}

// --- The drivers ---------------------------------------------------------------

// Pictures as the picture hosts send them: a PNG when the path holds
// `pngMark`, else a JPEG; after the magic, the picture's address.
fixture::Handler PictureHost(const std::string& pngMark) {
  return [pngMark](const fixture::Request& r) {
    const bool png = r.path.find(pngMark) != std::string::npos;
    // The body is the magic bytes followed by r.url, so each saved file shows which address it
    // came from.
    return fixture::Response::Ok(
        (png ? std::string("\x89PNG\r\n\x1a\n") : "\xFF\xD8\xFF\xE0JFIF") + r.url,
        png ? "image/png" : "image/jpeg");
  };
}

using market::MakeItem;

class DriversTest : public testing::Test {
 protected:
  // Every test runs against the fake market, reached through the fixture server acting as proxy,
  // in a fresh folder.
  void SetUp() override {
    // Both picture hosts answer through PictureHost, which gives PNG bytes for paths holding
    // /301/; the stop test relies on this for item 301.
    server.UseAsProxy();
    server.RoutePrefix("img.alicdn.com", "/", PictureHost("/301/"));
    server.RoutePrefix("cbu01.alicdn.com", "/", PictureHost("/301/"));

    dir = test::FreshTestFolder("bv-drivers");
    home = fs::current_path();
    // dir is both the current directory and dataDir, so files the drivers read or write from
    // either root (soft.dat, brisvane.ini, failed.tsv, the extended settings) land in it.
    fs::current_path(dir);
    state.dataDir = FromUtf8(dir.string() + "/");
    state.saved = FirstRunSettings();
    state.serviceKind = kMarketplaceKind;
    state.ready = true;
    window.ShowControl(ctl::kAlbumTypeBox, false);
    // Downloads and item folders go under dir/save.
    window.SetControlText(ctl::kSavePathBox, FromUtf8((dir / "save").string()));

    Shop shop;
    shop.host = "shop1.taobao.com";
    shop.nick = "小店";
    shop.description = {"女装"};
    shop.items = {MakeItem(101, "红裙", 2), MakeItem(102, "蓝裙", 2), MakeItem(103, "白裙", 2),
                  MakeItem(104, "黑裙", 2)};
    market.AddShop(shop);
  }

  void TearDown() override {
    // Workers are waited for first, so no driver thread is still writing into dir when it is
    // removed and the working directory restored.
    WaitForWorkers(state);
    fs::current_path(home);
    fs::remove_all(dir);
  }

  // The name rules the drivers use here, since serviceKind is kMarketplaceKind.
  NameRules& Rules() { return state.saved.nameRules[kMarketplaceKind]; }

  // Presses "获取相册" on `address` and waits for every worker it started.
  // `single`: a listing of one record is downloaded at once.
  void GetList(std::u16string_view address, bool single = true) {
    window.SetControlText(ctl::kAddressBox, address);
    // MakeListRequest reads the address from the window, so the text is set first.
    ListRequest request = MakeListRequest(state, window);
    request.downloadSingleRecord = single;
    StartListAcquisition(state, window, std::move(request));
    WaitForWorkers(state);
  }

  // Selects the given record indices in the window and runs a download over them to the end.
  void Download(std::vector<std::size_t> records) {
    window.SetSelection(std::move(records));
    StartDownloadRun(state, window);
    WaitForWorkers(state);
  }

  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& box : window.MessageBoxes()) texts.push_back(U8(box.text));
    return texts;
  }

  std::vector<std::string> Texts(int id) const {
    std::vector<std::string> texts;
    for (const std::u16string& t : window.TextHistory(id)) texts.push_back(U8(t));
    return texts;
  }

  // Counts only GETs to the two picture hosts, leaving out page and list fetches.
  std::size_t PictureRequests() const {
    std::size_t n = 0;
    for (const fixture::Request& r : server.Requests()) {
      n += r.method == "GET" && (r.host == "img.alicdn.com" || r.host == "cbu01.alicdn.com");
    }
    return n;
  }

  fixture::FixtureServer server;
  FakeMarket market{server};
  fs::path dir;
  fs::path home;
  AppState state;
  RecordingWindow window;
};

TEST_F(DriversTest, ListAcquisitionBusyAndIdleStatesShopFoldersAndHistory) {
  // The spaces around the address are trimmed before use, as urlHistory shows below.
  GetList(u"  http://shop1.taobao.com/  ");
  ASSERT_EQ(state.items.Size(), 4u);
  EXPECT_EQ(window.Rows(), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(state.listState.load(), kIdle);
  EXPECT_EQ(state.subKind.load(), kSubKindUnset);

  // Busy before the first row.
  const std::vector<std::string> calls = window.Calls();
  const auto firstRow = std::find(calls.begin(), calls.end(), "row 0");
  ASSERT_NE(firstRow, calls.end());
  // busy holds every call made before the first row was shown, so the whole busy state must be in
  // place by then.
  const std::set<std::string> busy(calls.begin(), firstRow);
  for (const char* call :
       {"enable 1002 0", "enable 1005 0", "enable 1001 0", "enable 1014 0", "check 1012 0",
        "text 1004 终止获取", "text 1011 相册列表", "text 1009 正在获取相册列表，请稍等...",
        "text 1006 ", "show 1013 0", "enable 1027 0", "enable 1028 0", "enable 1029 0",
        "enable 1034 0", "enable 1036 0", "enable 1037 0"}) {
    EXPECT_TRUE(busy.count(call)) << call;
  }
  // Idle after it.
  EXPECT_EQ(Texts(ctl::kGetListButton), (std::vector<std::string>{"终止获取", "获取相册"}));
  EXPECT_EQ(Texts(ctl::kAlbumGroup), (std::vector<std::string>{"相册列表", "相册列表(共4个)"}));
  EXPECT_EQ(Texts(ctl::kStatusLine).back(), "获取相册列表完成，共4个");
  // The controls disabled while busy are enabled again.
  for (const int id : {1002, 1005, 1001, 1014, 1027, 1028, 1029, 1034, 1036, 1037}) {
    EXPECT_TRUE(window.IsControlEnabled(id)) << id;
  }
  EXPECT_EQ(U8(state.Listing().shopFolder), "小店/");
  EXPECT_EQ(U8(state.Listing().descriptionFolder), "女装/");

  // The trimmed address is remembered, shown and saved.
  EXPECT_EQ(U8(FixedText(state.saved.urlHistory[0])), "http://shop1.taobao.com/");
  EXPECT_EQ(window.ComboItems(ctl::kAddressBox).size(), 1u);
  const std::string image = test::ReadBytes(dir / "soft.dat");
  ASSERT_EQ(image.size(), kSavedSettingsSize);
  // soft.dat is SavedSettings written as raw bytes, so the first address begins at
  // offsetof(SavedSettings, urlHistory) as little-endian UTF-16.
  EXPECT_EQ(image.substr(offsetof(SavedSettings, urlHistory), 8), std::string("h\0t\0t\0p\0", 8));

  // The same address in other letters is not added again.
  market.AddShop([] {
    Shop other;
    other.host = "shop1.taobao.com";
    other.nick = "小店";
    other.items = {MakeItem(201, "一", 2)};
    return other;
  }());
  GetList(u"http://SHOP1.taobao.com/", false);
  EXPECT_EQ(state.items.Size(), 1u);
  EXPECT_EQ(U8(FixedText(state.saved.urlHistory[0])), "http://shop1.taobao.com/");
  EXPECT_TRUE(FixedText(state.saved.urlHistory[1]).empty());
  EXPECT_EQ(state.Listing().descriptionFolder, u"")
      << "a shop without a description has no second level";
}

TEST_F(DriversTest, ListAcquisitionRefusals) {
  Shop empty;
  empty.host = "empty.taobao.com";
  empty.nick = "空店";
  market.AddShop(empty);
  struct Case {
    std::u16string address;
    MessageId message;
    bool busy;  // the busy state was shown
  };
  // A blank address is refused before any busy state is shown. An address without a scheme, or one
  // that starts with the offer domain, is refused after the busy state is shown. A shop without
  // items ends with the nothing-found message.
  const Case cases[] = {
      {u" \t ", MessageId::kListEmptyAddress, false},
      {u"shop1.taobao.com", MessageId::kListBadAddress, true},
      {u"1688.com/page/offerlist.htm", MessageId::kListBadAddress, true},
      {u"http://empty.taobao.com/", MessageId::kListNothingFound, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.address));
    // A fresh window per case keeps each case's message boxes and text histories apart, while
    // state is shared by all cases.
    RecordingWindow fresh;
    fresh.ShowControl(ctl::kAlbumTypeBox, false);
    fresh.SetControlText(ctl::kAddressBox, c.address);
    StartListAcquisition(state, fresh);
    WaitForWorkers(state);
    ASSERT_EQ(fresh.MessageBoxes().size(), 1u);
    EXPECT_EQ(fresh.MessageBoxes()[0].text, Message(c.message));
    EXPECT_EQ(state.listState.load(), kIdle);
    EXPECT_EQ(state.items.Size(), 0u);
    if (c.busy) {
      EXPECT_EQ(fresh.TextHistory(ctl::kAlbumGroup).back(), u"相册列表(共0个)");
      EXPECT_EQ(fresh.TextHistory(ctl::kStatusLine).back(), u"获取相册列表完成，共0个");
      EXPECT_FALSE(fresh.IsControlEnabled(ctl::kDownloadButton));
      EXPECT_TRUE(fresh.IsControlEnabled(ctl::kAddressBox));
    } else {
      EXPECT_TRUE(fresh.TextHistory(ctl::kGetListButton).empty());
      EXPECT_TRUE(fresh.TextHistory(ctl::kStatusLine).empty());
    }
  }
  // No refused or empty listing is stored in the address history.
  EXPECT_TRUE(FixedText(state.saved.urlHistory[0]).empty());
  for (const fixture::Request& r : server.Requests()) {
    EXPECT_NE(r.host, "shop1.taobao.com") << "an address without a scheme is never fetched";
  }
}

// A pager that never ends: the listing ends on the page that brings nothing
// new, and its outcome says why, as the status line does.
TEST_F(DriversTest, ListOutcomeSaysWhyAnEndlessListingEnded) {
  Shop shop;
  shop.host = "endless.taobao.com";
  shop.nick = "无尽";
  shop.items = {MakeItem(501, "甲", 2), MakeItem(502, "乙", 2)};
  // Two items on pages of two, behind a pager that always offers another page: page 2 brings
  // nothing new, so the listing ends there with 2 records over 2 pages.
  shop.perPage = 2;
  shop.end = market::PagerEnd::kNever;
  market.AddShop(shop);
  GetList(u"http://endless.taobao.com/", false);
  ASSERT_EQ(window.ListOutcomes().size(), 1u);
  const ListOutcome outcome = window.ListOutcomes()[0];
  EXPECT_EQ(outcome.records, 2u);
  EXPECT_EQ(outcome.pages, 2u);
  EXPECT_EQ(U8(outcome.ended), "第2页没有新的宝贝，停止获取");
  EXPECT_EQ(window.TextHistory(ctl::kStatusDetail).back(), outcome.ended);
}

TEST_F(DriversTest, SingleRecordListingIsDownloadedAtOnce) {
  GetList(u"https://item.taobao.com/item.htm?id=102");
  ASSERT_EQ(state.items.Size(), 1u);
  EXPECT_TRUE(Messages().empty());
  const std::vector<std::string> calls = window.Calls();
  // single defaults to true in GetList, so a one-record listing selects all and starts the
  // download in the same press.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "select all"), calls.end());
  EXPECT_EQ(Texts(ctl::kStatusLine).back(), "下载完毕");
  EXPECT_EQ(state.downloadState.load(), kDownloadIdle);
  // 2 main and 3 description pictures, each fetched once.
  EXPECT_EQ(PictureRequests(), 5u);
  const std::u16string record = state.items.Get(0).name;
  const fs::path folder = dir / "save" / ToUtf8(state.Listing().shopFolder) / ToUtf8(record);
  // pic.vek lies beside the pictures once the item has downloaded.
  EXPECT_EQ(test::FilesIn(folder),
            (std::vector<std::string>{"pic.vek", "主图_1.jpg", "主图_2.jpg", "描述_1.jpg",
                                      "描述_2.jpg", "描述_3.jpg"}));
}

TEST_F(DriversTest, DownloadDriverRefusals) {
  GetList(u"http://shop1.taobao.com/", false);
  ASSERT_EQ(state.items.Size(), 4u);
  // A plain file named blocker stands where a folder is needed, so a save path under it cannot be
  // created.
  std::ofstream(dir / "blocker") << "a file where a folder should be";
  struct Case {
    std::string savePath;
    std::vector<std::size_t> selection;
    std::u16string message;
    bool busy;
  };
  // Blank save paths, including ideographic and no-break spaces, and a path that cannot be made
  // are refused before the busy state. An empty selection, or index 7 past the four records, shows
  // the busy state and then the nothing-selected message.
  const Case cases[] = {
      {"  ", {0}, u"请先设置保存路径", false},
      {"\u3000 \t\u00a0", {0}, u"请先设置保存路径", false},
      {(dir / "blocker" / "sub").string(), {0}, u"请检测设置的保存路径是否有误", false},
      {(dir / "save").string(), {}, Message(MessageId::kDownloadNothingSelected), true},
      {(dir / "save").string(), {7}, Message(MessageId::kDownloadNothingSelected), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.savePath);
    RecordingWindow fresh;
    fresh.SetControlText(ctl::kSavePathBox, FromUtf8(c.savePath));
    fresh.SetSelection(c.selection);
    StartDownloadRun(state, fresh);
    WaitForWorkers(state);
    ASSERT_FALSE(fresh.MessageBoxes().empty());
    EXPECT_EQ(fresh.MessageBoxes().back().text, c.message);
    if (c.savePath.find("blocker") != std::string::npos) {
      // First the folder that could not be made, alone in a plain box.
      ASSERT_EQ(fresh.MessageBoxes().size(), 2u);
      EXPECT_EQ(fresh.MessageBoxes()[0].text, FromUtf8((dir / "blocker").string()));
      EXPECT_EQ(fresh.MessageBoxes()[0].caption, u"");
      EXPECT_EQ(fresh.MessageBoxes()[0].flags, static_cast<unsigned>(kMbOk));
    }
    EXPECT_EQ(state.downloadState.load(), kDownloadIdle);
    // The download button's text changes only in the cases where the busy state was shown.
    EXPECT_EQ(!fresh.TextHistory(ctl::kDownloadButton).empty(), c.busy);
    if (c.busy) {
      EXPECT_EQ(fresh.TextHistory(ctl::kDownloadButton),
                (std::vector<std::u16string>{u"终止下载", u"下载"}));
      EXPECT_EQ(fresh.TextHistory(ctl::kStatusLine).back(), u"下载完毕");
      for (const int id : {1002, 1004, 1007, 1001, 1000, 1027, 1028, 1029}) {
        EXPECT_TRUE(fresh.IsControlEnabled(id)) << id;
      }
    }
  }
  // No case fetched a picture or wrote into the shop's folder.
  EXPECT_EQ(PictureRequests(), 0u);
  EXPECT_TRUE(test::FilesIn(dir / "save" / "小店" / "女装").empty());
}

TEST_F(DriversTest, ThunderListsInsteadOfPicturesAndTheLastFolderOpenedOnce) {
  GetList(u"http://shop1.taobao.com/", false);
  Rules().options = OptThunderListOnly | OptOpenFolderWhenDone | OptMainPicturesOnly;
  // Records 2 and 0 are selected in that order, and the status counts them as 1/2 and 2/2.
  Download({2, 0});

  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(PictureRequests(), 0u);
  const std::vector<std::string> status = Texts(ctl::kStatusLine);
  EXPECT_NE(std::find(status.begin(), status.end(), "正在下载第1/2个图集"), status.end());
  EXPECT_NE(std::find(status.begin(), status.end(), "正在下载第2/2个图集"), status.end());
  EXPECT_EQ(status.back(), "下载完毕");
  ASSERT_EQ(window.DownloadOutcomes().size(), 1u);
  const DownloadOutcome outcome = window.DownloadOutcomes()[0];
  EXPECT_EQ(outcome.items, 2u);
  EXPECT_EQ(outcome.listsWritten, 2u);
  EXPECT_TRUE(outcome.Complete());

  const fs::path shop = dir / "save" / "小店" / "女装";
  // With the list-only option, each item folder holds only a .lst file of picture addresses, one
  // per CRLF line. Main-pictures-only leaves two addresses for the first record.
  EXPECT_EQ(test::FilesIn(shop / "白裙"), (std::vector<std::string>{"白裙.lst"}));
  EXPECT_EQ(test::ReadBytes(shop / "红裙" / "红裙.lst"),
            "http://img.alicdn.com/imgextra/i1/101/TB2_101_1.jpg\r\n"
            "http://img.alicdn.com/imgextra/i1/101/TB2_101_2.jpg\r\n");
  // Only the last item's folder is opened: in the order 2, 0, record 0 (红裙) comes last.
  EXPECT_EQ(window.OpenedFolders(),
            (std::vector<std::u16string>{FromUtf8((shop / "红裙").string() + "/")}));
}

// An aria2 that takes the pictures of the first item and refuses one of the
// second's: the run ends there, the program fetches no picture itself, only
// the first item counts as downloaded, and the earlier report of failed
// pictures stays. With the list-only option the same run writes input files
// and never calls aria2.
TEST_F(DriversTest, Aria2TakesThePicturesUntilItRefuses) {
  fixture::FixtureServer aria2;
  std::mutex mutex;
  std::vector<JsonValue> calls;
  // The fake aria2 answers getVersion, then answers each multicall with one result per call. On
  // the third request overall, the second item's, the last call is refused with an error object.
  aria2.Route("127.0.0.1", "/jsonrpc", [&](const fixture::Request& r) {
    std::optional<JsonValue> call = ParseJson(r.body);
    // A body that is not JSON gets a 400.
    if (!call) return fixture::Response::WithStatus(400, "{}");
    std::lock_guard lock(mutex);
    calls.push_back(*call);
    if (call->Member("method")->text == "aria2.getVersion") {
      return fixture::Response::Ok(R"({"id":"b","result":{"version":"1.36.0"}})",
                                   "application/json");
    }
    const std::size_t n = call->Member("params")->items[0].items.size();
    std::string results;
    for (std::size_t i = 0; i < n; ++i) {
      const bool refused = calls.size() == 3 && i + 1 == n;
      results += (i > 0 ? "," : "") +
                 (refused ? std::string(R"({"code":1,"message":"No URI to download."})")
                          : "[\"g" + std::to_string(i) + "\"]");
    }
    return fixture::Response::Ok(R"({"id":"b","result":[)" + results + "]}", "application/json");
  });
  const std::string address = "http://127.0.0.1:" + std::to_string(aria2.Port()) + "/jsonrpc";
  // brisvane.ini sets the RPC address, the secret sent as token:, and the remote folder that takes
  // the place of the local save folder in each call's dir.
  test::WriteBytes(dir / "brisvane.ini",
                   "[brisvane]\naria2-rpc=" + address + "\naria2-secret=tok\naria2-dir=/nas/\n");
  test::WriteBytes(dir / "failed.tsv", "an earlier report");
  GetList(u"http://shop1.taobao.com/", false);
  Download({0, 1, 2});

  ASSERT_EQ(window.DownloadOutcomes().size(), 1u);
  const DownloadOutcome outcome = window.DownloadOutcomes()[0];
  EXPECT_EQ(outcome.end, RunEnd::kFailed);
  EXPECT_EQ(outcome.items, 2u);
  ASSERT_EQ(calls.size(), 3u);  // the version, then one request per item
  const std::size_t perItem = calls[1].Member("params")->items[0].items.size();
  // Every call of the first item counts as handed off, plus all but the refused last call of the
  // second: 2 × perItem − 1.
  EXPECT_EQ(outcome.handedOff, 2 * perItem - 1);
  EXPECT_EQ(outcome.pictures.saved, 0u);
  EXPECT_NE(U8(outcome.error).find("aria2拒绝了图片：No URI to download."), std::string::npos);
  EXPECT_EQ(Messages().back(), U8(outcome.error));
  EXPECT_EQ(PictureRequests(), 0u);
  const fs::path shop = dir / "save" / "小店" / "女装";
  // Only the first item, accepted whole, gets its marker.
  EXPECT_TRUE(fs::exists(shop / "红裙" / "pic.vek"));
  EXPECT_FALSE(fs::exists(shop / "蓝裙" / "pic.vek"));
  EXPECT_EQ(test::ReadBytes(dir / "failed.tsv"), "an earlier report");

  // The first picture as aria2 got it.
  EXPECT_EQ(calls[0].Member("params")->items[0].text, "token:tok");
  const JsonValue& first = calls[1].Member("params")->items[0].items[0];
  EXPECT_EQ(first.Member("methodName")->text, "aria2.addUri");
  const std::vector<JsonValue>& params = first.Member("params")->items;
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0].text, "token:tok");
  ASSERT_EQ(params[1].items.size(), 1u);
  EXPECT_EQ(params[1].items[0].text, "http://img.alicdn.com/imgextra/i1/101/TB2_101_1.jpg");
  EXPECT_EQ(params[2].Member("dir")->text, "/nas/小店/女装/红裙");
  EXPECT_EQ(params[2].Member("out")->text, "主图_1.jpg");
  EXPECT_EQ(params[2].Member("referer")->text, "http://item.taobao.com/item.htm?id=101");
  EXPECT_EQ(params[2].Member("allow-overwrite")->text, "false");

  // The list-only setting makes the run write a .aria2 input file into the item folder without
  // contacting the server, so calls stays at 3.
  test::WriteBytes(dir / "brisvane.ini",
                   "[brisvane]\naria2-list-only=on\naria2-rpc=" + address + "\n");
  Download({3});
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_EQ(window.DownloadOutcomes().back().listsWritten, 1u);
  EXPECT_NE(test::ReadBytes(shop / "黑裙" / "黑裙.aria2").find(" out=主图_1.jpg\n"),
            std::string::npos);
  EXPECT_EQ(PictureRequests(), 0u);
}

// A window whose user presses "下载" again as soon as the first picture of
// the run has arrived.
class StoppingWindow : public RecordingWindow {
 public:
  // Keeps the state so that it can press the download button again from inside the run.
  explicit StoppingWindow(AppState& state) : state_(state) {}
  void SetControlText(int id, std::u16string_view text) override {
    RecordingWindow::SetControlText(id, text);
    // The first status detail that reports a downloaded picture starts the download run again,
    // which stops the running one. exchange lets only the first such update do this, even when
    // several reports arrive.
    if (id == ctl::kStatusDetail && text.starts_with(u"已下载") && !pressed_.exchange(true)) {
      StartDownloadRun(state_, *this);
    }
  }

 private:
  AppState& state_;
  std::atomic<bool> pressed_{false};
};

TEST_F(DriversTest, StopEndsTheRunAfterTheCurrentItemWithoutMarkerButWithTheFixes) {
  Shop shop;
  shop.host = "shop2.taobao.com";
  shop.nick = "二店";
  shop.items = {MakeItem(301, "一", 6), MakeItem(302, "二", 6)};
  market.AddShop(shop);
  GetList(u"http://shop2.taobao.com/", false);
  ASSERT_EQ(state.items.Size(), 2u);

  // One worker, so the stop lands before the item's last picture. The
  // second picture never ends, so it is still running when the stop comes.
  fixture::Response stalled = fixture::Response::Ok("\x89PNG\r\n\x1a\n" + std::string(1000, 'p'));
  stalled.stallAfter = 100;
  server.Route("img.alicdn.com", "/imgextra/i1/301/TB2_301_2.jpg", stalled);
  state.saved.downloadParams[kMarketplaceKind].threadCount = 1;
  // With OptFixFormat, the PNG bytes served for item 301 get .png names, which the loop below
  // checks.
  Rules().options = OptFixFormat | OptFixOrder | OptMainPicturesOnly | OptOpenFolderWhenDone;
  StoppingWindow stopping(state);
  stopping.SetControlText(ctl::kSavePathBox, FromUtf8((dir / "save").string()));
  stopping.SetSelection({0, 1});
  StartDownloadRun(state, stopping);
  WaitForWorkers(state);
  // The picture the stop left running is dropped, with the new file it was
  // being written into.
  state.download.Cancel();

  EXPECT_TRUE(stopping.MessageBoxes().empty());
  EXPECT_EQ(state.downloadState.load(), kDownloadIdle);
  // A stopped run says so, and the pictures it left out are not failures.
  EXPECT_EQ(stopping.TextHistory(ctl::kStatusLine).back(), u"已停止");
  ASSERT_EQ(stopping.DownloadOutcomes().size(), 1u);
  const PictureCounts counts = stopping.DownloadOutcomes()[0].pictures;
  EXPECT_EQ(counts.failed, 0u);
  EXPECT_GT(counts.notFetched, 0u);
  // Each of the six pictures of the first item in this run is either saved or not fetched.
  EXPECT_EQ(counts.saved + counts.notFetched, 6u);
  const fs::path first = dir / "save" / "二店" / "一";
  const std::vector<std::string> files = test::FilesIn(first);
  EXPECT_FALSE(files.empty());
  EXPECT_LT(files.size(), 6u) << "the pool stopped early";
  EXPECT_EQ(std::count(files.begin(), files.end(), "pic.vek"), 0) << "no marker after a stop";
  // The extension fix still ran on what arrived.
  for (const std::string& name : files) EXPECT_TRUE(name.ends_with(".png")) << name;
  EXPECT_FALSE(fs::exists(dir / "save" / "二店" / "二")) << "the next item never starts";
}

// The outcome counts every item and picture: an item whose page breaks off,
// an item whose main pictures are gone, and one that downloads whole.
TEST_F(DriversTest, DownloadOutcomeCountsEveryItemAndPicture) {
  GetList(u"http://shop1.taobao.com/", false);
  ASSERT_EQ(window.ListOutcomes().size(), 1u);
  EXPECT_EQ(window.ListOutcomes()[0].records, 4u);
  EXPECT_TRUE(window.ListOutcomes()[0].failures.empty());
  // Item 102's page connection is dropped and every picture under 103's path gets a 404. This
  // gives one item failure of kind connect and two picture failures of kind http-status.
  server.Route("item.taobao.com", "/item.htm?id=102", fixture::Response::Dropped());
  server.RoutePrefix("img.alicdn.com", "/imgextra/i1/103/", [](const fixture::Request&) {
    return fixture::Response::WithStatus(404, "gone");
  });
  Download({0, 1, 2});

  ASSERT_EQ(window.DownloadOutcomes().size(), 1u);
  const DownloadOutcome outcome = window.DownloadOutcomes()[0];
  EXPECT_EQ(outcome.end, RunEnd::kCompleted);
  EXPECT_EQ(outcome.items, 3u);
  EXPECT_EQ(outcome.itemsFailed, 1u);
  EXPECT_EQ(outcome.itemFailures[FetchKind::kConnect], 1u);
  ASSERT_EQ(outcome.itemFailureReasons.size(), 1u);
  EXPECT_NE(outcome.itemFailureReasons[0].find("item.taobao.com"), std::string::npos);
  // 2 main and 3 description pictures per item; item 103's main ones fail.
  EXPECT_EQ(outcome.pictures.saved, 8u);
  EXPECT_EQ(outcome.pictures.failed, 2u);
  EXPECT_EQ(outcome.pictures.failures[FetchKind::kHttpStatus], 2u);
  EXPECT_FALSE(outcome.Complete());
  EXPECT_EQ(DownloadSummary(outcome),
            "done: 3 items (1 failed: connect 1), 8 pictures saved, 2 failed: http-status 2, 0 "
            "filtered by size");
  // The last item folder is that of record 2, the last one selected.
  EXPECT_EQ(U8(outcome.lastItemFolder), (dir / "save" / "小店" / "女装" / "白裙").string() + "/");
}

TEST_F(DriversTest, OfferPictureNamesDoNotInheritAnEarlierItemsPrice) {
  // The extended settings file turns on the price in picture names, so the first item's names
  // start with its price text.
  std::ofstream(dir / "下载器扩展设置.ini") << "[淘宝]\n图片名中是否有价格=有\n";
  Supplier supplier;
  supplier.host = "shop9.1688.com";
  supplier.company = "九号工厂";
  Offer offer;
  offer.id = 555;
  offer.title = "杯子";
  offer.pictures = 1;
  supplier.offers = {offer};
  market.AddSupplier(supplier);

  GetList(u"https://item.taobao.com/item.htm?id=101");
  const fs::path item =
      dir / "save" / ToUtf8(state.Listing().shopFolder) / ToUtf8(state.items.Get(0).name);
  EXPECT_TRUE(fs::exists(item / "价格99.00元_主图_1.jpg"));
  EXPECT_TRUE(fs::exists(item / "价格99.00元_描述_1.jpg"));

  // The offer that follows must not pick up the earlier item's price in its names. Its folder sits
  // under the supplier's company name.
  GetList(u"https://detail.1688.com/offer/555.html");
  ASSERT_EQ(state.items.Size(), 1u);
  const fs::path folder = dir / "save" / "九号工厂" / ToUtf8(state.items.Get(0).name);
  EXPECT_EQ(test::FilesIn(folder), (std::vector<std::string>{"pic.vek", "主图_1.jpg", "描述_1.jpg",
                                                             "描述_2.jpg", "描述_3.jpg"}));
}

}  // namespace
}  // namespace bv
