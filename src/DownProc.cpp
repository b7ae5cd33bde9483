/*
 * Downloads one batch of pictures with detached worker threads, one per picture. StartDownloadPool
 * clears the stop flag and runs DownPicFunc as the manager, which makes a fresh Run through
 * BeginRun. The manager starts up to params.workers workers, each holding a copied PictureJob,
 * then waits on the Run's condition variable for ended slots and refills each with the next
 * picture. It stops once every picture is counted done or a stop is requested. Workers and
 * RequestStop share only the Run's counter, slot list and condition variable.
 */
#include "DownProc.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "MyCode/Trace.h"
#include "MyCode/URLSource2.h"
#include "TextFormat.h"

namespace bv {

namespace {

// Marks an address of the Topitme picture service.
constexpr std::u16string_view kTopitmeHost = u"topitme.com";

using Clock = std::chrono::steady_clock;

// The connect limit is fixed here; the read limit comes from params.timeoutSec.
constexpr uint32_t kConnectTimeoutMs = 20000;
// With a single worker, the manager waits this long before each further picture, and ends early if
// a stop arrives.
constexpr auto kSingleWorkerPause = std::chrono::milliseconds(2000);
// A first body this short from a Topitme host is a placeholder, not the picture.
constexpr std::size_t kTopitmeMinBody = 600;

}  // namespace

// One pool run, shared by the manager and its workers. Workers that outlive
// the manager (after a stop) keep it alive and count into it, not into the
// next run.
struct DownloadPool::Run {
  // Rises once per picture: saved, failed, thrown, or whose thread never started. The manager
  // compares it with the batch size.
  std::atomic<int32_t> done{0};
  std::mutex mutex;
  std::condition_variable changed;
  // The manager swaps the whole list out, so several ends in one wakeup each start a picture.
  std::vector<std::size_t> endedSlots;  // guarded by mutex
};

void DownloadBatch::ClearPictures() {
  urls.clear();
  fileNames.clear();
  headerTexts.clear();
}

std::u16string DownloadBatch::PicturePath(std::size_t i) const {
  if (i >= fileNames.size()) return {};
  const std::u16string& name = fileNames[i];
  // For example, folder "/a/" with "b.jpg" gives "/a/b.jpg", while "/x/c.jpg" is kept as it is. An
  // index past the names gives an empty path.
  if (!name.empty() && name.front() == u'/') return name;
  return folder + name;
}

int32_t DownloadPool::DownloadDoneCount() const {
  std::lock_guard lock(runMutex_);
  // Zero before the first run; afterwards the latest run's count, even once that run has ended.
  return run_ ? run_->done.load() : 0;
}

void DownloadPool::RequestStop() {
  DownloadStopFlag = true;
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(runMutex_);
    run = run_;
  }
  if (run) {
    // Notifying under the Run's mutex means a manager between checking its predicate and waiting
    // cannot miss the flag.
    std::lock_guard lock(run->mutex);
    run->changed.notify_all();
  }
}

std::shared_ptr<DownloadPool::Run> DownloadPool::BeginRun() {
  auto run = std::make_shared<Run>();
  std::lock_guard lock(runMutex_);
  run_ = run;
  return run;
}

