// The application state: the settings the user edits (kept as the fixed byte
// image of the settings file), the extended settings, the listing records and
// what the listing found about its shop, and the state codes through which
// the window thread and the workers coordinate.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "DownProc.h"
#include "RunEvents.h"

namespace bv {

// Service kinds index every per-service table. Kind 11 is the marketplace
// family (Taobao, Tmall, 1688), the only one the drivers work with.
constexpr int kServiceKindCount = 24;
constexpr int kRecognisedKindCount = 21;
constexpr unsigned kMarketplaceKind = 11;

// Sub-kinds of the marketplace: 2 is a 1688 listing, anything else Taobao or
// Tmall; -1 is set when a list acquisition starts.
constexpr int kSubKindUnset = -1;
constexpr int kSubKind1688 = 2;

struct DownloadParams {
  uint16_t minSizeKb;    // smallest picture kept, KiB
  uint16_t maxSizeKb;    // largest picture kept, KiB
  uint16_t threadCount;  // download workers, 1..15
  uint16_t timeoutSec;   // per-request time-out, at least 10
};

constexpr uint16_t kMinThreads = 1;
constexpr uint16_t kMaxThreads = 15;
constexpr uint16_t kDefaultThreads = 5;
constexpr uint16_t kMinTimeoutSec = 10;
constexpr uint16_t kDefaultTimeoutSec = 30;

// Option bits of NameRules::options, one menu command each.
enum NameOption : uint16_t {
  OptFixFormat = 0x0001,                // rename pictures to the extension their content shows
  OptFixOrder = 0x0002,                 // stamp file times in list order
  OptNameListFile = 0x0004,             // write the file of the pictures' own names
  OptThunderListOnly = 0x0008,          // write a download list instead of downloading
  OptOpenFolderWhenDone = 0x0010,       // open the item folder after a run
  OptMainPicturesOnly = 0x0020,         // only the item's main pictures
  OptSkipDownloadedBefore = 0x0040,     // skip what the folder marker shows as done
  OptYupooLargePictures = 0x0080,       // large pictures rather than originals (kind 7)
  OptDescriptionPicturesOnly = 0x0100,  // only the pictures of the item description
};

// What a picture file name is made from.
enum FileNameBase : uint8_t {
  kNameFromDescription = 0,
  kNameFromSequence = 1,
  kNameFromAddress = 2,
};

// What the item folder is named after.
enum FolderNameMode : uint8_t {
  kFolderPerItem = 0,
  kNoItemFolder = 1,
};

// Width of each name-rule text, NUL included (at most 39 characters).
constexpr std::size_t kNameRuleTextUnits = 40;

struct NameRules {
  char16_t filePrefix[kNameRuleTextUnits];
  char16_t fileSuffix[kNameRuleTextUnits];
  char16_t replaceFrom[kNameRuleTextUnits];
  char16_t replaceTo[kNameRuleTextUnits];
  char16_t folderPrefix[kNameRuleTextUnits];
  char16_t folderSuffix[kNameRuleTextUnits];
  uint16_t options;
  uint8_t fileNameBase;
  uint8_t folderNameMode;
};

constexpr std::size_t kHistoryEntries = 5;
// Width of each history entry, NUL included (at most 399 characters).
constexpr std::size_t kHistoryUnits = 400;

// The whole settings file, byte for byte: little-endian numbers and UTF-16LE
// texts, each text NUL-terminated inside its fixed width.
struct SavedSettings {
  DownloadParams downloadParams[kServiceKindCount];
  NameRules nameRules[kServiceKindCount];
  char16_t urlHistory[kHistoryEntries][kHistoryUnits];       // entry 0 is the newest
  char16_t savePathHistory[kHistoryEntries][kHistoryUnits];  // entry 0 is the newest
};

static_assert(std::endian::native == std::endian::little,
              "the settings image is stored as it lies in memory");
static_assert(std::is_trivially_copyable_v<SavedSettings>);
static_assert(sizeof(DownloadParams) == 8);
static_assert(offsetof(DownloadParams, maxSizeKb) == 2);
static_assert(offsetof(DownloadParams, threadCount) == 4);
static_assert(offsetof(DownloadParams, timeoutSec) == 6);
static_assert(sizeof(NameRules) == 484);
static_assert(offsetof(NameRules, fileSuffix) == 80);
static_assert(offsetof(NameRules, replaceFrom) == 160);
static_assert(offsetof(NameRules, replaceTo) == 240);
static_assert(offsetof(NameRules, folderPrefix) == 320);
static_assert(offsetof(NameRules, folderSuffix) == 400);
static_assert(offsetof(NameRules, options) == 480);
static_assert(offsetof(NameRules, fileNameBase) == 482);
static_assert(offsetof(NameRules, folderNameMode) == 483);
static_assert(offsetof(SavedSettings, nameRules) == 192);
static_assert(offsetof(SavedSettings, urlHistory) == 11808);
static_assert(offsetof(SavedSettings, savePathHistory) == 15808);
static_assert(sizeof(SavedSettings) == 19808);

constexpr std::size_t kSavedSettingsSize = sizeof(SavedSettings);

// A fixed-width text field read up to its first NUL, or up to its full width
// when a damaged file left no NUL in it.
std::u16string FixedText(const char16_t* field, std::size_t width);
template <std::size_t N>
std::u16string FixedText(const char16_t (&field)[N]) {
  return FixedText(field, N);
}

// Stores `text` NUL-terminated with the rest of the field zeroed. A text that
// does not fit is cut to width-1 units (never inside a surrogate pair) and
// false is returned.
bool SetFixedText(char16_t* field, std::size_t width, std::u16string_view text);
template <std::size_t N>
bool SetFixedText(char16_t (&field)[N], std::u16string_view text) {
  return SetFixedText(field, N, text);
}

// Replaces a thread count outside 1..15 by 5 and a time-out below 10 s by 30,
// for every kind. Returns true when anything changed.
bool RepairDownloadParams(SavedSettings& saved);

// The settings of a first run: all zero, then the per-kind option defaults,
// the kind-8 and kind-17 name rules, and the thread and time-out repairs.
SavedSettings FirstRunSettings();

// Options without a dialog, re-read from the INI file before every run.
struct ExtendedSettings {
  uint8_t v2Encoding = 0;          // decode bits for one QQ page family (unused here)
  uint8_t v3Encoding = 0;          // same for the second family (unused here)
  uint8_t siteNameMode = 1;        // how pictures' own names are taken (unused here)
  bool priceInName = false;        // put the item price into picture names
  int32_t priceDelta = 0;          // added to the price before it is written
  uint8_t instagramFetchMode = 1;  // unused here
  uint8_t jdFetchMode = 1;         // unused here
};

// One listing record: an album, shop item or offer.
struct ST_PERLISTRECORD {
  std::u16string name;     // display and item folder name; clean and unique in the list
  std::u16string title;    // the item's title as the listing shows it (before cleaning)
  std::u16string pageUrl;  // item page the download driver parses
  std::u16string thumbUrl;
  std::u16string extraText1;
  std::u16string extraText2;
  int32_t pictureCount = -1;  // -1: no count
  int32_t accessFlags = 0;
  int32_t rating = 0;
  int32_t salesNumber = 0;
  int32_t sequence = 0;     // position in the list when added
  int32_t thumbIndex = -1;  // index in the thumbnail image list, -1 when none
};

// Row texts of a record: the picture count ("未知" when unknown) and the remark.
std::u16string PictureCountText(int32_t pictureCount);
std::u16string RemarkText(int32_t accessFlags);

// The listing records, owned in list order. Grid rows and thumbnails refer to
// a record by its index. The list worker appends while the window thread reads
// rows, so every access goes through the lock.
class ItemList {
 public:
  std::size_t Size() const;
  // Appends and returns the new size.
  std::size_t Append(ST_PERLISTRECORD record);
  // Appends under record.name, or "name (n)" with the first n from 1 whose
  // name is not in the list yet; sets sequence (the size before) and
  // thumbIndex (-1). Returns the new size. Takes constant time on average
  // however many records share a name.
  std::size_t AppendUniquelyNamed(ST_PERLISTRECORD record);
  // A copy of record i; i must be below Size().
  ST_PERLISTRECORD Get(std::size_t i) const;
  // A copy of record i, or nothing when the list has no record i (an index
  // kept from a list that has since been cleared).
  std::optional<ST_PERLISTRECORD> Find(std::size_t i) const;
  // Runs fn on record i under the lock (fn must not call back into the list);
  // false, and fn not run, when the list has no record i.
  template <typename Fn>
  bool Update(std::size_t i, Fn&& fn) {
    std::lock_guard lock(mutex_);
    if (i >= records_.size()) return false;
    ST_PERLISTRECORD& record = *records_[i];
    std::u16string oldName = record.name;
    fn(record);
    if (record.name != oldName) {
      Forget(oldName);
      ++nameCounts_[record.name];
    }
    return true;
  }
  void Clear();

