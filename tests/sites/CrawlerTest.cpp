// The listing crawlers against the fake marketplace over loopback HTTP(S),
// reporting to a recording window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FakeMarket.h"
#include "FixtureServer.h"
#include "MyCode/EncipheredTexts.h"
#include "MyCode/StringCtrl.h"
#include "RecordingWindow.h"
#include "TestFiles.h"
#include "runs/AppState.h"
#include "runs/Drivers.h"
#include "sites/ChangeSource.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using market::CompanyMarkup;
using market::FakeMarket;
using market::Item;
using market::Layout;
using market::ListingPage;
using market::Offer;
using market::PagerEnd;
using market::Shop;
using market::Supplier;

// The whole text of the one message box a crawl shows when an item link can't be made absolute;
// the bad-link test compares against it as it stands.
constexpr char16_t kLinkError[] = u"获取信息出错,请将程序目录下的log.err文件发给作者,以便修改";

// Turns UTF-16 text into UTF-8 so that gtest can compare names and addresses as narrow strings and
// print them when a check fails.
std::string U8(std::u16string_view text) {
  return ToUtf8(text);
}

// Sets the sales text, which defaults to "12". The crawl reads that as salesNumber 12, which is
// the value the tests expect for any item whose sales they leave alone.
Item MakeItem(uint64_t id, std::string title, std::string sales = "12") {
  Item item = market::MakeItem(id, std::move(title));
  item.sales = std::move(sales);
  return item;
}

// Ids count up from firstId, one for each title. Items(101, seven titles) gives ids 101 to 107,
// and expected addresses such as id=107 depend on this numbering.
std::vector<Item> Items(uint64_t firstId, const std::vector<std::string>& titles) {
  std::vector<Item> items;
  items.reserve(titles.size());
  for (const std::string& title : titles) items.push_back(MakeItem(firstId++, title));
  return items;
}

// The names a crawl should give when no title needs cleaning or numbering.
std::vector<std::string> TitlesOf(const std::vector<Item>& items) {
  std::vector<std::string> titles;
  titles.reserve(items.size());
  for (const Item& item : items) titles.push_back(item.title);
  return titles;
}

// One listing page of a shop, for routes that serve hand-made pages.
ListingPage PageOf(std::string host, std::vector<Item> items, int number, int count,
                   Layout layout = Layout::kDl) {
  // The nick is the same on every page because these pages test items and paging, not shop names.
  // When number is below count, the page's pager offers a next page.
  ListingPage page;
  page.host = std::move(host);
  page.nick = "测试小店";
  page.items = std::move(items);
  page.pageNumber = number;
  page.pageCount = count;
  page.layout = layout;
  return page;
}

// A cleaned name that fell back to the local time: 14 digits, perhaps made
// unique with " (n)".
bool IsTimeStampName(std::string_view name) {
  // For example, "20240102030405" passes, "20240102030405 (1)" passes through the " (" check, and
  // a 14th character that is a letter fails inside the loop.
  if (name.size() < 14) return false;
  for (std::size_t i = 0; i < 14; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return name.size() == 14 || name.substr(14, 2) == " (";
}

// A name that is safe as one file-name component.
void ExpectSafeName(std::u16string_view name) {
  // Attaches the name to any failure below, so a bad name shows up in the report.
  SCOPED_TRACE(U8(name));
  ASSERT_FALSE(name.empty());
  // Backslash, slash, colon, asterisk, question mark, quote, angle brackets and bar are refused in
  // Windows file names; tab, CR, LF and bell are control characters.
  EXPECT_EQ(name.find_first_of(u"\\/:*?\"<>|\r\n\t\a"), std::u16string_view::npos);
  EXPECT_EQ(name.find(u'\0'), std::u16string_view::npos);
  // Dots and spaces at either end are checked separately, because the character-set check above
  // allows them in the middle.
  EXPECT_NE(name.front(), u'.');
  EXPECT_NE(name.back(), u'.');
  EXPECT_NE(name.front(), u' ');
  EXPECT_NE(name.back(), u' ');
}

// The text of a page dump: UTF-16LE after the byte-order mark FF FE.
std::u16string ReadDump(const char* file) {
  // Reads the file in binary so that no byte of the UTF-16 text is changed by newline translation.
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  // A missing or short file fails here and gives an empty text, so the loop below never indexes
  // past the end of bytes.
  EXPECT_GE(bytes.size(), 2u) << file;
  if (bytes.size() < 2) return {};
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << file;
  // The integer division drops an odd trailing byte, so the loop reads only whole code units.
  std::u16string text((bytes.size() - 2) / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each code unit is the low byte plus the high byte shifted left by 8. Casting to unsigned
    // char first stops bytes from 0x80 upward from sign-extending. For example, bytes 41 00 give
    // u'A'.
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                    static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
  }
  return text;
}

// One list acquisition's state and window.
struct Session {
  // Each session marks its AppState ready when it is built, so every crawl here starts from a
  // ready state.
  Session() { state.ready = true; }

  // Copies the records out of the shared item list by index, so tests can compare plain vectors
  // and index into them.
  std::vector<ST_PERLISTRECORD> Records() const {
    std::vector<ST_PERLISTRECORD> records;
    for (std::size_t i = 0; i < state.items.Size(); ++i) records.push_back(state.items.Get(i));
    return records;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const ST_PERLISTRECORD& r : Records()) names.push_back(U8(r.name));
    return names;
  }
  // The rows a window should have received when every record got a row, in order: 0, 1, …, n-1.
  std::vector<std::size_t> ExpectedRows() const {
    std::vector<std::size_t> rows(state.items.Size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    return rows;
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : window.MessageBoxes()) texts.push_back(U8(box.text));
    return texts;
  }

  // The session's list as a crawl's target, ending on its list run's stop.
  ListTarget Target() { return ListTargetOf(state, state.listStop.Token()); }

  // Holds the item list the crawl appends to and the stop flag that Target() passes on.
  AppState state;
  // Records the rows, message boxes and status texts that the crawl sends to the window.
  RecordingWindow window;
  CrawlResult result;
};

// A window whose user asks the acquisition to stop when a given row appears.
class StoppingWindow : public RecordingWindow {
 public:
  // stopAtRow is a zero-based row index. The same AppState must also be the one the crawl's target
  // was built from, or the request reaches nothing.
  StoppingWindow(AppState& state, std::size_t stopAtRow) : state_(state), stopAtRow_(stopAtRow) {}
  void AddItemRow(std::size_t index) override {
    // The base class records the row first, so a test that stops at row 3 still sees rows 0 to 3.
    RecordingWindow::AddItemRow(index);
    if (index == stopAtRow_) state_.listStop.Request();
  }

 private:
  AppState& state_;
  std::size_t stopAtRow_;
};

// Every crawl runs in a fresh current folder (the dump files go there) with
// the fixture server as the proxy for http and https.
class CrawlerTest : public testing::Test {
 protected:
  // The proxy must be in place before any crawl so that requests for market hosts reach the
  // fixture server. The current folder changes because the crawl writes its dumps to relative
  // paths.
  void SetUp() override {
    server.UseAsProxy();
    dir = test::FreshTestFolder("bv-crawl");
    home = fs::current_path();
    fs::current_path(dir);
  }

