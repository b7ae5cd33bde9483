// The catalogue: a memory of every listing and download, "catalogue.db" in
// the data folder (SQLite with a write-ahead journal, foreign keys and a
// schema version that only ever migrates forward). A listing crawled again
// is compared with its last complete crawl, so the list can show what is
// new, changed or gone; exports and the history come out of it.
//
// Writes are queued and made by one writer thread, one transaction per
// listing page and per finished item, so no run waits on the database.
// Reads use a connection of their own after the queued writes are made.
// A catalogue that cannot be used (locked by another program for too long,
// damaged, unwritable, made by a newer version) never stops a run: it turns
// unusable, says why once, and drops what is queued.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "model/ItemList.h"

struct sqlite3;

namespace bv {

inline constexpr std::u16string_view kCatalogueFileName = u"catalogue.db";

// The schema version this program writes.
inline constexpr int kCatalogueVersion = 1;

// One item of a listing as the catalogue keeps it; texts are UTF-8.
struct CatalogueRow {
  std::string service;   // "taobao", "tmall" or "1688"
  std::string marketId;  // the marketplace's id, else the page address
  std::string title;     // as the listing shows it
  std::string price;     // empty when the listing shows none
  std::string pageUrl;
  std::string thumbUrl;  // the list picture
  ChangeMark change = ChangeMark::kNone;
  std::string oldPrice;  // kPriceChanged: the price before
};

// The items of a listing's last complete crawl, by marketId: what a new
// crawl is compared with (service, id, price and list picture; the other
// texts are read with FillItems for the few that are needed).
struct CrawlSnapshot {
  std::unordered_map<std::string, CatalogueRow> items;
  std::vector<std::string> order;  // marketIds in list order
};

// One saved picture of an item, with what its row in the relisting manifest
// holds.
struct PictureEntry {
  std::string address;
  std::string pictureClass = "main";  // "main", "description", "variant" or "video"
  int number = 0;                     // within its class, from 1
  std::string localPath;              // absolute
  uint64_t bytes = 0;
  std::string sha256;  // lower-case hex; empty when not known
  int64_t savedAt = 0;
  // The manifest's view: the shop folder (ends with "/"), the file relative
  // to it, and the item's number and name in its listing.
  std::string shopFolder;
  std::string file;
  int itemNumber = 0;
  std::string itemName;
  std::string price;  // the item page's, when the picture was saved
};

// A finished item of a download: the item as its page gave it, and the
// pictures saved.
struct ItemEntry {
  std::string service;
  std::string marketId;
  std::string title;
  std::string price;  // the item page's: kept with the pictures
  std::string pageUrl;
  int64_t at = 0;
  std::vector<PictureEntry> pictures;
};

// A listing as the history shows it.
struct ListingSummary {
  std::string address;
  std::string service;
  std::string shop;
  int64_t firstCrawl = 0;
  int64_t lastCrawl = 0;
  std::size_t items = 0;    // of its last crawl, gone ones left out
  std::size_t changes = 0;  // marks in its last crawl
};

// One item with its history, for exports.
struct ExportItem {
  std::string service;
  std::string marketId;
  std::string title;
  std::string price;
  std::string pageUrl;
  int64_t firstSeen = 0;
  int64_t lastSeen = 0;
  std::optional<int64_t> goneSince;
  std::vector<std::pair<int64_t, std::string>> prices;  // when seen, price; oldest first
  std::vector<PictureEntry> pictures;
};

struct RunCounts {
  uint64_t listed = 0;
  uint64_t saved = 0;
  uint64_t failed = 0;
  uint64_t skipped = 0;
};

class Catalogue {
 public:
  using CrawlId = uint64_t;
  using RunId = uint64_t;

  // Sets SQLite up for the process. Call once at start-up, before any
  // thread starts and before SQLite is first used; without it SQLite works
  // as it comes, a little slower.
  static void SetUpSqlite();
  // Opens the catalogue file, making it (and its tables) when missing.
  // Never fails outright: a catalogue that cannot be used is returned
  // unusable, saying why.
  static std::shared_ptr<Catalogue> Open(const std::string& path);
  // Writes what is queued, then closes.
  ~Catalogue();
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  bool Usable() const;
  // Why it is not usable; empty while it is.
  std::string Problem() const;
  // True once, the first time it is asked after the catalogue turned
  // unusable: so a fault is said once.
  bool TakeProblemToTell();
  const std::string& Path() const { return path_; }

  // --- Writes: queued, each made as one transaction -----------------------
  RunId BeginRun(std::string kind, int64_t at);
  void EndRun(RunId run, const RunCounts& counts, int64_t at);
  CrawlId BeginCrawl(std::string address, std::string service, RunId run, int64_t at);
  // The next records of the crawl, in list order.
  void AddListingPage(CrawlId crawl, std::string shop, std::vector<CatalogueRow> rows, int64_t at);
  // A complete crawl is what the next one is compared with; `gone` are the
  // items of the last complete crawl it no longer lists.
  void EndCrawl(CrawlId crawl, bool complete, std::vector<CatalogueRow> gone, int64_t at);
  void AddItem(ItemEntry item);
  // Waits until everything queued so far is written (or dropped).
  void Flush();

  // --- Reads: after the queued writes; nothing when unusable ------------
  // The last complete crawl of `address`; nothing for a first listing.
  std::optional<CrawlSnapshot> LastCompleteCrawl(const std::string& address);
  // Fills in the title and page address of each row from its item.
  void FillItems(std::vector<CatalogueRow>& rows);
  // Every listing, the most recently crawled first.
  std::vector<ListingSummary> Listings();
  // The records of the last crawl of `address`, with their marks; the gone
  // ones at the end.
  std::vector<CatalogueRow> RowsOfLastCrawl(const std::string& address);
  // Items with their prices and saved pictures: of the listings of
  // `address` (every item when empty), seen at or after `since`.
  std::vector<ExportItem> Export(const std::string& address, int64_t since);
  // Saved pictures by their bytes' hash: (sha256, local path) of the
  // pictures whose path begins with `folder`.
  std::vector<std::pair<std::string, std::string>> SavedPictures(const std::string& folder);

  // SQLite's integrity check of the file: "ok", or what it found. Works on
  // the file even when the catalogue is not usable otherwise.
  static std::string Check(const std::string& path, bool& ok);

 private:
  explicit Catalogue(std::string path);
  using Job = std::function<bool(sqlite3*)>;
  void Post(Job job);
  void WriterLoop();
  void TurnUnusable(std::string why);
  bool OpenConnections();
  // The reading connection, under readMutex_; null when unusable.
  sqlite3* Reader();

  const std::string path_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<Job> queue_;
  bool writing_ = false;
  bool quit_ = false;
  bool usable_ = false;
  bool told_ = false;
  std::string problem_;
  uint64_t nextId_ = 1;

  sqlite3* writer_ = nullptr;  // the writer thread's only
  // Client ids to row ids, on the writer thread only.
  std::unordered_map<CrawlId, int64_t> crawls_;
  std::unordered_map<CrawlId, int64_t> crawlPositions_;
  std::unordered_map<RunId, int64_t> runs_;

  std::mutex readMutex_;
  sqlite3* reader_ = nullptr;
  std::thread thread_;
};

// A text of the form "2026-12-14" or "2026-12-14 08:30" in local time as
// seconds since 1970; nothing when it is not one.
std::optional<int64_t> ParseLocalDate(std::string_view text);

}  // namespace bv
