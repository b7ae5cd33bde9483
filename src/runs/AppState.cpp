#include "runs/AppState.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "model/TextFormat.h"

namespace bv {

ListingInfo AppState::Listing() const {
  std::lock_guard lock(listingMutex_);
  return listing_;
}

void AppState::SetListing(ListingInfo info) {
  std::lock_guard lock(listingMutex_);
  listing_ = std::move(info);
}

void RunStop::Renew() {
  std::lock_guard lock(mutex_);
  source_ = std::stop_source();
}

std::stop_token RunStop::Token() const {
  std::lock_guard lock(mutex_);
  return source_.get_token();
}

void RunStop::Request() {
  std::lock_guard lock(mutex_);
  source_.request_stop();
}

bool RunStop::Requested() const {
  std::lock_guard lock(mutex_);
  return source_.stop_requested();
}

AppState::~AppState() {
  Close();
}

void AppState::StopEverything() {
  // Stop first, so a worker released from a wait ends instead of going on;
  // cancel before any join, so no worker is left waiting for the window.
  closing = true;
  listState = kStopRequested;
  downloadState = kDownloadStopRequested;
  listStop.Request();
  downloadStop.Request();
  thumbState = kStopRequested;
  if (RunEvents* reported = events.load()) reported->Cancel();
}

void AppState::Close() {
  StopEverything();
  download.Cancel();
  JoinWorkers();
}

void AppState::JoinWorkers() {
  for (;;) {
    std::vector<WorkerThread> taken;
    {
      std::lock_guard lock(workersMutex);
      taken.swap(workers);
    }
    if (taken.empty()) return;
    for (WorkerThread& worker : taken) worker.thread.join();
  }
}

}  // namespace bv
