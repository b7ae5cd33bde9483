#include "runs/Drivers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "MyCode/EncipheredTexts.h"
#include "MyCode/FileName.h"
#include "MyCode/PictureStore.h"
#include "MyCode/StringCtrl.h"
#include "model/Settings.h"
#include "model/TextFormat.h"
#include "runs/CatalogueRuns.h"
#include "runs/ListResume.h"
#include "sites/ChangeSource.h"
#include "sites/PageSupport.h"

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
              : end == RunEnd::kVerify ? u"需要验证"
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

ListTarget ListTargetOf(AppState& state, std::stop_token stop) {
  ListTarget target{state.items, state.dataDir, std::move(stop)};
  target.cancel = &state.closing;
  target.ready = &state.ready;
  return target;
}

bool StopListRun(AppState& state) {
  if (state.listState == kIdle) return false;
  state.listState = kStopRequested;
  state.listStop.Request();
  return true;
}

bool StopDownloadRun(AppState& state) {
  if (state.downloadState == kDownloadIdle) return false;
  state.downloadState = kDownloadStopRequested;
  state.downloadStop.Request();
  return true;
}

void StartListAcquisition(AppState& state, RunEvents& events, ListRequest request) {
  if (!state.ready || StopListRun(state)) return;
  events.ListCleared();
  state.items.Clear();
  state.SetListing({});
  state.listState = kRunning;
  state.listStop.Renew();
  state.subKind = kSubKindUnset;
  state.serviceKind = kMarketplaceKind;
  if (!StartWorker(state, [&state, &events, request = std::move(request)] {
        GetListFunc(state, events, request);
      })) {
    Tell(events, u"Create thread:GetListFunc failed.", Severity::kError);
    state.listState = kIdle;
  }
}

namespace {

// The listing a run goes on with, put into the list as the earlier run left
// it; a failure says why there is none to go on with. The kept records are
// written anew, so that records a crash left past the count are gone.
Result<ListResumeState> TakeResumedListing(AppState& state, RunEvents& events,
                                           const ListRequest& request) {
  Result<ListResumeState> kept = LoadListResume(state.dataDir);
  if (!kept) {
    // With an address and nothing kept (the listing had ended), it starts
    // over: what a download that was cut short goes on with.
    if (kept.error == ENOENT && !request.address.empty()) {
      ListResumeState fresh;
      fresh.address = request.address;
      return Result<ListResumeState>::Success(std::move(fresh));
    }
    return kept;
  }
  if (!request.address.empty() && request.address != kept->address) {
    return Result<ListResumeState>::Failure(
        EINVAL, "保存的未完成相册列表是另一个地址的：" + ToUtf8(kept->address));
  }
  if (const WriteResult written = SaveListResume(state.dataDir, *kept); !written) {
    return Result<ListResumeState>::Failure(written.error, written.reason);
  }
  for (ST_PERLISTRECORD& record : kept->records) {
    const std::size_t size = state.items.AppendUniquelyNamed(std::move(record));
    events.Listed(size - 1);
  }
  kept->records.clear();
  return kept;
}

// Keeps the state of the listing after each of its pages; tells the user
// once when it cannot.
class ListingKeeper {
 public:
  ListingKeeper(AppState& state, RunEvents& events, std::u16string address)
      : state_(state),
        events_(events),
        journal_(state.dataDir, std::move(address), state.items.Size()) {}

  void Keep(int nextPage, const CrawlResult& crawl) {
    const WriteResult written =
        journal_.Keep(nextPage, crawl.shopName, crawl.shopDescription, state_.items);
    if (!written && !told_) {
      told_ = true;
      events_.Problem(Severity::kWarning,
                      u"无法保存相册列表的进度，中断后不能继续获取：" + FromUtf8(written.reason));
    }
  }

 private:
  AppState& state_;
  RunEvents& events_;
  ListingJournal journal_;
  bool told_ = false;
};

}  // namespace

