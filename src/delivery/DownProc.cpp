#include "delivery/DownProc.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "MyCode/Trace.h"
#include "MyCode/URLSource2.h"
#include "model/TextFormat.h"

namespace bv {

namespace {

// Marks an address of the Topitme picture service.
constexpr std::u16string_view kTopitmeHost = u"topitme.com";

using Clock = std::chrono::steady_clock;

constexpr uint32_t kConnectTimeoutMs = 20000;
constexpr auto kSingleWorkerPause = std::chrono::milliseconds(2000);
// A first body this short from a Topitme host is a placeholder, not the picture.
constexpr uint32_t kTopitmeMinBody = 600;

}  // namespace

// One pool run, shared by the manager and its workers. Workers that outlive
// the manager (after a stop) keep it alive and count into it, not into the
// next run.
struct DownloadPool::RunState {
  explicit RunState(std::size_t total) : results(total), finished(total) {}

  std::atomic<int32_t> done{0};
  std::atomic<bool> cancel{false};  // watched by the workers' fetches
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::size_t> endedSlots;  // guarded by mutex
  // One entry per picture, each written by its own worker before it sets
  // the picture's finished flag.
  std::vector<FetchResult> results;
  std::vector<std::atomic<bool>> finished;
};

DownloadPool::~DownloadPool() {
  Cancel();
}

int32_t DownloadPool::DownloadDoneCount() const {
  std::lock_guard lock(mutex_);
  return run_ ? run_->done.load() : 0;
}

void DownloadPool::RequestStop() {
  stopFlag = true;
  std::shared_ptr<RunState> run;
  {
    std::lock_guard lock(mutex_);
    run = run_;
  }
  if (run) {
    std::lock_guard lock(run->mutex);
    run->changed.notify_all();
  }
}

void DownloadPool::Cancel() {
  {
    std::lock_guard lock(mutex_);
    if (run_) run_->cancel = true;
  }
  RequestStop();
  JoinLeftovers();
}

void DownloadPool::KeepRunning(std::vector<std::thread> workers) {
  std::lock_guard lock(mutex_);
  for (std::thread& worker : workers) leftovers_.push_back(std::move(worker));
}

void DownloadPool::JoinLeftovers() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(leftovers_);
  }
  for (std::thread& worker : workers) worker.join();
}

PictureJob MakePictureJob(const DownloadBatch& batch, const DownloadRunParams& params,
                          std::size_t i) {
  PictureJob job;
  const std::u16string& entry = batch.urls.at(i);
  const std::size_t crlf = entry.find(u"\r\n");
  if (crlf == std::u16string::npos) {
    job.address = entry;
  } else {
    job.address = entry.substr(0, crlf);
    job.alternative = entry.substr(crlf + 2);
  }
  if (i < batch.headerTexts.size()) job.headers = batch.headerTexts[i];
  job.savePath = batch.PicturePath(i);
  job.params = params;
  return job;
}

FetchResult DownloadPictureProc(const PictureJob& job) {
  ST_URLREQUEST request(job.address, job.savePath, kConnectTimeoutMs);
  request.headers = job.headers;
  request.minKiB = static_cast<int32_t>(job.params.minKiB);
  request.maxKiB = static_cast<int32_t>(job.params.maxKiB);
  request.readTimeoutMs = job.params.timeoutSec * 1000;
  request.attempts = 2;
  request.retryDelaySec = 1;
  request.cancel = job.cancel;
  request.readPauseMs = job.params.readPauseMs;
  const std::size_t topitme = job.alternative.find(kTopitmeHost);
  const bool topitmeAlternative = topitme != std::u16string::npos && topitme > 0;
  // With an alternative, a first body that will be fetched again from there
  // (an empty one, or a Topitme placeholder) is not saved, so the real
  // picture gets the name.
  if (!job.alternative.empty()) request.placeholderBelow = topitmeAlternative ? kTopitmeMinBody : 1;
  ST_URLRESPONSE response;
  FetchResult result = FetchUrl(request, response, FETCH_INFLATE_FOR_PAGE_TEST);
  if (job.alternative.empty() || result.kind == FetchKind::kStopped) return result;
  const bool placeholder = topitmeAlternative && result.bytes < kTopitmeMinBody;
  if (result.bytes == 0 || placeholder) {
    request.address = job.alternative;
    request.placeholderBelow = 0;
    result = FetchUrl(request, response, FETCH_INFLATE_FOR_PAGE_TEST);
  }
  return result;
}

void AdoptSavedNames(DownloadBatch& batch, const PoolOutcome& outcome) {
  const std::size_t count = std::min(batch.fileNames.size(), outcome.results.size());
  for (std::size_t i = 0; i < count; ++i) {
    const FetchResult& result = outcome.results[i];
    if (result.kind != FetchKind::kSaved || result.savedPath.empty()) continue;
    std::u16string& name = batch.fileNames[i];
    if (!name.empty() && name.front() == u'/') {
      name = result.savedPath;
    } else if (result.savedPath.starts_with(batch.folder)) {
      name = result.savedPath.substr(batch.folder.size());
    }
  }
}

