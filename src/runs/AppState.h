// The session: what the window thread and the runs share (the settings, the
// listing records and what the listing found about its shop, the download
// pool, the workers) and the state codes and stops through which they
// coordinate.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/Catalogue.h"
#include "delivery/DownProc.h"
#include "model/ItemList.h"
#include "model/RunEvents.h"
#include "model/SavedSettings.h"
#include "model/Settings.h"

namespace bv {

// State codes of the list acquisition and the thumbnail view rebuild.
enum RunState : uint8_t { kIdle = 0, kRunning = 1, kStopRequested = 2 };
// State codes of a download run.
enum DownloadState : uint8_t {
  kDownloadIdle = 0,
  kDownloadRunning = 1,
  kDownloadStopRequested = 3,
};

// The stop of one kind of run. A run takes the token of a source made fresh
// when it is started, so a stop asked of one run never reaches the next; the
// state code beside it is only what the window shows.
class RunStop {
 public:
  // A fresh source for a run that is being started.
  void Renew();
  // The token of the current run (or of the next, before any has started).
  std::stop_token Token() const;
  // Asks the current run to stop.
  void Request();
  bool Requested() const;

 private:
  mutable std::mutex mutex_;
  std::stop_source source_;
};

// The main window's state: what the window and the workers genuinely share.
// A run takes everything else it needs from its request, made on the
// caller's thread, and returns what it found as a value. The settings
// (SettingsState) go through their lock; so does the listing info.
struct AppState : SettingsState {
  ItemList items;

  std::u16string listFilter;  // substring filter of the album list (window thread)

  std::atomic<uint32_t> serviceKind{0};
  std::atomic<int32_t> subKind{0};

  bool thumbMode = false;
  uint8_t thumbsPerRow = 6;
  uint8_t thumbWidth = 113;
  uint8_t thumbHeight = 120;

  std::atomic<uint8_t> thumbState{kIdle};
  // What the window shows of the list run and of the download (or retry)
  // run; each run stops through its own RunStop.
  std::atomic<uint8_t> listState{kIdle};
  std::atomic<uint8_t> downloadState{kDownloadIdle};
  RunStop listStop;
  RunStop downloadStop;
  // The current item's pictures and the pool that downloads them.
  DownloadPool download;

  std::atomic<bool> ready{false};  // start-up finished
  bool loginMode1 = false;         // web login dialog is modeless

  // The list and download workers started so far and not yet joined, so
  // that the headless front end, the tests and the end of the program can
  // wait for them (a worker may start another: the list worker starts the
  // download of a one-record listing).
  struct WorkerThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex workersMutex;
  std::vector<WorkerThread> workers;

  // Where the workers' runs report, registered by the front end that creates
  // both. Closing cancels its waiting events before the joins, so a close on
  // the window thread never waits for a worker that waits for that thread.
  // It must outlive the state, or be unregistered after Close().
  std::atomic<RunEvents*> events{nullptr};

  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  // Closes the state (see Close), so no worker outlives it.
  ~AppState();

  // The one stop for the end of the program: every run is asked to stop
  // (its RunStop, the thumbnails), every fetch ends at once (`closing`), and
  // the registered events are cancelled so that no worker waits for the
  // user. Returns at once; the stops stay asked.
  void StopEverything();

  // StopEverything, then the pictures still running are dropped and the
  // workers joined. Never call it from a worker.
  void Close();

  // Joins every worker, including those started meanwhile by the workers
  // themselves. Never call it from a worker.
  void JoinWorkers();

  // The listing info of the current list (set by the list worker at its end,
  // cleared when a new list starts).
  ListingInfo Listing() const;
  void SetListing(ListingInfo info);

  // Set when the program closes: beyond a stop, which lets the page or
  // picture being fetched finish, every fetch still running ends at once.
  std::atomic<bool> closing{false};

  // The data folder's catalogue, opened by the first run that records into
  // it and kept for the others (see CatalogueOf).
  std::mutex catalogueMutex;
  std::shared_ptr<Catalogue> catalogue;

 private:
  mutable std::mutex listingMutex_;
  ListingInfo listing_;
};

}  // namespace bv
