#include "Drivers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <optional>
#include <unordered_set>

#include "Aria2.h"
#include "ChangeSource.h"
#include "FailedReport.h"
#include "Manifest.h"
#include "MyCode/EncipheredTexts.h"
#include "MyCode/FileName.h"
#include "MyCode/ListFiles.h"
#include "MyCode/PictureStore.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/Trace.h"
#include "PageSupport.h"
#include "Settings.h"
#include "TextFormat.h"

namespace bv {

const char16_t* const k1688Domain = u"1688.com/";

namespace {

void Tell(RunEvents& events, std::u16string_view text, Severity severity = Severity::kWarning) {
  events.Problem(severity, text);
}

// A shop name as a folder level: fitted, ending with "/", or empty. The
// crawlers have cleaned it already.
std::u16string ShopFolderLevel(std::u16string name) {
  if (name.empty()) return name;
  name = FitPathComponent(name);
  return name.empty() ? name : name + u"/";
}

// The shop's description line, raw from the page, as a folder level.
std::u16string DescriptionFolderLevel(std::u16string text) {
  MakeValidFileName(text, 0, false);
  return ShopFolderLevel(std::move(text));
}

// Records a listing's address (kUrlHistory) or a download's save folder
// (kSavePathHistory) in its history, and saves when it changed.
void Remember(AppState& state, RunEvents& events, int which, const std::u16string& text) {
  events.HistoryChanged(which == kUrlHistory ? History::kAddresses : History::kSaveFolders,
                        RememberInHistory(state, which, text));
}

}  // namespace

void ShowDownloadBusy(AppState& state, RunEvents& events) {
  state.downloadState = kDownloadRunning;
  events.DownloadBusy();
}

void ShowDownloadIdle(AppState& state, RunEvents& events, RunEnd end) {
  state.downloadState = kDownloadIdle;
  events.DownloadIdle(end);
  events.Step(end == RunEnd::kStopped  ? u"已停止"
              : end == RunEnd::kFailed ? u"已中断"
                                       : u"下载完毕");
  events.Detail(u"");
}

bool StartWorker(AppState& state, std::function<void()> work) {
  // Workers that have finished are joined here, so a long session does not
  // collect ended threads.
  std::vector<AppState::WorkerThread> ended;
  {
    std::lock_guard lock(state.workersMutex);
    auto finished = std::stable_partition(state.workers.begin(), state.workers.end(),
                                          [](const AppState::WorkerThread& w) { return !*w.done; });
    std::move(finished, state.workers.end(), std::back_inserter(ended));
    state.workers.erase(finished, state.workers.end());
  }
  for (AppState::WorkerThread& worker : ended) worker.thread.join();

  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([work = std::move(work), done] {
      work();
      *done = true;
    });
    std::lock_guard lock(state.workersMutex);
    state.workers.push_back({std::move(thread), done});
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void WaitForWorkers(AppState& state) {
  state.JoinWorkers();
}

std::u16string TrimmedAddress(std::u16string address) {
  // What a copy from a web page or a chat brings along: ideographic and
  // no-break spaces, byte-order marks and zero-width spaces.
  const auto blank = [](char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'\u3000' || c == u'\u00A0' ||
           c == u'\uFEFF' || c == u'\u200B';
  };
  std::size_t end = address.size();
  while (end > 0 && blank(address[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && blank(address[begin])) ++begin;
  return address.substr(begin, end - begin);
}

std::u16string MakePageTemplate(std::u16string address, bool& offerListing) {
  KeepBefore(address, u"#");
  auto neutralise = [&address](std::u16string_view view) {
    if (address.find(u'?') == std::u16string::npos) address += u'?';
    ReplaceAll(address, u"pageNum=", u"Vek1=");
    ReplaceAll(address, view, u"Vek2=");
  };
  offerListing = FoundAfter(address, k1688Domain);
  if (offerListing) {
    if (address.find(u".com/offer") != std::u16string::npos) {
      // An offer list or a single offer, as it is.
    } else if (address.find(u"/page/") != std::u16string::npos) {
      neutralise(u"showType=");
    } else {
      KeepBefore(address, u"com");
      address += u"com/page/offerlist.htm?";
    }
  } else if (FoundAfter(address, u"search") || FoundAfter(address, u"item.") ||
             FoundAfter(address, u"/category-")) {
    neutralise(u"viewType=");
  } else {
    // A shop's home page: its full item list.
    KeepBefore(address, u"com");
    address += u"com/?search=y";
  }
  return address;
}

void SnapshotKindSettings(const AppState& state, uint32_t kind, DownloadParams& params,
                          NameRules& rules) {
  kind = std::min<uint32_t>(kind, kServiceKindCount - 1);
  std::lock_guard lock(state.settingsMutex);
  params = state.saved.downloadParams[kind];
  rules = state.saved.nameRules[kind];
}

bool StopListRun(AppState& state) {
  if (state.listState == kIdle) return false;
  state.listState = kStopRequested;
  return true;
}

bool StopDownloadRun(AppState& state) {
  if (state.downloadState == kDownloadIdle) return false;
  state.downloadState = kDownloadStopRequested;
  state.download.RequestStop();
  return true;
}

void StartListAcquisition(AppState& state, RunEvents& events, ListRequest request) {
  if (!state.ready || StopListRun(state)) return;
  events.ListCleared();
  state.items.Clear();
  state.SetListing({});
  state.listState = kRunning;
  state.subKind = kSubKindUnset;
  state.serviceKind = kMarketplaceKind;
  if (!StartWorker(state, [&state, &events, request = std::move(request)] {
        GetListFunc(state, events, request);
      })) {
    Tell(events, u"Create thread:GetListFunc failed.", Severity::kError);
    state.listState = kIdle;
  }
}

ListOutcome GetListFunc(AppState& state, RunEvents& events, const ListRequest& request) {
  LoadExtendedSettings(state);
  state.serviceKind = kMarketplaceKind;
  ListOutcome outcome;

  const std::u16string& address = request.address;
  if (address.empty()) {
    outcome.end = RunEnd::kRefused;
    outcome.error = Message(MessageId::kListEmptyAddress);
    Tell(events, outcome.error);
    state.listState = kIdle;
    events.ListFinished(outcome);
    return outcome;
  }
  state.listState = kRunning;
  events.ListBusy();
  events.Step(u"正在获取相册列表，请稍等...");
  events.Detail(u"");

  CrawlResult crawl;
  if (address.find(u"http://") == std::u16string::npos &&
      address.find(u"https://") == std::u16string::npos) {
    outcome.end = RunEnd::kRefused;
    outcome.error = Message(MessageId::kListBadAddress);
    Tell(events, outcome.error);
  } else {
    if (request.albumType != kSubKindUnset) state.subKind = request.albumType;
    bool offerListing = false;
    const std::u16string pageTemplate = MakePageTemplate(address, offerListing);
    if (offerListing) {
      crawl = CrawlOfferListing(pageTemplate, state, events, kMaxListingPages,
                                request.own.originalPictures);
      state.subKind = kSubKind1688;
    } else {
      crawl = CrawlShopListing(pageTemplate, state, events, kMaxListingPages,
                               request.own.originalPictures);
      if (state.items.Size() == 0) {
        outcome.error = Message(MessageId::kListNothingFound);
        Tell(events, outcome.error);
      }
    }
  }
  if (outcome.error.empty()) outcome.error = crawl.error;
  if (crawl.failure) {
    // Beside the usual message: what really went wrong, naming the host.
    Tell(events, FromUtf8(crawl.failure->reason));
    outcome.failures.push_back(*crawl.failure);
  }

  const std::size_t count = state.items.Size();
  outcome.records = count;
  outcome.pages = crawl.pages;
  outcome.ended = crawl.ended;
  if (state.listState == kStopRequested) outcome.end = RunEnd::kStopped;
  if (count == 0 && outcome.error.empty() && outcome.end == RunEnd::kCompleted) {
    outcome.error = Message(MessageId::kListNothingFound);
  }
  ListingInfo listing;
  listing.shopFolder = ShopFolderLevel(crawl.shopName);
  listing.descriptionFolder = DescriptionFolderLevel(crawl.shopDescription);
  listing.offerPage = std::move(crawl.offerPage);
  state.SetListing(listing);

  events.ListComplete();
  events.Step(FormatText(u"获取相册列表完成，共%d个", static_cast<int>(count)));
  events.ListIdle(count);
  if (count >= 1) Remember(state, events, kUrlHistory, address);
  events.ListFinished(outcome);
  if (count == 1 && request.downloadSingleRecord) {
    events.AllChosen();
    DownloadRequest download;
    download.serviceKind = state.serviceKind;
    download.subKind = state.subKind;
    download.saveFolder = request.saveFolder;
    download.records = {0};
    download.params = request.params;
    download.rules = request.rules;
    download.own = request.own;
    download.listing = std::move(listing);
    StartDownloadRun(state, events, std::move(download));
  }
  // Idle only now: a new acquisition cannot start while this one still
  // records its address or hands its single record to the download.
  state.listState = kIdle;
  return outcome;
}

void StartDownloadRun(AppState& state, RunEvents& events, DownloadRequest request) {
  if (StopDownloadRun(state)) return;
  state.downloadState = kDownloadRunning;
  if (!StartWorker(state, [&state, &events, request = std::move(request)] {
        DownloadDriverFunc(state, events, request);
      })) {
    Tell(events, u"Create thread:DownloadDriver failed.", Severity::kError);
    state.downloadState = kDownloadIdle;
  }
}

namespace {

// Ends a run that was refused before it began.
DownloadOutcome RefuseDownload(AppState& state, RunEvents& events, std::u16string message) {
  DownloadOutcome outcome;
  outcome.end = RunEnd::kRefused;
  outcome.error = std::move(message);
  Tell(events, outcome.error);
  state.downloadState = kDownloadIdle;
  events.DownloadFinished(outcome);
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
void FailOutsideItem(DownloadOutcome& outcome, RunEvents& events, bool& told,
                     const std::u16string& path) {
  CountFailedItem(outcome, FetchKind::kWriteFailed,
                  "cannot write " + ToUtf8(path) + ": outside the save folder");
  if (told) return;
  told = true;
  Tell(events, FormatText(u"路径超出了保存文件夹，未写入：%s", path));
}

// The download lists an item gets instead of its pictures: the path of each
// list asked for, empty for one that is not.
struct DownloadLists {
  std::u16string thunder;
  std::u16string aria2;
};

// Writes an item's download lists.
void WriteDownloadLists(DownloadOutcome& outcome, const DownloadBatch& batch,
                        const DownloadLists& lists, const ST_PERLISTRECORD& record,
                        const std::u16string& root, const OwnSettings& own) {
  if (!lists.thunder.empty()) {
    if (const WriteResult written = WriteThunderList(lists.thunder, batch.urls)) {
      ++outcome.listsWritten;
    } else {
      CountFailedItem(outcome, FetchKind::kWriteFailed, written.reason);
    }
  }
  if (lists.aria2.empty()) return;
  std::string reason;
  const std::optional<std::string> text =
      Aria2InputText(Aria2Entries(batch, record.pageUrl, root, own.aria2Dir), reason);
  if (!text) {
    CountFailedItem(outcome, FetchKind::kWriteFailed, reason);
    return;
  }
  if (const WriteResult written = ReplaceFileContents(lists.aria2, *text)) {
    ++outcome.listsWritten;
  } else {
    CountFailedItem(outcome, FetchKind::kWriteFailed, written.reason);
  }
}

// Hands an item's pictures to aria2. A picture it took counts as saved where
// it will be (for the manifest); when aria2 did not take them all, the run
// ends with what it said.
PoolOutcome HandToAria2(Aria2Client& aria2, DownloadOutcome& outcome, RunEvents& events,
                        const DownloadBatch& batch, const ST_PERLISTRECORD& record,
                        const std::u16string& root, const OwnSettings& own) {
  events.Detail(FormatText(u"正在交给aria2：%d张图片", static_cast<int>(batch.Size())));
  const Aria2Answer answer = aria2.Add(Aria2Entries(batch, record.pageUrl, root, own.aria2Dir));
  outcome.handedOff += static_cast<uint32_t>(answer.Accepted());
  PoolOutcome handed;
  for (std::size_t i = 0; i < batch.Size(); ++i) {
    FetchResult result;
    result.kind = answer.gids[i].empty() ? FetchKind::kStopped : FetchKind::kSaved;
    if (!answer.gids[i].empty()) result.savedPath = batch.PicturePath(i);
    handed.results.push_back(std::move(result));
  }
  if (!answer.error.empty()) {
    outcome.end = RunEnd::kFailed;
    outcome.error = FromUtf8(answer.error);
    Tell(events, outcome.error);
  }
  return handed;
}

}  // namespace

DownloadOutcome DownloadDriverFunc(AppState& state, RunEvents& events,
                                   const DownloadRequest& request) {
  const ExtendedSettings ext = LoadExtendedSettings(state);
  // A folder of blanks only is no folder: it would put the shop at "/".
  if (TrimmedAddress(request.saveFolder).empty()) {
    return RefuseDownload(state, events, u"请先设置保存路径");
  }
  const uint16_t options = request.rules.options;
  const OwnSettings& own = request.own;
  // Download lists instead of pictures; else, with an aria2 to hand them to,
  // aria2 downloads them. It must answer before anything is made.
  const bool listsOnly = (options & OptThunderListOnly) || own.aria2ListOnly;
  std::optional<Aria2Client> aria2;
  if (!listsOnly && !own.aria2Rpc.empty()) {
    std::string problem = Aria2AddressProblem(own.aria2Rpc);
    if (problem.empty()) {
      events.Detail(u"正在连接aria2……");
      aria2.emplace(own.aria2Rpc, own.aria2Secret, &state.closing);
      problem = aria2->Check();
      events.Detail(u"");
    }
    if (!problem.empty()) return RefuseDownload(state, events, FromUtf8(problem));
    // The button pressed (or the window closed) while aria2 was asked.
    if (state.downloadState == kDownloadStopRequested || state.closing) {
      DownloadOutcome outcome;
      outcome.end = RunEnd::kStopped;
      state.downloadState = kDownloadIdle;
      events.DownloadFinished(outcome);
      return outcome;
    }
  }
  const std::u16string root = SaveRoot(request.saveFolder);
  std::u16string target = root + request.listing.shopFolder + request.listing.descriptionFolder;
  // Shop folders outside the save folder fail every item, and nothing is made.
  const bool targetOutside = !IsWithinFolder(root, target);
  bool toldOutside = false;
  std::u16string failedFolder;
  if (!targetOutside && !EnsureDirectoryPath(target, &failedFolder)) {
    events.Problem(Severity::kPlain, failedFolder);
    return RefuseDownload(state, events, u"请检测设置的保存路径是否有误");
  }
  if (!targetOutside) {
    SetFolderTimes(target, static_cast<int64_t>(std::time(nullptr)));
    RemoveLeftoverNewFiles(ToUtf8(target));
  }
  Remember(state, events, kSavePathHistory, request.saveFolder);
  ShowDownloadBusy(state, events);

  DownloadPool& pool = state.download;
  const DownloadParams& p = request.params;
  const DownloadRunParams params{p.minSizeKb, p.maxSizeKb, p.threadCount, p.timeoutSec};

  std::vector<std::size_t> selection = request.records;
  const std::size_t records = state.items.Size();
  std::erase_if(selection, [records](std::size_t r) { return r >= records; });
  DownloadOutcome outcome;
  std::vector<FailedPicture> failures;  // for the report of failed pictures
  // The item folders whose pictures this run fetched: their lines of the
  // report are this run's to replace.
  std::unordered_set<std::u16string> itemFolders;
  std::size_t queued = 0;
  if (selection.empty()) {
    outcome.end = RunEnd::kRefused;
    outcome.error = Message(MessageId::kDownloadNothingSelected);
    Tell(events, outcome.error);
  }

  ItemJob job;
  job.rules = request.rules;
  job.ext = ext;
  job.shopName = request.listing.shopFolder;
  job.selectedCount = static_cast<int>(selection.size());
  job.listSize = static_cast<int>(records);
  job.folder = target;
  job.saveFolder = root;
  job.dataDir = state.dataDir;
  job.offerPage = request.listing.offerPage;
  job.originalPictures = request.own.originalPictures;
  job.downloadState = &state.downloadState;
  job.cancel = &state.closing;
  // The shop's relisting manifest, when asked for.
  std::optional<ShopManifest> manifest;
  if (request.own.manifest && !targetOutside) manifest.emplace(root, target);

  // A full-size position: any number of records.
  for (std::size_t pos = 0; pos < selection.size() && state.downloadState != kDownloadStopRequested;
       ++pos) {
    job.recordIndex = selection[pos];
    job.record = state.items.Get(job.recordIndex);
    state.downloadState = kDownloadRunning;
    ++outcome.items;
    events.Step(FormatText(u"正在下载第%d/%d个图集", static_cast<int>(pos + 1),
                           static_cast<int>(selection.size())));
    events.Detail(u"......");
    if (targetOutside) {
      FailOutsideItem(outcome, events, toldOutside, target);
      continue;
    }
    PictureListBuilder builder(job, events);
    if (request.serviceKind > kRecognisedKindCount - 1) {
      Tell(events, u"Error ListType Code.", Severity::kError);
      CountFailedItem(outcome, FetchKind::kBadPage, "Error ListType Code.");
      continue;
    }
    const ItemParse parse = request.subKind == kSubKind1688 ? ParseOfferPage(job, builder, events)
                                                            : ParseItemPage(job, builder, events);
    if (!builder.OutsidePath().empty()) {
      FailOutsideItem(outcome, events, toldOutside, builder.OutsidePath());
      continue;
    }
    if (!parse.pageFetch && parse.pageFetch.kind != FetchKind::kStopped) {
      CountFailedItem(outcome, parse.pageFetch.kind, parse.pageFetch.reason);
    } else if (parse.unreadable) {
      CountFailedItem(outcome, FetchKind::kBadPage, "无法读取宝贝页 " + ToUtf8(job.record.pageUrl));
    }
    DownloadBatch batch = builder.TakeBatch();
    if (batch.Size() == 0 || state.downloadState == kDownloadStopRequested) continue;
    // The download lists, or the marker written after the pictures: their
    // places are checked before anything of the item is written.
    const DownloadLists lists{
        (options & OptThunderListOnly) ? ThunderListPath(batch.folder, job.record.name) : u"",
        own.aria2ListOnly ? Aria2ListPath(batch.folder, job.record.name) : u""};
    std::vector<std::u16string> sideFiles;
    for (const std::u16string& list : {lists.thunder, lists.aria2}) {
      if (!list.empty()) sideFiles.push_back(list);
    }
    if (!listsOnly) sideFiles.push_back(MarkerPath(batch.folder));
    const auto outside = std::find_if(sideFiles.begin(), sideFiles.end(), [&](const auto& path) {
      return !IsWithinFolder(root, path);
    });
    if (outside != sideFiles.end()) {
      FailOutsideItem(outcome, events, toldOutside, *outside);
      continue;
    }
    queued += batch.Size();
    outcome.lastItemFolder = batch.folder;
    if (listsOnly) {
      WriteDownloadLists(outcome, batch, lists, job.record, root, own);
      continue;
    }
    PoolOutcome pooled;
    if (aria2) {
      pooled = HandToAria2(*aria2, outcome, events, batch, job.record, root, own);
      if (outcome.end == RunEnd::kFailed) break;
    } else {
      events.Detail(u"已开始下载图片");
      // What a run killed in this folder left half written goes first.
      RemoveLeftoverNewFiles(ToUtf8(batch.folder));
      pooled = pool.Run(batch, params, PoolReport{&events});
      if (!pooled.started) {
        Tell(events, u"Create thread:DownPicFunc failed.", Severity::kError);
        continue;
      }
      outcome.pictures += pooled.counts;
      // A failed picture's manifest row goes with it into the report, for
      // the retry that saves it.
      const ItemManifest itemManifest{target, [&](std::size_t i) {
                                        return PictureManifestRow(job.record, parse.price, batch, i,
                                                                  builder.DescriptionStart(),
                                                                  target);
                                      }};
      CollectFailures(batch, pooled, std::time(nullptr), failures, root,
                      manifest ? &itemManifest : nullptr);
      itemFolders.insert(batch.folder);
      // The fixes below work on the names the pictures really got.
      AdoptSavedNames(batch, pooled);
      // The pictures reach the disk before the marker records them.
      if (pooled.counts.saved > 0) FlushFileSystem(ToUtf8(batch.folder));
    }
    // The marker names the batch's first picture, and only once that picture
    // has been dealt with: on disk (saved now, or found there with the same
    // bytes), taken by aria2, or refused by the user's own size limits. An
    // item whose first picture failed is fetched again by the next run.
    const bool firstDealtWith =
        !pooled.results.empty() &&
        (pooled.results.front().kind == FetchKind::kSaved || pooled.results.front().Filtered());
    if (state.downloadState != kDownloadStopRequested && firstDealtWith) {
      WriteFirstUrlMarker(batch.urls.front(), batch.folder);
    }
    if (!aria2 && (options & OptFixFormat)) FixPictureExtensions(batch.folder, batch.fileNames);
    if (!aria2 && (options & OptFixOrder)) FixPictureOrder(batch.folder, batch.fileNames);
    // The last word counts: rows whose write failed go with the next item's.
    if (manifest) {
      const bool written = manifest->Add(ItemManifestRows(
          job.record, parse.price, batch, pooled.results, builder.DescriptionStart(), target));
      outcome.manifestProblem = written ? "" : manifest->Problem();
      if (!written) Trace("manifest: %s", outcome.manifestProblem.c_str());
    }
  }
  if (state.downloadState == kDownloadStopRequested && outcome.end != RunEnd::kFailed) {
    outcome.end = RunEnd::kStopped;
  }
  // A run that ended on an error keeps the report of the run before.
  if (outcome.end != RunEnd::kRefused && outcome.end != RunEnd::kFailed) {
    const auto ours = [&itemFolders](const FailedPicture& picture) {
      return itemFolders.contains(picture.path.substr(0, picture.path.rfind(u'/') + 1));
    };
    if (const WriteResult written = MergeFailedReport(state.dataDir, ours, failures); !written) {
      Tell(events, FromUtf8(written.reason));
    }
  }

  ShowDownloadIdle(state, events, outcome.end);
  if (queued > 0 && (options & OptOpenFolderWhenDone)) events.ShowFolder(outcome.lastItemFolder);
  events.DownloadFinished(outcome);
  return outcome;
}

std::u16string DefaultSaveFolder(const std::u16string& dataDir) {
  std::u16string lower = dataDir;
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  const bool temporary = lower.find(u"/temp/") != std::u16string::npos ||
                         lower.find(u"/tmp/") != std::u16string::npos ||
                         lower.find(u"/locals") != std::u16string::npos;
  if (!temporary) return dataDir;
  std::string documents;
  if (FILE* pipe = popen("xdg-user-dir DOCUMENTS 2>/dev/null", "r")) {
    char line[4096] = {};
    if (std::fgets(line, sizeof line, pipe)) documents = line;
    pclose(pipe);
  }
  while (!documents.empty() && (documents.back() == '\n' || documents.back() == '\r')) {
    documents.pop_back();
  }
  if (documents.empty()) {
    const char* home = std::getenv("HOME");
    documents = std::string(home ? home : "") + "/Documents";
  }
  std::u16string folder = FromUtf8(documents);
  if (folder.empty() || folder.back() != u'/') folder += u'/';
  folder += u"Quellan/";
  EnsureDirectoryPath(folder);
  return folder;
}

}  // namespace bv
