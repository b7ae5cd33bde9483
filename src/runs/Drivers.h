// The two drivers behind the window's buttons: the list acquisition
// ("获取相册") that turns the address into listing records, and the download
// run ("下载") that downloads the selected records' pictures.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "model/Outcomes.h"
#include "model/RunEvents.h"
#include "runs/AppState.h"
#include "runs/OwnSettings.h"
#include "sites/ChangeSource.h"

namespace bv {

// The list of `state` as a crawl's target, ending on `stop`.
ListTarget ListTargetOf(AppState& state, std::stop_token stop);

// A list acquisition as the get-list button (or the command line) asks for
// it, taken on the caller's thread; the worker reads no control.
struct ListRequest {
  std::u16string address;             // the address box's text, trimmed
  int32_t albumType = kSubKindUnset;  // the album type box's selection when it is shown
  uint32_t serviceKind = kMarketplaceKind;
  // A listing of one record is downloaded at once (the "list" command turns
  // this off), into this folder with these settings.
  bool downloadSingleRecord = true;
  std::u16string saveFolder;
  DownloadParams params{};
  NameRules rules{};
  OwnSettings own;  // brisvane.ini, read when the request is made
  // Go on with the listing kept in the data folder where it was cut short
  // (its address when `address` is empty; it must be the same otherwise).
  bool resume = false;
};

// A download run as the download button (or the command line) asks for it.
struct DownloadRequest {
  uint32_t serviceKind = kMarketplaceKind;
  int32_t subKind = 0;
  std::u16string saveFolder;         // the save path box's text, trimmed
  std::vector<std::size_t> records;  // the selected records, top to bottom
  DownloadParams params{};
  NameRules rules{};
  ListingInfo listing;  // shop folders and a kept offer page
  OwnSettings own;      // brisvane.ini, read when the request is made
  // Going on with a run that was cut short: items whose folder holds the
  // marker of a finished download are left out, their pages not fetched.
  bool resume = false;
};

// The settings part of a request: the current kind's parameters and rules.
void SnapshotKindSettings(const AppState& state, uint32_t kind, DownloadParams& params,
                          NameRules& rules);

// Asks a running list acquisition (or download run) to stop; false when none
// runs. The get-list and download buttons stop a run this way, else start
// one.
bool StopListRun(AppState& state);
bool StopDownloadRun(AppState& state);

// Clears the list and starts GetListFunc on a worker thread with the
// request; a running acquisition is asked to stop instead. Ignored before
// start-up has finished.
void StartListAcquisition(AppState& state, RunEvents& events, ListRequest request);

// The list-acquisition worker: checks the address, rewrites it into a page
// template, crawls, names the shop folders, records the address in the
// history and downloads a single-record listing at once. Ends with
// events.ListFinished and returns the outcome.
ListOutcome GetListFunc(AppState& state, RunEvents& events, const ListRequest& request);

// Puts the records of the last crawl of `address` kept in the catalogue
// into the (cleared) list, marks and all, without fetching anything, as the
// history's "open" asks; false, and the list left as it was, when the
// catalogue holds none. Only while no list acquisition runs.
bool OpenListingFromCatalogue(AppState& state, RunEvents& events, Catalogue& catalogue,
                              const std::u16string& address);

// Starts the download driver on a worker thread with the request; a running
// run is asked to stop after its current item instead.
void StartDownloadRun(AppState& state, RunEvents& events, DownloadRequest request);

// The download driver: for each requested record, its pictures into the shop
// and item folders (or a download list), then the marker and the fixes.
// Ends with events.DownloadFinished and returns the outcome.
DownloadOutcome DownloadDriverFunc(AppState& state, RunEvents& events,
                                   const DownloadRequest& request);

// An address as typed or pasted, without the blanks around it (white space,
// and the ideographic, no-break and zero-width spaces and byte-order marks
// that pasting brings along).
std::u16string TrimmedAddress(std::u16string address);

// The page template the crawlers work from: the user's page and view
// parameters neutralised ("Vek1=", "Vek2="), a shop address turned into its
// full item list. `offerListing` tells whether it is a 1688 address.
std::u16string MakePageTemplate(std::u16string address, bool& offerListing);

// Marks a 1688 address (followed by "/", at a position greater than 0).
extern const char16_t* const k1688Domain;

// A download (or a retry) run begins (downloadState becomes running) and
// ends (idle again, telling how: "下载完毕", "已停止" after a stop, or "已中断"
// on an error every further item would meet).
void ShowDownloadBusy(AppState& state, RunEvents& events);
void ShowDownloadIdle(AppState& state, RunEvents& events, RunEnd end);

// Runs `work` on a worker thread kept in state.workers; false when the thread
// cannot be started.
bool StartWorker(AppState& state, std::function<void()> work);

// Joins every list and download worker, including those they start. Never
// call it from a worker.
void WaitForWorkers(AppState& state);

// Where pictures go when the user has chosen no folder: the data folder, or
// the documents folder's "Quellan" folder (created) when the data folder is a
// temporary one.
std::u16string DefaultSaveFolder(const std::u16string& dataDir);

}  // namespace bv
