// The download run: the shop folder made once, then each selected record as
// a sequence of steps — its item page parsed into a batch, the batch handed
// to its destination (download lists, aria2 or the worker pool), and the
// after-steps that record what the destination did (marker, fixes,
// manifest) — and at the end the report of failed pictures. In fast mode
// the next items' pages are read ahead on threads of their own, the pool
// takes the next items' pictures without waiting for an item to end, and
// no fetch pauses after its reads; every file stays as it is without it.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>

#include "MyCode/EncipheredTexts.h"
#include "MyCode/ListFiles.h"
#include "MyCode/PictureStore.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/Trace.h"
#include "delivery/Aria2.h"
#include "delivery/FailedReport.h"
#include "delivery/Manifest.h"
#include "delivery/SameBytes.h"
#include "model/Settings.h"
#include "model/TextFormat.h"
#include "runs/CatalogueRuns.h"
#include "runs/Drivers.h"
#include "sites/ChangeSource.h"

namespace bv {

namespace {

// What a download run carries from item to item.
struct DownloadRun {
  DownloadRun(AppState& s, RunEvents& e, const DownloadRequest& r)
      : state(s), events(e), request(r), stop(s.downloadStop.Token()) {}

  AppState& state;
  RunEvents& events;
  const DownloadRequest& request;
  std::stop_token stop;
  bool listsOnly = false;  // download lists instead of pictures
  std::optional<Aria2Client> aria2;
  std::u16string root;    // the save folder, ending with "/"
  std::u16string target;  // the shop's folder below it
  bool targetOutside = false;
  bool toldOutside = false;
  std::optional<ShopManifest> manifest;
  // dedupe=link: the save folder's pictures by their bytes' SHA-256.
  std::optional<SameBytesIndex> sameBytes;
  std::shared_ptr<Catalogue> catalogue;  // when the catalogue is on
  Catalogue::RunId catalogueRun = 0;
  RunCounts catalogueCounts;
  DownloadOutcome outcome;
  std::vector<FailedPicture> failures;  // for the report of failed pictures
  // The item folders whose pictures this run fetched: their lines of the
  // report are this run's to replace.
  std::unordered_set<std::u16string> itemFolders;
  std::size_t queued = 0;
  std::optional<RateLimit> rateLimit;  // rate-limit, when set
  std::optional<PageManners> manners;  // for every page the run fetches
};

// One item's pictures as its page gave them and its destination dealt with
// them.
struct ItemPictures {
  const ItemJob& job;
  const ItemParse& parse;
  const PictureListBuilder& builder;
  DownloadBatch& batch;
  PoolOutcome pooled;
};

bool StopRequested(const DownloadRun& run) {
  return run.stop.stop_requested();
}

// Ends a run that was refused before it began.
DownloadOutcome RefuseDownload(DownloadRun& run, std::u16string message) {
  DownloadOutcome outcome;
  outcome.end = RunEnd::kRefused;
  outcome.error = std::move(message);
  run.events.Problem(Severity::kWarning, outcome.error);
  run.state.downloadState = kDownloadIdle;
  run.events.DownloadFinished(outcome);
  return outcome;
}

// Counts an item whose pictures are unknown because its page failed.
void CountFailedItem(DownloadOutcome& outcome, FetchKind kind, std::string reason) {
  ++outcome.itemsFailed;
  outcome.itemFailures.Add(kind);
  outcome.itemFailureReasons.push_back(std::move(reason));
}

// The run's save folder, ending with "/". A "." or ".." level the user gave
// is resolved as the system would, so that the folders below it can be made.
std::u16string SaveRoot(const std::u16string& saveFolder) {
  std::u16string root = saveFolder;
  if (HasDotComponent(root)) {
    if (std::optional<std::u16string> resolved = SystemPath(root)) root = std::move(*resolved);
  }
  if (root.back() != u'/') root += u'/';
  return root;
}

// Fails an item that would have written to `path`, outside the save folder.
// The user is told once per run, in a message box: a listing that reaches
// outside the chosen folder is worth an interruption, but one box per item
// would bury the window; the summary counts them all.
void FailOutsideItem(DownloadRun& run, const std::u16string& path) {
  CountFailedItem(run.outcome, FetchKind::kWriteFailed,
                  "cannot write " + ToUtf8(path) + ": outside the save folder");
  if (run.toldOutside) return;
  run.toldOutside = true;
  run.events.Problem(Severity::kWarning, FormatText(u"路径超出了保存文件夹，未写入：%s", path));
}

// With an aria2 to hand the pictures to, it must answer before anything is
// made; the outcome when the run ends here.
std::optional<DownloadOutcome> ConnectAria2(DownloadRun& run) {
  const OwnSettings& own = run.request.own;
  if (run.listsOnly || own.aria2Rpc.empty()) return std::nullopt;
  Result<> usable = CheckAria2Address(own.aria2Rpc);
  if (usable) {
    run.events.Detail(u"正在连接aria2……");
    run.aria2.emplace(own.aria2Rpc, own.aria2Secret, &run.state.closing);
    usable = run.aria2->Check();
    run.events.Detail(u"");
  }
  if (!usable) return RefuseDownload(run, FromUtf8(usable.reason));
  // The button pressed (or the window closed) while aria2 was asked.
  if (StopRequested(run) || run.state.closing) {
    DownloadOutcome outcome;
    outcome.end = RunEnd::kStopped;
    run.state.downloadState = kDownloadIdle;
    run.events.DownloadFinished(outcome);
    return outcome;
  }
  return std::nullopt;
}

// Makes the shop's folder; the outcome when the run ends here. Shop folders
// outside the save folder fail every item later, and nothing is made.
std::optional<DownloadOutcome> MakeShopFolder(DownloadRun& run) {
  const ListingInfo& listing = run.request.listing;
  run.root = SaveRoot(run.request.saveFolder);
  run.target = run.root + listing.shopFolder + listing.descriptionFolder;
  run.targetOutside = !IsWithinFolder(run.root, run.target);
  if (run.targetOutside) return std::nullopt;
  if (const FolderResult made = EnsureDirectoryPath(run.target); !made) {
    run.events.Problem(Severity::kPlain, made.failedLevel);
    return RefuseDownload(run, u"请检测设置的保存路径是否有误");
  }
  SetFolderTimes(run.target, static_cast<int64_t>(std::time(nullptr)));
  RemoveLeftoverNewFiles(ToUtf8(run.target));
  return std::nullopt;
}

ItemJob MakeItemJob(DownloadRun& run, const ExtendedSettings& ext, std::size_t selected) {
  ItemJob job;
  job.rules = run.request.rules;
  job.ext = ext;
  job.shopName = run.request.listing.shopFolder;
  job.selectedCount = static_cast<int>(selected);
  job.listSize = static_cast<int>(run.state.items.Size());
  job.folder = run.target;
  job.saveFolder = run.root;
  job.dataDir = run.state.dataDir;
  job.offerPage = run.request.listing.offerPage;
  job.originalPictures = run.request.own.originalPictures;
  job.stop = run.stop;
  job.cancel = &run.state.closing;
  job.readPauseMs = ReadPauseMs(run.request.own.fastMode);
  job.rateLimit = run.rateLimit ? &*run.rateLimit : nullptr;
  job.manners = run.manners ? &*run.manners : nullptr;
  return job;
}

// The download lists an item gets instead of its pictures: the path of each
// list asked for, empty for one that is not.
struct DownloadLists {
  std::u16string thunder;
  std::u16string aria2;
};

DownloadLists ListsOf(const DownloadRun& run, const ItemPictures& item) {
  const std::u16string& name = item.job.record.name;
  return {(run.request.rules.options & OptThunderListOnly)
              ? ThunderListPath(item.batch.folder, name)
              : u"",
          run.request.own.aria2ListOnly ? Aria2ListPath(item.batch.folder, name) : u""};
}

// The item's files besides its pictures (its download lists, or the marker
// written after them) are checked before anything of the item is written;
// false when one would lie outside the save folder.
bool SideFilesWithin(DownloadRun& run, const ItemPictures& item, const DownloadLists& lists) {
  std::vector<std::u16string> sideFiles;
  for (const std::u16string& list : {lists.thunder, lists.aria2}) {
    if (!list.empty()) sideFiles.push_back(list);
  }
  if (!run.listsOnly) sideFiles.push_back(MarkerPath(item.batch.folder));
  const auto outside = std::find_if(sideFiles.begin(), sideFiles.end(), [&](const auto& path) {
    return !IsWithinFolder(run.root, path);
  });
  if (outside == sideFiles.end()) return true;
  FailOutsideItem(run, *outside);
  return false;
}

// Destination: the item's download lists.
void WriteDownloadLists(DownloadRun& run, const ItemPictures& item, const DownloadLists& lists) {
  DownloadOutcome& outcome = run.outcome;
  if (!lists.thunder.empty()) {
    if (const WriteResult written = WriteThunderList(lists.thunder, item.batch.urls)) {
      ++outcome.listsWritten;
    } else {
      CountFailedItem(outcome, FetchKind::kWriteFailed, written.reason);
    }
  }
  if (lists.aria2.empty()) return;
  const Result<std::string> text = Aria2InputText(
      Aria2Entries(item.batch, item.job.record.pageUrl, run.root, run.request.own.aria2Dir));
  if (!text) {
    CountFailedItem(outcome, FetchKind::kWriteFailed, text.reason);
    return;
  }
  if (const WriteResult written = ReplaceFileContents(lists.aria2, *text)) {
    ++outcome.listsWritten;
  } else {
    CountFailedItem(outcome, FetchKind::kWriteFailed, written.reason);
  }
}

// Destination: aria2. A picture it took counts as saved where it will be
// (for the manifest); when aria2 did not take them all, the run ends with
// what it said.
void HandToAria2(DownloadRun& run, ItemPictures& item) {
  const DownloadBatch& batch = item.batch;
  run.events.Detail(FormatText(u"正在交给aria2：%d张图片", static_cast<int>(batch.Size())));
  const Aria2Answer answer = run.aria2->Add(
      Aria2Entries(batch, item.job.record.pageUrl, run.root, run.request.own.aria2Dir));
  run.outcome.handedOff += static_cast<uint32_t>(answer.Accepted());
  for (std::size_t i = 0; i < batch.Size(); ++i) {
    FetchResult result;
    result.kind = answer.gids[i].empty() ? FetchKind::kStopped : FetchKind::kSaved;
    if (!answer.gids[i].empty()) result.savedPath = batch.PicturePath(i);
    item.pooled.results.push_back(std::move(result));
  }
  if (!answer.error.empty()) {
    run.outcome.end = RunEnd::kFailed;
    run.outcome.error = FromUtf8(answer.error);
    run.events.Problem(Severity::kWarning, run.outcome.error);
  }
}

// Records what the pool did with an item's pictures: its counts, its failed
// pictures for the report, and the names the pictures really got, on which
// the fixes that follow work. The pictures still have to reach the disk
// before the marker may record them.
void RecordPooled(DownloadRun& run, ItemPictures& item) {
  DownloadBatch& batch = item.batch;
  run.outcome.pictures += item.pooled.counts;
  // A failed picture's manifest row goes with it into the report, for the
  // retry that saves it.
  const ItemManifest itemManifest{run.target, [&](std::size_t i) {
                                    return PictureManifestRow(
                                        item.job.record, item.parse.price, batch, i,
                                        item.builder.DescriptionStart(), run.target);
                                  }};
  CollectFailures(batch, item.pooled, std::time(nullptr), run.failures, run.root,
                  run.manifest ? &itemManifest : nullptr);
  run.itemFolders.insert(batch.folder);
  AdoptSavedNames(batch, item.pooled);
}

DownloadRunParams PoolParams(DownloadRun& run) {
  const DownloadParams& p = run.request.params;
  return DownloadRunParams{p.minSizeKb,
                           p.maxSizeKb,
                           p.threadCount,
                           p.timeoutSec,
                           ReadPauseMs(run.request.own.fastMode),
                           run.rateLimit ? &*run.rateLimit : nullptr};
}

// Destination: the worker pool; false when it could not start.
bool RunThroughPool(DownloadRun& run, ItemPictures& item) {
  DownloadBatch& batch = item.batch;
  run.events.Detail(u"已开始下载图片");
  // What a run killed in this folder left half written goes first.
  RemoveLeftoverNewFiles(ToUtf8(batch.folder));
  item.pooled = run.state.download.Run(batch, PoolParams(run), PoolReport{&run.events}, run.stop);
  if (!item.pooled.started) {
    run.events.Problem(Severity::kError, u"Create thread:DownPicFunc failed.");
    return false;
  }
  RecordPooled(run, item);
  // The pictures reach the disk before the marker records them.
  if (item.pooled.counts.saved > 0) FlushFileSystem(ToUtf8(batch.folder));
  return true;
}

// After-steps: each records what the destination did with an item's
// pictures.
using AfterStep = void (*)(DownloadRun&, const ItemPictures&);

// The marker names the batch's first picture, and only once that picture
// has been dealt with: on disk (saved now, or found there with the same
// bytes), taken by aria2, or refused by the user's own size limits. An item
// whose first picture failed is fetched again by the next run.
void WriteMarker(DownloadRun& run, const ItemPictures& item) {
  const std::vector<FetchResult>& results = item.pooled.results;
  const bool firstDealtWith =
      !results.empty() && (results.front().kind == FetchKind::kSaved || results.front().Filtered());
  if (!StopRequested(run) && firstDealtWith) {
    WriteFirstUrlMarker(item.batch.urls.front(), item.batch.folder);
  }
}

// The fixes work on the pictures on disk, which aria2 has not made yet.
void FixFormat(DownloadRun& run, const ItemPictures& item) {
  if (!run.aria2 && (run.request.rules.options & OptFixFormat)) {
    FixPictureExtensions(item.batch.folder, item.batch.fileNames);
  }
}

void FixOrder(DownloadRun& run, const ItemPictures& item) {
  if (!run.aria2 && (run.request.rules.options & OptFixOrder)) {
    FixPictureOrder(item.batch.folder, item.batch.fileNames);
  }
}

// The last word counts: rows whose write failed go with the next item's.
void AddToManifest(DownloadRun& run, const ItemPictures& item) {
  if (!run.manifest) return;
  const WriteResult written = run.manifest->Add(
      ItemManifestRows(item.job.record, item.parse.price, item.batch, item.pooled.results,
                       item.builder.DescriptionStart(), run.target));
  run.outcome.manifestProblem = written ? "" : written.reason;
  if (!written) Trace("manifest: %s", written.reason.c_str());
}

// Records the item and its pictures on disk in the catalogue, under their
// final names.
void RecordInCatalogue(DownloadRun& run, const ItemPictures& item) {
  if (!run.catalogue || run.listsOnly || run.aria2) return;
  const ST_PERLISTRECORD& record = item.job.record;
  ItemEntry entry;
  const CatalogueRow row = CatalogueRowOf(record);
  entry.service = row.service;
  entry.marketId = row.marketId;
  entry.title = row.title;
  entry.price = ToUtf8(item.parse.price.empty() ? record.price : item.parse.price);
  entry.pageUrl = row.pageUrl;
  entry.at = static_cast<int64_t>(std::time(nullptr));
  const std::vector<FetchResult>& results = item.pooled.results;
  for (std::size_t i = 0; i < results.size() && i < item.batch.Size(); ++i) {
    if (!results[i].Succeeded()) continue;
    const ManifestRow shown = PictureManifestRow(record, item.parse.price, item.batch, i,
                                                 item.builder.DescriptionStart(), run.target);
    PictureEntry picture;
    picture.address = shown.pictureAddress;
    picture.pictureClass = shown.pictureClass == PictureClass::kMain ? "main" : "description";
    picture.number = shown.pictureNumber;
    picture.localPath = ToUtf8(item.batch.PicturePath(i));
    picture.bytes = results[i].bytes;
    picture.sha256 = results[i].sha256;
    picture.savedAt = entry.at;
    picture.shopFolder = ToUtf8(run.target);
    picture.file = shown.file;
    picture.itemNumber = shown.itemNumber;
    picture.itemName = shown.itemName;
    entry.pictures.push_back(std::move(picture));
  }
  const std::size_t saved = entry.pictures.size();
  run.catalogue->AddItem(std::move(entry));
  run.catalogueCounts.saved += saved;
  TellCatalogueProblem(run.catalogue.get(), run.events);
}

// dedupe=link: each picture saved now whose bytes another file of the save
// folder holds becomes a hard link to that file, or stays a copy where no
// link can be made; either way it stays a saved picture. Each is then known
// for the pictures after it. The names are final once the fixes ran.
void LinkSameBytes(DownloadRun& run, const ItemPictures& item) {
  if (!run.sameBytes) return;
  const std::vector<FetchResult>& results = item.pooled.results;
  for (std::size_t i = 0; i < results.size() && i < item.batch.Size(); ++i) {
    if (results[i].kind != FetchKind::kSaved || results[i].sha256.empty()) continue;
    const std::u16string path = item.batch.PicturePath(i);
    const SameBytesOutcome settled = run.sameBytes->Settle(results[i].sha256, path);
    if (settled.action == SameBytesAction::kLinked) ++run.outcome.picturesLinked;
    if (settled.action == SameBytesAction::kKept) Trace("dedupe: %s", settled.reason.c_str());
    run.sameBytes->Add(results[i].sha256, path);
  }
}

constexpr AfterStep kAfterSteps[] = {WriteMarker,   FixFormat,     FixOrder,
                                     LinkSameBytes, AddToManifest, RecordInCatalogue};

// One selected record: its page parsed, its pictures to their destination,
// then the after-steps. False when the run must end (aria2 failed).
// An item's page read: its job, the builder that collected its pictures
// (which refers to the job), and what the page gave besides.
struct ParsedItem {
  std::unique_ptr<ItemJob> job;
  std::unique_ptr<PictureListBuilder> builder;
  ItemParse parse;
};

// Reads the item's page (and its description) into its picture list.
ParsedItem ParseItem(const DownloadRequest& request, const ItemJob& job, RunEvents& events) {
  ParsedItem item;
  item.job = std::make_unique<ItemJob>(job);
  item.builder = std::make_unique<PictureListBuilder>(*item.job, events);
  item.parse = request.subKind == kSubKind1688 ? ParseOfferPage(*item.job, *item.builder, events)
                                               : ParseItemPage(*item.job, *item.builder, events);
  return item;
}

// What a page read ahead may tell: its problems, not its progress, which
// would mix with the pictures' on the status line.
class AheadEvents final : public NullEvents {
 public:
  explicit AheadEvents(RunEvents& to) : to_(to) {}
  void Cancel() override { to_.Cancel(); }
  void Problem(Severity severity, std::u16string_view text) override {
    to_.Problem(severity, text);
  }

