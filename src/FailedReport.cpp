/*
 * Keeps a tab-separated report of the pictures whose download failed, in the data folder, and
 * downloads them again on request. CollectFailures turns a finished pool run's failed results into
 * FailedPicture records, optionally with their manifest rows. FailedReportText and
 * WriteFailedReport store the records, deleting the file when none remain, and ReadFailedReport
 * and ParseFailedReport load them back, also accepting the older six-column form. StartRetryRun
 * starts RetryFailedPictures on a worker; it groups the report by folder, downloads each group
 * through state.download, rewrites the report with what is still missing and adds saved pictures
 * to their shops' manifests. state.downloadState is shared with the button: a second press sets it
 * to stop-requested, which the retry loop checks between folders.
 */
#include "FailedReport.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

#include "Drivers.h"
#include "MyCode/PictureStore.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"
#include "PageSupport.h"
#include "TextFormat.h"
#include "WindowInterface.h"

namespace bv {

namespace {

// The header of reports of older versions, which name no manifest rows.
constexpr std::string_view kShortHeader = "address\talternative\tpath\tkind\treason\ttime";
// The thirteen column names, written as the first line of every report; kFieldCount matches this
// count.
constexpr std::string_view kHeader =
    "address\talternative\tpath\tkind\treason\ttime\tmanifest\titem_number\titem_name\titem_page"
    "\tprice\tpicture_class\tpicture_number";
// 64 << 20 is 67,108,864 bytes.
constexpr std::uintmax_t kMaxReportBytes = std::uintmax_t{64} << 20;
constexpr std::size_t kShortFieldCount = 6;
constexpr std::size_t kFieldCount = 13;
constexpr std::u16string_view kNothingToRetry = u"没有需要重试的图片";

// A field as one cell: TAB, CR and LF become spaces.
std::string Cell(std::string text) {
  // A tab or line break inside a field would split the line into more fields, and
  // ParseFailedReport would then reject the whole report.
  for (char& c : text) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// Every tab adds one field: "a\t\tb" gives three fields with an empty middle one, a trailing tab
// gives an empty last field, and an empty line gives one empty field. The parser tells the two
// report forms apart by this count.
std::vector<std::string> SplitTabs(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', pos);
    // When no tab is left, substr(pos, npos) takes the rest of the line.
    fields.emplace_back(line.substr(pos, tab == std::string_view::npos ? tab : tab - pos));
    if (tab == std::string_view::npos) return fields;
    pos = tab + 1;
  }
}

// Any class other than kMain is written as "description", which are the only two words
// ReadManifestCells accepts back.
std::string ClassName(PictureClass c) {
  return c == PictureClass::kMain ? "main" : "description";
}

// A count of the report: digits only, and not too many of them.
std::optional<int> Count(const std::string& text) {
  // At most nine digits keeps the value below 1,000,000,000, inside int, so stoi cannot throw.
  // "0123" gives 123, while "", "-1" and "1e3" give nothing.
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoi(text);
}

// The manifest cells of a report line (fields 6 to 12): all empty, or a shop
// folder (absolute, ending with "/") with the item's and picture's cells.
bool ReadManifestCells(const std::vector<std::string>& fields, FailedPicture& p) {
  // The caller passes only thirteen-field lines, so indices 6 to 12 exist. A row written without a
  // manifest has all seven cells empty and is accepted with no manifest folder.
  if (std::all_of(fields.begin() + 6, fields.end(), [](const auto& f) { return f.empty(); })) {
    return true;
  }
  p.manifestFolder = FromUtf8(fields[6]);
  const std::optional<int> item = Count(fields[7]);
  const std::optional<int> number = Count(fields[12]);
  const std::string& pictureClass = fields[11];
  // Any non-empty manifest cell makes all of them required: an absolute folder path ending in "/",
  // digit-only item and picture numbers, and one of the two class words.
  if (!p.manifestFolder.starts_with(u'/') || !p.manifestFolder.ends_with(u'/') || !item ||
      !number || (pictureClass != "main" && pictureClass != "description")) {
    return false;
  }
  p.row.itemNumber = *item;
  p.row.itemName = fields[8];
  p.row.itemPage = fields[9];
  p.row.price = fields[10];
  p.row.pictureClass = pictureClass == "main" ? PictureClass::kMain : PictureClass::kDescription;
  p.row.pictureNumber = *number;
  return true;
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
  // Rows are collected per manifest folder, so each shop's manifest gets a single Add with all of
  // its rows from this group.
  std::map<std::u16string, std::vector<ManifestRow>> rows;
  // The batch was built from group.picks in order, so result k belongs to pick k. The bound on
  // results.size() covers a pool that returned fewer results.
  for (std::size_t k = 0; k < group.picks.size() && k < pooled.results.size(); ++k) {
    const FailedPicture& picture = report[group.picks[k]];
    if (!pooled.results[k].Succeeded() || picture.manifestFolder.empty()) continue;
    ManifestRow row = picture.row;
    // The path is taken after the caller's renaming steps, so the row names the file as it now is.
    row.file = ManifestFilePath(batch.PicturePath(k), picture.manifestFolder);
    row.pictureAddress = ToUtf8(picture.address);
    rows[picture.manifestFolder].push_back(std::move(row));
  }
  for (const auto& [folder, shopRows] : rows) {
    // Written only inside the shop folder the run recorded.
    ShopManifest& manifest = manifests.try_emplace(folder, folder, folder).first->second;
    const bool written = manifest.Add(shopRows);
    // Each Add overwrites manifestProblem, so it holds the result of the last Add made, and is
    // empty when that one was written.
    outcome.manifestProblem = written ? "" : manifest.Problem();
  }
}

// Groups keep the order in which folders first appear. "/a/b/c.jpg" goes to "/a/b/", and the
// parser guarantees a leading "/", so rfind always finds one.
std::vector<FolderGroup> GroupByFolder(const std::vector<FailedPicture>& pictures) {
  std::vector<FolderGroup> groups;
  std::map<std::u16string, std::size_t> index;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const std::u16string& path = pictures[i].path;
    const std::u16string folder = path.substr(0, path.rfind(u'/') + 1);
    // emplace keeps an existing index, and a new folder gets the next group's index.
    const auto [it, added] = index.emplace(folder, groups.size());
    if (added) groups.push_back({folder, {}});
    groups[it->second].picks.push_back(i);
  }
  return groups;
}

}  // namespace

