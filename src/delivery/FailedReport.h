// The report of the pictures a download run could not fetch (RetryRun.h
// retries exactly those).
//
// A run that ends with failed pictures lists them in "failed.tsv" in the data
// folder (UTF-8, a header line, then one TAB-separated line per picture:
// address, alternative address, target path, outcome kind, reason, time, the
// run's save folder, and for the relisting manifest the shop folder it lies
// in and the item's number, name, page and price and the picture's class and
// number; reports of older versions have the first six only). Each run
// replaces, under the data folder's lock, the lines of the item folders it
// downloaded and keeps the others (another run's at the same time); the file
// goes when no line is left. It is read as a bounded stream.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "MyCode/AtomicFile.h"
#include "delivery/DownProc.h"
#include "delivery/Manifest.h"
#include "model/ItemList.h"
#include "model/Outcomes.h"

namespace bv {

inline constexpr std::u16string_view kFailedReportFileName = u"failed.tsv";

// One line of the report.
struct FailedPicture {
  std::u16string address;
  std::u16string alternative;  // empty when the picture has none
  std::u16string path;         // where the picture was to be saved (absolute)
  std::string kind;            // the outcome's kind name ("http-status", "connect" …)
  std::string reason;
  std::string time;  // ISO 8601 local time with offset, "2024-05-01T09:30:00+08:00"
  // The save folder of the run (ends with "/"; empty in reports of older
  // versions): the retry writes nowhere a download into it would not.
  std::u16string saveFolder = {};
  // Where the picture's manifest row goes once it is saved: the shop folder
  // (ends with "/"; empty when its run wrote no manifest), and the row's item
  // and picture cells (the file and address come from the picture itself).
  std::u16string manifestFolder = {};
  ManifestRow row = {};

  bool operator==(const FailedPicture&) const = default;
};

// The manifest an item's pictures go into, for the report of its failures.
struct ItemManifest {
  std::u16string folder;                        // the shop folder
  std::function<ManifestRow(std::size_t)> row;  // the row of the batch's picture i
};

// `t` as ISO 8601 local time with its offset.
std::string LocalTimeText(std::time_t t);

// Appends the failed pictures of one pool run over `batch`: failures only, not
// the pictures refused by the size limits nor those a stop left out.
// Each names `saveFolder`, the run's; with `manifest`, each carries its
// manifest row.
void CollectFailures(const DownloadBatch& batch, const PoolOutcome& outcome, std::time_t when,
                     std::vector<FailedPicture>& into, const std::u16string& saveFolder,
                     const ItemManifest* manifest = nullptr);

// A report holds at most this many pictures: reading one stays within a
// run's memory bound, and a run that fails more lists the first ones.
inline constexpr std::size_t kMaxReportPictures = 20'000;

// The pictures of a report, or why it could not be read.
using ReportRead = Result<std::vector<FailedPicture>>;

// The report's text, and the pictures of such a text. Parsing fails (with the
// line's number in the reason) on a line without its six or
// fourteen fields, with a relative path, a save folder or manifest cells that
// are not such, a NUL byte, bytes that are not UTF-8, or more than 64 KiB,
// and past kMaxReportPictures pictures; blank lines are skipped and CR LF
// line ends accepted.
std::string FailedReportText(const std::vector<FailedPicture>& pictures);
ReportRead ParseFailedReport(std::string_view text);

// The report of the data folder `dataDir` (ends with "/").
std::u16string FailedReportPath(const std::u16string& dataDir);
// Replaces the report by `pictures` through the atomic writer, or removes it
// when there are none.
WriteResult WriteFailedReport(const std::u16string& dataDir,
                              const std::vector<FailedPicture>& pictures);
// The pictures of the report, read as a stream; no report at all reads as
// one without pictures.
ReportRead ReadFailedReport(const std::u16string& dataDir);
// True when the report exists and holds more than its header (the window's
// retry entry is enabled then); looks only at the file's size.
bool HasFailedReport(const std::u16string& dataDir);

// Replaces, under the data folder's lock, the pictures of the report that
// `replaced` picks by `pictures`, keeping every other line (those of runs
// at once), so that a run replaces only its own lines; removes the report
// when nothing is left.
WriteResult MergeFailedReport(const std::u16string& dataDir,
                              const std::function<bool(const FailedPicture&)>& replaced,
                              const std::vector<FailedPicture>& pictures);

}  // namespace bv
