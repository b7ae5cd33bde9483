#include "runs/RetryRun.h"

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "MyCode/PictureStore.h"
#include "MyCode/StringCtrl.h"
#include "delivery/Manifest.h"
#include "model/TextFormat.h"
#include "runs/Drivers.h"

namespace bv {

namespace {

constexpr std::u16string_view kNothingToRetry = u"没有需要重试的图片";
// Lines the retry refuses that its message names one by one.
constexpr std::size_t kRefusalsShown = 10;

// Why a line of the report is not retried; empty when it is. A retry
// writes where a download into the line's save folder would, and nowhere
// else: not without a save folder (a report of an older version), not into
// one that is gone, not outside it (by "..", a symbolic link or an absolute
// path), and its manifest only inside it too.
std::u16string RetryRefusal(const FailedPicture& picture) {
  if (picture.saveFolder.empty()) {
    return FormatText(u"没有记录保存文件夹，未重试：%s", picture.path);
  }
  struct stat st {};
  if (stat(ToUtf8(picture.saveFolder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return FormatText(u"保存文件夹已不存在，未重试：%s", picture.path);
  }
  if (!IsWithinFolder(picture.saveFolder, picture.path) ||
      (!picture.manifestFolder.empty() &&
       !IsWithinFolder(picture.saveFolder,
                       picture.manifestFolder + std::u16string(kManifestFileName)))) {
    return FormatText(u"路径超出了保存文件夹，未写入：%s", picture.path);
  }
  return {};
}

// The retried pictures of one folder, in report order.
struct FolderGroup {
  std::u16string folder;           // ends with "/"
  std::vector<std::size_t> picks;  // indices into the report
};

// The manifest rows of a folder's retried pictures that are saved now, under
// their final names, each into the manifest of the shop its run recorded.
void AddRetriedToManifests(const std::vector<FailedPicture>& report, const FolderGroup& group,
                           const DownloadBatch& batch, const PoolOutcome& pooled,
                           std::map<std::u16string, ShopManifest>& manifests,
                           DownloadOutcome& outcome) {
  std::map<std::u16string, std::vector<ManifestRow>> rows;
  std::map<std::u16string, std::u16string> saveFolders;  // of each manifest folder
  for (std::size_t k = 0; k < group.picks.size() && k < pooled.results.size(); ++k) {
    const FailedPicture& picture = report[group.picks[k]];
    if (!pooled.results[k].Succeeded() || picture.manifestFolder.empty()) continue;
    saveFolders.emplace(picture.manifestFolder, picture.saveFolder);
    ManifestRow row = picture.row;
    row.file = ManifestFilePath(batch.PicturePath(k), picture.manifestFolder);
    row.pictureAddress = ToUtf8(picture.address);
    rows[picture.manifestFolder].push_back(std::move(row));
  }
  for (const auto& [folder, shopRows] : rows) {
    // Written only inside the save folder the run recorded.
    ShopManifest& manifest =
        manifests.try_emplace(folder, saveFolders.at(folder), folder).first->second;
    const WriteResult written = manifest.Add(shopRows);
    outcome.manifestProblem = written ? "" : written.reason;
  }
}

std::vector<FolderGroup> GroupByFolder(const std::vector<FailedPicture>& pictures) {
  std::vector<FolderGroup> groups;
  std::map<std::u16string, std::size_t> index;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const std::u16string& path = pictures[i].path;
    const std::u16string folder = path.substr(0, path.rfind(u'/') + 1);
    const auto [it, added] = index.emplace(folder, groups.size());
    if (added) groups.push_back({folder, {}});
    groups[it->second].picks.push_back(i);
  }
  return groups;
}

}  // namespace

RetryRequest MakeRetryRequest(const AppState& state) {
  RetryRequest request;
  NameRules rules{};
  SnapshotKindSettings(state, kMarketplaceKind, request.params, rules);
  request.options = rules.options;
  const OwnSettings own = LoadOwnSettings(state.dataDir);
  request.fast = own.fastMode;
  request.rateLimit = RateLimitOf(own);
  return request;
}

DownloadOutcome RetryFailedPictures(AppState& state, RunEvents& events,
                                    const RetryRequest& request) {
  const std::stop_token stop = state.downloadStop.Token();
  DownloadOutcome outcome;
  ReportRead read = ReadFailedReport(state.dataDir);
  if (!read) {
    outcome.end = RunEnd::kRefused;
    outcome.error = FormatText(u"无法读取失败图片列表：%s", FromUtf8(read.reason));
    events.Problem(Severity::kWarning, outcome.error);
    state.downloadState = kDownloadIdle;
    events.DownloadFinished(outcome);
    return outcome;
  }
  std::vector<FailedPicture> report = std::move(read.value);
  if (report.empty()) {
    // Nothing failed last time: done, with nothing to do.
    events.Problem(Severity::kInformation, kNothingToRetry);
    state.downloadState = kDownloadIdle;
    events.DownloadFinished(outcome);
    return outcome;
  }
  ShowDownloadBusy(state, events);
  // The shops' manifests that retried pictures are added to, by folder.
  std::map<std::u16string, ShopManifest> manifests;

  const DownloadParams& p = request.params;
  std::optional<RateLimit> rateLimit;
  if (request.rateLimit > 0) rateLimit.emplace(request.rateLimit);
  const DownloadRunParams params{p.minSizeKb,
                                 p.maxSizeKb,
                                 p.threadCount,
                                 p.timeoutSec,
                                 ReadPauseMs(request.fast),
                                 rateLimit ? &*rateLimit : nullptr};
  // The report to be: a picture that is saved, or now refused by the size
  // limits, leaves it; one that fails again gets its new outcome; one that a
  // stop left out stays as it was.
  // A line is retried only where a download into its save folder would
  // write; the others stay in the report as they are, each told.
  std::vector<FailedPicture> kept;
  std::vector<FailedPicture> retried;
  std::unordered_set<std::u16string> handled;  // every line this retry answers for
  std::u16string refusals;
  for (FailedPicture& picture : report) {
    handled.insert(picture.path);
    const std::u16string why = RetryRefusal(picture);
    if (why.empty()) {
      retried.push_back(std::move(picture));
      continue;
    }
    ++outcome.pictures.failed;
    outcome.pictures.failures.Add(FetchKind::kWriteFailed);
    // One box: the first lines, and how many there are in all.
    if (kept.size() < kRefusalsShown) refusals += (refusals.empty() ? u"" : u"\n") + why;
    kept.push_back(std::move(picture));
  }
  if (kept.size() > kRefusalsShown) {
    refusals += FormatText(u"\n……共%d张图片未重试", static_cast<int>(kept.size()));
  }
  if (!refusals.empty()) events.Problem(Severity::kWarning, refusals);
  report = std::move(retried);
  std::vector<std::optional<FailedPicture>> next(report.begin(), report.end());
  const std::vector<FolderGroup> groups = GroupByFolder(report);
  for (std::size_t g = 0; g < groups.size() && !stop.stop_requested(); ++g) {
    const FolderGroup& group = groups[g];
    ++outcome.items;
    events.Step(FormatText(u"正在重试失败的图片，第%d/%d个文件夹", static_cast<int>(g + 1),
                           static_cast<int>(groups.size())));
    DownloadBatch batch;
    batch.folder = group.folder;
    for (const std::size_t i : group.picks) {
      const FailedPicture& picture = report[i];
      batch.urls.push_back(picture.alternative.empty()
                               ? picture.address
                               : picture.address + u"\r\n" + picture.alternative);
      batch.fileNames.push_back(picture.path.substr(group.folder.size()));
    }
    // A folder whose every picture failed was never made.
    std::u16string folder = group.folder;
    if (!EnsureDirectoryPath(folder)) {
      FetchResult unwritable;
      unwritable.kind = FetchKind::kWriteFailed;
      unwritable.reason = "cannot make the folder " + ToUtf8(group.folder);
      for (const std::size_t i : group.picks) {
        next[i]->kind = FetchKindName(unwritable.kind);
        next[i]->reason = unwritable.reason;
        next[i]->time = LocalTimeText(std::time(nullptr));
        outcome.pictures.Add(unwritable);
      }
      continue;
    }
    RemoveLeftoverNewFiles(ToUtf8(batch.folder));
    const PoolOutcome pooled = state.download.Run(batch, params, PoolReport{&events}, stop);
    if (!pooled.started) continue;
    outcome.pictures += pooled.counts;
    outcome.lastItemFolder = batch.folder;
    const std::time_t now = std::time(nullptr);
    for (std::size_t k = 0; k < group.picks.size() && k < pooled.results.size(); ++k) {
      const FetchResult& result = pooled.results[k];
      const std::size_t i = group.picks[k];
      if (result.kind == FetchKind::kStopped) continue;
      if (result.Succeeded() || result.Filtered()) {
        next[i].reset();
        continue;
      }
      next[i]->kind = FetchKindName(result.kind);
      next[i]->reason = result.reason;
      next[i]->time = LocalTimeText(now);
    }
    AdoptSavedNames(batch, pooled);
    if (pooled.counts.saved > 0) FlushFileSystem(ToUtf8(batch.folder));
    if (request.options & OptFixFormat) FixPictureExtensions(batch.folder, batch.fileNames);
    // In list order among the retried pictures of the folder; the folder's
    // other pictures keep their times.
    if (request.options & OptFixOrder) FixPictureOrder(batch.folder, batch.fileNames);
    AddRetriedToManifests(report, group, batch, pooled, manifests, outcome);
  }
  if (stop.stop_requested()) outcome.end = RunEnd::kStopped;

  std::vector<FailedPicture> remaining = std::move(kept);
  for (std::optional<FailedPicture>& picture : next) {
    if (picture) remaining.push_back(std::move(*picture));
  }
  // Lines other runs added meanwhile stay.
  if (const WriteResult written = MergeFailedReport(
          state.dataDir,
          [&handled](const FailedPicture& picture) { return handled.contains(picture.path); },
          remaining);
      !written) {
    events.Problem(Severity::kWarning, FromUtf8(written.reason));
  }
  ShowDownloadIdle(state, events, outcome.end);
  events.DownloadFinished(outcome);
  return outcome;
}

void StartRetryRun(AppState& state, RunEvents& events) {
  if (StopDownloadRun(state)) return;
  state.downloadState = kDownloadRunning;
  state.downloadStop.Renew();
  if (!StartWorker(state, [&state, &events, request = MakeRetryRequest(state)] {
        RetryFailedPictures(state, events, request);
      })) {
    events.Problem(Severity::kError, u"Create thread:RetryFailedPictures failed.");
    state.downloadState = kDownloadIdle;
  }
}

}  // namespace bv
