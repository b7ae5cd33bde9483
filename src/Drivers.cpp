#include "Drivers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "ChangeSource.h"
#include "MyCode/EncipheredTexts.h"
#include "MyCode/FileName.h"
#include "MyCode/ListFiles.h"
#include "MyCode/PictureStore.h"
#include "MyCode/StringCtrl.h"
#include "PageSupport.h"
#include "Settings.h"
#include "TextFormat.h"
#include "WindowInterface.h"

namespace bv {

const char16_t* const k1688Domain = u"1688.com/";

namespace {

constexpr int kLinkIds[] = {ctl::kPraiseLink1, ctl::kPraiseLink2, ctl::kPraiseLink3,
                            ctl::kFindLink,    ctl::kFilterLink,  ctl::kExportLink};

std::u16string Trimmed(std::u16string text) {
  TrimWhiteSpace(text);
  return text;
}

void Tell(IMainWindow& window, std::u16string_view text, unsigned icon = kMbIconWarning) {
  window.MessageBox(text, kMessageCaption, kMbOk | icon);
}

void ShowListBusy(AppState& state, IMainWindow& window) {
  state.listState = kRunning;
  for (const int id :
       {ctl::kServiceBox, ctl::kDownloadButton, ctl::kAddressBox, ctl::kThumbnailCheck}) {
    window.EnableControl(id, false);
  }
  window.SetCheck(ctl::kSelectAllCheck, false);
  window.SetControlText(ctl::kGetListButton, u"终止获取");
  window.SetControlText(ctl::kAlbumGroup, u"相册列表");
  window.SetControlText(ctl::kStatusLine, u"正在获取相册列表，请稍等...");
  window.SetControlText(ctl::kStatusDetail, u"");
  window.ShowControl(ctl::kNoticeLabel, false);
  for (const int id : kLinkIds) window.EnableControl(id, false);
}

void ShowListIdle(IMainWindow& window, bool haveRecords) {
  window.EnableControl(ctl::kServiceBox, true);
  window.EnableControl(ctl::kDownloadButton, haveRecords);
  window.SetControlText(ctl::kGetListButton, u"获取相册");
  window.EnableControl(ctl::kAddressBox, true);
  window.EnableControl(ctl::kThumbnailCheck, true);
  for (const int id : kLinkIds) window.EnableControl(id, true);
}

constexpr int kDownloadBusyIds[] = {
    ctl::kServiceBox,  ctl::kGetListButton, ctl::kChooseFolderButton, ctl::kAddressBox,
    ctl::kSavePathBox, ctl::kPraiseLink1,   ctl::kPraiseLink2,        ctl::kPraiseLink3};

void ShowDownloadBusy(AppState& state, IMainWindow& window) {
  state.downloadState = kDownloadRunning;
  window.SetControlText(ctl::kDownloadButton, u"终止下载");
  for (const int id : kDownloadBusyIds) window.EnableControl(id, false);
}

void ShowDownloadIdle(AppState& state, IMainWindow& window) {
  state.downloadState = kDownloadIdle;
  window.SetControlText(ctl::kDownloadButton, u"下载");
  for (const int id : kDownloadBusyIds) window.EnableControl(id, true);
  window.SetControlText(ctl::kStatusLine, u"下载完毕");
  window.SetControlText(ctl::kStatusDetail, u"");
}

// A shop name or description as a folder level: cleaned, fitted, ending
// with "/", or empty.
std::u16string ShopFolderLevel(std::u16string name) {
  MakeValidFileName(name, 0, false);
  if (name.empty()) return name;
  name = FitPathComponent(name);
  return name.empty() ? name : name + u"/";
}

// Records a listing's address in the history, and saves when it changed.
void RememberAddress(AppState& state, IMainWindow& window) {
  const std::u16string address = Trimmed(window.ControlText(ctl::kAddressBox));
  std::vector<std::u16string> entries;
  {
    std::lock_guard lock(state.settingsMutex);
    if (AddToHistory(state.saved, kUrlHistory, address) == 0) return;
    entries = HistoryEntries(state.saved.urlHistory);
  }
  window.SetComboItems(ctl::kAddressBox, entries);
  SaveSavedSettings(state);
}

}  // namespace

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

void StartListAcquisition(AppState& state, IMainWindow& window) {
  if (!state.ready) return;
  if (state.listState != kIdle) {
    state.listState = kStopRequested;
    return;
  }
  window.ResetAlbumList();
  state.items.Clear();
  state.listState = kRunning;
  state.subKind = kSubKindUnset;
  state.serviceKind = kMarketplaceKind;
  if (!StartWorker(state, [&state, &window] { GetListFunc(state, window); })) {
    Tell(window, u"Create thread:GetListFunc failed.", kMbIconError);
    state.listState = kIdle;
  }
}

int GetListFunc(AppState& state, IMainWindow& window) {
  LoadExtendedSettings(state);
  state.serviceKind = kMarketplaceKind;
  state.shopName.clear();
  state.shopDescription.clear();

  const std::u16string address = Trimmed(window.ControlText(ctl::kAddressBox));
  if (address.empty()) {
    Tell(window, Message(MessageId::kListEmptyAddress));
    state.listState = kIdle;
    return 0;
  }
  ShowListBusy(state, window);

  if (address.find(u"http://") == std::u16string::npos &&
      address.find(u"https://") == std::u16string::npos) {
    Tell(window, Message(MessageId::kListBadAddress));
  } else {
    if (window.IsControlVisible(ctl::kAlbumTypeBox)) {
      state.subKind = window.ComboSelection(ctl::kAlbumTypeBox);
    }
    bool offerListing = false;
    const std::u16string pageTemplate = MakePageTemplate(address, offerListing);
    if (offerListing) {
      CrawlOfferListing(pageTemplate, state, window);
      state.subKind = kSubKind1688;
    } else {
      CrawlShopListing(pageTemplate, state, window);
      if (state.items.Size() == 0) Tell(window, Message(MessageId::kListNothingFound));
    }
  }

  const std::size_t count = state.items.Size();
  state.shopName = ShopFolderLevel(state.shopName);
  state.shopDescription = ShopFolderLevel(state.shopDescription);

  window.RefreshAlbumList();
  window.SetControlText(ctl::kAlbumGroup, FormatText(u"相册列表(共%d个)", static_cast<int>(count)));
  window.SetControlText(ctl::kStatusLine,
                        FormatText(u"获取相册列表完成，共%d个", static_cast<int>(count)));
  ShowListIdle(window, count > 0);
  if (count >= 1) RememberAddress(state, window);
  if (count == 1 && state.downloadSingleRecord) {
    window.SelectAllRecords();
    StartDownloadRun(state, window);
  }
  // Idle only now: a new acquisition cannot start while this one still
  // records its address or hands its single record to the download.
  state.listState = kIdle;
  return 0;
}

void StartDownloadRun(AppState& state, IMainWindow& window) {
  if (state.downloadState != kDownloadIdle) {
    state.downloadState = kDownloadStopRequested;
    state.download.RequestStop();
    return;
  }
  state.downloadState = kDownloadRunning;
  if (!StartWorker(state, [&state, &window] { DownloadDriverFunc(state, window); })) {
    Tell(window, u"Create thread:DownloadDriver failed.", kMbIconError);
    state.downloadState = kDownloadIdle;
  }
}

int DownloadDriverFunc(AppState& state, IMainWindow& window) {
  LoadExtendedSettings(state);
  const std::u16string savePath = Trimmed(window.ControlText(ctl::kSavePathBox));
  if (savePath.empty()) {
    Tell(window, u"请先设置保存路径");
    state.downloadState = kDownloadIdle;
    return 0;
  }
  std::u16string target = savePath;
  if (target.back() != u'/') target += u'/';
  target += state.shopName + state.shopDescription;
  if (std::u16string failed; !EnsureDirectoryPath(target, &failed)) {
    window.MessageBox(failed, u"", kMbOk);
    Tell(window, u"请检测设置的保存路径是否有误");
    state.downloadState = kDownloadIdle;
    return 0;
  }
  SetFolderTimes(target, static_cast<int64_t>(std::time(nullptr)));
  ShowDownloadBusy(state, window);

  DownloadPool& pool = state.download;
  DownloadBatch& batch = pool.batch;
  batch.folder = target;
  batch.notifyWindow = &window;
  batch.statusControl = ctl::kStatusDetail;
  const uint32_t kind = std::min<uint32_t>(state.serviceKind, kServiceKindCount - 1);
  uint16_t options;
  {
    std::lock_guard lock(state.settingsMutex);
    const DownloadParams& p = state.saved.downloadParams[kind];
    pool.params = {p.minSizeKb, p.maxSizeKb, p.threadCount, p.timeoutSec};
    options = state.saved.nameRules[kind].options;
  }

  std::vector<std::size_t> selection = window.SelectedRecords();
  const std::size_t records = state.items.Size();
  std::erase_if(selection, [records](std::size_t r) { return r >= records; });
  state.items.selectedCount = static_cast<int32_t>(selection.size());
  std::size_t queued = 0;
  if (selection.empty()) {
    Tell(window, Message(MessageId::kDownloadNothingSelected));
  }
  // A full-size position: any number of records.
  for (std::size_t p = 0; p < selection.size() && state.downloadState != kDownloadStopRequested;
       ++p) {
    const std::size_t r = selection[p];
    batch.ClearPictures();
    batch.folder = target;
    state.downloadState = kDownloadRunning;
    window.SetControlText(ctl::kStatusLine,
                          FormatText(u"正在下载第%d/%d个图集", static_cast<int>(p + 1),
                                     static_cast<int>(selection.size())));
    window.SetControlText(ctl::kStatusDetail, u"......");
    if (state.serviceKind > kRecognisedKindCount - 1) {
      Tell(window, u"Error ListType Code.", kMbIconError);
    } else if (state.subKind == kSubKind1688) {
      ParseOfferPage(state, window, r);
    } else {
      ParseItemPage(state, window, r);
    }
    if (batch.Size() == 0 || state.downloadState == kDownloadStopRequested) continue;
    queued += batch.Size();
    if (options & OptThunderListOnly) {
      WriteThunderList(ThunderListPath(batch.folder, state.items.Get(r).name), batch.urls);
      continue;
    }
    window.SetControlText(ctl::kStatusDetail, u"已开始下载图片");
    std::thread manager = StartDownloadPool(pool);
    if (!manager.joinable()) {
      Tell(window, u"Create thread:DownPicFunc failed.", kMbIconError);
      continue;
    }
    manager.join();
    if (state.downloadState != kDownloadStopRequested) {
      WriteFirstUrlMarker(batch.urls.front(), batch.folder);
    }
    if (options & OptFixFormat) FixPictureExtensions(batch.folder, batch.fileNames);
    if (options & OptFixOrder) FixPictureOrder(batch.folder, batch.fileNames);
  }

  ShowDownloadIdle(state, window);
  if (queued > 0 && (options & OptOpenFolderWhenDone)) window.OpenFolder(batch.folder);
  return 0;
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