 private:
  RunEvents& to_;
};

// Fast mode's reading ahead: while an item's pictures download, the pages
// of the next items (up to fast-ahead of them) are read on threads of their
// own. A page read ahead is used only when its item's folder is none that
// an earlier item of the run used: an item that shares a folder (no item
// folders, or names that end alike) is read again at its turn, as it would
// be without fast mode, so that it sees what the items before it wrote.
class ItemsAhead {
 public:
  ItemsAhead(DownloadRun& run, const ItemJob& base, const std::vector<std::size_t>& selection)
      : run_(run), base_(base), selection_(selection), events_(run.events) {
    const NameRules& rules = run.request.rules;
    ahead_ = run.request.own.fastMode && !run.targetOutside &&
                     run.request.serviceKind <= kRecognisedKindCount - 1 &&
                     rules.folderNameMode == kFolderPerItem
                 ? ItemsAheadOf(run.request.own)
                 : 0;
  }
  ItemsAhead(const ItemsAhead&) = delete;
  ItemsAhead& operator=(const ItemsAhead&) = delete;

  // The page of the item at `pos` when it was read ahead and may be used;
  // starts reading the items after it.
  std::optional<ParsedItem> Take(std::size_t pos) {
    for (std::size_t next = pos + 1; next <= pos + ahead_ && next < selection_.size(); ++next) {
      if (reading_.contains(next)) continue;
      ItemJob job = base_;
      job.recordIndex = selection_[next];
      job.record = run_.state.items.Get(job.recordIndex);
      reading_.emplace(next, std::async(std::launch::async, [this, job = std::move(job)] {
                         return ParseItem(run_.request, job, events_);
                       }));
    }
    std::optional<ParsedItem> item;
    if (const auto it = reading_.find(pos); it != reading_.end()) {
      ParsedItem read = it->second.get();
      reading_.erase(it);
      const std::u16string& folder = read.builder->Batch().folder;
      if (!folders_.contains(folder)) item = std::move(read);
    }
    return item;
  }