PoolOutcome DownloadPool::Run(const DownloadBatch& batch, const DownloadRunParams& params,
                              const PoolReport& report, const std::stop_token& stop) {
  JoinLeftovers();
  stopFlag = false;
  const std::stop_callback onStop(stop, [this] { RequestStop(); });
  {
    std::lock_guard lock(mutex_);
    folder_ = batch.folder;
  }
  PoolOutcome outcome;
  try {
    std::thread manager([&] { outcome = DownPicFunc(*this, batch, params, report); });
    manager.join();
  } catch (const std::system_error& e) {
    Trace("download pool: cannot start the manager: %s", e.what());
    outcome.started = false;
  }
  return outcome;
}

std::u16string DownloadPool::CurrentFolder() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

PoolOutcome DownPicFunc(DownloadPool& pool, const DownloadBatch& batch,
                        const DownloadRunParams& params, const PoolReport& report) {
  const std::size_t total = batch.Size();
  const auto run = std::make_shared<DownloadPool::RunState>(total);
  {
    std::lock_guard lock(pool.mutex_);
    pool.run_ = run;
  }
  PoolOutcome outcome;
  const std::size_t slots = std::min<std::size_t>(params.workers, total);
  if (slots == 0) return outcome;

  pool.runningFlag = true;
  const auto started = Clock::now();
  std::vector<std::thread> workers(slots);

  // A worker that cannot be started counts its picture as finished at once.
  auto startWorker = [&](std::size_t slot, std::size_t picture) {
    PictureJob job = MakePictureJob(batch, params, picture);
    job.cancel = &run->cancel;
    if (workers[slot].joinable()) workers[slot].join();
    try {
      workers[slot] = std::thread([job = std::move(job), run, slot, picture] {
        FetchResult result;
        try {
          result = DownloadPictureProc(job);
        } catch (...) {
          Trace("download worker: picture failed with an exception");
          result.kind = FetchKind::kConnect;
          result.reason = "unexpected failure";
        }
        run->results[picture] = std::move(result);
        run->finished[picture].store(true, std::memory_order_release);
        run->done.fetch_add(1);
        std::lock_guard lock(run->mutex);
        run->endedSlots.push_back(slot);
        run->changed.notify_all();
      });
    } catch (const std::system_error& e) {
      Trace("download pool: cannot start a worker: %s", e.what());
      run->results[picture].kind = FetchKind::kConnect;
      run->results[picture].reason = "cannot start a worker thread";
      run->finished[picture].store(true, std::memory_order_release);
      run->done.fetch_add(1);
      std::lock_guard lock(run->mutex);
      run->endedSlots.push_back(slot);
    }
  };

  // Waits for the stop flag; true when the stop came before `pause` passed.
  auto stopDuring = [&](Clock::duration pause) {
    std::unique_lock lock(run->mutex);
    return run->changed.wait_for(lock, pause, [&] { return pool.stopFlag.load(); });
  };

  std::size_t next = 0;
  for (; next < slots; ++next) startWorker(next, next);

  int32_t shown = -1;
  bool stopped = false;
  for (;;) {
    std::vector<std::size_t> ended;
    {
      std::unique_lock lock(run->mutex);
      run->changed.wait(lock, [&] { return !run->endedSlots.empty() || pool.stopFlag; });
      if (pool.stopFlag) {
        stopped = true;
        break;
      }
      ended.swap(run->endedSlots);
    }
    for (const std::size_t slot : ended) {
      if (next >= total) continue;
      if (params.workers == 1 && stopDuring(kSingleWorkerPause)) {
        stopped = true;
        break;
      }
      startWorker(slot, next++);
    }
    const int32_t done = run->done.load();
    const bool last = done >= static_cast<int32_t>(total);
    if (done != shown || last) {
      if (report.events) {
        report.events->Detail(FormatText(u"已下载%d/%d......", done, static_cast<int>(total)));
      }
      shown = done;
    }
    if (last || stopped) break;
  }

  if (stopped) {
    // Pictures still running finish on their own; the pool joins them later.
    pool.KeepRunning(std::move(workers));
  } else {
    for (std::thread& worker : workers) {
      if (worker.joinable()) worker.join();
    }
  }

  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
  if (report.events) report.events->PicturesDone(elapsed, total);

  outcome.stopped = stopped;
  // Pictures that have not ended (never started, or still running after a
  // stop) count as stopped.
  outcome.results.resize(total);
  for (std::size_t i = 0; i < total; ++i) {
    if (run->finished[i].load(std::memory_order_acquire)) {
      outcome.results[i] = run->results[i];
    } else {
      outcome.results[i].kind = FetchKind::kStopped;
      outcome.results[i].reason = "已终止";
    }
  }
  for (const FetchResult& result : outcome.results) outcome.counts.Add(result);
  pool.runningFlag = false;
  return outcome;
}

}  // namespace bv
