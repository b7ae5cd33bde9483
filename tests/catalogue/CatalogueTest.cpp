// The catalogue file on its own: a listing is compared with its last
// complete crawl (a crawl cut short never is, and what was gone stays out of
// it), prices are kept over time, reads see every write queued before them,
// and a file of a newer version is neither used nor touched.
#include "catalogue/Catalogue.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

CatalogueRow Row(const std::string& id, const std::string& price) {
  CatalogueRow row;
  row.service = "taobao";
  row.marketId = id;
  row.title = "宝贝" + id;
  row.price = price;
  row.pageUrl = "http://item.taobao.com/item.htm?id=" + id;
  row.thumbUrl = "//img.alicdn.com/" + id + ".jpg";
  return row;
}

// The ids of a snapshot in list order, with their prices.
std::vector<std::string> Shown(const std::optional<CrawlSnapshot>& snapshot) {
  std::vector<std::string> shown;
  if (!snapshot) return shown;
  for (const std::string& id : snapshot->order) {
    shown.push_back(id + "=" + snapshot->items.at(id).price);
  }
  return shown;
}

class CatalogueTest : public testing::Test {
 protected:
  void SetUp() override { dir = test::FreshTestFolder("bv-catalogue-file"); }
  void TearDown() override { fs::remove_all(dir); }
  std::string File() const { return (dir / "catalogue.db").string(); }

  // One crawl of `address` with `pages` of rows.
  static void Crawl(Catalogue& catalogue, const std::string& address,
                    const std::vector<std::vector<CatalogueRow>>& pages, bool complete,
                    std::vector<CatalogueRow> gone, int64_t at) {
    const Catalogue::CrawlId crawl = catalogue.BeginCrawl(address, "taobao", 0, at);
    for (const std::vector<CatalogueRow>& page : pages) {
      catalogue.AddListingPage(crawl, "九号店", page, at);
    }
    catalogue.EndCrawl(crawl, complete, std::move(gone), at);
  }

  fs::path dir;
};

TEST_F(CatalogueTest, ComparedWithTheLastCompleteCrawl) {
  const std::string shop = "http://shop9.taobao.com/";
  {
    const std::shared_ptr<Catalogue> catalogue = Catalogue::Open(File());
    ASSERT_TRUE(catalogue->Usable()) << catalogue->Problem();
    EXPECT_FALSE(catalogue->LastCompleteCrawl(shop));  // never crawled
    Crawl(*catalogue, shop, {{Row("1", "10.00"), Row("2", "20.00")}, {Row("3", "30.00")}}, true, {},
          1000);
    // Reads see the writes queued before them.
    EXPECT_EQ(Shown(catalogue->LastCompleteCrawl(shop)),
              (std::vector<std::string>{"1=10.00", "2=20.00", "3=30.00"}));
    // Cut short after one page: never what the next crawl is compared with.
    Crawl(*catalogue, shop, {{Row("1", "11.00")}}, false, {}, 2000);
  }
  // Opened again, as the next run does.
  const std::shared_ptr<Catalogue> catalogue = Catalogue::Open(File());
  ASSERT_TRUE(catalogue->Usable()) << catalogue->Problem();
  std::optional<CrawlSnapshot> last = catalogue->LastCompleteCrawl(shop);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->order, (std::vector<std::string>{"1", "2", "3"}));
  // A complete crawl without item 2: it is gone, and stays out of the next
  // comparison.
  CatalogueRow cheaper = Row("3", "25.00");
  cheaper.change = ChangeMark::kPriceChanged;
  cheaper.oldPrice = "30.00";
  Crawl(*catalogue, shop, {{Row("1", "11.00"), cheaper}}, true, {Row("2", "20.00")}, 3000);
  EXPECT_EQ(Shown(catalogue->LastCompleteCrawl(shop)),
            (std::vector<std::string>{"1=11.00", "3=25.00"}));
  const std::vector<CatalogueRow> rows = catalogue->RowsOfLastCrawl(shop);
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[1].change, ChangeMark::kPriceChanged);
  EXPECT_EQ(rows[1].oldPrice, "30.00");
  EXPECT_EQ(rows[2].marketId, "2");
  EXPECT_EQ(rows[2].change, ChangeMark::kGone);

  // Prices over time: a row for each new price, none for a price seen again.
  const std::vector<ExportItem> items = catalogue->Export(shop, 0);
  ASSERT_EQ(items.size(), 3U);
  EXPECT_EQ(items[0].prices,
            (std::vector<std::pair<int64_t, std::string>>{{1000, "10.00"}, {2000, "11.00"}}));
  EXPECT_EQ(items[1].goneSince, std::optional<int64_t>(3000));
  EXPECT_EQ(catalogue->Export(shop, 2500).size(), 2U);  // item 2 not seen since
  const std::vector<ListingSummary> listings = catalogue->Listings();
  ASSERT_EQ(listings.size(), 1U);
  EXPECT_EQ(listings[0].shop, "九号店");
  EXPECT_EQ(listings[0].items, 2U);
  EXPECT_EQ(listings[0].changes, 2U);

  bool ok = false;
  EXPECT_EQ(Catalogue::Check(File(), ok), "ok");
  EXPECT_TRUE(ok);
}

TEST_F(CatalogueTest, FileOfANewerVersionIsLeftAlone) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE future(x); PRAGMA user_version=99;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::string before = test::ReadBytes(File());

  const std::shared_ptr<Catalogue> catalogue = Catalogue::Open(File());
  EXPECT_FALSE(catalogue->Usable());
  EXPECT_NE(catalogue->Problem().find("newer"), std::string::npos) << catalogue->Problem();
  EXPECT_TRUE(catalogue->TakeProblemToTell());
  EXPECT_FALSE(catalogue->TakeProblemToTell());  // said once
  // Writes are dropped, reads give nothing, and nothing waits.
  Crawl(*catalogue, "http://shop9.taobao.com/", {{Row("1", "1.00")}}, true, {}, 1);
  catalogue->Flush();
  EXPECT_FALSE(catalogue->LastCompleteCrawl("http://shop9.taobao.com/"));
  EXPECT_TRUE(test::ReadBytes(File()) == before) << "the file was changed";
}

}  // namespace
}  // namespace bv
