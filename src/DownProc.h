// The download pool: downloads the pictures of one item's batch with several
// worker threads, one thread per picture, at most the configured number at
// once, each writing its picture straight to its file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WindowInterface.h"

namespace bv {

// The current item's pictures. The three lists are parallel: entry i of each
// belongs to picture i.
struct DownloadBatch {
  // Picture address, optionally followed by CR LF and an alternative address.
  std::vector<std::u16string> urls;
  // File name relative to `folder`, or an absolute path (begins with "/").
  std::vector<std::u16string> fileNames;
  // Empty, or one entry per picture: extra request header lines.
  std::vector<std::u16string> headerTexts;
  // The item folder, ending with "/".
  std::u16string folder;

  // Where progress and the batch-finished notification go.
  IMainWindow* notifyWindow = nullptr;
  int statusControl = ctl::kStatusDetail;

  // Empties the three lists (the driver does this before each item).
  void ClearPictures();
  std::size_t Size() const { return urls.size(); }
  // Where picture i is saved: the file name itself when absolute, else the
  // folder followed by it.
  std::u16string PicturePath(std::size_t i) const;
};

// Run parameters of the current service kind, set once per run.
struct DownloadRunParams {
  uint32_t minKiB = 0;
  uint32_t maxKiB = 0;
  uint32_t workers = 5;
  uint32_t timeoutSec = 30;
};

// The pictures of one item, downloaded by worker threads. One pool serves the
// whole application; the download driver fills `batch`, sets `params` at the
// start of a run, starts the pool for each item and waits for it.
class DownloadPool {
 public:
  DownloadBatch batch;
  DownloadRunParams params;

  // Set by the window when the user asks the download to stop; cleared when a
  // pool starts. Use RequestStop() to set it, so a waiting manager wakes.
  std::atomic<bool> DownloadStopFlag{false};
  // Set while a pool runs (the window's open-folder button reads it).
  std::atomic<bool> DownloadRunningFlag{false};

  // Pictures finished in the current batch, successful or not.
  int32_t DownloadDoneCount() const;

  void RequestStop();

 private:
  friend std::thread StartDownloadPool(DownloadPool& pool);
  friend int DownPicFunc(DownloadPool& pool);
  struct Run;
  std::shared_ptr<Run> BeginRun();

  mutable std::mutex runMutex_;
  std::shared_ptr<Run> run_;
};

// Clears the stop flag and starts the manager thread. The driver joins it.
// Returns a thread that is not joinable when none could be started.
std::thread StartDownloadPool(DownloadPool& pool);

// The manager: starts one worker per picture, at most params.workers alive,
// refills a slot whenever a worker ends, shows "已下载%d/%d......" and sends
// the batch-finished notification with the elapsed seconds and the total.
int DownPicFunc(DownloadPool& pool);

// What a worker needs of its picture, copied when it starts, so a worker that
// outlives a stop never reads a batch that the next item has changed.
struct PictureJob {
  std::u16string address;
  std::u16string alternative;  // fetched when the first address gave nothing usable
  std::u16string headers;
  std::u16string savePath;
  DownloadRunParams params;
};

// A job for picture i of the batch.
PictureJob MakePictureJob(const DownloadBatch& batch, const DownloadRunParams& params,
                          std::size_t i);

// Downloads one picture (with its alternative address when needed).
void DownloadPictureProc(const PictureJob& job);

}  // namespace bv