  void TearDown() override {
    // Whatever the page, nothing is written but the two dumps, and only here.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == kLogErrFile || name == kTaobaoTmpFile) << "unexpected file " << name;
    }
    // Going back to home first means dir is no longer the current folder when it is removed.
    fs::current_path(home);
    fs::remove_all(dir);
  }

  // The pages requested since the last call, as absolute addresses, in order.
  std::vector<std::string> TakeFetched() {
    // CONNECT requests only open https tunnels through the proxy, so they are not page fetches and
    // are skipped. Clearing the log means the next call sees only later requests.
    std::vector<std::string> urls;
    for (const fixture::Request& r : server.Requests()) {
      if (r.method != "CONNECT") urls.push_back(r.url);
    }
    server.ClearLog();
    return urls;
  }

  // A shop listing crawl first fetches the market home page, then pages 1 to count with the grid
  // view and the page number appended. A count of 3 gives four addresses.
  static std::vector<std::string> ShopPages(std::u16string_view pageTemplate, int count) {
    std::vector<std::string> urls{U8(kMarketHomePage)};
    for (int n = 1; n <= count; ++n) {
      urls.push_back(U8(pageTemplate) + "&viewType=grid&pageNum=" + std::to_string(n));
    }
    return urls;
  }

  // An offer list crawl fetches no home page. Its pages carry the window view and a page number.
  static std::vector<std::string> OfferPages(std::u16string_view pageTemplate, int count) {
    std::vector<std::string> urls;
    for (int n = 1; n <= count; ++n) {
      urls.push_back(U8(pageTemplate) + "&showType=window&pageNum=" + std::to_string(n));
    }
    return urls;
  }

  static void ForgetDumps() {
    fs::remove(kLogErrFile);
    fs::remove(kTaobaoTmpFile);
  }

  // server is declared before market, so it is built first and is still alive when market takes it
  // by reference; it is also destroyed after market.
  fixture::FixtureServer server;
  FakeMarket market{server};
  fs::path dir;
  fs::path home;
};

// --- Shop listings ------------------------------------------------------------

const std::vector<std::string> kSpringTitles = {"2024春季新款碎花连衣裙", "新款韩版宽松针织开衫 女",
                                                "新款高腰阔腿牛仔裤",     "新款纯棉T恤 & 短裤 套装",
                                                "新款法式复古方领衬衫",   "新款百褶半身裙 中长款",
                                                "新款羊毛混纺大衣"};

// Each case ends the pager in a different way on page 3. Every case must still give the same seven
// records, with no message boxes.
TEST_F(CrawlerTest, ShopListingFollowsThePagerToItsLastPage) {
  struct Case {
    const char* what;
    PagerEnd end;
    // A function of the host, because each case adds its shop under a host of its own.
    std::u16string (*pageTemplate)(std::string_view host);
    market::Wire wire;
  };
  const Case cases[] = {
      {"disabled next link, shop listing",
       PagerEnd::kDisabledNextLink,
       [](std::string_view h) { return FakeMarket::ShopTemplate(h); },
       {}},
      {"no-next-page text, search",
       PagerEnd::kNoNextText,
       [](std::string_view h) { return FakeMarket::SearchTemplate(h, "新款"); },
       {}},
      {"next link missing, category, not compressed",
       PagerEnd::kMissingNext,
       [](std::string_view h) { return FakeMarket::CategoryTemplate(h, 7); },
       {true, false}},
      {"disabled next text",
       PagerEnd::kDisabledNext,
       [](std::string_view h) { return FakeMarket::ShopTemplate(h); },
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shop shop;
    // A separate host for each case keeps shops added to the shared market from colliding.
    shop.host = "shop" + std::to_string(++n) + ".taobao.com";
    shop.nick = "小雅的衣橱 旗舰店";
    shop.description = {"主营：女装", "所在地：浙江杭州"};
    shop.end = c.end;
    shop.wire = c.wire;
    shop.items = Items(101, kSpringTitles);
    // "1.5万" is expected below as salesNumber 1, so only the leading integer part of such text is
    // kept.
    shop.items[0].sales = "1.5万";
    // Every item is in category 7, the category that the category case lists.
    for (Item& item : shop.items) item.category = 7;
    const std::u16string pageTemplate = c.pageTemplate(shop.host);
    // Items that the search and the category leave out.
    if (pageTemplate.find(u"search.htm") != std::u16string::npos ||
        pageTemplate.find(u"category-") != std::u16string::npos) {
      // Items that the search or the category leaves out. The expected names stay the seven spring
      // titles, so any leak of these items into the results shows.
      shop.items.insert(shop.items.begin() + 2, MakeItem(190, "清仓处理 旧款外套"));
      shop.items.push_back(MakeItem(191, "清仓 旧款围巾"));
    }
    market.AddShop(shop);

    Session s;
    // Drops requests logged by earlier cases and by AddShop, so the check below sees only this
    // crawl.
    TakeFetched();
    s.result = CrawlShopListing(pageTemplate, s.Target(), s.window);

    EXPECT_EQ(s.Names(), kSpringTitles);
    EXPECT_EQ(TakeFetched(), ShopPages(pageTemplate, 3));
    EXPECT_EQ(s.window.Rows(), s.ExpectedRows());
    EXPECT_TRUE(s.window.MessageBoxes().empty());
    EXPECT_EQ(U8(s.result.shopName), "小雅的衣橱 旗舰店");
    // The description parts come back joined with no separator.
    EXPECT_EQ(U8(s.result.shopDescription), "主营：女装所在地：浙江杭州");

    const std::vector<ST_PERLISTRECORD> records = s.Records();
    ASSERT_EQ(records.size(), 7u);
    // A protocol-relative item link is made absolute with http.
    EXPECT_EQ(U8(records[0].pageUrl), "http://item.taobao.com/item.htm?id=101");
    EXPECT_EQ(U8(records[0].thumbUrl),
              "//img.alicdn.com/bao/uploaded/i2/TB1101_!!0-item_pic.jpg_240x240.jpg");
    EXPECT_EQ(records[0].salesNumber, 1);
    EXPECT_EQ(U8(records[6].pageUrl), "http://item.taobao.com/item.htm?id=107");
    EXPECT_EQ(records[6].salesNumber, 12);
    // Each shop-listing record gets pictureCount -1, accessFlags 0 and thumbIndex -1, and a
    // sequence equal to its position in the list.
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].pictureCount, -1);
      EXPECT_EQ(records[i].accessFlags, 0);
      EXPECT_EQ(records[i].sequence, static_cast<int32_t>(i));
      EXPECT_EQ(records[i].thumbIndex, -1);
    }
  }
}

