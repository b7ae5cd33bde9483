// build/brisvane with its catalogue against a fake shop that changes between
// two crawls (an item added, a price changed, a list picture replaced, an
// item removed): the marks of the second listing, `list --changes`,
// `download --only-changed` fetching exactly the changed items, the exports
// as Python's csv and json modules read them, a catalogue that is locked,
// damaged or cannot be written (the run finishes all the same, saying so
// once), and runs at once on one data folder losing no row.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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
using market::PageVisit;
using market::Shop;

constexpr const char* kShop = "http://shop9.taobao.com/";

Shop ShopBefore() {
  Shop shop;
  shop.host = "shop9.taobao.com";
  shop.nick = "九号店";
  for (int i = 1; i <= 6; ++i) {
    shop.items.push_back(MakeItem(900 + static_cast<uint64_t>(i), "宝贝" + std::to_string(i), 1));
  }
  // A title that is no folder name as it stands, on the item taken down.
  shop.items[1].title = "../宝贝2";
  shop.perPage = 3;
  return shop;
}

// 902 taken down, 903 cheaper, 904 with a new list picture, 907 new.
Shop ShopAfter() {
  Shop shop = ShopBefore();
  shop.items.erase(shop.items.begin() + 1);
  shop.items[1].price = "79.00";
  shop.items[2].pictureVersion = 1;
  shop.items.push_back(MakeItem(907, "新宝贝", 1));
  return shop;
}

// The printed rows' remark and address columns.
std::vector<std::string> Marks(const std::string& out) {
  std::vector<std::string> marks;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::istringstream split(line);
    for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
    if (cells.size() == 5) marks.push_back(cells[3] + " " + cells[4]);
  }
  return marks;
}

std::map<std::string, std::string> TreeOf(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) {
      files[fs::relative(e.path(), folder).string()] = test::ReadBytes(e.path());
    }
  }
  return files;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

