// The download pool: downloads the pictures of items' batches with several
// worker threads, at most the configured number at once, each streaming its
// picture into a new file beside its target and saving it there without
// replacing a different picture.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
  RateLimit* rateLimit = nullptr;       // the run's, shared by its fetches; none when null
};

// What one pool run did: the result of every picture (kStopped for one that
// was never started or was cancelled), and their counts.
struct PoolOutcome {
  bool started = true;  // false when no worker thread could be started
  bool stopped = false;
  std::vector<FetchResult> results;
  PictureCounts counts;
};

// Where a pool reports: its progress as the run's detail, and the end of the
// batch with the elapsed seconds and the total; nowhere when null.
struct PoolReport {
  RunEvents* events = nullptr;
};

// The worker pool of the application: a fixed set of worker threads, made
// as they are first needed and kept until the pool goes, that take the
// pictures of the batches handed to them in the order they were handed, at
// most `workers` at once. A thread keeps its transfer handles from picture
// to picture. The download run hands it one batch at a time (Run); fast
// mode hands it the next items' batches while earlier ones still download
// (Submit). The window thread may ask it to stop at any time.
class DownloadPool {
 public:
  // One batch handed to the pool.
  struct BatchRun;
  using Ticket = std::shared_ptr<BatchRun>;

  DownloadPool() = default;
  DownloadPool(const DownloadPool&) = delete;
  DownloadPool& operator=(const DownloadPool&) = delete;
  // Cancels what still runs and ends the threads.
  ~DownloadPool();

  // Downloads the batch and waits for it, showing "已下载%d/%d......" as
  // its pictures end. Clears an earlier stop first; a stop asked through
  // `stop` (the run's) works as RequestStop. After a stop it returns
  // without waiting for the pictures still running; they finish on their
  // own, and the next run waits for them before it starts.
  PoolOutcome Run(const DownloadBatch& batch, const DownloadRunParams& params,
                  const PoolReport& report, const std::stop_token& stop = {});

  // Begins a run of batches: waits for what a stopped run left still
  // running and clears its stop. Run does it itself.
  void BeginRun();
  // Fast mode: queues the batch behind those handed before in the run and
  // returns at once; null when no worker thread could be started.
  Ticket Submit(const DownloadBatch& batch, const DownloadRunParams& params);
  // Waits until a picture ends, a stop is asked, or `timeout` passes.
  void WaitForChange(std::chrono::milliseconds timeout);
  // True once every picture of the batch has ended, or a stop was asked
  // (the pictures still running then finish on their own).
  bool Ended(const BatchRun& batch) const;
  // What the batch did; a picture that has not ended counts as stopped.
  PoolOutcome Outcome(const BatchRun& batch) const;
  // Pictures handed to the pool that no worker has taken yet.
  std::size_t Waiting() const;
  // Pictures ended, and pictures handed, since the run's first batch.
  std::pair<std::size_t, std::size_t> RunProgress() const;

  // No further picture is started in the current run.
  void RequestStop();
  // RequestStop, and the pictures still running are cancelled and waited
  // for. For closing: returns within a fraction of a second.
  void Cancel();

  // Set while a run is going on (the window's open-folder button reads it).
  std::atomic<bool> runningFlag{false};
  // Set by RequestStop until the next run starts.
  std::atomic<bool> stopFlag{false};

  // The folder of the batch being downloaded (the last one after a run).
  std::u16string CurrentFolder() const;

  // Pictures of the newest batch that have ended, successful or not.
  int32_t DownloadDoneCount() const;

 private:
  bool StartThreads(std::size_t count);  // under mutex_
  void WaitIdle(std::unique_lock<std::mutex>& lock);
  void Work();

  // Watched by every picture's fetch; set while Cancel waits.
  std::atomic<bool> cancel_{false};
  mutable std::mutex mutex_;
  std::condition_variable work_;     // workers wait here for a picture
  std::condition_variable changed_;  // the others for a picture's end or a stop
  std::vector<std::thread> threads_;
  bool quit_ = false;
  std::size_t limit_ = 0;     // pictures at once: the newest batch's workers
  std::size_t inFlight_ = 0;  // pictures a worker has taken and not ended
  std::deque<Ticket> queue_;  // batches with pictures no worker has taken
  // The run's batches that some item still holds: a stop ends them all,
  // also those whose pictures are all running.
  std::vector<std::weak_ptr<BatchRun>> handed_;
  Ticket newest_;
  std::size_t runDone_ = 0;  // RunProgress
  std::size_t runTotal_ = 0;
  std::u16string folder_;
};

// What a worker needs of its picture, copied when its batch is handed to the
// pool, so a worker never reads a batch that the next item has changed.
struct PictureJob {
  std::u16string address;
  std::u16string alternative;  // fetched when the first address gave nothing usable
  std::u16string headers;
  std::u16string savePath;
  DownloadRunParams params;
  // The pool's cancel flag, which outlives its workers.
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