// strftime returns 0 when the text does not fit 40 chars, which gives an empty result; the size
// guard then skips the colon.
std::string LocalTimeText(std::time_t t) {
  std::tm local{};
  // localtime_r fills the caller's tm instead of shared static storage; this function is called
  // from the retry worker thread.
  localtime_r(&t, &local);
  std::array<char, 40> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string result(text.data(), n);
  // "+0800" as ISO 8601's extended form "+08:00".
  if (result.size() >= 5) result.insert(result.size() - 2, ":");
  return result;
}

// Appends to `into` without clearing it, and covers only positions that both the batch and the
// results have. Pictures saved, refused by the size filter or left out by a stop are not failures.
// The job is rebuilt with default run parameters, and only its address, alternative and save path
// are used. manifest->row(i) is read by batch position.
void CollectFailures(const DownloadBatch& batch, const PoolOutcome& outcome, std::time_t when,
                     std::vector<FailedPicture>& into, const ItemManifest* manifest) {
  const std::size_t count = std::min(batch.Size(), outcome.results.size());
  for (std::size_t i = 0; i < count; ++i) {
    const FetchResult& result = outcome.results[i];
    if (result.Succeeded() || result.Filtered() || result.kind == FetchKind::kStopped) continue;
    const PictureJob job = MakePictureJob(batch, DownloadRunParams{}, i);
    FailedPicture failed{job.address,   job.alternative,
                         job.savePath,  std::string(FetchKindName(result.kind)),
                         result.reason, LocalTimeText(when)};
    if (manifest) {
      failed.manifestFolder = manifest->folder;
      failed.row = manifest->row(i);
    }
    into.push_back(std::move(failed));
  }
}

// Every line gets thirteen fields. A picture without a manifest gets six more tabs after the tab
// that follows its time, which makes twelve tabs, and so leaves seven empty cells.
std::string FailedReportText(const std::vector<FailedPicture>& pictures) {
  std::string text(kHeader);
  text += '\n';
  for (const FailedPicture& p : pictures) {
    text += Cell(ToUtf8(p.address)) + '\t' + Cell(ToUtf8(p.alternative)) + '\t' +
            Cell(ToUtf8(p.path)) + '\t' + Cell(p.kind) + '\t' + Cell(p.reason) + '\t' +
            Cell(p.time) + '\t';
    if (p.manifestFolder.empty()) {
      text += "\t\t\t\t\t\t\n";
      continue;
    }
    const ManifestRow& r = p.row;
    text += Cell(ToUtf8(p.manifestFolder)) + '\t' + std::to_string(r.itemNumber) + '\t' +
            Cell(r.itemName) + '\t' + Cell(r.itemPage) + '\t' + Cell(r.price) + '\t' +
            ClassName(r.pictureClass) + '\t' + std::to_string(r.pictureNumber) + '\n';
  }
  return text;
}