 private:
  void Forget(const std::u16string& name);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<ST_PERLISTRECORD>> records_;
  // How many records carry each name: shops list thousands of items, many
  // with the same title, and uniqueness is checked for every one.
  std::unordered_map<std::u16string, std::size_t> nameCounts_;
  // For a name that was taken when a record asked for it: the n from which
  // the search for a free "name (n)" goes on. Every "name (k)" with k below
  // it is taken, so the search never walks the same counters twice.
  std::unordered_map<std::u16string, unsigned> nextCounter_;
};

// State codes of the list acquisition and the thumbnail view rebuild.
enum RunState : uint8_t { kIdle = 0, kRunning = 1, kStopRequested = 2 };
// State codes of a download run.
enum DownloadState : uint8_t {
  kDownloadIdle = 0,
  kDownloadRunning = 1,
  kDownloadStopRequested = 3,
};

// What a list acquisition found about the listing besides its records: the
// folder levels of the shop below the save folder, and a single offer's page
// that the download need not fetch again.
struct ListingInfo {
  std::u16string shopFolder;         // empty or ending with "/"
  std::u16string descriptionFolder;  // empty or ending with "/"
  std::u16string offerPage;
};

// The main window's state: what the window and the workers genuinely share.
// A run takes everything else it needs from its request, made on the
// caller's thread, and returns what it found as a value. `saved` and `ext`
// are changed by the window thread while a worker may read them: both go
// through settingsMutex; the listing info goes through its own lock.
struct AppState {
  ItemList items;