  // Pages are read ahead in this run.
  bool Active() const { return ahead_ > 0; }

  // The folder an item of the run has used.
  void Used(const std::u16string& folder) { folders_.insert(folder); }

 private:
  DownloadRun& run_;
  const ItemJob& base_;
  const std::vector<std::size_t>& selection_;
  AheadEvents events_;
  std::size_t ahead_ = 0;
  // After events_: destroyed first, so the reads still going on (a stop or a
  // close ends them soon) are waited for while what they use still exists.
  std::map<std::size_t, std::future<ParsedItem>> reading_;
  std::unordered_set<std::u16string> folders_;
};

// Fast mode's pictures: each item's batch goes to the pool as soon as its
// page is read, behind the batches of the items before it, so the workers
// never wait for an item to end. An item's after-steps run on the run's
// thread, in list order, once its last picture has ended; the items that
// ended together reach the disk with one flush before their markers.
class PicturePipeline {
 public:
  explicit PicturePipeline(DownloadRun& run)
      : run_(run),
        pool_(Begun(run.state.download)),
        started_(std::chrono::steady_clock::now()),
        onStop_(run.stop, [this] { pool_.RequestStop(); }) {
    pool_.runningFlag = true;
  }
  PicturePipeline(const PicturePipeline&) = delete;
  PicturePipeline& operator=(const PicturePipeline&) = delete;
  ~PicturePipeline() { pool_.runningFlag = false; }