// A next-page marker that starts within the first ten characters of the page text is ignored.
TEST_F(CrawlerTest, NextPageMarkersWithinTheFirstTenCharactersDoNotCount) {
  struct Case {
    const char* prefix;  // put before the page's own text
    int pages;           // pages the crawl fetches
  };
  // The markers in the first two prefixes start at offset 0 and offset 4, so they are ignored and
  // page 2 is fetched. In the third, the marker starts at offset 16, so it counts and the crawl
  // stops after page 1.
  const Case cases[] = {
      {"没有下一页", 2},
      {"<!--disable\">下一页-->", 2},
      {"<!-- 0123456789 没有下一页 -->", 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::string host = "early" + std::to_string(++n) + ".taobao.com";
    const std::string first =
        c.prefix + market::ListingHtml(PageOf(host, Items(201, {"第一页甲", "第一页乙"}), 1, 2));
    const std::string second = market::ListingHtml(PageOf(host, Items(203, {"第二页丙"}), 2, 2));
    // The route serves the second page when the path ends with pageNum=2, and the first page for
    // any other request, the home page included.
    server.Route(host, "/", [first, second](const fixture::Request& r) {
      return market::Page(r.path.ends_with("pageNum=2") ? second : first);
    });
    Session s;
    TakeFetched();
    s.result = CrawlShopListing(FakeMarket::ShopTemplate(host), s.Target(), s.window);
    // The home page plus one fetch for each listing page.
    EXPECT_EQ(TakeFetched().size(), 1u + c.pages);
    // Two pages give 2 + 1 = 3 items; one page gives only the first page's 2.
    EXPECT_EQ(s.state.items.Size(), c.pages == 2 ? 3u : 2u);
  }
}

TEST_F(CrawlerTest, FirstPageWithoutDlBlocksSwitchesToDivBlocksForGood) {
  // A Tmall shop laid out in <div class="item"> blocks throughout.
  Shop shop;
  shop.host = "yueshang.tmall.com";
  shop.nick = "悦尚服饰旗舰店";
  shop.layout = Layout::kDiv;
  shop.items = Items(301, {"悦尚 真丝衬衫", "悦尚 羊绒围巾", "悦尚 西装外套", "悦尚 针织背心"});
  shop.items[1].sales = "1.5万";
  shop.items[2].sales = "";
  market.AddShop(shop);
  {
    Session s;
    s.result = CrawlShopListing(FakeMarket::ShopTemplate(shop.host), s.Target(), s.window);
    EXPECT_EQ(s.Names(), TitlesOf(shop.items));
    const std::vector<ST_PERLISTRECORD> records = s.Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(U8(records[0].pageUrl), "http://detail.tmall.com/item.htm?id=301");
    // The default sales text "12".
    EXPECT_EQ(records[0].salesNumber, 12);
    EXPECT_EQ(records[1].salesNumber, 1);
    // Empty sales text gives 0.
    EXPECT_EQ(records[2].salesNumber, 0);
    EXPECT_EQ(U8(s.result.shopName), "悦尚服饰旗舰店");
  }

  // Once switched, a later page in the <dl> layout has no block at all: it is
  // dumped and the crawl ends.
  const std::string host = "mixed.taobao.com";
  // The first page uses div blocks and the second uses dl blocks. After switching on page 1, the
  // crawl looks only for div blocks.
  const std::string first =
      market::ListingHtml(PageOf(host, Items(311, {"分栏甲", "分栏乙"}), 1, 2, Layout::kDiv));
  const std::string second =
      market::ListingHtml(PageOf(host, Items(313, {"列表丙"}), 2, 2, Layout::kDl));
  server.Route(host, "/", [first, second](const fixture::Request& r) {
    return market::Page(r.path.ends_with("pageNum=2") ? second : first);
  });
  Session s;
  TakeFetched();
  s.result = CrawlShopListing(FakeMarket::ShopTemplate(host), s.Target(), s.window);
  EXPECT_EQ(s.Names(), (std::vector<std::string>{"分栏甲", "分栏乙"}));
  // The home page, page 1 and page 2. The crawl ends on page 2, having found no block there.
  EXPECT_EQ(TakeFetched().size(), 3u);
  // The unmatched second page is written to the taobao temporary dump; its item title is in it.
  EXPECT_NE(ReadDump(kTaobaoTmpFile).find(u"列表丙"), std::u16string::npos);
}

TEST_F(CrawlerTest, ItemBlockFieldsAndBlocksWithoutLinkOrTitle) {
  // The fourth item has no link and the fifth has an empty title. Neither gives a record, so every
  // later record moves down by two places.
  std::vector<Item> items =
      Items(401, {"销量过万", "没有销量", "三百多", "无链接", "", "只有src", "最后一件"});
  items[0].sales = "1.5万";
  items[1].sales = "";
  items[2].sales = "326";
  items[3].noLink = true;
  // Sales text that is not a number gives 0.
  items[5].sales = "暂无";
  // The thumbnail is given only as a plain src. Record 3, which is item 406, still gets its
  // thumbnail address.
  items[5].lazyThumb = false;
  items[6].sales = "3";
  // A link that carries its own scheme is kept as it is.
  items[6].href = "https://detail.tmall.com/item.htm?id=407";
  for (const Layout layout : {Layout::kDl, Layout::kDiv}) {
    SCOPED_TRACE(layout == Layout::kDl ? "dl blocks" : "div blocks");
    Shop shop;
    shop.host = layout == Layout::kDl ? "blocks-dl.taobao.com" : "blocks-div.taobao.com";
    shop.nick = "杂货铺";
    shop.layout = layout;
    shop.items = items;
    // Ten per page keeps all seven items on page 1.
    shop.perPage = 10;
    market.AddShop(shop);

    Session s;
    s.result = CrawlShopListing(FakeMarket::ShopTemplate(shop.host), s.Target(), s.window);
    EXPECT_EQ(s.Names(),
              (std::vector<std::string>{"销量过万", "没有销量", "三百多", "只有src", "最后一件"}));
    const std::vector<ST_PERLISTRECORD> records = s.Records();
    ASSERT_EQ(records.size(), 5u);
    // These follow the sales set above: "1.5万" gives 1, empty gives 0, "326" gives 326, "暂无" gives
    // 0 and "3" gives 3.
    const int32_t sales[] = {1, 0, 326, 0, 3};
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].salesNumber, sales[i]);
    EXPECT_EQ(U8(records[2].pageUrl), "http://item.taobao.com/item.htm?id=403");
    EXPECT_EQ(U8(records[3].pageUrl), "http://item.taobao.com/item.htm?id=406");
    EXPECT_EQ(U8(records[4].pageUrl), "https://detail.tmall.com/item.htm?id=407");
    EXPECT_EQ(U8(records[3].thumbUrl),
              "//img.alicdn.com/bao/uploaded/i3/TB1406_!!0-item_pic.jpg_240x240.jpg");
    EXPECT_EQ(s.window.Rows(), s.ExpectedRows());
    EXPECT_TRUE(s.window.MessageBoxes().empty());
  }
}

