// The download pool: downloads the pictures of one item's batch with several
// worker threads, one thread per picture, at most the configured number at
// once, each streaming its picture into a new file beside its target and
// saving it there without replacing a different picture.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "MyCode/URLSource2.h"
#include "model/Outcomes.h"
#include "model/PictureBatch.h"
#include "model/RunEvents.h"

namespace bv {

// The pause after each network read: none in fast mode.
constexpr uint32_t ReadPauseMs(bool fast) {
  return fast ? 0 : kReadPauseMs;
}

// Run parameters of the current service kind, taken from the run's request.
struct DownloadRunParams {
  uint32_t minKiB = 0;
  uint32_t maxKiB = 0;
  uint32_t workers = 5;
  uint32_t timeoutSec = 30;
  uint32_t readPauseMs = kReadPauseMs;  // after every network read; 0 in fast mode
};

// What one pool run did: the result of every picture (kStopped for one that
// was never started or was cancelled), and their counts.
struct PoolOutcome {
  bool started = true;  // false when the manager thread could not be started
  bool stopped = false;
  std::vector<FetchResult> results;
  PictureCounts counts;
};

// Where a pool reports: its progress as the run's detail, and the end of the
// batch with the elapsed seconds and the total; nowhere when null.
struct PoolReport {
  RunEvents* events = nullptr;
};

// The worker pool of the application. The download driver runs one batch at
// a time through it; the window thread may ask it to stop at any time.
class DownloadPool {
 public:
  DownloadPool() = default;
  DownloadPool(const DownloadPool&) = delete;
  DownloadPool& operator=(const DownloadPool&) = delete;
  // Cancels and joins whatever still runs.
  ~DownloadPool();

  // Downloads the batch: starts the manager thread (DownPicFunc) and waits
  // for it. Clears an earlier stop first; a stop asked through `stop` (the
  // run's) works as RequestStop. After a stop it returns without waiting for
  // the pictures still running; they finish on their own and are joined by
  // the next run or by Cancel.
  PoolOutcome Run(const DownloadBatch& batch, const DownloadRunParams& params,
                  const PoolReport& report, const std::stop_token& stop = {});

  // No further picture is started in the current run.
  void RequestStop();
  // RequestStop, and the pictures still running are cancelled and joined.
  // For closing: returns within a fraction of a second.
  void Cancel();

  // Set while a run is going on (the window's open-folder button reads it).
  std::atomic<bool> runningFlag{false};
  // Set by RequestStop until the next run starts.
  std::atomic<bool> stopFlag{false};

  // The folder of the batch being downloaded (the last one after a run).
  std::u16string CurrentFolder() const;

  // Pictures finished in the current run, successful or not.
  int32_t DownloadDoneCount() const;

 private:
  friend PoolOutcome DownPicFunc(DownloadPool& pool, const DownloadBatch& batch,
                                 const DownloadRunParams& params, const PoolReport& report);
  struct RunState;
  void KeepRunning(std::vector<std::thread> workers);
  void JoinLeftovers();

  mutable std::mutex mutex_;
  std::shared_ptr<RunState> run_;
  std::u16string folder_;  // under mutex_
  // Workers a stopped run left running.
  std::vector<std::thread> leftovers_;
};

// The manager: starts one worker per picture, at most params.workers alive,
// refills a slot whenever a worker ends, shows "已下载%d/%d......" and sends
// the batch-finished notification with the elapsed seconds and the total.
PoolOutcome DownPicFunc(DownloadPool& pool, const DownloadBatch& batch,
                        const DownloadRunParams& params, const PoolReport& report);

// What a worker needs of its picture, copied when it starts, so a worker that
// outlives a stop never reads a batch that the next item has changed.
struct PictureJob {
  std::u16string address;
  std::u16string alternative;  // fetched when the first address gave nothing usable
  std::u16string headers;
  std::u16string savePath;
  DownloadRunParams params;
  // The run's cancel flag (owned by the run, which outlives its workers).
  const std::atomic<bool>* cancel = nullptr;
};

// A job for picture i of the batch.
PictureJob MakePictureJob(const DownloadBatch& batch, const DownloadRunParams& params,
                          std::size_t i);

// Downloads one picture (with its alternative address when needed). A saved
// picture's result names the file it is in: its own name, or the next "(n)"
// name when a different picture already had it.
FetchResult DownloadPictureProc(const PictureJob& job);

// Gives every picture of the batch that a pool run saved the name it was
// really saved under, so the fixes that follow the run find the files.
void AdoptSavedNames(DownloadBatch& batch, const PoolOutcome& outcome);

}  // namespace bv