ListOutcome GetListFunc(AppState& state, RunEvents& events, const ListRequest& request) {
  LoadExtendedSettings(state);
  state.serviceKind = kMarketplaceKind;
  const std::stop_token stop = state.listStop.Token();
  ListOutcome outcome;

  std::optional<ListResumeState> resumed;
  if (request.resume) {
    Result<ListResumeState> kept = TakeResumedListing(state, events, request);
    if (!kept) {
      outcome.end = RunEnd::kRefused;
      outcome.error = FromUtf8(kept.reason);
      Tell(events, outcome.error);
      state.listState = kIdle;
      events.ListFinished(outcome);
      return outcome;
    }
    resumed = std::move(*kept);
  } else if (!request.address.empty()) {
    // A listing of the same address that was cut short: the user chooses.
    Result<ListResumeState> kept = LoadListResume(state.dataDir);
    if (kept && kept->address == request.address && kept->nextPage > 1 &&
        events.GoOnWithListing(kept->address, kept->nextPage, kept->records.size())) {
      ListRequest again = request;
      again.resume = true;
      return GetListFunc(state, events, again);
    }
  }
  const std::u16string& address = resumed ? resumed->address : request.address;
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
  PageManners manners(PagePacingOf(request.own), MaxRetryAfterOf(request.own), events);
  const std::shared_ptr<Catalogue> catalogue = CatalogueOf(state, request.own);
  const Catalogue::RunId catalogueRun =
      catalogue ? catalogue->BeginRun("list", static_cast<int64_t>(std::time(nullptr))) : 0;
  const bool webAddress = address.find(u"http://") != std::u16string::npos ||
                          address.find(u"https://") != std::u16string::npos;
  ListingChanges changes(webAddress ? catalogue : nullptr, address, catalogueRun);
  TellCatalogueProblem(catalogue.get(), events);
  if (!webAddress) {
    outcome.end = RunEnd::kRefused;
    outcome.error = Message(MessageId::kListBadAddress);
    Tell(events, outcome.error);
  } else {
    if (request.albumType != kSubKindUnset) state.subKind = request.albumType;
    bool offerListing = false;
    const std::u16string pageTemplate = MakePageTemplate(address, offerListing);
    ListTarget target = ListTargetOf(state, stop);
    target.manners = &manners;
    ListingKeeper keeper(state, events, address);
    target.pageDone = [&keeper, &changes, &state](int nextPage, const CrawlResult& result) {
      keeper.Keep(nextPage, result);
      changes.PageDone(result.shopName);
    };
    target.mark = [&changes](ST_PERLISTRECORD& record) { changes.Mark(record); };
    // The records a listing cut short kept are marked as they are now listed.
    for (std::size_t i = 0; i < state.items.Size(); ++i) {
      state.items.Update(i, [&changes](ST_PERLISTRECORD& record) { changes.Mark(record); });
    }
    if (resumed) {
      target.firstPage = resumed->nextPage;
      target.shopName = resumed->shopName;
      target.shopDescription = resumed->shopDescription;
      events.Step(FormatText(u"继续获取相册列表：从第%d页开始，已有%d个", resumed->nextPage,
                             static_cast<int>(state.items.Size())));
    } else {
      // Kept before the first page, so that a listing cut short there can
      // go on too.
      keeper.Keep(1, CrawlResult{});
    }
    if (offerListing) {
      crawl = CrawlOfferListing(pageTemplate, target, events, kMaxListingPages,
                                request.own.originalPictures);
      state.subKind = kSubKind1688;
    } else {
      crawl = CrawlShopListing(pageTemplate, target, events, kMaxListingPages,
                               request.own.originalPictures);
      const bool checked = crawl.failure && crawl.failure->kind == FetchKind::kVerify;
      // A check for a human is no empty listing.
      if (state.items.Size() == 0 && !checked) {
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
    if (crawl.failure->kind == FetchKind::kVerify) outcome.end = RunEnd::kVerify;
  }

  // A listing that ended on its own has nothing to go on with; one cut short
  // (a check, a stop, a network fault) keeps its state.
  const bool cutShort = stop.stop_requested() || outcome.end != RunEnd::kCompleted ||
                        (crawl.failure && crawl.failure->kind != FetchKind::kCap);
  if (!cutShort) ForgetListResume(state.dataDir);
  const std::size_t count = state.items.Size();
  // Only a listing that ended on its own tells what is gone.
  // Their names are cleaned as every listed name is: one may become a folder.
  for (const ST_PERLISTRECORD& gone : changes.Finish(crawl.shopName, !cutShort)) {
    const std::size_t size = AppendListRecord(state.items, gone);
    events.Listed(size - 1);
  }
  outcome.changes = changes.Counts();
  if (catalogue) {
    catalogue->EndRun(catalogueRun, RunCounts{count, 0, 0, 0},
                      static_cast<int64_t>(std::time(nullptr)));
    TellCatalogueProblem(catalogue.get(), events);
  }
  outcome.records = count;
  outcome.pages = crawl.pages;
  outcome.ended = crawl.ended;
  if (stop.stop_requested()) outcome.end = RunEnd::kStopped;
  if (count == 0 && outcome.error.empty() && outcome.end == RunEnd::kCompleted) {
    outcome.error = Message(MessageId::kListNothingFound);
  }
  ListingInfo listing;
  listing.shopFolder = ShopFolderLevel(crawl.shopName);
  listing.descriptionFolder = DescriptionFolderLevel(crawl.shopDescription);
  listing.offerPage = std::move(crawl.offerPage);
  state.SetListing(listing);

  events.ListComplete();
  // A listing a check cut short says so: it is not complete.
  events.Step(outcome.end == RunEnd::kVerify
                  ? FormatText(u"需要验证：相册列表没有获取完，已有%d个", static_cast<int>(count))
                  : FormatText(u"获取相册列表完成，共%d个", static_cast<int>(count)));
  if (outcome.changes.compared && !cutShort) events.Detail(ChangesText(outcome.changes));
  events.ListIdle(state.items.Size());  // the gone items too: they are rows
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
    download.resume = request.resume;
    download.listing = std::move(listing);
    StartDownloadRun(state, events, std::move(download));
  }
  // Idle only now: a new acquisition cannot start while this one still
  // records its address or hands its single record to the download.
  state.listState = kIdle;
  return outcome;
}

bool OpenListingFromCatalogue(AppState& state, RunEvents& events, Catalogue& catalogue,
                              const std::u16string& address) {
  const std::string where = ToUtf8(address);
  const std::vector<CatalogueRow> rows = catalogue.RowsOfLastCrawl(where);
  TellCatalogueProblem(&catalogue, events);
  if (rows.empty()) return false;
  std::u16string shop;
  for (const ListingSummary& listing : catalogue.Listings()) {
    if (listing.address == where) shop = FromUtf8(listing.shop);
  }
  state.items.Clear();
  events.ListCleared();
  if (ServiceOfItem(address) == "1688") state.subKind = kSubKind1688;
  ListingInfo listing;
  listing.shopFolder = ShopFolderLevel(shop);
  state.SetListing(listing);
  for (const CatalogueRow& row : rows) {
    ST_PERLISTRECORD record;
    record.name = FromUtf8(row.title);
    record.pageUrl = FromUtf8(row.pageUrl);
    record.thumbUrl = FromUtf8(row.thumbUrl);
    record.price = FromUtf8(row.price);
    record.change = row.change;
    record.oldPrice = FromUtf8(row.oldPrice);
    const std::size_t size = AppendListRecord(state.items, record);
    events.Listed(size - 1);
  }
  events.ListComplete();
  events.Step(
      FormatText(u"已从宝贝目录打开相册列表，共%d个（未重新获取）", static_cast<int>(rows.size())));
  events.ListIdle(state.items.Size());
  return true;
}

void StartDownloadRun(AppState& state, RunEvents& events, DownloadRequest request) {
  if (StopDownloadRun(state)) return;
  state.downloadState = kDownloadRunning;
  state.downloadStop.Renew();
  if (!StartWorker(state, [&state, &events, request = std::move(request)] {
        DownloadDriverFunc(state, events, request);
      })) {
    Tell(events, u"Create thread:DownloadDriver failed.", Severity::kError);
    state.downloadState = kDownloadIdle;
  }
}

namespace {

// The documents folder as xdg-user-dir names it, read from the file it reads
// (${XDG_CONFIG_HOME:-~/.config}/user-dirs.dirs) instead of through a shell
// at every start: XDG_DOCUMENTS_DIR, "$HOME/..." or absolute; the home
// folder when the file names none.
std::string DocumentsFolder() {
  const char* homeVariable = std::getenv("HOME");
  std::string home = homeVariable ? homeVariable : "";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string file = config && *config ? std::string(config) : home + "/.config";
  file += "/user-dirs.dirs";
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(kKey)) continue;
    std::string value = line.substr(kKey.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.starts_with("$HOME")) value.replace(0, 5, home);
    if (!value.empty() && value.front() == '/') return value;
  }
  return home;
}

}  // namespace

std::u16string DefaultSaveFolder(const std::u16string& dataDir) {
  std::u16string lower = dataDir;
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  const bool temporary = lower.find(u"/temp/") != std::u16string::npos ||
                         lower.find(u"/tmp/") != std::u16string::npos ||
                         lower.find(u"/locals") != std::u16string::npos;
  if (!temporary) return dataDir;
  std::u16string folder = FromUtf8(DocumentsFolder());
  if (folder.empty() || folder.back() != u'/') folder += u'/';
  folder += u"Quellan/";
  EnsureDirectoryPath(folder);
  return folder;
}

}  // namespace bv