// With two items per page the duplicates fall on different pages, so numbering spans pages. The
// second title becomes " (1)". The literal "同款T恤 (1)" is then already taken and becomes "同款T恤 (1)
// (1)". The last title gets " (2)".
TEST_F(CrawlerTest, DuplicateTitlesGetNumberedNames) {
  Shop shop;
  shop.host = "dup.taobao.com";
  shop.nick = "同款专卖";
  shop.items = Items(501, {"同款T恤", "同款T恤", "其他", "同款T恤 (1)", "同款T恤"});
  shop.perPage = 2;
  market.AddShop(shop);
  Session s;
  s.result = CrawlShopListing(FakeMarket::ShopTemplate(shop.host), s.Target(), s.window);
  EXPECT_EQ(s.Names(), (std::vector<std::string>{"同款T恤", "同款T恤 (1)", "其他",
                                                 "同款T恤 (1) (1)", "同款T恤 (2)"}));
}

// A search with no hits gives no records, no message box and no dump, yet the shop name is still
// read.
TEST_F(CrawlerTest, EmptySearchEndsQuietly) {
  Shop shop;
  shop.host = "search.taobao.com";
  shop.nick = "搜索测试店";
  shop.items = Items(601, {"羊毛围巾", "羊毛手套"});
  market.AddShop(shop);
  Session s;
  const std::u16string pageTemplate = FakeMarket::SearchTemplate(shop.host, "不存在的宝贝");
  s.result = CrawlShopListing(pageTemplate, s.Target(), s.window);
  EXPECT_EQ(s.state.items.Size(), 0u);
  EXPECT_TRUE(s.window.MessageBoxes().empty());
  // The home page and page 1 only, because the empty result page ends the crawl.
  EXPECT_EQ(TakeFetched(), ShopPages(pageTemplate, 1));
  EXPECT_EQ(U8(s.result.shopName), "搜索测试店");
  EXPECT_FALSE(fs::exists(kTaobaoTmpFile));
}

// A shop with no items gives a page with no item block, and that page is dumped without any
// message box.
TEST_F(CrawlerTest, PageWithoutItemBlocksIsDumpedToTaobaoTmp) {
  Shop shop;
  shop.host = "empty.taobao.com";
  shop.nick = "空空如也";
  market.AddShop(shop);
  Session s;
  s.result = CrawlShopListing(FakeMarket::ShopTemplate(shop.host), s.Target(), s.window);
  EXPECT_EQ(s.state.items.Size(), 0u);
  EXPECT_TRUE(s.window.MessageBoxes().empty());
  // The dump holds the page from the sort bar up to the page-jump button.
  const std::u16string dump = ReadDump(kTaobaoTmpFile);
  // rfind from position 0 checks that the dump starts with the sort-bar text, and so only that
  // area of the page is written.
  EXPECT_EQ(dump.rfind(u"排序：", 0), 0u) << U8(dump.substr(0, 40));
  EXPECT_NE(dump.find(u"page-info"), std::u16string::npos);
  // The dump stops before the page-jump submit button.
  EXPECT_EQ(dump.find(u"<button type=\"submit\">确定"), std::u16string::npos);
  EXPECT_FALSE(fs::exists(kLogErrFile));
}

// A relative link such as "/item.htm?id=703" can't be made absolute. The crawl stops there and
// keeps the two records before it.
TEST_F(CrawlerTest, LinkThatCannotBeMadeAbsoluteWritesLogErrAndKeepsEarlierRecords) {
  Shop shop;
  shop.host = "badlink.taobao.com";
  shop.nick = "链接出错的店";
  shop.items = Items(701, {"正常甲", "正常乙", "相对链接", "正常丁", "第二页"});
  shop.items[2].href = "/item.htm?id=703";
  // Four per page puts a fifth item on a second page. That page is never fetched, because the bad
  // link ends the crawl on page 1.
  shop.perPage = 4;
  market.AddShop(shop);
  Session s;
  const std::u16string pageTemplate = FakeMarket::ShopTemplate(shop.host);
  s.result = CrawlShopListing(pageTemplate, s.Target(), s.window);

  EXPECT_EQ(s.Names(), (std::vector<std::string>{"正常甲", "正常乙"}));
  EXPECT_EQ(s.window.Rows(), s.ExpectedRows());
  EXPECT_EQ(s.MessageTexts(), std::vector<std::string>{U8(kLinkError)});
  EXPECT_EQ(TakeFetched(), ShopPages(pageTemplate, 1));
  // The dump is the whole page as received, not the narrowed item area.
  const std::u16string dump = ReadDump(kLogErrFile);
  EXPECT_NE(dump.find(u"nickName:"), std::u16string::npos);
  EXPECT_NE(dump.find(u"href=\"/item.htm?id=703\""), std::u16string::npos);
  // The item after the bad link is in the dump, which shows the dump holds the whole page and not
  // just the records read so far.
  EXPECT_NE(dump.find(u"正常丁"), std::u16string::npos);
}

// A single item address gives one record built from that item page alone, with no home page fetch
// and no thumbnail.
TEST_F(CrawlerTest, SingleItemPageGivesOneRecord) {
  Shop taobao;
  taobao.host = "danpin.taobao.com";
  taobao.nick = "单品小店";
  taobao.items = Items(801, {"A-B-C", "-x"});
  // The name drops the part from the last hyphen onward, so "A-B-C" gives "A-B". "-x" stays whole,
  // because its only hyphen is the first character.
  taobao.items[0].pageTitle = "A-B-C";
  taobao.items[1].pageTitle = "-x";
  market.AddShop(taobao);
  Shop tmall;
  tmall.host = "danpin.tmall.com";
  tmall.nick = "天猫单品店";
  tmall.items = Items(803, {"真丝印花连衣裙"});
  market.AddShop(tmall);

  struct Case {
    std::u16string address;
    const char* name;
    const char* shopName;
  };
  // The second case uses a written-out address for item 802, to show that pageUrl keeps the
  // address exactly as given.
  const Case cases[] = {
      {FakeMarket::ItemAddress(801), "A-B", "单品小店"},
      {u"http://item.taobao.com/item.htm?id=802", "-x", "单品小店"},
      {FakeMarket::ItemAddress(803, true), "真丝印花连衣裙", "天猫单品店"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.address));
    Session s;
    TakeFetched();
    s.result = CrawlShopListing(c.address, s.Target(), s.window);
    EXPECT_EQ(TakeFetched(), std::vector<std::string>{U8(c.address)});
    const std::vector<ST_PERLISTRECORD> records = s.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(U8(records[0].name), c.name);
    EXPECT_EQ(records[0].pageUrl, c.address);
    EXPECT_TRUE(records[0].thumbUrl.empty());
    EXPECT_EQ(records[0].pictureCount, -1);
    EXPECT_EQ(U8(s.result.shopName), c.shopName);
    EXPECT_EQ(s.window.Rows(), std::vector<std::size_t>{0});
  }
}

// --- 1688 offer lists --------------------------------------------------------