std::vector<FailedPicture> ParseFailedReport(std::string_view text, std::string* error) {
  std::vector<FailedPicture> pictures;
  std::size_t lineNumber = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    // Strips the CR so that files saved with CRLF line ends still match the header and the path
    // checks.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lineNumber == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    // A header line anywhere else is parsed as data, and it fails the path check because "path"
    // does not start with "/".
    if (line.empty() || (lineNumber == 1 && (line == kHeader || line == kShortHeader))) continue;
    const std::vector<std::string> fields = SplitTabs(line);
    FailedPicture p;
    // Six fields is the older form and thirteen the current one; any other count rejects the
    // report.
    bool ok = fields.size() == kShortFieldCount || fields.size() == kFieldCount;
    if (ok) {
      p = {FromUtf8(fields[0]), FromUtf8(fields[1]), FromUtf8(fields[2]),
           fields[3],           fields[4],           fields[5]};
      // The path must be an absolute file path, not a folder, because the retry splits it into its
      // folder and a file name.
      ok = !p.address.empty() && p.path.starts_with(u'/') && !p.path.ends_with(u'/');
    }
    if (ok && fields.size() == kFieldCount) ok = ReadManifestCells(fields, p);
    if (!ok) {
      if (error) {
        *error = "line " + std::to_string(lineNumber) +
                 ": not an address, alternative, absolute file path, kind, reason and time "
                 "(and the cells of a manifest row)";
      }
      return {};
    }
    pictures.push_back(std::move(p));
  }
  if (error) error->clear();
  return pictures;
}

// Adds "/" only when it is missing. An empty dataDir gives the bare, relative file name.
std::u16string FailedReportPath(const std::u16string& dataDir) {
  std::u16string path = dataDir;
  if (!path.empty() && path.back() != u'/') path += u'/';
  return path + std::u16string(kFailedReportFileName);
}

// An empty list removes the file instead of writing a header-only report. A file that is already
// absent (ENOENT) counts as success.
WriteResult WriteFailedReport(const std::u16string& dataDir,
                              const std::vector<FailedPicture>& pictures) {
  const std::u16string path = FailedReportPath(dataDir);
  if (!pictures.empty()) return ReplaceFileContents(path, FailedReportText(pictures));
  const std::string file = ToUtf8(path);
  if (unlink(file.c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    return WriteResult::Failure(
        error, "cannot remove " + file + ": " + std::generic_category().message(error));
  }
  return WriteResult::Success();
}

// A missing file gives an empty list with an empty error. Any other open failure, an oversized
// file or a parse error gives an empty or partial list with a message that names the file.
std::vector<FailedPicture> ReadFailedReport(const std::u16string& dataDir, std::string* error) {
  const std::string file = ToUtf8(FailedReportPath(dataDir));
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    const int why = errno;
    // No report: no run has left failed pictures behind.
    if (error) {
      *error = why == ENOENT ? std::string()
                             : "cannot read " + file + ": " + std::generic_category().message(why);
    }
    return {};
  }
  // A report past 64 MiB (some 200,000 pictures) is not one a run wrote,
  // and reading it would break a run's memory bound.
  std::error_code sizeError;
  // When file_size itself fails, the size check is skipped and the file is read anyway.
  if (const auto size = std::filesystem::file_size(file, sizeError);
      !sizeError && size > kMaxReportBytes) {
    if (error) *error = file + ": larger than " + std::to_string(kMaxReportBytes >> 20) + " MiB";
    return {};
  }
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string parseError;
  std::vector<FailedPicture> pictures = ParseFailedReport(bytes.str(), &parseError);
  if (error) *error = parseError.empty() ? std::string() : file + ": " + parseError;
  return pictures;
}

bool HasFailedReport(const std::u16string& dataDir) {
  // Asked whenever a menu opens: a look at the file's size, not a read.
  std::error_code error;
  const auto size = std::filesystem::file_size(ToUtf8(FailedReportPath(dataDir)), error);
  // The short header is 41 bytes, so a file needs more than 42 bytes, the header plus its newline,
  // before it counts as holding entries.
  return !error && size > kShortHeader.size() + 1;
}

// The settings of kMarketplaceKind are copied here, on the caller's thread, so the worker works
// from a fixed snapshot even if the user changes the settings during the run.
RetryRequest MakeRetryRequest(const AppState& state) {
  RetryRequest request;
  NameRules rules{};
  SnapshotKindSettings(state, kMarketplaceKind, request.params, rules);
  request.options = rules.options;
  return request;
}

