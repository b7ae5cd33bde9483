// Thumbnails of the album list's records, fetched, decoded and scaled off the
// window thread.
//
// A few loader threads take the requested records one at a time: the visible
// ones first, then the next screenful, then the rest. Each fetches the
// record's picture address into memory through the request engine, writes the
// bytes to the scratch file "<dataDir>tmp/<index>.jpg", decodes them by their
// content (PNG, JPEG, GIF, WebP …), stretches the whole picture to the
// thumbnail size with smooth scaling, transparent parts on white, and hands
// the QImage to the thread that made the loader, where it becomes a pixmap.
//
// Generations: a new list (or a refill that drops the old thumbnails) starts
// a new generation with Reset(). Requests and results of an older generation
// are dropped, never handed over, and its running fetches are cancelled. A
// record whose thumbnail was handed over is not fetched again in the same
// generation; a record whose fetch failed is fetched again when asked again.
// Failures reach the debug trace and the `failed` handler only.
//
// Threads: the loader lives on the window thread. Reset, Request,
// Reprioritise and CancelPending are called there, and the handlers run
// there, so no handler ever sees a generation that Reset() has ended. The
// destructor cancels the running fetches and joins the threads without
// waiting for a time-out.
#pragma once

#include <QImage>
#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace bv {

class CThumbnailLoader : public QObject {
 public:
  struct Options {
    std::u16string dataDir;  // the data folder, ending with "/"
    int width = 113;         // thumbnail size in pixels
    int height = 120;
    unsigned threads = 3;        // loader threads (at least one)
    uint32_t timeoutMs = 20000;  // connect and read time-out of a fetch
  };

  // Both run on the loader's thread, for the current generation only.
  struct Handlers {
    // The record's thumbnail, width × height, 32-bit without transparency.
    std::function<void(uint64_t generation, std::size_t index, const QImage& image)> ready;
    // The fetch or the decoding failed; the record has no thumbnail.
    std::function<void(uint64_t generation, std::size_t index)> failed;
  };

  // Decoded pictures above this many pixels are refused before decoding
  // (each takes four bytes while it is scaled).
  static constexpr int64_t kMaxSourcePixels = int64_t{16} << 20;

  CThumbnailLoader(Options options, Handlers handlers, QObject* parent = nullptr);
  ~CThumbnailLoader() override;
  CThumbnailLoader(const CThumbnailLoader&) = delete;
  CThumbnailLoader& operator=(const CThumbnailLoader&) = delete;

  // The current generation (0 until the first Reset).
  uint64_t Generation() const;

  // Starts a new generation and returns it: drops every pending request,
  // cancels the running fetches and forgets which records were delivered.
  // Returns at once; results of the older generation are never delivered.
  uint64_t Reset();

  // Asks for record `index`'s thumbnail from the picture address `url`.
  // Ignored for an older generation, for a record already delivered in this
  // generation and for one being fetched; a record still waiting takes the
  // new address. "//host/…" is fetched as "http://host/…"; an address that
  // is not http or https fails without a request.
  void Request(uint64_t generation, std::size_t index, std::u16string url);

  // The records [visibleFirst, visibleEnd) are on screen: they go first,
  // then the next screenful after them (as many records), then the records
  // further on, then those above. Until called, records go in index order.
  void Reprioritise(std::size_t visibleFirst, std::size_t visibleEnd);

  // Drops the requests that wait; the fetches running finish and deliver.
  void CancelPending();

 private:
  struct Slot {
    std::thread thread;
    std::atomic<bool> cancel{false};  // the running fetch's cancel flag
    bool busy = false;                // guarded by mutex_
  };
  struct Result {
    uint64_t generation = 0;
    std::size_t index = 0;
    QImage image;  // null: failed
  };
  struct Job {
    uint64_t generation = 0;
    std::size_t index = 0;
    std::u16string url;
  };

  void Work(Slot& slot);
  // Fetch, scratch file, decoding and scaling; a null image on failure.
  QImage Load(const Job& job, const std::atomic<bool>& cancel);
  void WriteScratchFile(const Job& job, const std::string& bytes);
  std::map<std::size_t, std::u16string>::iterator NextPending();
  // Hands the finished thumbnails to the handlers (woken through wakeFd_).
  void DrainResults();

  const Options options_;
  const Handlers handlers_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;      // a request waits, or the loader stops
  std::condition_variable fileFree_;  // a scratch file's writer finished
  bool stopping_ = false;
  uint64_t generation_ = 0;
  std::map<std::size_t, std::u16string> pending_;  // record index → address
  std::unordered_set<std::size_t> inFlight_;       // this generation's running fetches
  std::unordered_set<std::size_t> delivered_;      // this generation's successes
  std::unordered_set<std::size_t> writing_;        // scratch files being written
  // Finished fetches of the current generation, waiting for the loader's
  // thread. Handed over through this lock (woken through an eventfd), so the
  // hand-over is visible to the race detector.
  std::vector<Result> results_;
  std::size_t visibleFirst_ = 0;
  std::size_t visibleEnd_ = 0;
  std::size_t nextEnd_ = 0;
  std::vector<std::unique_ptr<Slot>> slots_;
  // Written by a loader thread when results wait; watched on the loader's
  // thread.
  int wakeFd_ = -1;
  QSocketNotifier* wakeNotifier_ = nullptr;
};

}  // namespace bv