TEST_F(CrawlerTest, OfferListOverTwoPages) {
  // The company name is carried in two different kinds of markup, and each run reads it from one
  // of them.
  for (const CompanyMarkup markup : {CompanyMarkup::kCompname, CompanyMarkup::kChinaname}) {
    const bool compname = markup == CompanyMarkup::kCompname;
    SCOPED_TRACE(compname ? "name in a link" : "name in a hidden block");
    Supplier supplier;
    supplier.host = compname ? "meishi.1688.com" : "yiwu.1688.com";
    supplier.company = "义乌市美饰饰品有限公司";
    supplier.markup = markup;
    // Five offers with ids 5300001 to 5300005.
    for (uint64_t id = 0; id < 5; ++id) {
      supplier.offers.push_back({5300001 + id, "925银耳钉 款" + std::to_string(id + 1)});
    }
    // Offer 2 has no title and offer 4 has no link. Unlike shop items, both still give records.
    supplier.offers[1].noTitle = true;
    supplier.offers[3].noLink = true;
    market.AddSupplier(supplier);

    Session s;
    TakeFetched();
    const std::u16string pageTemplate = FakeMarket::OfferListTemplate(supplier.host);
    s.result = CrawlOfferListing(pageTemplate, s.Target(), s.window);

    EXPECT_EQ(TakeFetched(), OfferPages(pageTemplate, 2));
    EXPECT_TRUE(s.window.MessageBoxes().empty());
    EXPECT_EQ(U8(s.result.shopName), supplier.company);
    // offerPage stays empty for a list crawl. Only a single offer page fills it.
    EXPECT_TRUE(s.result.offerPage.empty());
    EXPECT_EQ(s.window.Rows(), s.ExpectedRows());
    // Every offer block gives a record, with or without its link and title.
    const std::vector<ST_PERLISTRECORD> records = s.Records();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(U8(records[0].name), "925银耳钉 款1");
    EXPECT_EQ(U8(records[0].pageUrl), "https://detail.1688.com/offer/5300001.html");
    EXPECT_EQ(U8(records[0].thumbUrl),
              "https://cbu01.alicdn.com/img/ibank/2019/1/5300001_1.220x220.jpg");
    // An offer without a title is named by its id, the same on every run.
    EXPECT_EQ(U8(records[1].name), "5300002");
    EXPECT_EQ(U8(records[1].pageUrl), "https://detail.1688.com/offer/5300002.html");
    EXPECT_EQ(U8(records[3].name), "925银耳钉 款4");
    // A block without a link gives a record with an empty address but keeps its name and
    // thumbnail.
    EXPECT_TRUE(records[3].pageUrl.empty());
    EXPECT_EQ(U8(records[3].thumbUrl),
              "https://cbu01.alicdn.com/img/ibank/2019/4/5300004_1.220x220.jpg");
    EXPECT_EQ(U8(records[4].name), "925银耳钉 款5");
    for (const ST_PERLISTRECORD& r : records) EXPECT_EQ(r.pictureCount, -1);
  }
}

// Without any company-name markup, both a list and a single offer stop after their first request.
// They show the message and add no record.
TEST_F(CrawlerTest, MissingCompanyNameShowsTheMessageAndAddsNothing) {
  Supplier supplier;
  supplier.host = "noname.1688.com";
  supplier.company = "无名公司";
  supplier.markup = CompanyMarkup::kNone;
  supplier.offers = {{5400001, "发夹 款一"}, {5400002, "发夹 款二"}};
  // One offer per page means a second page exists but is never fetched.
  supplier.perPage = 1;
  market.AddSupplier(supplier);

  for (const std::u16string& address :
       {FakeMarket::OfferListTemplate(supplier.host), FakeMarket::OfferAddress(5400001)}) {
    SCOPED_TRACE(U8(address));
    Session s;
    TakeFetched();
    s.result = CrawlOfferListing(address, s.Target(), s.window);
    EXPECT_EQ(s.state.items.Size(), 0u);
    EXPECT_TRUE(s.window.Rows().empty());
    EXPECT_EQ(s.MessageTexts(),
              std::vector<std::string>{U8(Message(MessageId::kOfferShopNameMissing))});
    EXPECT_EQ(TakeFetched().size(), 1u);
    EXPECT_TRUE(s.result.offerPage.empty());
  }
}

TEST_F(CrawlerTest, SingleOfferKeepsItsPageForTheParser) {
  Supplier supplier;
  supplier.host = "yinshi.1688.com";
  supplier.company = "广州银饰工艺厂";
  supplier.markup = CompanyMarkup::kChinaname;
  supplier.offers = {{600123, "925银耳钉 简约百搭"}};
  market.AddSupplier(supplier);

  Session s;
  const std::u16string address = FakeMarket::OfferAddress(600123);
  s.result = CrawlOfferListing(address, s.Target(), s.window);
  EXPECT_EQ(TakeFetched(), std::vector<std::string>{U8(address)});
  const std::vector<ST_PERLISTRECORD> records = s.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(U8(records[0].name), "925银耳钉 简约百搭");
  EXPECT_EQ(records[0].pageUrl, address);
  EXPECT_TRUE(records[0].thumbUrl.empty());
  EXPECT_EQ(U8(s.result.shopName), "广州银饰工艺厂");
  EXPECT_EQ(s.window.Rows(), std::vector<std::size_t>{0});
  // offerPage holds the served offer page as UTF-16 text, the same content as the HTML the market
  // built.
  EXPECT_EQ(s.result.offerPage,
            FromUtf8(market::OfferHtml(supplier.offers[0], supplier.company, supplier.markup)));
}

// --- Stop requests -------------------------------------------------------------

TEST_F(CrawlerTest, StopRequestEndsTheCrawlAfterTheNextRecord) {
  Shop shop;
  shop.host = "stop.taobao.com";
  shop.nick = "停止测试店";
  shop.items = Items(901, {"一", "二", "三", "四", "五", "六", "七"});
  market.AddShop(shop);
  Supplier supplier;
  supplier.host = "stop.1688.com";
  supplier.company = "停止测试公司";
  for (uint64_t id = 0; id < 5; ++id)
    supplier.offers.push_back({5500001 + id, "报价" + std::to_string(id)});
  market.AddSupplier(supplier);

  // Asked before the first record: that record is the last.
  struct Case {
    std::u16string address;
    bool offers;
  };
  const Case cases[] = {
      {FakeMarket::ShopTemplate(shop.host), false},
      {FakeMarket::ItemAddress(903), false},
      {FakeMarket::OfferListTemplate(supplier.host), true},
      {FakeMarket::OfferAddress(5500002), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.address));
    Session s;
    s.state.listStop.Request();
    TakeFetched();
    // Both crawlers have the same signature, so either can be picked as a function pointer. The
    // trailing arguments are written out because default arguments are not carried by a function
    // pointer.
    s.result = (c.offers ? CrawlOfferListing : CrawlShopListing)(c.address, s.Target(), s.window,
                                                                 kMaxListingPages, false);
    EXPECT_EQ(s.state.items.Size(), 1u);
    EXPECT_EQ(s.window.Rows(), std::vector<std::size_t>{0});
    // One page (after the home page for a shop listing), and the offer page not kept.
    const std::vector<std::string> fetched = TakeFetched();
    // A shop listing also fetches the home page; an item or offer address is a single fetch.
    EXPECT_EQ(fetched.size(), c.address == FakeMarket::ShopTemplate(shop.host) ? 2u : 1u);
    EXPECT_TRUE(s.result.offerPage.empty());
  }

  // Asked while the fourth row appears, on the second page of three.
  AppState state;
  state.ready = true;
  StoppingWindow window(state, 3);
  TakeFetched();
  CrawlShopListing(FakeMarket::ShopTemplate(shop.host), ListTargetOf(state, state.listStop.Token()),
                   window);
  EXPECT_EQ(state.items.Size(), 4u);
  EXPECT_EQ(window.Rows(), (std::vector<std::size_t>{0, 1, 2, 3}));
  // The stop comes on page 2, so page 3 is never fetched.
  EXPECT_EQ(TakeFetched(), ShopPages(FakeMarket::ShopTemplate(shop.host), 2));
}