  // Hands the item's pictures to the pool; tells when it could not start.
  void Submit(ParsedItem read, DownloadBatch batch) {
    // What a run killed in this folder left half written goes first.
    RemoveLeftoverNewFiles(ToUtf8(batch.folder));
    DownloadPool::Ticket ticket = pool_.Submit(batch, PoolParams(run_));
    if (!ticket) {
      run_.events.Problem(Severity::kError, u"Create thread:DownPicFunc failed.");
      return;
    }
    pending_.push_back(Pending{std::move(read), std::move(batch), std::move(ticket)});
  }

  // Waits while the pool holds pictures enough for its workers, finishing
  // the items that end meanwhile.
  void WaitForRoom() {
    const std::size_t enough = std::max<uint32_t>(run_.request.params.threadCount, 1);
    for (;;) {
      FinishEnded();
      if (pending_.empty() || StopRequested(run_) || pool_.Waiting() < enough) return;
      pool_.WaitForChange(kWait);
    }
  }

  // Waits for every item handed over and finishes it.
  void Drain() {
    for (FinishEnded(); !pending_.empty(); FinishEnded()) pool_.WaitForChange(kWait);
    const auto [done, total] = pool_.RunProgress();
    if (total > 0) {
      run_.events.PicturesDone(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now() - started_)
                                   .count(),
                               total);
    }
  }

