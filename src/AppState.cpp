/*
 * Implements the fixed-width text fields of the settings image, the repair of download parameters,
 * the first-run defaults, the row texts, the locked item list and AppState's stop and join
 * sequence. ItemList keeps records_, nameCounts_ and nextCounter_ in step under one mutex, so
 * AppendUniquelyNamed can pick a free "name (n)" without walking counters already known to be
 * taken, and Forget lowers a base's counter again when a numbered name is freed. AppState::Close
 * stops every run, cancels the download pool and then joins workers until none are left. The
 * snapshot and listing accessors return copies taken under their locks.
 */
#include "AppState.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "TextFormat.h"

namespace bv {

namespace {

// "base (n)" as the list numbers a name, into base and n (from 1, written
// without leading zeros); nothing for any other name.
std::optional<std::pair<std::u16string_view, unsigned>> SplitCounter(std::u16string_view name) {
  // Example: "a (12)" gives open=1 and digits "12", so the result is {"a", 12}. rfind picks the
  // last " (", so "x (1) (2)" splits into "x (1)" and 2. Names such as "a (0)", "a (01)", an empty
  // counter, more than 10 digits or a value above the unsigned range are not counters.
  if (name.size() < 4 || name.back() != u')') return std::nullopt;
  const std::size_t open = name.rfind(u" (");
  if (open == std::u16string_view::npos) return std::nullopt;
  const std::u16string_view digits = name.substr(open + 2, name.size() - open - 3);
  if (digits.empty() || digits.size() > 10 || digits.front() == u'0') return std::nullopt;
  uint64_t n = 0;
  for (const char16_t c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - u'0');
  }
  if (n > std::numeric_limits<unsigned>::max()) return std::nullopt;
  return std::pair{name.substr(0, open), static_cast<unsigned>(n)};
}

}  // namespace

// Reading stops at the first NUL, or at width when there is none, so the result is never longer
// than the field.
std::u16string FixedText(const char16_t* field, std::size_t width) {
  const char16_t* end = std::find(field, field + width, u'\0');
  return std::u16string(field, end);
}

// Width 0 stores nothing and is true only for an empty text. Otherwise at most width-1 units are
// kept, leaving room for the NUL. Example: width 3 and "a" plus a surrogate pair gives n=2, but
// text[1] is a high surrogate, so n becomes 1, "a" is stored and the result is false.
bool SetFixedText(char16_t* field, std::size_t width, std::u16string_view text) {
  if (width == 0) return text.empty();
  std::size_t n = std::min(text.size(), width - 1);
  // Never leave half of a surrogate pair at the cut.
  if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  std::copy_n(text.data(), n, field);
  // Zeroing the tail means no earlier content remains past the NUL, so equal texts give equal
  // field bytes.
  std::fill(field + n, field + width, u'\0');
  return n == text.size();
}

// Example: threadCount 0 or 16 becomes 5, and timeoutSec 9 becomes 30. Counts 1..15 and time-outs
// of 10 or more are kept as they are.
bool RepairDownloadParams(SavedSettings& saved) {
  bool changed = false;
  for (DownloadParams& p : saved.downloadParams) {
    if (p.threadCount < kMinThreads || p.threadCount > kMaxThreads) {
      p.threadCount = kDefaultThreads;
      changed = true;
    }
    if (p.timeoutSec < kMinTimeoutSec) {
      p.timeoutSec = kDefaultTimeoutSec;
      changed = true;
    }
  }
  return changed;
}

SavedSettings FirstRunSettings() {
  SavedSettings s;
  // Every byte starts at zero, so two first-run images compare equal byte for byte.
  std::memset(&s, 0, sizeof s);
  for (NameRules& rules : s.nameRules) rules.options = OptOpenFolderWhenDone;
  s.nameRules[7].options |= OptYupooLargePictures | OptFixOrder;
  s.nameRules[11].options |= OptFixOrder;
  s.nameRules[16].options |= OptFixOrder;
  s.nameRules[8].fileNameBase = kNameFromSequence;
  SetFixedText(s.nameRules[17].filePrefix, u"?2) ");
  // The zeroed thread counts and time-outs are all out of range, so this sets every kind to 5
  // threads and 30 s.
  RepairDownloadParams(s);
  return s;
}

std::u16string PictureCountText(int32_t pictureCount) {
  // Only -1 means unknown; any other negative count is printed as its unsigned value.
  if (pictureCount == -1) return u"未知";
  return FormatText(u"%4u", static_cast<unsigned>(pictureCount));
}