DownloadOutcome RetryFailedPictures(AppState& state, IMainWindow& window,
                                    const RetryRequest& request) {
  DownloadOutcome outcome;
  std::string error;
  std::vector<FailedPicture> report = ReadFailedReport(state.dataDir, &error);
  // An unreadable or malformed report ends the run as refused and leaves the file as it is,
  // because nothing is rewritten.
  if (!error.empty()) {
    outcome.end = RunEnd::kRefused;
    outcome.error = FormatText(u"无法读取失败图片列表：%s", FromUtf8(error));
    window.MessageBox(outcome.error, kMessageCaption, kMbOk | kMbIconWarning);
    // The state goes back to idle before DownloadFinished, so the button can start a new run
    // straight away.
    state.downloadState = kDownloadIdle;
    window.DownloadFinished(outcome);
    return outcome;
  }
  if (report.empty()) {
    // Nothing failed last time: done, with nothing to do.
    window.MessageBox(kNothingToRetry, kMessageCaption, kMbOk | kMbIconInformation);
    state.downloadState = kDownloadIdle;
    window.DownloadFinished(outcome);
    return outcome;
  }
  ShowDownloadBusy(state, window);
  // The shops' manifests that retried pictures are added to, by folder.
  std::map<std::u16string, ShopManifest> manifests;

  const DownloadParams& p = request.params;
  const DownloadRunParams params{p.minSizeKb, p.maxSizeKb, p.threadCount, p.timeoutSec};
  // The report to be: a picture that is saved, or now refused by the size
  // limits, leaves it; one that fails again gets its new outcome; one that a
  // stop left out stays as it was.
  std::vector<std::optional<FailedPicture>> next(report.begin(), report.end());
  const std::vector<FolderGroup> groups = GroupByFolder(report);
  // The stop request is checked only between folders; RequestStop ends the current folder's pool
  // run.
  for (std::size_t g = 0; g < groups.size() && state.downloadState != kDownloadStopRequested; ++g) {
    const FolderGroup& group = groups[g];
    // items counts folders tried, including those whose folder could not be made.
    ++outcome.items;
    window.SetControlText(ctl::kStatusLine,
                          FormatText(u"正在重试失败的图片，第%d/%d个文件夹",
                                     static_cast<int>(g + 1), static_cast<int>(groups.size())));
    DownloadBatch batch;
    batch.folder = group.folder;
    for (const std::size_t i : group.picks) {
      const FailedPicture& picture = report[i];
      // The address and its alternative travel in the batch's single entry for the picture, joined
      // by CRLF.
      batch.urls.push_back(picture.alternative.empty()
                               ? picture.address
                               : picture.address + u"\r\n" + picture.alternative);
      // The folder was cut from this same path, so removing its length leaves just the file name.
      batch.fileNames.push_back(picture.path.substr(group.folder.size()));
    }
    // A folder whose every picture failed was never made.
    std::u16string folder = group.folder;
    // When the folder cannot be made, no download is tried, and every picture of the group stays
    // in the report as a write failure with a new time.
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
    const PoolOutcome pooled =
        state.download.Run(batch, params, PoolReport{&window, ctl::kStatusDetail});
    // A pool run that never started leaves this group's entries unchanged.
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
    // Names are adopted first, then the format and order fixes run, and the manifest rows are made
    // last, so they use the names those steps leave.
    AdoptSavedNames(batch, pooled);
    // The flush runs only when at least one picture was saved.
    if (pooled.counts.saved > 0) FlushFileSystem(ToUtf8(batch.folder));
    if (request.options & OptFixFormat) FixPictureExtensions(batch.folder, batch.fileNames);
    // In list order among the retried pictures of the folder; the folder's
    // other pictures keep their times.
    if (request.options & OptFixOrder) FixPictureOrder(batch.folder, batch.fileNames);
    AddRetriedToManifests(report, group, batch, pooled, manifests, outcome);
  }
  if (state.downloadState == kDownloadStopRequested) outcome.end = RunEnd::kStopped;

  std::vector<FailedPicture> remaining;
  for (std::optional<FailedPicture>& picture : next) {
    if (picture) remaining.push_back(std::move(*picture));
  }
  // The report is rewritten even after a stop, so pictures saved before it leave the report. A
  // write failure is shown but does not change the outcome.
  if (const WriteResult written = WriteFailedReport(state.dataDir, remaining); !written) {
    window.MessageBox(FromUtf8(written.reason), kMessageCaption, kMbOk | kMbIconWarning);
  }
  ShowDownloadIdle(state, window, outcome.end);
  window.DownloadFinished(outcome);
  return outcome;
}

void StartRetryRun(AppState& state, IMainWindow& window) {
  // The same button stops a running retry or download: the stop is requested both through the
  // shared state and on the pool.
  if (state.downloadState != kDownloadIdle) {
    state.downloadState = kDownloadStopRequested;
    state.download.RequestStop();
    return;
  }
  state.downloadState = kDownloadRunning;
  // The request is built here, before the thread starts. state and window are captured by
  // reference, so both must outlive the worker. When the thread cannot start, the state returns to
  // idle.
  if (!StartWorker(state, [&state, &window, request = MakeRetryRequest(state)] {
        RetryFailedPictures(state, window, request);
      })) {
    window.MessageBox(u"Create thread:RetryFailedPictures failed.", kMessageCaption,
                      kMbOk | kMbIconError);
    state.downloadState = kDownloadIdle;
  }
}

}  // namespace bv