 private:
  static constexpr std::chrono::milliseconds kWait{250};

  // The pool with its run begun, before the run's stop is wired to it.
  static DownloadPool& Begun(DownloadPool& pool) {
    pool.BeginRun();
    return pool;
  }

  struct Pending {
    ParsedItem read;
    DownloadBatch batch;
    DownloadPool::Ticket ticket;
  };

  void FinishEnded() {
    if (const auto [done, total] = pool_.RunProgress(); done != shown_) {
      shown_ = done;
      run_.events.Detail(
          FormatText(u"已下载%d/%d......", static_cast<int>(done), static_cast<int>(total)));
    }
    std::size_t ended = 0;
    while (ended < pending_.size() && pool_.Ended(*pending_[ended].ticket)) ++ended;
    if (ended == 0) return;
    std::vector<ItemPictures> items;
    items.reserve(ended);
    std::vector<std::string> saved;
    for (std::size_t i = 0; i < ended; ++i) {
      Pending& p = pending_[i];
      items.push_back(ItemPictures{*p.read.job, p.read.parse, *p.read.builder, p.batch,
                                   pool_.Outcome(*p.ticket)});
      RecordPooled(run_, items.back());
      if (items.back().pooled.counts.saved > 0) saved.push_back(ToUtf8(p.batch.folder));
    }
    // The pictures reach the disk before the markers record them.
    FlushFileSystems(saved);
    for (const ItemPictures& item : items) {
      for (const AfterStep step : kAfterSteps) step(run_, item);
    }
    items.clear();
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(ended));
  }