// --- Bad input --------------------------------------------------------------------

TEST_F(CrawlerTest, FiveMegabytePageWithoutAnyMarker) {
  // 5 MiB as sent: GBK, not compressed.
  const std::string line = "<p>系统维护中，请稍后再来。 0123456789 abcdefghij</p>\n";
  // The loop counts GBK bytes, not UTF-8 bytes, so the body as sent reaches 5 MiB, which the
  // ASSERT below checks.
  const std::size_t lineBytes = fixture::Utf8ToGbk(line).size();
  std::string html = "<html><head><title>维护中</title></head><body>\n";
  for (std::size_t sent = 0; sent < (5u << 20); sent += lineBytes) html += line;
  html += "</body></html>\n";
  const fixture::Response page = market::Page(html, {.gbk = true, .gzip = false});
  ASSERT_GE(page.body.size(), 5u << 20);
  server.Route("huge.taobao.com", "/", page);
  server.Route("huge.1688.com", "/page/offerlist.htm", page);

  Session shop;
  shop.result =
      CrawlShopListing(FakeMarket::ShopTemplate("huge.taobao.com"), shop.Target(), shop.window);
  EXPECT_EQ(shop.state.items.Size(), 0u);
  EXPECT_TRUE(shop.window.MessageBoxes().empty());
  // The whole page is dumped, not cut at 5 MiB.
  EXPECT_GT(fs::file_size(kTaobaoTmpFile), 5u << 20);

  Session offers;
  offers.result = CrawlOfferListing(FakeMarket::OfferListTemplate("huge.1688.com"), offers.Target(),
                                    offers.window);
  EXPECT_EQ(offers.state.items.Size(), 0u);
  // The offer crawl finds no company name in the same page and shows its missing-name message
  // instead of writing a dump.
  EXPECT_EQ(offers.MessageTexts(),
            std::vector<std::string>{U8(Message(MessageId::kOfferShopNameMissing))});
}

// A NUL byte between two items hides nothing after it.
TEST_F(CrawlerTest, NulByteInAListingPageHidesNoItem) {
  const std::vector<Item> items = Items(1101, {"空字符前", "空字符后", "最后一件"});
  std::string html = market::ListingHtml(PageOf("nul.taobao.com", items, 1, 1));
  // The NUL goes right before the second item's block, so that block and the one after it would be
  // lost if the page text ended at the NUL.
  const std::size_t second = html.find("<dl class=\"item \" data-id=\"1102\"");
  ASSERT_NE(second, std::string::npos);
  html.insert(second, std::string("\0", 1));
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    server.Route("nul.taobao.com", "/", market::Page(html, {.gbk = true, .gzip = gzip}));
    Session s;
    s.result = CrawlShopListing(FakeMarket::ShopTemplate("nul.taobao.com"), s.Target(), s.window);
    EXPECT_EQ(s.Names(), TitlesOf(items));
    // No failure is recorded, so the NUL is not treated as a fetch error.
    EXPECT_FALSE(s.result.failure);
  }
}

// A listing page past the 8 MiB page cap, as sent or once inflated: the items
// of its first 8 MiB are listed, and the crawl says the page was cut.
TEST_F(CrawlerTest, ListingPagePastThePageCapIsReadUpToTheCap) {
  const std::vector<Item> items = Items(1201, {"大页甲", "大页乙", "大页丙"});
  // The padding comment comes after the items, so all three lie within the first 8 MiB, and the
  // body runs 4 KiB past the cap.
  const std::string html = market::ListingHtml(PageOf("cap.taobao.com", items, 1, 1)) + "<!--" +
                           std::string((8u << 20) + 4096, 'x') + "-->";
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    server.Route("cap.taobao.com", "/", market::Page(html, {.gbk = true, .gzip = gzip}));
    Session s;
    s.result = CrawlShopListing(FakeMarket::ShopTemplate("cap.taobao.com"), s.Target(), s.window);
    EXPECT_EQ(s.Names(), TitlesOf(items));
    ASSERT_TRUE(s.result.failure);
    // The cut is reported as a cap failure with a reason naming the host and the page, and only
    // one page is counted.
    EXPECT_EQ(s.result.failure->kind, FetchKind::kCap);
    EXPECT_EQ(s.result.failure->reason, "主机 cap.taobao.com 的第1页超过8 MiB，只读取了前8 MiB");
    EXPECT_EQ(s.result.pages, 1u);
  }
}

TEST_F(CrawlerTest, PageEndingInsideAnItemBlock) {
  std::vector<Item> items =
      Items(1001, {"完整一", "完整二", "完整三", "Cut here 第四件", "完整五"});
  const std::string full = market::ListingHtml(PageOf("cut.taobao.com", items, 1, 2));
  // The offsets below are taken from the fourth item's block, so that each cut falls at a known
  // point inside it.
  const std::size_t block = full.find("<dl class=\"item \" data-id=\"1004\"");
  const std::size_t link = full.find("href=\"//item.taobao.com/item.htm?id=1004", block);
  const std::size_t title = full.find(">Cut here", block);
  const std::size_t titleEnd = full.find("</a>", title);
  ASSERT_NE(titleEnd, std::string::npos);

  struct Case {
    const char* what;
    std::size_t cut;  // bytes of the page sent
    std::size_t records;
  };
  // The first three cuts leave the fourth block without a complete link or title, so it is
  // dropped. The fourth cut comes after "</a>", so the item is kept.
  const Case cases[] = {
      {"after the block marker", block + 15, 3},
      {"inside the link", link + 20, 3},
      {"inside the title", title + 4, 3},
      {"after the title", titleEnd + 4, 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string host = "cut" + std::to_string(++n) + ".taobao.com";
    server.Route(host, "/", market::Page(full.substr(0, c.cut)));
    Session s;
    TakeFetched();
    s.result = CrawlShopListing(FakeMarket::ShopTemplate(host), s.Target(), s.window);
    std::vector<std::string> expected = TitlesOf(items);
    expected.resize(c.records);
    EXPECT_EQ(s.Names(), expected);
    // The pager was cut off with the rest: no second page.
    EXPECT_EQ(TakeFetched().size(), 2u);
    // Guarded so that a wrong count shows up in the names check above instead of reading an item
    // that is not there.
    if (c.records == 4 && s.state.items.Size() == 4) {
      EXPECT_EQ(s.state.items.Get(3).salesNumber, 0);
    }
  }

  // A compressed body cut short: what inflates is a prefix of the page.
  std::vector<Item> many;
  for (uint64_t i = 0; i < 40; ++i)
    many.push_back(MakeItem(1100 + i, "截断测试 " + std::to_string(i)));
  fixture::Response page = market::Page(market::ListingHtml(PageOf("gz.taobao.com", many, 1, 2)));
  // Halving the compressed body leaves a stream that inflates to only part of the page.
  page.body.resize(page.body.size() / 2);
  server.Route("gz.taobao.com", "/", page);
  Session s;
  s.result = CrawlShopListing(FakeMarket::ShopTemplate("gz.taobao.com"), s.Target(), s.window);
  const std::vector<std::string> names = s.Names();
  EXPECT_GT(names.size(), 0u);
  EXPECT_LT(names.size(), many.size());
  // Each name is checked against the same position in the served list, so the records must be a
  // prefix of it.
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], many[i].title);
}

