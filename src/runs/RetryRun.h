// A retry of exactly the pictures of the report of failed pictures
// (FailedReport.h): it fetches them to their paths through the download pool
// (so the size limits, the "(n)" rule and the fixes are those of a download)
// where a download into the line's save folder would write, and puts back
// what still fails.
#pragma once

#include "delivery/FailedReport.h"
#include "model/Outcomes.h"
#include "model/RunEvents.h"
#include "runs/AppState.h"

namespace bv {

// A retry as the window's entry (or the command line) asks for it: the
// marketplace's current download parameters and switches, and fast mode.
struct RetryRequest {
  DownloadParams params{};
  uint16_t options = 0;    // the name rules' switches; fix-format and fix-order apply
  bool fast = false;       // no pause after each network read
  uint64_t rateLimit = 0;  // bytes per second, all fetches together; 0: none
};
RetryRequest MakeRetryRequest(const AppState& state);

// The retry worker: the report's pictures, grouped by folder, through the
// download pool; fixes as a download makes them; the report rewritten with
// the pictures that still fail (and those a stop left out); the pictures it
// saves get their rows in their shops' manifests. Refused, with a message,
// when the report cannot be read; with no report or none in it, it says
// there is nothing to retry and ends as completed with no items. Hands its
// outcome to events.DownloadFinished and returns it (items: the folders
// worked on).
DownloadOutcome RetryFailedPictures(AppState& state, RunEvents& events,
                                    const RetryRequest& request);

// The window's entry: stops a running download or retry, or starts the retry
// on a worker thread with the current settings.
void StartRetryRun(AppState& state, RunEvents& events);

}  // namespace bv
