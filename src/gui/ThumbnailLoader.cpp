#include "ThumbnailLoader.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <sys/stat.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "MyCode/StringCtrl.h"
#include "MyCode/Trace.h"
#include "MyCode/URLSource2.h"

namespace bv {

namespace {

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The address to fetch, or empty when it is not a web address. Picture
// addresses on listing pages often come without their scheme.
std::u16string WebAddress(std::u16string url) {
  if (url.rfind(u"//", 0) == 0) url.insert(0, u"http:");
  if (StartsWithIgnoringCase(url, u"http://") || StartsWithIgnoringCase(url, u"https://")) {
    return url;
  }
  return {};
}

// Decodes by content, whatever the address or file name says. Pictures past
// kMaxSourcePixels are refused from their header, before any pixel memory.
QImage Decode(const std::string& bytes, std::string& why) {
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  const QSize size = reader.size();
  if (size.isValid() &&
      int64_t{size.width()} * size.height() > CThumbnailLoader::kMaxSourcePixels) {
    why =
        "picture too large: " + std::to_string(size.width()) + "x" + std::to_string(size.height());
    return {};
  }
  QImage image;
  if (!reader.read(&image)) {
    why = "cannot decode: " + reader.errorString().toStdString();
    return {};
  }
  return image;
}

// The whole picture stretched to `size`, transparent parts on white.
QImage Fit(const QImage& source, QSize size) {
  if (!source.hasAlphaChannel()) {
    return source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
  }
  // Scaled with premultiplied alpha, so transparent pixels lend no colour
  // to their neighbours, then laid on white.
  const QImage scaled = source.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                            .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage canvas(size, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  painter.drawImage(0, 0, scaled);
  painter.end();
  return canvas;
}

}  // namespace

CThumbnailLoader::CThumbnailLoader(Options options, Handlers handlers, QObject* parent)
    : QObject(parent), options_(std::move(options)), handlers_(std::move(handlers)) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  wakeNotifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
  connect(wakeNotifier_, &QSocketNotifier::activated, this, [this] { DrainResults(); });
  const unsigned threads = std::max(1u, options_.threads);
  slots_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) slots_.push_back(std::make_unique<Slot>());
  for (const auto& slot : slots_) {
    slot->thread = std::thread([this, s = slot.get()] { Work(*s); });
  }
}

CThumbnailLoader::~CThumbnailLoader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    pending_.clear();
    for (const auto& slot : slots_) slot->cancel.store(true);
  }
  wake_.notify_all();
  fileFree_.notify_all();
  for (const auto& slot : slots_) slot->thread.join();
  delete wakeNotifier_;
  if (wakeFd_ >= 0) close(wakeFd_);
  // Results posted but not yet run are removed with this object (~QObject).
}

uint64_t CThumbnailLoader::Generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

uint64_t CThumbnailLoader::Reset() {
  std::lock_guard lock(mutex_);
  ++generation_;
  pending_.clear();
  inFlight_.clear();
  delivered_.clear();
  results_.clear();
  for (const auto& slot : slots_) {
    if (slot->busy) slot->cancel.store(true);
  }
  // A loader waiting for a scratch file gives up its older result.
  fileFree_.notify_all();
  return generation_;
}

void CThumbnailLoader::Request(uint64_t generation, std::size_t index, std::u16string url) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || generation != generation_) return;
    if (delivered_.contains(index) || inFlight_.contains(index)) return;
    pending_.insert_or_assign(index, std::move(url));
  }
  wake_.notify_one();
}

void CThumbnailLoader::Reprioritise(std::size_t visibleFirst, std::size_t visibleEnd) {
  std::lock_guard lock(mutex_);
  visibleFirst_ = visibleFirst;
  visibleEnd_ = std::max(visibleFirst, visibleEnd);
  const std::size_t screenful = visibleEnd_ - visibleFirst_;
  nextEnd_ = visibleEnd_ + std::min(screenful, SIZE_MAX - visibleEnd_);
}

void CThumbnailLoader::CancelPending() {
  std::lock_guard lock(mutex_);
  pending_.clear();
}

// The first waiting record of the visible range, else of the next screenful,
// else the first one after it, else the first one above the visible range.
// Caller holds mutex_; pending_ is not empty.
std::map<std::size_t, std::u16string>::iterator CThumbnailLoader::NextPending() {
  auto it = pending_.lower_bound(visibleFirst_);
  if (it != pending_.end() && it->first < visibleEnd_) return it;
  it = pending_.lower_bound(visibleEnd_);
  if (it != pending_.end() && it->first < nextEnd_) return it;
  it = pending_.lower_bound(nextEnd_);
  if (it != pending_.end()) return it;
  return pending_.begin();
}