std::u16string RemarkText(int32_t accessFlags) {
  if (accessFlags < 0) {
    // A negative value is shown as its low 31 bits, eight digits wide with zero padding; for
    // example -1 gives 2147483647.
    return FormatText(u"%08u", static_cast<unsigned>(accessFlags) & 0x7FFFFFFFu);
  }
  // The bits are tested in the order 1, 2, 4, so when several are set the lowest one decides the
  // text.
  if (accessFlags & 0x1) return u"加密相册";
  if (accessFlags & 0x2) return u"私密相册";
  if (accessFlags & 0x4) return u"好友可见";
  return {};
}

std::size_t ItemList::Size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::size_t ItemList::Append(ST_PERLISTRECORD record) {
  // The record is moved to the heap before the lock is taken, keeping the locked section short.
  // Append neither sets sequence nor touches nextCounter_.
  auto owned = std::make_unique<ST_PERLISTRECORD>(std::move(record));
  std::lock_guard lock(mutex_);
  ++nameCounts_[owned->name];
  records_.push_back(std::move(owned));
  return records_.size();
}

std::size_t ItemList::AppendUniquelyNamed(ST_PERLISTRECORD record) {
  auto owned = std::make_unique<ST_PERLISTRECORD>(std::move(record));
  std::lock_guard lock(mutex_);
  if (nameCounts_.count(owned->name) != 0) {
    const std::u16string base = owned->name;
    // The counter for a base starts at 1 and resumes from where the last search stopped. Example:
    // with "x" and "x (1)" taken, 1 is tried and skipped, "x (2)" is used and next becomes 3.
    unsigned& next = nextCounter_.try_emplace(base, 1u).first->second;
    do {
      owned->name = base + FormatText(u" (%u)", next++);
    } while (nameCounts_.count(owned->name) != 0);
  }
  owned->sequence = static_cast<int32_t>(records_.size());
  owned->thumbIndex = -1;
  ++nameCounts_[owned->name];
  records_.push_back(std::move(owned));
  return records_.size();
}

// Callers already hold mutex_ (Update calls it under its lock). The name leaves nameCounts_ only
// when its last holder goes.
void ItemList::Forget(const std::u16string& name) {
  auto it = nameCounts_.find(name);
  if (it == nameCounts_.end() || --it->second != 0) return;
  nameCounts_.erase(it);
  // A freed "base (n)" is the first free counter of its base again.
  const std::optional<std::pair<std::u16string_view, unsigned>> numbered = SplitCounter(name);
  if (!numbered) return;
  const auto next = nextCounter_.find(std::u16string(numbered->first));
  // The counter is only ever lowered. Example: next is 5 for "x" and "x (2)" is freed, so next
  // becomes 2 and the following search starts there.
  if (next != nextCounter_.end() && numbered->second < next->second) {
    next->second = numbered->second;
  }
}

ST_PERLISTRECORD ItemList::Get(std::size_t i) const {
  std::lock_guard lock(mutex_);
  return *records_.at(i);
}

std::optional<ST_PERLISTRECORD> ItemList::Find(std::size_t i) const {
  std::lock_guard lock(mutex_);
  if (i >= records_.size()) return std::nullopt;
  return *records_[i];
}

void ItemList::Clear() {
  // The records are moved out under the lock and destroyed after it is released.
  std::vector<std::unique_ptr<ST_PERLISTRECORD>> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(records_);
    nameCounts_.clear();
    nextCounter_.clear();
  }
}

ListingInfo AppState::Listing() const {
  std::lock_guard lock(listingMutex_);
  return listing_;
}

void AppState::SetListing(ListingInfo info) {
  std::lock_guard lock(listingMutex_);
  listing_ = std::move(info);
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
  thumbState = kStopRequested;
  download.RequestStop();
  if (RunEvents* reported = events.load()) reported->Cancel();
}

void AppState::Close() {
  StopEverything();
  // The download pool is cancelled only after every stop flag and the events are set.
  download.Cancel();
  JoinWorkers();
}

void AppState::JoinWorkers() {
  // The list is taken out under the lock and joined without holding it, and the loop repeats
  // because a worker may register another worker meanwhile. It ends when a pass finds the list
  // empty.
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

SavedSettings AppState::SnapshotSaved() const {
  std::lock_guard lock(settingsMutex);
  return saved;
}

ExtendedSettings AppState::SnapshotExt() const {
  std::lock_guard lock(settingsMutex);
  return ext;
}

}  // namespace bv