PictureJob MakePictureJob(const DownloadBatch& batch, const DownloadRunParams& params,
                          std::size_t i) {
  PictureJob job;
  const std::u16string& entry = batch.urls.at(i);
  // An entry "A\r\nB" gives address A and alternative B. Without CR LF the alternative stays empty
  // and no second fetch happens.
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

void DownloadPictureProc(const PictureJob& job) {
  ST_URLREQUEST request(job.address, job.savePath, kConnectTimeoutMs);
  request.headers = job.headers;
  request.minKiB = static_cast<int32_t>(job.params.minKiB);
  request.maxKiB = static_cast<int32_t>(job.params.maxKiB);
  request.readTimeoutMs = job.params.timeoutSec * 1000;
  request.attempts = 2;
  request.retryDelaySec = 1;
  ST_URLRESPONSE response;
  FetchUrl(request, response, FETCH_CACHE_WRITE | FETCH_CACHE_READ);
  if (job.alternative.empty()) return;
  const std::size_t topitme = job.alternative.find(kTopitmeHost);
  // A Topitme host must be found past the alternative's first character, and the first body must
  // be under 600 bytes.
  const bool placeholder =
      topitme != std::u16string::npos && topitme > 0 && response.body.size() < kTopitmeMinBody;
  if (response.body.empty() || placeholder) {
    request.address = job.alternative;
    FetchUrl(request, response, FETCH_CACHE_WRITE | FETCH_CACHE_READ);
  }
}

std::thread StartDownloadPool(DownloadPool& pool) {
  pool.DownloadStopFlag = false;
  try {
    // The manager holds the pool by reference, so the pool must outlive the joined thread.
    return std::thread([&pool] { DownPicFunc(pool); });
  } catch (const std::system_error& e) {
    Trace("download pool: cannot start the manager: %s", e.what());
    return std::thread();
  }
}

int DownPicFunc(DownloadPool& pool) {
  const std::shared_ptr<DownloadPool::Run> run = pool.BeginRun();
  const DownloadBatch& batch = pool.batch;
  const DownloadRunParams params = pool.params;
  const std::size_t total = batch.Size();
  // With 5 workers and 3 pictures there are 3 slots. An empty batch returns at once, with no
  // running flag and no notification.
  const std::size_t slots = std::min<std::size_t>(params.workers, total);
  if (slots == 0) return 0;

  pool.DownloadRunningFlag = true;
  const auto started = Clock::now();

  // A worker that cannot be started counts its picture as finished at once.
  auto startWorker = [&](std::size_t slot, std::size_t picture) {
    PictureJob job = MakePictureJob(batch, params, picture);
    try {
      // The copied run pointer keeps the Run alive for workers that outlive the manager.
      std::thread([job = std::move(job), run, slot] {
        try {
          DownloadPictureProc(job);
        } catch (...) {
          Trace("download worker: picture failed with an exception");
        }
        run->done.fetch_add(1);
        std::lock_guard lock(run->mutex);
        run->endedSlots.push_back(slot);
        run->changed.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      Trace("download pool: cannot start a worker: %s", e.what());
      // No notify is needed: the manager is this thread and checks the list before it waits.
      run->done.fetch_add(1);
      std::lock_guard lock(run->mutex);
      run->endedSlots.push_back(slot);
    }
  };

  // Waits for the stop flag; true when the stop came before `pause` passed.
  auto stopDuring = [&](Clock::duration pause) {
    std::unique_lock lock(run->mutex);
    return run->changed.wait_for(lock, pause, [&] { return pool.DownloadStopFlag.load(); });
  };

  std::size_t next = 0;
  // At first, slot i downloads picture i.
  for (; next < slots; ++next) startWorker(next, next);

  int32_t shown = -1;
  for (;;) {
    std::vector<std::size_t> ended;
    {
      std::unique_lock lock(run->mutex);
      run->changed.wait(lock, [&] { return !run->endedSlots.empty() || pool.DownloadStopFlag; });
      if (pool.DownloadStopFlag) break;
      ended.swap(run->endedSlots);
    }
    bool stopped = false;
    for (const std::size_t slot : ended) {
      // Once every picture has started, ended slots just retire.
      if (next >= total) continue;
      if (params.workers == 1 && stopDuring(kSingleWorkerPause)) {
        stopped = true;
        break;
      }
      startWorker(slot, next++);
    }
    const int32_t done = run->done.load();
    // For example, a total of 7 ends the loop when done reaches 7.
    const bool last = done >= static_cast<int32_t>(total);
    if (done != shown || last) {
      if (batch.notifyWindow) {
        batch.notifyWindow->SetControlText(
            batch.statusControl, FormatText(u"已下载%d/%d......", done, static_cast<int>(total)));
      }
      shown = done;
    }
    // After a stop the loop leaves without waiting for running workers.
    if (last || stopped) break;
  }

  // Workers still running after a stop finish (or time out) on their own.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
  if (batch.notifyWindow) {
    batch.notifyWindow->SendNotification(kMsgBatchFinished, static_cast<intptr_t>(elapsed),
                                         static_cast<intptr_t>(total));
  }
  // Cleared only after the notification has been sent.
  pool.DownloadRunningFlag = false;
  return 0;
}

}  // namespace bv
