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
  request.rateLimit = job.params.rateLimit;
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

// One batch handed to the pool; guarded by the pool's mutex.
struct DownloadPool::BatchRun {
  std::vector<PictureJob> jobs;
  std::vector<FetchResult> results;
  std::vector<char> ended;  // per picture
  std::size_t taken = 0;    // the next picture for a worker
  std::size_t done = 0;
  bool stopped = false;  // its pictures not taken are never started
  uint32_t workers = 0;
  // One worker alone pauses between the batch's pictures.
  Clock::time_point notBefore;
};

DownloadPool::~DownloadPool() {
  Cancel();
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool DownloadPool::StartThreads(std::size_t count) {
  while (threads_.size() < count) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error& e) {
      Trace("download pool: cannot start a worker: %s", e.what());
      break;
    }
  }
  return !threads_.empty();
}

void DownloadPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (quit_) return;
    if (queue_.empty() || inFlight_ >= limit_) {
      work_.wait(lock);
      continue;
    }
    const Ticket batch = queue_.front();
    if (Clock::now() < batch->notBefore) {
      work_.wait_until(lock, batch->notBefore);
      continue;
    }
    const std::size_t picture = batch->taken++;
    if (batch->taken == batch->jobs.size()) queue_.pop_front();
    ++inFlight_;
    lock.unlock();
    FetchResult result;
    try {
      result = DownloadPictureProc(batch->jobs[picture]);
    } catch (...) {
      Trace("download worker: picture failed with an exception");
      result.kind = FetchKind::kConnect;
      result.reason = "unexpected failure";
    }
    lock.lock();
    batch->results[picture] = std::move(result);
    batch->ended[picture] = 1;
    ++batch->done;
    ++runDone_;
    --inFlight_;
    if (batch->workers == 1) batch->notBefore = Clock::now() + kSingleWorkerPause;
    // The slot freed is this worker's own next picture, so only those that
    // wait for an end are told, not the idle workers.
    changed_.notify_all();
  }
}

void DownloadPool::WaitIdle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return inFlight_ == 0; });
}

void DownloadPool::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    stopFlag = true;
    queue_.clear();
    for (const std::weak_ptr<BatchRun>& handed : handed_) {
      if (const Ticket batch = handed.lock()) batch->stopped = true;
    }
  }
  changed_.notify_all();
}

void DownloadPool::Cancel() {
  cancel_ = true;
  RequestStop();
  std::unique_lock lock(mutex_);
  WaitIdle(lock);
  cancel_ = false;
}

void DownloadPool::BeginRun() {
  std::unique_lock lock(mutex_);
  // What a stopped run left still running ends before this run starts.
  WaitIdle(lock);
  stopFlag = false;
  runDone_ = 0;
  runTotal_ = 0;
  handed_.clear();
}

DownloadPool::Ticket DownloadPool::Submit(const DownloadBatch& batch,
                                          const DownloadRunParams& params) {
  auto run = std::make_shared<BatchRun>();
  const std::size_t total = batch.Size();
  run->jobs.reserve(total);
  for (std::size_t i = 0; i < total; ++i) {
    run->jobs.push_back(MakePictureJob(batch, params, i));
    run->jobs.back().cancel = &cancel_;
  }
  run->results.resize(total);
  run->ended.resize(total);
  run->workers = std::max<uint32_t>(params.workers, 1);
  std::unique_lock lock(mutex_);
  if (!StartThreads(run->workers)) return nullptr;
  limit_ = run->workers;
  runTotal_ += total;
  folder_ = batch.folder;
  newest_ = run;
  std::erase_if(handed_, [](const std::weak_ptr<BatchRun>& handed) { return handed.expired(); });
  handed_.push_back(run);
  if (stopFlag) {
    run->stopped = true;
  } else if (total > 0) {
    queue_.push_back(run);
  }
  lock.unlock();
  work_.notify_all();
  return run;
}

void DownloadPool::WaitForChange(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const std::size_t done = runDone_;
  changed_.wait_for(lock, timeout, [&] { return runDone_ != done || stopFlag; });
}

bool DownloadPool::Ended(const BatchRun& batch) const {
  std::lock_guard lock(mutex_);
  return batch.stopped || batch.done == batch.jobs.size();
}

PoolOutcome DownloadPool::Outcome(const BatchRun& batch) const {
  const std::lock_guard lock(mutex_);
  PoolOutcome outcome;
  outcome.stopped = batch.stopped;
  // Pictures that have not ended (never started, or still running after a
  // stop) count as stopped.
  outcome.results.resize(batch.jobs.size());
  for (std::size_t i = 0; i < batch.jobs.size(); ++i) {
    if (batch.ended[i]) {
      outcome.results[i] = batch.results[i];
    } else {
      outcome.results[i].kind = FetchKind::kStopped;
      outcome.results[i].reason = "已终止";
    }
  }
  for (const FetchResult& result : outcome.results) outcome.counts.Add(result);
  return outcome;
}

std::size_t DownloadPool::Waiting() const {
  std::lock_guard lock(mutex_);
  std::size_t waiting = 0;
  for (const Ticket& batch : queue_) waiting += batch->jobs.size() - batch->taken;
  return waiting;
}

std::pair<std::size_t, std::size_t> DownloadPool::RunProgress() const {
  std::lock_guard lock(mutex_);
  return {runDone_, runTotal_};
}

PoolOutcome DownloadPool::Run(const DownloadBatch& batch, const DownloadRunParams& params,
                              const PoolReport& report, const std::stop_token& stop) {
  const std::size_t total = batch.Size();
  BeginRun();
  const Ticket run = Submit(batch, params);
  if (!run) {
    PoolOutcome outcome;
    outcome.started = false;
    return outcome;
  }
  if (total == 0) return Outcome(*run);
  const std::stop_callback onStop(stop, [this] { RequestStop(); });
  runningFlag = true;
  const auto started = Clock::now();
  std::size_t shown = 0;
  for (;;) {
    std::size_t done = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return run->done != shown || run->stopped; });
      if (run->stopped) break;
      done = run->done;
    }
    if (report.events) {
      report.events->Detail(
          FormatText(u"已下载%d/%d......", static_cast<int>(done), static_cast<int>(total)));
    }
    shown = done;
    if (done >= total) break;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
  if (report.events) report.events->PicturesDone(elapsed, total);
  PoolOutcome outcome = Outcome(*run);
  runningFlag = false;
  return outcome;
}

std::u16string DownloadPool::CurrentFolder() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

int32_t DownloadPool::DownloadDoneCount() const {
  std::lock_guard lock(mutex_);
  return newest_ ? static_cast<int32_t>(newest_->done) : 0;
}

}  // namespace bv