void CThumbnailLoader::Work(Slot& slot) {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    const auto next = NextPending();
    const Job job{generation_, next->first, std::move(next->second)};
    pending_.erase(next);
    inFlight_.insert(job.index);
    slot.cancel.store(false);
    slot.busy = true;
    lock.unlock();

    QImage image = Load(job, slot.cancel);

    lock.lock();
    slot.busy = false;
    if (stopping_) return;
    // Reset() has already forgotten the older generation's records.
    if (job.generation != generation_) continue;
    inFlight_.erase(job.index);
    if (!image.isNull()) delivered_.insert(job.index);
    const bool wake = results_.empty();
    results_.push_back({job.generation, job.index, std::move(image)});
    if (wake) {
      // Drained on the loader's thread. An eventfd rather than a posted
      // event: the race detector sees the hand-over through it.
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    }
  }
}

QImage CThumbnailLoader::Load(const Job& job, const std::atomic<bool>& cancel) {
  const auto fail = [&job](const std::string& why) {
    Trace("thumbnail %zu: %s: %s", job.index, ToUtf8(job.url).c_str(), why.c_str());
    return QImage();
  };
  const std::u16string address = WebAddress(job.url);
  if (address.empty()) return fail("not an http or https address");

  ST_URLREQUEST request(address, u"", options_.timeoutMs);
  request.bodyCap = kMaxPageBytes;
  request.cancel = &cancel;
  ST_URLRESPONSE response;
  const FetchResult fetched = FetchUrl(request, response, 0);
  if (!fetched) return fail(fetched.reason.empty() ? "fetch failed" : fetched.reason);
  if (response.status < 200 || response.status > 299) {
    return fail("status " + std::to_string(response.status));
  }
  if (fetched.announcedBytes && response.body.size() < *fetched.announcedBytes) {
    return fail("short body: " + std::to_string(response.body.size()) + " of " +
                std::to_string(*fetched.announcedBytes) + " bytes");
  }

  WriteScratchFile(job, response.body);

  std::string why;
  const QImage source = Decode(response.body, why);
  if (source.isNull()) return fail(why);
  QImage thumbnail = Fit(source, QSize(options_.width, options_.height));
  if (thumbnail.isNull()) return fail("cannot scale");
  return thumbnail;
}

// The scratch file gets the bytes as they came, whatever their format. One
// writer per file at a time: a loader of an older generation that is still
// writing one finishes first, and one that has not begun leaves it alone.
// A file that cannot be written costs only the file: the picture is decoded
// from memory.
void CThumbnailLoader::WriteScratchFile(const Job& job, const std::string& bytes) {
  {
    std::unique_lock lock(mutex_);
    fileFree_.wait(lock, [this, &job] {
      return stopping_ || job.generation != generation_ || !writing_.contains(job.index);
    });
    if (stopping_ || job.generation != generation_) return;
    writing_.insert(job.index);
  }
  const std::u16string folder = options_.dataDir + u"tmp";
  const std::string folderPath = ToUtf8(folder);
  if (mkdir(folderPath.c_str(), 0755) != 0) {
    const int error = errno;
    if (error != EEXIST) {
      Trace("thumbnail %zu: cannot create %s: %s", job.index, folderPath.c_str(),
            std::generic_category().message(error).c_str());
    }
  }
  const std::u16string path = folder + u"/" + FromUtf8(std::to_string(job.index)) + u".jpg";
  if (const WriteResult written = ReplaceFileContents(path, bytes); !written) {
    Trace("thumbnail %zu: %s", job.index, written.reason.c_str());
  }
  {
    std::lock_guard lock(mutex_);
    writing_.erase(job.index);
  }
  fileFree_.notify_all();
}

void CThumbnailLoader::DrainResults() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
  std::vector<Result> batch;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    batch.swap(results_);
  }
  for (const Result& result : batch) {
    // A handler may have started a new generation meanwhile.
    if (result.generation != Generation()) continue;
    if (result.image.isNull()) {
      if (handlers_.failed) handlers_.failed(result.generation, result.index);
    } else if (handlers_.ready) {
      handlers_.ready(result.generation, result.index, result.image);
    }
  }
}

}  // namespace bv
