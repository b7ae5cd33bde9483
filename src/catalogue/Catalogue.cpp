/*
 * Keeps a SQLite catalogue of listings, crawls, items, prices and pictures. Open sets up a writer
 * connection and a reader connection on one WAL file, migrates the schema, and starts a writer
 * thread that runs posted jobs one by one on the writer connection. BeginRun and BeginCrawl hand
 * out ids at once; their jobs later map those ids to row ids in runs_ and crawls_, which later
 * jobs look up. Reads go through Reader, which waits until the queue is drained, and they are
 * serialized by readMutex_. A failed job turns the catalogue unusable, drops the queue and makes
 * later posts do nothing.
 */
#include "catalogue/Catalogue.h"

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_set>
#include <utility>

namespace bv {

namespace {

// How long a connection waits for another program's transaction before it
// gives up: two runs at once take turns well within it, a program that holds
// the file for longer makes the catalogue unusable for this run.
constexpr int kBusyTimeoutMs = 5000;

// Each migration takes the file from the version before it to the next.
constexpr std::array<const char*, kCatalogueVersion> kMigrations{{
    R"sql(
CREATE TABLE listings(
  id INTEGER PRIMARY KEY,
  address TEXT NOT NULL UNIQUE,
  service TEXT NOT NULL,
  shop TEXT NOT NULL DEFAULT '',
  first_crawl INTEGER NOT NULL,
  last_crawl INTEGER NOT NULL);
CREATE TABLE runs(
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  started INTEGER NOT NULL,
  ended INTEGER,
  listed INTEGER NOT NULL DEFAULT 0,
  saved INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0,
  skipped INTEGER NOT NULL DEFAULT 0);
CREATE TABLE crawls(
  id INTEGER PRIMARY KEY,
  listing_id INTEGER NOT NULL REFERENCES listings(id) ON DELETE CASCADE,
  run_id INTEGER REFERENCES runs(id) ON DELETE SET NULL,
  started INTEGER NOT NULL,
  ended INTEGER,
  complete INTEGER NOT NULL DEFAULT 0);
CREATE INDEX crawls_of_listing ON crawls(listing_id, complete, id);
CREATE TABLE items(
  id INTEGER PRIMARY KEY,
  service TEXT NOT NULL,
  market_id TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  price TEXT NOT NULL DEFAULT '',
  first_price TEXT NOT NULL DEFAULT '',
  page_url TEXT NOT NULL DEFAULT '',
  thumb_url TEXT NOT NULL DEFAULT '',
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  gone_since INTEGER,
  UNIQUE(service, market_id));
CREATE TABLE crawl_items(
  crawl_id INTEGER NOT NULL REFERENCES crawls(id) ON DELETE CASCADE,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  mark TEXT NOT NULL DEFAULT '',
  old_price TEXT NOT NULL DEFAULT '',
  PRIMARY KEY(crawl_id, item_id)) WITHOUT ROWID;
CREATE TABLE prices(
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  seen_at INTEGER NOT NULL,
  price TEXT NOT NULL,
  PRIMARY KEY(item_id, seen_at, price)) WITHOUT ROWID;
CREATE TABLE pictures(
  id INTEGER PRIMARY KEY,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  address TEXT NOT NULL,
  class TEXT NOT NULL CHECK(class IN ('main', 'description', 'variant', 'video')),
  number INTEGER NOT NULL DEFAULT 0,
  local_path TEXT NOT NULL,
  bytes INTEGER NOT NULL DEFAULT 0,
  sha256 TEXT NOT NULL DEFAULT '',
  saved_at INTEGER NOT NULL,
  shop_folder TEXT NOT NULL DEFAULT '',
  file TEXT NOT NULL DEFAULT '',
  item_number INTEGER NOT NULL DEFAULT 0,
  item_name TEXT NOT NULL DEFAULT '',
  price TEXT NOT NULL DEFAULT '',
  UNIQUE(item_id, local_path));
CREATE INDEX pictures_by_hash ON pictures(sha256);
CREATE INDEX pictures_by_path ON pictures(local_path);
)sql",
}};

// sqlite3_open_v2 leaves the handle null when it cannot allocate a connection; otherwise the
// connection's last error message is used.
std::string ErrorOf(sqlite3* db) {
  return db ? sqlite3_errmsg(db) : "out of memory";
}

// The writer thread's statements that run for every row, prepared once and
// kept from job to job; finalized as the thread ends, before its connection
// is closed.
struct KeptStatements {
  // The key is the connection plus the address of the SQL literal, not its text, so each call site
  // finds the statement it prepared on an earlier call.
  std::map<std::pair<sqlite3*, const char*>, sqlite3_stmt*> statements;
  KeptStatements() = default;
  KeptStatements(const KeptStatements&) = delete;
  KeptStatements& operator=(const KeptStatements&) = delete;
  // Runs when the owning thread exits, because tKept is thread_local. The writer thread exits
  // before Catalogue's destructor closes writer_, so no statement is left open on it.
  ~KeptStatements() {
    for (const auto& kept : statements) sqlite3_finalize(kept.second);
  }
};
// The kept statements are used only by UpsertItem and the job lambdas, which run on the writer
// thread.
thread_local KeptStatements tKept;

// Asks Statement to keep the statement on the writer thread.
struct Keep {};

// A prepared statement: finalized when it goes, or reset for its next use
// when kept.
class Statement {
 public:
  // On a failed prepare, stmt_ stays null and Ok() returns false, so callers check Ok() before
  // binding.
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  // A statement is prepared once per connection and literal, marked persistent for long reuse. A
  // failed prepare leaves a null entry, so the next use tries again.
  Statement(sqlite3* db, const char* sql, Keep /*keep*/) : kept_(true) {
    sqlite3_stmt*& kept = tKept.statements[{db, sql}];
    if (!kept &&
        sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr) != SQLITE_OK) {
      kept = nullptr;
    }
    stmt_ = kept;
  }
  // A kept statement is reset and its bindings are cleared instead of being finalized, so its next
  // user starts with no leftover values and no open read.
  ~Statement() {
    if (!kept_) {
      sqlite3_finalize(stmt_);
    } else if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Ok() const { return stmt_ != nullptr; }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as the view of MarkName's
  // result can end right after the call.
  Statement& Bind(int i, std::string_view text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, int64_t value) {
    sqlite3_bind_int64(stmt_, i, value);
    return *this;
  }
  Statement& BindNull(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return sqlite3_step(stmt_); }
  // Runs a statement that returns no row; false on an error.
  bool Run() {
    // The statement is reset right after its one step, so it can be bound again. Because
    // SQLITE_ROW counts as success, FillItems and Export also call this just to reset a query.
    const int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  std::string Text(int column) const {
    // A NULL column gives an empty string, the same as ''. The length comes from
    // sqlite3_column_bytes, read after the text conversion.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool kept_ = false;
};

bool Exec(sqlite3* db, const char* sql) {
  // The error text is dropped here; callers read it afterwards through ErrorOf.
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// One transaction; rolled back unless committed.
class Transaction {
 public:
  // BEGIN IMMEDIATE takes the write lock at the start, waiting up to the busy timeout, so a busy
  // file fails here before anything is written.
  explicit Transaction(sqlite3* db) : db_(db), open_(Exec(db, "BEGIN IMMEDIATE")) {}
  // Any early return from a job rolls its writes back, including after a failed COMMIT, because
  // open_ then stays true.
  ~Transaction() {
    if (open_) Exec(db_, "ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool Open() const { return open_; }
  bool Commit() {
    if (!open_ || !Exec(db_, "COMMIT")) return false;
    open_ = false;
    return true;
  }

 private:
  sqlite3* db_;
  bool open_;
};

// This is the text stored in crawl_items.mark. kNone is stored as '', which Listings counts as no
// change and MarkOfName turns back into kNone.
const char* MarkName(ChangeMark mark) {
  switch (mark) {
    case ChangeMark::kNew:
      return "new";
    case ChangeMark::kPriceChanged:
      return "price";
    case ChangeMark::kPictureChanged:
      return "picture";
    case ChangeMark::kGone:
      return "gone";
    case ChangeMark::kNone:
      break;
  }
  return "";
}

ChangeMark MarkOfName(std::string_view name) {
  if (name == "new") return ChangeMark::kNew;
  if (name == "price") return ChangeMark::kPriceChanged;
  if (name == "picture") return ChangeMark::kPictureChanged;
  if (name == "gone") return ChangeMark::kGone;
  return ChangeMark::kNone;
}

sqlite3* OpenConnection(const std::string& path, bool create, std::string& error) {
  sqlite3* db = nullptr;
  // NOMUTEX means the connection does no locking of its own. writer_ is used by the writer thread
  // once it has started, and reader_ only under readMutex_.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    error = ErrorOf(db);
    // A failed open can still return a handle, which must be closed; closing a null handle does
    // nothing.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  if (!Exec(db, "PRAGMA foreign_keys=ON")) {
    error = ErrorOf(db);
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// The file's schema version; -1 when it cannot be read.
int VersionOf(sqlite3* db) {
  // A new file reports 0, so Migrate runs every migration from the first.
  Statement read(db, "PRAGMA user_version");
  if (!read.Ok() || read.Step() != SQLITE_ROW) return -1;
  return static_cast<int>(read.Int(0));
}

// Brings the file to this program's schema; false, saying why, when it
// cannot (or the file is of a newer program). A file already at it is only
// read, so opening never waits for another program's writes.
bool Migrate(sqlite3* db, std::string& error) {
  // A newer program's file is not touched at all, not even its journal mode.
  if (const int found = VersionOf(db); found > kCatalogueVersion) {
    error = "made by a newer version of Brisvane (schema " + std::to_string(found) + ")";
    return false;
  }
  // A file in another journal mode becomes a WAL file.
  {
    Statement mode(db, "PRAGMA journal_mode=WAL");
    if (!mode.Ok() || mode.Step() != SQLITE_ROW) {
      error = ErrorOf(db);
      return false;
    }
  }
  // A failure here is ignored; the file stays usable at the default level.
  Exec(db, "PRAGMA synchronous=NORMAL");
  // The version is checked first without a transaction, so a file already at this version never
  // waits for the write lock.
  int version = VersionOf(db);
  if (version == kCatalogueVersion) return true;
  Transaction transaction(db);
  // The version is read again under the immediate lock, because another program may have migrated
  // the file in the meantime. The loop then starts from the version found there, so no migration
  // runs twice.
  if (!transaction.Open() || (version = VersionOf(db)) < 0) {
    error = ErrorOf(db);
    return false;
  }
  if (version > kCatalogueVersion) {
    error = "made by a newer version of Brisvane (schema " + std::to_string(version) + ")";
    return false;
  }
  // kMigrations[v] takes version v to v + 1; starting from 0 runs every entry in order.
  for (int v = version; v < kCatalogueVersion; ++v) {
    if (!Exec(db, kMigrations[static_cast<std::size_t>(v)])) {
      error = ErrorOf(db);
      return false;
    }
  }
  const std::string setVersion = "PRAGMA user_version=" + std::to_string(kCatalogueVersion);
  if (!Exec(db, setVersion.c_str()) || !transaction.Commit()) {
    error = ErrorOf(db);
    return false;
  }
  return true;
}

// The item's row id, made or brought up to date from what was seen now; an
// empty text (or a null list picture) keeps what the row holds. A new price
// adds a row to the prices. Each statement writes one row, so none needs a
// statement journal: opening and dropping one for every item made the
// writer's heap grow and shrink all the time.
std::optional<int64_t> UpsertItem(sqlite3* db, const std::string& service,
                                  const std::string& marketId, const std::string& title,
                                  const std::string& price, const std::string& pageUrl,
                                  const std::string* thumbUrl, int64_t at) {
  // Any failure returns nullopt, which the calling job reports as a failed write.
  Statement find(db, "SELECT id, price FROM items WHERE service = ?1 AND market_id = ?2", Keep{});
  if (!find.Ok()) return std::nullopt;
  find.Bind(1, service).Bind(2, marketId);
  const int found = find.Step();
  if (found != SQLITE_ROW && found != SQLITE_DONE) return std::nullopt;
  std::optional<int64_t> id;
  std::string oldPrice;
  if (found == SQLITE_ROW) {
    id = find.Int(0);
    oldPrice = find.Text(1);
  }
  if (id) {
    Statement update(db,
                     "UPDATE items SET title = CASE WHEN ?2 = '' THEN title ELSE ?2 END, "
                     "price = CASE WHEN ?3 = '' THEN price ELSE ?3 END, "
                     "page_url = CASE WHEN ?4 = '' THEN page_url ELSE ?4 END, "
                     "thumb_url = COALESCE(?5, thumb_url), last_seen = ?6, gone_since = NULL "
                     "WHERE id = ?1",
                     Keep{});
    if (!update.Ok()) return std::nullopt;
    // An empty title, price or address keeps the stored value through CASE, and a null ?5 keeps
    // thumb_url through COALESCE. Clearing gone_since marks an item that was gone as listed again.
    update.Bind(1, *id).Bind(2, title).Bind(3, price).Bind(4, pageUrl).Bind(6, at);
    if (thumbUrl) {
      update.Bind(5, *thumbUrl);
    } else {
      update.BindNull(5);
    }
    if (!update.Run()) return std::nullopt;
  } else {
    // A new item's price goes into both price and first_price (?4), and `at` into both first_seen
    // and last_seen (?7).
    Statement insert(db,
                     "INSERT INTO items(service, market_id, title, price, first_price, page_url, "
                     "thumb_url, first_seen, last_seen) VALUES(?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7, ?7)",
                     Keep{});
    if (!insert.Ok() || !insert.Bind(1, service)
                             .Bind(2, marketId)
                             .Bind(3, title)
                             .Bind(4, price)
                             .Bind(5, pageUrl)
                             .Bind(6, thumbUrl ? std::string_view(*thumbUrl) : std::string_view())
                             .Bind(7, at)
                             .Run()) {
      return std::nullopt;
    }
    // The rowid of the insert just made, read on the writer connection that made it.
    id = sqlite3_last_insert_rowid(db);
  }
  // The first price is the item's own; the prices table holds those after it.
  if (found == SQLITE_ROW && !price.empty() && price != oldPrice) {
    Statement keep(db, "INSERT OR IGNORE INTO prices(item_id, price, seen_at) VALUES(?1, ?2, ?3)",
                   Keep{});
    if (!keep.Ok() || !keep.Bind(1, *id).Bind(2, price).Bind(3, at).Run()) return std::nullopt;
  }
  return id;
}

// Rows come back in id order, which is the order they were stored. A prepare error gives an empty
// list.
std::vector<PictureEntry> PicturesOf(sqlite3* db, int64_t itemId) {
  std::vector<PictureEntry> pictures;
  Statement read(
      db,
      "SELECT address, class, number, local_path, bytes, sha256, saved_at, "
      "shop_folder, file, item_number, item_name, price FROM pictures WHERE item_id = ?1 "
      "ORDER BY id");
  if (!read.Ok()) return pictures;
  read.Bind(1, itemId);
  while (read.Step() == SQLITE_ROW) {
    PictureEntry p;
    p.address = read.Text(0);
    p.pictureClass = read.Text(1);
    p.number = static_cast<int>(read.Int(2));
    p.localPath = read.Text(3);
    p.bytes = static_cast<uint64_t>(read.Int(4));
    p.sha256 = read.Text(5);
    p.savedAt = read.Int(6);
    p.shopFolder = read.Text(7);
    p.file = read.Text(8);
    p.itemNumber = static_cast<int>(read.Int(9));
    p.itemName = read.Text(10);
    p.price = read.Text(11);
    pictures.push_back(std::move(p));
  }
  return pictures;
}

}  // namespace

// sqlite3_config works only before SQLite is initialized, so this must run before any connection
// is opened.
void Catalogue::SetUpSqlite() {
  // SQLite's memory statistics take a lock at every allocation; nothing here
  // reads them.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

std::shared_ptr<Catalogue> Catalogue::Open(const std::string& path) {
  // A catalogue comes back even when opening fails; it is then unusable and Problem() says why.
  // The thread gets a raw pointer because the destructor joins the thread before any member is
  // destroyed.
  std::shared_ptr<Catalogue> catalogue(new Catalogue(path));
  if (catalogue->OpenConnections()) {
    // No lock is needed here, because the writer thread has not started yet.
    catalogue->usable_ = true;
    catalogue->thread_ = std::thread([raw = catalogue.get()] { raw->WriterLoop(); });
  }
  return catalogue;
}

Catalogue::Catalogue(std::string path) : path_(std::move(path)) {}

Catalogue::~Catalogue() {
  {
    const std::lock_guard lock(mutex_);
    // quit_ is set under the lock, so the writer's wait sees it. The loop still writes every
    // queued job before it returns, and the connections close only after the join.
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  sqlite3_close(writer_);
  sqlite3_close(reader_);
}

bool Catalogue::OpenConnections() {
  std::string error;
  writer_ = OpenConnection(path_, true, error);
  // Only the writer creates and migrates the file. The reader opens it afterwards without CREATE.
  if (writer_ && !Migrate(writer_, error)) {
    sqlite3_close(writer_);
    writer_ = nullptr;
  }
  if (writer_) reader_ = OpenConnection(path_, false, error);
  if (!writer_ || !reader_) {
    problem_ = error;
    return false;
  }
  return true;
}

bool Catalogue::Usable() const {
  const std::lock_guard lock(mutex_);
  return usable_;
}

std::string Catalogue::Problem() const {
  const std::lock_guard lock(mutex_);
  return problem_;
}

// Returns true exactly once for an unusable catalogue, so its problem is reported one time; a
// usable catalogue always gets false.
bool Catalogue::TakeProblemToTell() {
  const std::lock_guard lock(mutex_);
  if (usable_ || told_) return false;
  told_ = true;
  return true;
}

// The first failure wins and later reasons are ignored. Must be called without mutex_ held, since
// the lock is not recursive; WriterLoop unlocks first for this reason.
void Catalogue::TurnUnusable(std::string why) {
  const std::lock_guard lock(mutex_);
  if (!usable_) return;
  usable_ = false;
  problem_ = std::move(why);
  // Dropping the queue keeps later jobs, which may depend on ids the failed job should have
  // mapped, from running.
  queue_.clear();
}

void Catalogue::Post(Job job) {
  {
    const std::lock_guard lock(mutex_);
    // While unusable, jobs are dropped without a word; ids already handed out then never get a
    // row.
    if (!usable_) return;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void Catalogue::WriterLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    // This is reached only when quit_ is set and nothing is left to write.
    if (queue_.empty()) return;  // quit, with everything written
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // writing_ tells Flush that a job is still running even though the queue is already empty.
    writing_ = true;
    // The lock is released while the job runs, so Post does not wait on disk writes.
    lock.unlock();
    const bool written = job(writer_);
    const std::string why = written ? std::string() : ErrorOf(writer_);
    lock.lock();
    writing_ = false;
    if (!written) {
      lock.unlock();
      TurnUnusable(why);
      lock.lock();
    }
    // Wakes Flush waiters only when nothing is queued; writing_ is already false at this point.
    if (queue_.empty()) drained_.notify_all();
  }
}

void Catalogue::Flush() {
  std::unique_lock lock(mutex_);
  // Also returns when there is no writer thread, which happens when opening failed; otherwise it
  // would wait forever.
  drained_.wait(lock, [this] { return (queue_.empty() && !writing_) || !thread_.joinable(); });
}

sqlite3* Catalogue::Reader() {
  // After this wait, a read sees every write posted before it.
  Flush();
  return Usable() ? reader_ : nullptr;
}

Catalogue::RunId Catalogue::BeginRun(std::string kind, int64_t at) {
  RunId id = 0;
  {
    const std::lock_guard lock(mutex_);
    // Run and crawl ids share one counter and are returned before their rows exist.
    id = nextId_++;
  }
  Post([this, id, kind = std::move(kind), at](sqlite3* db) {
    Statement insert(db, "INSERT INTO runs(kind, started) VALUES(?1, ?2)");
    if (!insert.Ok() || !insert.Bind(1, kind).Bind(2, at).Run()) return false;
    runs_[id] = sqlite3_last_insert_rowid(db);
    return true;
  });
  return id;
}

void Catalogue::EndRun(RunId run, const RunCounts& counts, int64_t at) {
  Post([this, run, counts, at](sqlite3* db) {
    const auto found = runs_.find(run);
    // A run whose row was never made counts as success, so the catalogue stays usable.
    if (found == runs_.end()) return true;
    Statement update(db,
                     "UPDATE runs SET ended = ?2, listed = ?3, saved = ?4, failed = ?5, "
                     "skipped = ?6 WHERE id = ?1");
    return update.Ok() && update.Bind(1, found->second)
                              .Bind(2, at)
                              .Bind(3, static_cast<int64_t>(counts.listed))
                              .Bind(4, static_cast<int64_t>(counts.saved))
                              .Bind(5, static_cast<int64_t>(counts.failed))
                              .Bind(6, static_cast<int64_t>(counts.skipped))
                              .Run();
  });
}

Catalogue::CrawlId Catalogue::BeginCrawl(std::string address, std::string service, RunId run,
                                         int64_t at) {
  CrawlId id = 0;
  {
    const std::lock_guard lock(mutex_);
    id = nextId_++;
  }
  Post(
      [this, id, address = std::move(address), service = std::move(service), run, at](sqlite3* db) {
        Transaction transaction(db);
        if (!transaction.Open()) return false;
        // RETURNING gives the id both for a new listing and for an existing one whose last_crawl
        // was updated.
        Statement listing(db,
                          "INSERT INTO listings(address, service, first_crawl, last_crawl) "
                          "VALUES(?1, ?2, ?3, ?3) ON CONFLICT(address) DO UPDATE SET "
                          "last_crawl = ?3 RETURNING id");
        if (!listing.Ok()) return false;
        listing.Bind(1, address).Bind(2, service).Bind(3, at);
        if (listing.Step() != SQLITE_ROW) return false;
        const int64_t listingId = listing.Int(0);
        // The second step must end the statement before the crawl insert runs on the same
        // connection.
        if (listing.Step() != SQLITE_DONE) return false;
        Statement crawl(db, "INSERT INTO crawls(listing_id, run_id, started) VALUES(?1, ?2, ?3)");
        if (!crawl.Ok()) return false;
        crawl.Bind(1, listingId).Bind(3, at);
        // A run that has no mapped row is stored as NULL.
        const auto runRow = runs_.find(run);
        if (runRow != runs_.end()) {
          crawl.Bind(2, runRow->second);
        } else {
          crawl.BindNull(2);
        }
        if (!crawl.Run()) return false;
        crawls_[id] = sqlite3_last_insert_rowid(db);
        // Positions start at 0 for each crawl and carry on across pages and then into EndCrawl's
        // gone rows.
        crawlPositions_[id] = 0;
        return transaction.Commit();
      });
  return id;
}

void Catalogue::AddListingPage(CrawlId crawl, std::string shop, std::vector<CatalogueRow> rows,
                               int64_t at) {
  Post([this, crawl, shop = std::move(shop), rows = std::move(rows), at](sqlite3* db) {
    const auto found = crawls_.find(crawl);
    // A crawl that never began, or has already ended, is skipped as success.
    if (found == crawls_.end()) return true;
    Transaction transaction(db);
    if (!transaction.Open()) return false;
    if (!shop.empty()) {
      Statement name(db,
                     "UPDATE listings SET shop = ?2 WHERE id = (SELECT listing_id FROM crawls "
                     "WHERE id = ?1)");
      if (!name.Ok() || !name.Bind(1, found->second).Bind(2, shop).Run()) return false;
    }
    Statement member(db,
                     "INSERT OR IGNORE INTO crawl_items(crawl_id, item_id, position, mark, "
                     "old_price) VALUES(?1, ?2, ?3, ?4, ?5)",
                     Keep{});
    if (!member.Ok()) return false;
    // This is a reference into the map, so the position carries over to the next page of the same
    // crawl.
    int64_t& position = crawlPositions_[crawl];
    for (const CatalogueRow& row : rows) {
      const std::optional<int64_t> item = UpsertItem(db, row.service, row.marketId, row.title,
                                                     row.price, row.pageUrl, &row.thumbUrl, at);
      if (!item) return false;
      if (!member.Bind(1, found->second)
               .Bind(2, *item)
               .Bind(3, position++)
               .Bind(4, std::string_view(MarkName(row.change)))
               .Bind(5, row.oldPrice)
               .Run()) {
        return false;
      }
    }
    return transaction.Commit();
  });
}

void Catalogue::EndCrawl(CrawlId crawl, bool complete, std::vector<CatalogueRow> gone, int64_t at) {
  Post([this, crawl, complete, gone = std::move(gone), at](sqlite3* db) {
    const auto found = crawls_.find(crawl);
    if (found == crawls_.end()) return true;
    Transaction transaction(db);
    if (!transaction.Open()) return false;
    Statement end(db, "UPDATE crawls SET ended = ?2, complete = ?3 WHERE id = ?1");
    if (!end.Ok() || !end.Bind(1, found->second).Bind(2, at).Bind(3, complete ? 1 : 0).Run()) {
      return false;
    }
    // Only a complete crawl marks items as gone. Each gone item is added after the page rows with
    // the mark 'gone'. gone_since is set only while it is NULL, so the first time an item was
    // missed is kept.
    if (complete) {
      Statement member(db,
                       "INSERT OR IGNORE INTO crawl_items(crawl_id, item_id, position, mark) "
                       "SELECT ?1, id, ?2, 'gone' FROM items WHERE service = ?3 AND "
                       "market_id = ?4");
      Statement goneSince(db,
                          "UPDATE items SET gone_since = ?3 WHERE service = ?1 AND market_id = ?2 "
                          "AND gone_since IS NULL");
      if (!member.Ok() || !goneSince.Ok()) return false;
      int64_t& position = crawlPositions_[crawl];
      for (const CatalogueRow& row : gone) {
        if (!member.Bind(1, found->second)
                 .Bind(2, position++)
                 .Bind(3, row.service)
                 .Bind(4, row.marketId)
                 .Run() ||
            !goneSince.Bind(1, row.service).Bind(2, row.marketId).Bind(3, at).Run()) {
          return false;
        }
      }
    }
    // The crawl's ids are dropped before the commit, so later pages or ends for this crawl are
    // skipped.
    crawls_.erase(found);
    crawlPositions_.erase(crawl);
    return transaction.Commit();
  });
}

void Catalogue::AddItem(ItemEntry item) {
  Post([item = std::move(item)](sqlite3* db) {
    Transaction transaction(db);
    if (!transaction.Open()) return false;
    // The item page's price goes with the pictures; the item keeps the
    // listing's, which the next listing is compared with.
    const std::optional<int64_t> id =
        UpsertItem(db, item.service, item.marketId, item.title, "", item.pageUrl, nullptr, item.at);
    if (!id) return false;
    // The replace works on UNIQUE(item_id, local_path): saving the same path again deletes the old
    // row and inserts a new one with a new id, which moves it to the end of PicturesOf's order.
    Statement picture(db,
                      "INSERT OR REPLACE INTO pictures(item_id, address, class, number, "
                      "local_path, bytes, sha256, saved_at, shop_folder, file, item_number, "
                      "item_name, price) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                      "?13)",
                      Keep{});
    if (!picture.Ok()) return false;
    for (const PictureEntry& p : item.pictures) {
      if (!picture.Bind(1, *id)
               .Bind(2, p.address)
               .Bind(3, p.pictureClass)
               .Bind(4, int64_t{p.number})
               .Bind(5, p.localPath)
               .Bind(6, static_cast<int64_t>(p.bytes))
               .Bind(7, p.sha256)
               .Bind(8, p.savedAt)
               .Bind(9, p.shopFolder)
               .Bind(10, p.file)
               .Bind(11, int64_t{p.itemNumber})
               .Bind(12, p.itemName)
               .Bind(13, item.price)
               .Run()) {
        return false;
      }
    }
    return transaction.Commit();
  });
}

// Returns nullopt when there is no complete crawl, when that crawl holds only gone rows, or on a
// read error.
std::optional<CrawlSnapshot> Catalogue::LastCompleteCrawl(const std::string& address) {
  const std::lock_guard lock(readMutex_);
  sqlite3* db = Reader();
  if (!db) return std::nullopt;
  Statement read(db,
                 "SELECT i.service, i.market_id, i.price, i.thumb_url "
                 "FROM crawl_items c JOIN items i ON i.id = c.item_id WHERE c.crawl_id = "
                 "(SELECT k.id FROM crawls k JOIN listings l ON l.id = k.listing_id "
                 "WHERE l.address = ?1 AND k.complete = 1 ORDER BY k.id DESC LIMIT 1) "
                 "AND c.mark <> 'gone' ORDER BY c.position");
  if (!read.Ok()) return std::nullopt;
  read.Bind(1, address);
  CrawlSnapshot snapshot;
  bool any = false;
  int rc = SQLITE_ROW;
  while ((rc = read.Step()) == SQLITE_ROW) {
    any = true;
    CatalogueRow row;
    row.service = read.Text(0);
    row.marketId = read.Text(1);
    row.price = read.Text(2);
    row.thumbUrl = read.Text(3);
    snapshot.order.push_back(row.marketId);
    // If a market id appears twice, the map keeps its first row while `order` lists it twice.
    snapshot.items.emplace(row.marketId, std::move(row));
  }
  if (rc != SQLITE_DONE || !any) return std::nullopt;
  return snapshot;
}

void Catalogue::FillItems(std::vector<CatalogueRow>& rows) {
  const std::lock_guard lock(readMutex_);
  sqlite3* db = Reader();
  if (!db) return;
  Statement read(db, "SELECT title, page_url FROM items WHERE service = ?1 AND market_id = ?2");
  if (!read.Ok()) return;
  // A row with no stored item keeps its own title and page address.
  for (CatalogueRow& row : rows) {
    read.Bind(1, row.service).Bind(2, row.marketId);
    if (read.Step() == SQLITE_ROW) {
      row.title = read.Text(0);
      row.pageUrl = read.Text(1);
    }
    read.Run();  // resets it for the next row
  }
}

// `items` counts the latest crawl's rows that are not gone, complete or not; `changes` counts rows
// with any mark, including gone. A listing with no crawl joins to NULL and both counts are 0.
std::vector<ListingSummary> Catalogue::Listings() {
  std::vector<ListingSummary> listings;
  const std::lock_guard lock(readMutex_);
  sqlite3* db = Reader();
  if (!db) return listings;
  Statement read(db,
                 "SELECT l.address, l.service, l.shop, l.first_crawl, l.last_crawl, "
                 "(SELECT COUNT(*) FROM crawl_items c WHERE c.crawl_id = k.id AND c.mark <> "
                 "'gone'), (SELECT COUNT(*) FROM crawl_items c WHERE c.crawl_id = k.id AND "
                 "c.mark <> '') FROM listings l LEFT JOIN crawls k ON k.id = (SELECT MAX(id) "
                 "FROM crawls WHERE listing_id = l.id) ORDER BY l.last_crawl DESC, l.id DESC");
  if (!read.Ok()) return listings;
  while (read.Step() == SQLITE_ROW) {
    ListingSummary s;
    s.address = read.Text(0);
    s.service = read.Text(1);
    s.shop = read.Text(2);
    s.firstCrawl = read.Int(3);
    s.lastCrawl = read.Int(4);
    s.items = static_cast<std::size_t>(read.Int(5));
    s.changes = static_cast<std::size_t>(read.Int(6));
    listings.push_back(std::move(s));
  }
  return listings;
}

// Uses the latest crawl whether it is complete or not, and includes its gone rows.
std::vector<CatalogueRow> Catalogue::RowsOfLastCrawl(const std::string& address) {
  std::vector<CatalogueRow> rows;
  const std::lock_guard lock(readMutex_);
  sqlite3* db = Reader();
  if (!db) return rows;
  Statement read(db,
                 "SELECT i.service, i.market_id, i.title, i.price, i.page_url, i.thumb_url, "
                 "c.mark, c.old_price FROM crawl_items c JOIN items i ON i.id = c.item_id "
                 "WHERE c.crawl_id = (SELECT k.id FROM crawls k JOIN listings l ON "
                 "l.id = k.listing_id WHERE l.address = ?1 ORDER BY k.id DESC LIMIT 1) "
                 "ORDER BY c.position");
  if (!read.Ok()) return rows;
  read.Bind(1, address);
  while (read.Step() == SQLITE_ROW) {
    CatalogueRow row;
    row.service = read.Text(0);
    row.marketId = read.Text(1);
    row.title = read.Text(2);
    row.price = read.Text(3);
    row.pageUrl = read.Text(4);
    row.thumbUrl = read.Text(5);
    row.change = MarkOfName(read.Text(6));
    row.oldPrice = read.Text(7);
    rows.push_back(std::move(row));
  }
  return rows;
}

// An empty address exports every item last seen at or after `since`. Each item's prices start with
// first_price at first_seen, followed by the prices rows in time order.
std::vector<ExportItem> Catalogue::Export(const std::string& address, int64_t since) {
  std::vector<ExportItem> items;
  const std::lock_guard lock(readMutex_);
  sqlite3* db = Reader();
  if (!db) return items;
  Statement read(db,
                 "SELECT id, service, market_id, title, price, page_url, first_seen, last_seen, "
                 "gone_since, first_price FROM items WHERE last_seen >= ?2 AND (?1 = '' OR id IN "
                 "(SELECT c.item_id FROM listings l JOIN crawls k ON k.listing_id = l.id JOIN "
                 "crawl_items c ON c.crawl_id = k.id WHERE l.address = ?1)) "
                 "ORDER BY first_seen, id");
  Statement prices(db, "SELECT seen_at, price FROM prices WHERE item_id = ?1 ORDER BY seen_at");
  if (!read.Ok() || !prices.Ok()) return items;
  read.Bind(1, address).Bind(2, since);
  while (read.Step() == SQLITE_ROW) {
    ExportItem item;
    const int64_t id = read.Int(0);
    item.service = read.Text(1);
    item.marketId = read.Text(2);
    item.title = read.Text(3);
    item.price = read.Text(4);
    item.pageUrl = read.Text(5);
    item.firstSeen = read.Int(6);
    item.lastSeen = read.Int(7);
    if (!read.IsNull(8)) item.goneSince = read.Int(8);
    if (const std::string first = read.Text(9); !first.empty()) {
      item.prices.emplace_back(item.firstSeen, first);
    }
    prices.Bind(1, id);
    while (prices.Step() == SQLITE_ROW) item.prices.emplace_back(prices.Int(0), prices.Text(1));
    prices.Run();  // resets it for the next item
    item.pictures = PicturesOf(db, id);
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<std::pair<std::string, std::string>> Catalogue::SavedPictures(
    const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> saved;
  const std::lock_guard lock(readMutex_);
  sqlite3* db = Reader();
  if (!db) return saved;
  Statement read(db,
                 "SELECT sha256, local_path FROM pictures WHERE sha256 <> '' AND "
                 "substr(local_path, 1, length(?1)) = ?1 ORDER BY id");
  if (!read.Ok()) return saved;
  read.Bind(1, folder);
  while (read.Step() == SQLITE_ROW) saved.emplace_back(read.Text(0), read.Text(1));
  return saved;
}

// Uses its own read-only connection, separate from any Catalogue. It returns "ok" with ok set, or
// the problem lines joined by newlines.
std::string Catalogue::Check(const std::string& path, bool& ok) {
  ok = false;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string error = ErrorOf(db);
    sqlite3_close(db);
    return error;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  std::string found;
  {
    Statement check(db, "PRAGMA integrity_check");
    if (!check.Ok()) {
      found = ErrorOf(db);
    } else {
      int rc = SQLITE_ROW;
      while ((rc = check.Step()) == SQLITE_ROW) {
        if (!found.empty()) found += '\n';
        found += check.Text(0);
      }
      if (rc != SQLITE_DONE) found = ErrorOf(db);
    }
  }
  if (found == "ok") {
    Statement fk(db, "PRAGMA foreign_key_check");
    // The foreign key check runs only after a clean integrity check. Any row it returns fails the
    // check.
    if (fk.Ok() && fk.Step() == SQLITE_ROW) found = "rows refer to missing rows (foreign keys)";
  }
  sqlite3_close(db);
  ok = found == "ok";
  return found;
}

// Accepts "YYYY-MM-DD" (10 characters, 3 fields) or "YYYY-MM-DD HH:MM" (16 characters, 5 fields)
// as local time. The length checks reject trailing text, and so does the `%c` field, which makes n
// 6.
std::optional<int64_t> ParseLocalDate(std::string_view text) {
  std::tm tm{};
  int hour = 0;
  int minute = 0;
  char tail = 0;
  const std::string copy(text);
  const int n = std::sscanf(copy.c_str(), "%4d-%2d-%2d %2d:%2d%c", &tm.tm_year, &tm.tm_mon,
                            &tm.tm_mday, &hour, &minute, &tail);
  if (!(n == 3 && copy.size() == 10) && !(n == 5 && copy.size() == 16)) return std::nullopt;
  if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || hour > 23 ||
      minute > 59 || hour < 0 || minute < 0) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // -1 lets mktime decide whether daylight saving time applies. mktime also rolls a day past the
  // end of the month into the next month.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(t);
}

}  // namespace bv