  DownloadRun& run_;
  DownloadPool& pool_;
  std::chrono::steady_clock::time_point started_;
  std::deque<Pending> pending_;
  std::size_t shown_ = 0;
  std::stop_callback<std::function<void()>> onStop_;
};

// One item: its page (read ahead, or read now), then its pictures to their
// destination and the after-steps. False when the run must end.
bool DownloadItem(DownloadRun& run, ItemJob& job, ItemsAhead& ahead, std::size_t pos,
                  PicturePipeline* pipeline) {
  std::optional<ParsedItem> readAhead = ahead.Take(pos);
  if (run.targetOutside) {
    FailOutsideItem(run, run.target);
    return true;
  }
  if (run.request.serviceKind > kRecognisedKindCount - 1) {
    run.events.Problem(Severity::kError, u"Error ListType Code.");
    CountFailedItem(run.outcome, FetchKind::kBadPage, "Error ListType Code.");
    return true;
  }
  // An item read now sees everything the items before it wrote.
  if (!readAhead && pipeline) pipeline->Drain();
  ParsedItem read = readAhead ? std::move(*readAhead) : ParseItem(run.request, job, run.events);
  ahead.Used(read.builder->Batch().folder);
  const ItemParse& parse = read.parse;
  PictureListBuilder& builder = *read.builder;
  if (!builder.OutsidePath().empty()) {
    FailOutsideItem(run, builder.OutsidePath());
    return true;
  }
  if (parse.pageFetch.kind == FetchKind::kVerify) {
    // Every further item would meet the same check: the run ends here, and a
    // resumed run goes on from this item.
    CountFailedItem(run.outcome, FetchKind::kVerify, parse.pageFetch.reason);
    run.outcome.end = RunEnd::kVerify;
    run.outcome.error = FromUtf8(parse.pageFetch.reason);
    run.events.Problem(Severity::kWarning, run.outcome.error);
    return false;
  }
  if (!parse.pageFetch && parse.pageFetch.kind != FetchKind::kStopped) {
    CountFailedItem(run.outcome, parse.pageFetch.kind, parse.pageFetch.reason);
  } else if (parse.unreadable) {
    CountFailedItem(run.outcome, FetchKind::kBadPage,
                    "无法读取宝贝页 " + ToUtf8(job.record.pageUrl));
  }
  DownloadBatch batch = builder.TakeBatch();
  if (batch.Size() == 0 || StopRequested(run)) return true;
  ItemPictures item{*read.job, parse, builder, batch, {}};
  const DownloadLists lists = ListsOf(run, item);
  if (!SideFilesWithin(run, item, lists)) return true;
  run.queued += batch.Size();
  run.outcome.lastItemFolder = batch.folder;
  if (run.listsOnly) {
    WriteDownloadLists(run, item, lists);
    return true;
  }
  if (run.aria2) {
    HandToAria2(run, item);
    if (run.outcome.end == RunEnd::kFailed) return false;
  } else if (pipeline) {
    pipeline->Submit(std::move(read), std::move(batch));
    return true;
  } else if (!RunThroughPool(run, item)) {
    return true;
  }
  for (const AfterStep step : kAfterSteps) step(run, item);
  return true;
}

