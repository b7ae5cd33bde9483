// The two drivers behind the window's buttons: the list acquisition
// ("获取相册") that turns the address into listing records, and the download
// run ("下载") that downloads the selected records' pictures.
#pragma once

#include <functional>
#include <string>

#include "AppState.h"

namespace bv {

class IMainWindow;

// The get-list button: stops a running acquisition, or clears the list and
// starts GetListFunc on a worker thread. Ignored before start-up has finished.
void StartListAcquisition(AppState& state, IMainWindow& window);

// The list-acquisition worker: checks the address, rewrites it into a page
// template, crawls, names the shop folders, records the address in the
// history and downloads a single-record listing at once.
int GetListFunc(AppState& state, IMainWindow& window);

// The download button: stops a running run after its current item, or starts
// the download driver on a worker thread.
void StartDownloadRun(AppState& state, IMainWindow& window);

// The download driver: for each selected record, its pictures into the shop
// and item folders (or a download list), then the marker and the fixes.
int DownloadDriverFunc(AppState& state, IMainWindow& window);

// The page template the crawlers work from: the user's page and view
// parameters neutralised ("Vek1=", "Vek2="), a shop address turned into its
// full item list. `offerListing` tells whether it is a 1688 address.
std::u16string MakePageTemplate(std::u16string address, bool& offerListing);

// Marks a 1688 address (followed by "/", at a position greater than 0).
extern const char16_t* const k1688Domain;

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