  std::u16string dataDir;     // data folder, ends with "/"; set once at start-up
  std::u16string listFilter;  // substring filter of the album list (window thread)

  std::atomic<uint32_t> serviceKind{0};
  std::atomic<int32_t> subKind{0};

  mutable std::mutex settingsMutex;
  SavedSettings saved{};
  ExtendedSettings ext;

  bool thumbMode = false;
  uint8_t thumbsPerRow = 6;
  uint8_t thumbWidth = 113;
  uint8_t thumbHeight = 120;

  std::atomic<uint8_t> thumbState{kIdle};
  std::atomic<uint8_t> listState{kIdle};
  std::atomic<uint8_t> downloadState{kDownloadIdle};
  // The current item's pictures and the pool that downloads them.
  DownloadPool download;

  std::atomic<bool> ready{false};  // start-up finished
  bool loginMode1 = false;         // web login dialog is modeless

  // The list and download workers started so far and not yet joined, so
  // that the headless front end, the tests and the end of the program can
  // wait for them (a worker may start another: the list worker starts the
  // download of a one-record listing).
  struct WorkerThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex workersMutex;
  std::vector<WorkerThread> workers;

  // Where the workers' runs report, registered by the front end that creates
  // both. Closing cancels its waiting events before the joins, so a close on
  // the window thread never waits for a worker that waits for that thread.
  // It must outlive the state, or be unregistered after Close().
  std::atomic<RunEvents*> events{nullptr};

  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  // Closes the state (see Close), so no worker outlives it.
  ~AppState();

  // The one stop for the end of the program: every run is asked to stop
  // (the state codes, the thumbnails, the download pool), every fetch ends
  // at once (`closing`), and the registered events are cancelled so that no
  // worker waits for the user. Returns at once; the stop codes stay set.
  void StopEverything();

  // StopEverything, then the pictures still running are dropped and the
  // workers joined. Never call it from a worker.
  void Close();

  // Joins every worker, including those started meanwhile by the workers
  // themselves. Never call it from a worker.
  void JoinWorkers();

  // Copies taken at the start of a run, so the run is not affected by a
  // menu toggle or a settings dialog while it works.
  SavedSettings SnapshotSaved() const;
  ExtendedSettings SnapshotExt() const;

  // The listing info of the current list (set by the list worker at its end,
  // cleared when a new list starts).
  ListingInfo Listing() const;
  void SetListing(ListingInfo info);

  // Set when the window closes: every page and picture fetch still running
  // ends at once.
  std::atomic<bool> closing{false};

 private:
  mutable std::mutex listingMutex_;
  ListingInfo listing_;
};

}  // namespace bv