class CatalogueE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    market.AddShop(ShopBefore());
    market::ServePictures(server);
    dir = test::FreshTestFolder("bv-catalogue");
    fs::create_directories(dir / "home");
    fs::create_directories(Data());
    Set("page-delay-ms=0");
  }
  void TearDown() override {
    fs::permissions(Data(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }

  fs::path Data(const std::string& name = "data") const { return dir / name; }
  test::ProgramRun Run(std::vector<std::string> args, const std::string& data = "data",
                       const std::vector<std::string>& wrapper = {}) {
    return test::RunBrisvane(std::move(args), Data(data), server, dir / "home", {}, wrapper);
  }
  void Set(const std::string& setting, const std::string& data = "data") {
    fs::create_directories(Data(data));
    const test::ProgramRun r = Run({"set", setting}, data);
    ASSERT_EQ(r.status, 0) << r;
  }
  // Ids of the item pages fetched since the visits were cleared.
  std::set<std::string> ItemPagesFetched() const {
    std::set<std::string> ids;
    for (const PageVisit& v : market.PageVisits()) {
      const std::size_t at = v.path.find("id=");
      if (v.host == "item.taobao.com" && at != std::string::npos) ids.insert(v.path.substr(at + 3));
    }
    return ids;
  }
  // Runs python3 on `script` with `args`; its exit status, printing what it said.
  int Python(const std::string& script, std::vector<std::string> args) {
    const fs::path file = dir / "check.py";
    std::ofstream(file) << script;
    args.insert(args.begin(), file.string());
    args.insert(args.begin(), "python3");
    args.insert(args.begin(), "/usr/bin/env");
    const test::ProgramRun r = test::RunProgram(std::move(args), dir, test::ChildEnvironment({}));
    EXPECT_EQ(r.status, 0) << r;
    return r.status;
  }

  fixture::FixtureServer server;
  FakeMarket market{server};
  fs::path dir;
};

TEST_F(CatalogueE2eTest, SecondCrawlMarksWhatChangedAndTakesOnlyThose) {
  Set("page-delay-ms=0", "other");
  for (const char* data : {"data", "other"}) {
    const test::ProgramRun first = Run({"list", kShop}, data);
    ASSERT_EQ(first.status, 0) << first;
    // A first listing marks nothing.
    for (const std::string& mark : Marks(first.out)) EXPECT_EQ(mark[0], ' ') << first;
  }
  market.AddShop(ShopAfter());

  const test::ProgramRun changes = Run({"list", kShop, "--changes"});
  ASSERT_EQ(changes.status, 0) << changes;
  EXPECT_EQ(Marks(changes.out),
            (std::vector<std::string>{"变价 99.00→79.00 http://item.taobao.com/item.htm?id=903",
                                      "改图 http://item.taobao.com/item.htm?id=904",
                                      "新 http://item.taobao.com/item.htm?id=907",
                                      "下架 http://item.taobao.com/item.htm?id=902"}))
      << changes;
  EXPECT_NE(changes.err.find("与上次相比：新1个，变价1个，改图1个，下架1个"), std::string::npos)
      << changes;
  // The gone item's name is cleaned like every listed name: it may become a
  // folder.
  const std::string goneLine = changes.out.substr(changes.out.rfind('\n', changes.out.size() - 2));
  EXPECT_EQ(goneLine.find('/', goneLine.find('\t') + 1), goneLine.find("http://") + 5) << goneLine;
  // The same crawl again: nothing changed since.
  const test::ProgramRun again = Run({"list", kShop, "--changes"});
  EXPECT_EQ(again.status, 0) << again;
  EXPECT_TRUE(Marks(again.out).empty()) << again;

  // The other data folder last saw the shop before the changes.
  market.ClearPageVisits();
  const fs::path save = dir / "save";
  const test::ProgramRun download =
      Run({"download", kShop, "--only-changed", "--save-path", save.string()}, "other");
  ASSERT_EQ(download.status, 0) << download;
  EXPECT_EQ(ItemPagesFetched(), (std::set<std::string>{"903", "904", "907"}));
  std::set<std::string> folders;
  for (const auto& e : fs::directory_iterator(save / "九号店")) {
    folders.insert(e.path().filename().string());
  }
  EXPECT_EQ(folders, (std::set<std::string>{"宝贝3", "宝贝4", "新宝贝"}));

  // Exports, read as Python reads them: every item seen, 903's two prices,
  // and each saved picture's hash that of the file on disk.
  const fs::path csv = dir / "items.csv";
  const fs::path jsonl = dir / "items.jsonl";
  ASSERT_EQ(Run({"export", kShop, "--format", "csv", "--output", csv.string()}, "other").status, 0);
  const test::ProgramRun json = Run({"export", "--all", "--format", "jsonl"}, "other");
  ASSERT_EQ(json.status, 0) << json;
  std::ofstream(jsonl) << json.out;
  Python(R"py(
import csv, hashlib, json, sys
rows = list(csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8')))
items = [json.loads(line) for line in open(sys.argv[2], encoding='utf-8')]
assert sorted(r['item_id'] for r in rows) == [str(i) for i in range(901, 908)], rows
assert sorted(i['item_id'] for i in items) == [str(i) for i in range(901, 908)], items
by_id = {r['item_id']: r for r in rows}
assert [l.split(' ')[1] for l in by_id['903']['prices'].split('\n')] == ['99.00', '79.00'], by_id['903']
assert by_id['902']['gone_since'] != '' and by_id['901']['gone_since'] == ''
saved = 0
for item in items:
    if item['item_id'] in ('903', '904', '907'):
        assert item['pictures'], item
    for p in item['pictures']:
        data = open(p['path'], 'rb').read()
        assert hashlib.sha256(data).hexdigest() == p['sha256'], p
        assert len(data) == p['bytes'], p
        saved += 1
for r in rows:
    for line in filter(None, r['pictures'].split('\n')):
        digest, path = line.split(' ', 1)
        assert hashlib.sha256(open(path, 'rb').read()).hexdigest() == digest, line
assert saved > 0
)py",
         {csv.string(), jsonl.string()});

  // The manifest comes back from the catalogue as the download wrote it.
  const fs::path manifest = save / "九号店" / "manifest.csv";
  ASSERT_FALSE(fs::exists(manifest));
  const test::ProgramRun regenerated = Run({"export", kShop, "--manifest"}, "other");
  ASSERT_EQ(regenerated.status, 0) << regenerated;
  const std::string text = test::ReadBytes(manifest);
  // The header, and each item's main picture and three description pictures.
  EXPECT_EQ(Count(text, "\r\n"), 1 + 3 * 4U) << text;

  const test::ProgramRun check = Run({"catalogue", "check"}, "other");
  EXPECT_EQ(check.status, 0) << check;
  EXPECT_NE(check.out.find(": ok"), std::string::npos) << check;
}

// A catalogue that cannot be used never stops a run: the download saves the
// same files as one with a sound catalogue and says once why it went without.
TEST_F(CatalogueE2eTest, FaultsNeverStopARun) {
  const fs::path reference = dir / "reference";
  const test::ProgramRun sound = Run({"download", kShop, "--save-path", reference.string()});
  ASSERT_EQ(sound.status, 0) << sound;
  const std::map<std::string, std::string> expected = TreeOf(reference);
  ASSERT_GE(expected.size(), 6U * 4);
  const fs::path db = Data() / "catalogue.db";

  struct Case {
    const char* name;
    std::string expect;  // in the one message
  };
  for (const Case& c : {Case{"locked", "database is locked"}, Case{"damaged", "not a database"},
                        Case{"read-only", "unable to open"}}) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    sqlite3* holder = nullptr;
    std::vector<std::string> wrapper;
    if (name == "locked") {
      // Another program holds a write transaction all the while.
      ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
      ASSERT_EQ(
          sqlite3_exec(holder, "BEGIN IMMEDIATE; DELETE FROM prices;", nullptr, nullptr, nullptr),
          SQLITE_OK);
    } else if (name == "damaged") {
      std::ofstream(db, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
    } else {
      fs::remove(db);
      fs::remove(db.string() + "-wal");
      fs::remove(db.string() + "-shm");
      // A data folder the program cannot write to; root writes anywhere, so
      // as root the program runs as nobody.
      fs::permissions(Data(), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
      if (geteuid() == 0) {
        wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        fs::permissions(dir / "home", fs::perms::all);
        fs::permissions(dir, fs::perms::all);
        fs::permissions(fs::path(server.CaCertPath()).parent_path(),
                        fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
      }
    }
    const fs::path save = dir / ("save-" + name);
    fs::create_directories(save);
    fs::permissions(save, fs::perms::all);
    const test::ProgramRun r =
        Run({"download", kShop, "--save-path", save.string()}, "data", wrapper);
    if (holder) {
      sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(holder);
    }
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(TreeOf(save), expected);
    EXPECT_EQ(Count(r.err, "无法使用宝贝目录"), 1U) << r;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r;
  }
}

// Runs at once on one data folder take turns at the file: every row of each
// is there.
TEST_F(CatalogueE2eTest, RunsAtOnceLoseNoRow) {
  constexpr int kShops = 4;
  for (int k = 0; k < kShops; ++k) {
    Shop shop;
    shop.host = "shop6" + std::to_string(k) + ".taobao.com";
    shop.nick = "店" + std::to_string(k);
    for (int i = 0; i < 40; ++i) {
      shop.items.push_back(
          MakeItem(6000 + static_cast<uint64_t>(k) * 100 + static_cast<uint64_t>(i),
                   "货" + std::to_string(i)));
    }
    shop.perPage = 4;
    market.AddShop(shop);
  }
  test::AtOnce(kShops, [&](int k) {
    const test::ProgramRun r = Run({"list", "http://shop6" + std::to_string(k) + ".taobao.com/"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err.find("无法使用宝贝目录"), std::string::npos) << r;
  });
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((Data() / "catalogue.db").c_str(), &db), SQLITE_OK);
  const auto count = [db](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const int64_t n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
  };
  EXPECT_EQ(count("SELECT COUNT(*) FROM listings"), kShops);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), kShops * 40);
  EXPECT_EQ(count("SELECT COUNT(*) FROM crawl_items"), kShops * 40);
  EXPECT_EQ(count("SELECT COUNT(*) FROM crawls WHERE complete = 1"), kShops);
  EXPECT_EQ(count("SELECT COUNT(*) FROM runs WHERE ended IS NOT NULL"), kShops);
  sqlite3_close(db);
}

}  // namespace
}  // namespace bv