// The page number a listing address asks for: the last "pageNum=".
int PageNumberIn(const std::string& path) {
  // atoi stops at the first non-digit, so "…&pageNum=3" gives 3. An address without the marker
  // counts as page 1.
  const std::size_t at = path.rfind("pageNum=");
  return at == std::string::npos ? 1 : std::atoi(path.c_str() + at + 8);
}

// Pagers that always offer a next page: the crawl ends by itself on a page
// that brings nothing new, or at the page limit, and says why.
TEST_F(CrawlerTest, EndlessPagerEndsByItself) {
  // A shop whose pages show its six items round and round, four a page:
  // page 2 brings two new items (and two repeats, kept), page 3 nothing new.
  Shop shop;
  shop.host = "endless.taobao.com";
  shop.nick = "无尽的店";
  shop.items = Items(1201, {"循环甲", "循环乙", "循环丙", "循环丁", "循环戊", "循环己"});
  // With four per page, page 1 shows items 1 to 4 and page 2 shows items 5, 6, 1 and 2. Page 3
  // shows 3 to 6, all seen before, so the crawl stops there.
  shop.perPage = 4;
  shop.end = PagerEnd::kNever;
  market.AddShop(shop);
  {
    Session s;
    TakeFetched();
    const std::u16string pageTemplate = FakeMarket::ShopTemplate(shop.host);
    s.result = CrawlShopListing(pageTemplate, s.Target(), s.window);
    EXPECT_EQ(TakeFetched(), ShopPages(pageTemplate, 3));
    EXPECT_EQ(s.Names(), (std::vector<std::string>{"循环甲", "循环乙", "循环丙", "循环丁", "循环戊",
                                                   "循环己", "循环甲 (1)", "循环乙 (1)"}));
    // The repeated items are kept under numbered names with the same addresses as the originals.
    EXPECT_EQ(s.Records()[6].pageUrl, s.Records()[0].pageUrl);
    EXPECT_EQ(U8(s.result.ended), "第3页没有新的宝贝，停止获取");
    // The reason the crawl ended is shown once in the status detail.
    EXPECT_EQ(s.window.TextHistory(ctl::kStatusDetail),
              std::vector<std::u16string>{s.result.ended});
    EXPECT_EQ(s.result.pages, 3u);
  }

  // A 1688 supplier whose every page shows the same two offers and a next link.
  const std::string suppliers = "endless.1688.com";
  // The page count is always one more than the page number, so a next page is always offered. Page
  // 2 repeats both offers and ends the crawl.
  server.Route(suppliers, "/page/offerlist.htm", [suppliers](const fixture::Request& r) {
    market::OfferListPage page;
    page.host = suppliers;
    page.company = "无尽贸易公司";
    page.offers = {{5600001, "发夹 款一"}, {5600002, "发夹 款二"}};
    page.pageNumber = PageNumberIn(r.path);
    page.pageCount = page.pageNumber + 1;
    return market::Page(market::OfferListHtml(page));
  });
  {
    Session s;
    TakeFetched();
    const std::u16string pageTemplate = FakeMarket::OfferListTemplate(suppliers);
    s.result = CrawlOfferListing(pageTemplate, s.Target(), s.window);
    EXPECT_EQ(TakeFetched(), OfferPages(pageTemplate, 2));
    EXPECT_EQ(s.Names(), (std::vector<std::string>{"发夹 款一", "发夹 款二"}));
    EXPECT_EQ(U8(s.result.ended), "第2页没有新的商品，停止获取");
  }

  // Pages that always bring new items end at the page limit, lowered here to
  // 5. A pager that ends on the limit's page is no reason to say anything.
  const std::string host = "bottomless.taobao.com";
  const std::string ofShops = "bottomless.1688.com";
  // Atomic because the route reads it on the server's side while the test sets it between runs.
  std::atomic<int> lastPage = 0;  // a page that is the last one, 0: none
  server.Route(host, "/", [host, &lastPage](const fixture::Request& r) {
    const int n = PageNumberIn(r.path);
    const int last = lastPage;
    // Ids are 20000 + 10n, so each page's two items are new. Page 1 gives 20010 and 20011.
    const uint64_t first = 20000 + static_cast<uint64_t>(n) * 10;
    const std::vector<Item> items =
        Items(first, {"第" + std::to_string(n) + "页甲", "第" + std::to_string(n) + "页乙"});
    // On the page equal to last, the page count equals the page number, so that page's pager
    // offers no next page.
    return market::Page(market::ListingHtml(PageOf(host, items, n, n == last ? n : n + 1)));
  });
  server.Route(ofShops, "/page/offerlist.htm", [ofShops](const fixture::Request& r) {
    market::OfferListPage page;
    page.host = ofShops;
    page.company = "无底贸易公司";
    page.pageNumber = PageNumberIn(r.path);
    page.pageCount = page.pageNumber + 1;
    // One new offer on each page, id 5700000 + n, so only the page limit of 3 ends this crawl.
    page.offers = {{5700000 + static_cast<uint64_t>(page.pageNumber), "新品"}};
    return market::Page(market::OfferListHtml(page));
  });
  for (const int last : {0, 5}) {
    SCOPED_TRACE(last);
    lastPage = last;
    Session s;
    TakeFetched();
    const std::u16string pageTemplate = FakeMarket::ShopTemplate(host);
    // A limit of 5 pages at two items each gives 10 records.
    s.result = CrawlShopListing(pageTemplate, s.Target(), s.window, 5);
    EXPECT_EQ(TakeFetched(), ShopPages(pageTemplate, 5));
    EXPECT_EQ(s.state.items.Size(), 10u);
    // With last 5, the pager ends on the same page the limit would stop at, so no reason is given
    // and no status text is shown.
    EXPECT_EQ(U8(s.result.ended), last == 0 ? "已获取5页，停止获取" : "");
    EXPECT_EQ(s.window.TextHistory(ctl::kStatusDetail).size(), last == 0 ? 1u : 0u);
  }
  Session s;
  TakeFetched();
  const std::u16string pageTemplate = FakeMarket::OfferListTemplate(ofShops);
  s.result = CrawlOfferListing(pageTemplate, s.Target(), s.window, 3);
  EXPECT_EQ(TakeFetched(), OfferPages(pageTemplate, 3));
  EXPECT_EQ(s.state.items.Size(), 3u);
  EXPECT_EQ(U8(s.result.ended), "已获取3页，停止获取");
}