// The run's end: how it ended, the report of failed pictures (a run that
// ended on an error keeps the report of the run before), the controls given
// back and the last item's folder shown when asked for.
DownloadOutcome FinishRun(DownloadRun& run) {
  DownloadOutcome& outcome = run.outcome;
  if (StopRequested(run) && outcome.end != RunEnd::kFailed) outcome.end = RunEnd::kStopped;
  if (outcome.end != RunEnd::kRefused && outcome.end != RunEnd::kFailed) {
    const auto ours = [&run](const FailedPicture& picture) {
      return run.itemFolders.contains(picture.path.substr(0, picture.path.rfind(u'/') + 1));
    };
    if (const WriteResult written = MergeFailedReport(run.state.dataDir, ours, run.failures);
        !written) {
      run.events.Problem(Severity::kWarning, FromUtf8(written.reason));
    }
  }
  if (run.catalogue) {
    run.catalogueCounts.failed = outcome.pictures.failed;
    run.catalogue->EndRun(run.catalogueRun, run.catalogueCounts,
                          static_cast<int64_t>(std::time(nullptr)));
    // The run's rows are written before it reports its end.
    run.catalogue->Flush();
    TellCatalogueProblem(run.catalogue.get(), run.events);
  }
  ShowDownloadIdle(run.state, run.events, outcome.end);
  if (run.queued > 0 && (run.request.rules.options & OptOpenFolderWhenDone)) {
    run.events.ShowFolder(outcome.lastItemFolder);
  }
  run.events.DownloadFinished(outcome);
  return outcome;
}

}  // namespace

