// The settings the user edits, kept as the fixed byte image of the settings
// file "soft.dat", the per-service kinds that index them, and the extended
// settings read from the INI file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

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

}  // namespace bv