TEST_F(CrawlerTest, TitlesWithCharactersTheFileSystemRefuses) {
  struct Case {
    std::string title;
    // An empty name means the title cleans to nothing, or is too long, and the item id is expected
    // instead.
    std::string name;  // "" for a time-stamp name
  };
  // These cases show how titles are cleaned: refused characters are removed, ".." becomes
  // full-width dots, spaces collapse and are trimmed, a tab becomes "_", CR and LF are dropped,
  // and trailing dots are removed. An all-refused title or a 1200-character title gives the id.
  const std::vector<Case> cases = {
      {"a/b\\c:d*e?f\"g<h>i|j", "abcdefghij"},
      {"../../../etc/passwd", "etcpasswd"},
      {"..", "。。"},
      {"/\\:*?\"<>|", ""},
      {"  多个   空格  ", "多个 空格"},
      {"制表\t符", "制表_符"},
      {"换行\r\n标题", "换行标题"},
      {"结尾的点...", "结尾的点"},
      {"<script>alert(1)</script>", "scriptalert(1)script"},
      {std::string(1200, 'x'), ""},
  };
  Shop shop;
  shop.host = "unsafe.taobao.com";
  // The shop name is cleaned with the same rules as titles.
  shop.nick = "../店铺:名/称*";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    shop.items.push_back(MakeItem(1301 + i, cases[i].title));
  }
  // Four per page spreads the ten items over three pages.
  shop.perPage = 4;
  market.AddShop(shop);

  Session s;
  s.result = CrawlShopListing(FakeMarket::ShopTemplate(shop.host), s.Target(), s.window);
  EXPECT_EQ(U8(s.result.shopName), "店铺名称");
  const std::vector<std::string> names = s.Names();
  ASSERT_EQ(names.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].title.substr(0, 40));
    if (cases[i].name.empty()) {
      EXPECT_EQ(names[i], std::to_string(1301 + i));  // the item's id
    } else {
      EXPECT_EQ(names[i], cases[i].name);
    }
    // Every stored name, id fallbacks included, must be usable as one file-name part.
    ExpectSafeName(s.state.items.Get(i).name);
  }
}

// --- The record list --------------------------------------------------------------

TEST(AppendListRecord, CopiesTheRecordUnderAUniqueCleanName) {
  ItemList items;
  ST_PERLISTRECORD scratch;
  scratch.pageUrl = u"http://item.taobao.com/item.htm?id=1";
  scratch.thumbUrl = u"//img.alicdn.com/1.jpg";
  scratch.extraText1 = u"e1";
  scratch.extraText2 = u"e2";
  scratch.pictureCount = 9;
  scratch.accessFlags = 2;
  scratch.rating = 4;
  scratch.salesNumber = 77;
  scratch.sequence = 42;
  scratch.thumbIndex = 7;

  // " a? " is trimmed and loses "?" to become "a". Since a, a (1) and a (2) are taken by then, it
  // gets "a (3)". The name "a (1)" is itself taken, so it gets another suffix.
  const std::vector<std::pair<std::u16string, std::string>> steps = {
      {u"a", "a"}, {u"a", "a (1)"}, {u"a", "a (2)"}, {u"a (1)", "a (1) (1)"}, {u" a? ", "a (3)"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    scratch.name = steps[i].first;
    EXPECT_EQ(AppendListRecord(items, scratch), i + 1);
    const ST_PERLISTRECORD r = items.Get(i);
    EXPECT_EQ(U8(r.name), steps[i].second);
    EXPECT_EQ(r.sequence, static_cast<int32_t>(i));
    EXPECT_EQ(r.thumbIndex, -1);
    EXPECT_EQ(r.pageUrl, scratch.pageUrl);
    EXPECT_EQ(r.thumbUrl, scratch.thumbUrl);
    EXPECT_EQ(r.extraText1, u"e1");
    EXPECT_EQ(r.extraText2, u"e2");
    EXPECT_EQ(r.pictureCount, 9);
    EXPECT_EQ(r.accessFlags, 2);
    EXPECT_EQ(r.rating, 4);
    EXPECT_EQ(r.salesNumber, 77);
  }
}

// An item's folder must be found again by the next run: a name that cleans to
// nothing takes the item's id from its address.
TEST(AppendListRecord, NameThatCleansToNothingBecomesTheItemId) {
  // The id comes from the id= parameter even after other parameters, and "itemid=" is not taken
  // for it. For an offer address the id comes from the offer path.
  const std::pair<std::u16string, std::string> cases[] = {
      {u"http://item.taobao.com/item.htm?id=520001", "520001"},
      {u"https://detail.tmall.com/item.htm?spm=a1.b&id=520002&sku=9", "520002"},
      {u"https://detail.1688.com/offer/5300002.html", "5300002"},
      {u"http://item.taobao.com/item.htm?itemid=7&id=520003", "520003"},
  };
  ItemList items;
  ST_PERLISTRECORD scratch;
  for (const auto& [address, id] : cases) {
    for (const std::u16string& name :
         {std::u16string(), std::u16string(u" \x1b/:*?"), std::u16string(1000, u'n')}) {
      scratch.name = name;
      scratch.pageUrl = address;
      ItemList fresh;
      AppendListRecord(fresh, scratch);
      EXPECT_EQ(U8(fresh.Get(0).name), id) << U8(address);
    }
  }
  // The same id twice is told apart as any name is.
  scratch.name.clear();
  scratch.pageUrl = cases[0].first;
  AppendListRecord(items, scratch);
  AppendListRecord(items, scratch);
  // The second copy of the same id gets " (1)", just as a repeated title would.
  EXPECT_EQ(U8(items.Get(1).name), "520001 (1)");
}

TEST(AppendListRecord, NameThatCleansToNothingWithoutAnIdBecomesATimeStamp) {
  ItemList items;
  ST_PERLISTRECORD scratch;
  // With no pageUrl there is no id to fall back on, so both names become time stamps.
  for (const std::u16string& name : {std::u16string(), std::u16string(u"/:*?")}) {
    scratch.name = name;
    AppendListRecord(items, scratch);
  }
  ASSERT_EQ(items.Size(), 2u);
  const std::string first = U8(items.Get(0).name);
  // The first name is exactly 14 digits. The second is either a different time or the same one
  // made unique, which the last check requires.
  EXPECT_EQ(first.size(), 14u);
  EXPECT_TRUE(IsTimeStampName(first)) << first;
  EXPECT_TRUE(IsTimeStampName(U8(items.Get(1).name)));
  EXPECT_NE(items.Get(0).name, items.Get(1).name);
}

}  // namespace
}  // namespace bv