DownloadOutcome DownloadDriverFunc(AppState& state, RunEvents& events,
                                   const DownloadRequest& request) {
  const ExtendedSettings ext = LoadExtendedSettings(state);
  DownloadRun run{state, events, request};
  // A folder of blanks only is no folder: it would put the shop at "/".
  if (TrimmedAddress(request.saveFolder).empty()) return RefuseDownload(run, u"请先设置保存路径");
  run.listsOnly = (request.rules.options & OptThunderListOnly) || request.own.aria2ListOnly;
  if (std::optional<DownloadOutcome> ended = ConnectAria2(run)) return *ended;
  if (std::optional<DownloadOutcome> ended = MakeShopFolder(run)) return *ended;
  events.HistoryChanged(History::kSaveFolders,
                        RememberInHistory(state, kSavePathHistory, request.saveFolder));
  ShowDownloadBusy(state, events);

  std::vector<std::size_t> selection = request.records;
  const std::size_t records = state.items.Size();
  std::erase_if(selection, [records](std::size_t r) { return r >= records; });
  if (selection.empty()) {
    run.outcome.end = RunEnd::kRefused;
    run.outcome.error = Message(MessageId::kDownloadNothingSelected);
    events.Problem(Severity::kWarning, run.outcome.error);
  }
  // The shop's relisting manifest, when asked for.
  if (request.own.manifest && !run.targetOutside) run.manifest.emplace(run.root, run.target);
  // Pictures with the same bytes as another in the save folder, linked.
  if (DedupeLinks(request.own) && !run.targetOutside) run.sameBytes.emplace(run.root);
  run.catalogue = CatalogueOf(state, request.own);
  if (run.catalogue) {
    run.catalogueRun =
        run.catalogue->BeginRun("download", static_cast<int64_t>(std::time(nullptr)));
    // Pictures saved by earlier runs count as saved elsewhere in the folder.
    if (run.sameBytes) {
      for (const auto& [sha256, path] : run.catalogue->SavedPictures(ToUtf8(run.root))) {
        run.sameBytes->Add(sha256, FromUtf8(path));
      }
    }
    TellCatalogueProblem(run.catalogue.get(), events);
  }

  if (const uint64_t rate = RateLimitOf(request.own)) run.rateLimit.emplace(rate);
  run.manners.emplace(PagePacingOf(request.own), MaxRetryAfterOf(request.own), events);
  ItemJob job = MakeItemJob(run, ext, selection.size());
  if (request.resume && request.rules.folderNameMode == kFolderPerItem) {
    // Made with the whole selection's size, so the names of the items left
    // are the same as in the run that was cut short.
    std::erase_if(selection, [&](std::size_t record) {
      ItemJob item = job;
      item.record = state.items.Get(record);
      std::u16string marker;
      ReadFirstUrlMarker(marker, ItemFolderOf(item));
      return !marker.empty();
    });
  }
  ItemsAhead ahead(run, job, selection);
  // Fast mode hands the pool the pictures of the items read ahead without
  // waiting for the items before them.
  std::optional<PicturePipeline> pipeline;
  if (ahead.Active() && !run.listsOnly && !run.aria2) pipeline.emplace(run);
  for (std::size_t pos = 0; pos < selection.size() && !StopRequested(run); ++pos) {
    job.recordIndex = selection[pos];
    job.record = state.items.Get(job.recordIndex);
    state.downloadState = kDownloadRunning;
    ++run.outcome.items;
    events.Step(FormatText(u"正在下载第%d/%d个图集", static_cast<int>(pos + 1),
                           static_cast<int>(selection.size())));
    events.Detail(u"......");
    if (!DownloadItem(run, job, ahead, pos, pipeline ? &*pipeline : nullptr)) break;
    if (pipeline) pipeline->WaitForRoom();
  }
  if (pipeline) pipeline->Drain();
  return FinishRun(run);
}

}  // namespace bv
