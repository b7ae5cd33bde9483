// Settings of the program's own features, beyond what soft.dat holds (whose
// bytes stay exactly as the other tools of its family read them):
// "brisvane.ini" in the data folder, UTF-8, one [brisvane] section of
// key=value lines. Set by `brisvane set` and by the window's menus; re-read
// before every run.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "MyCode/AtomicFile.h"
#include "sites/PageSupport.h"

namespace bv {

inline constexpr std::u16string_view kOwnSettingsFileName = u"brisvane.ini";
inline constexpr std::u16string_view kOwnSettingsSection = u"brisvane";

struct OwnSettings {
  bool originalPictures = false;  // every picture address to its original picture
  bool manifest = false;          // "manifest.csv" in the shop folder
  bool aria2ListOnly = false;     // "<item>.aria2" input files instead of downloading
  // The JSON-RPC address of a running aria2 that downloads the pictures in
  // the program's place; empty: the program downloads them itself.
  std::string aria2Rpc;
  std::string aria2Secret;  // aria2's --rpc-secret, sent as "token:<secret>"
  // The save folder as aria2 sees it (another machine's path); empty: the same.
  std::string aria2Dir;
  // Fast mode: item pages fetched ahead while pictures download, and no
  // pause after each network read. The files are the same as without it.
  bool fastMode = false;
  // How many items' pages fast mode fetches ahead (1 to 8); empty: 2.
  std::string fastAhead;
  // The most a download or retry reads from the network, in KiB per second,
  // all its fetches together; empty or 0: no limit.
  std::string rateLimit;
  // The spacing of page requests to one host in milliseconds: "MIN-MAX" (a
  // random wait in between) or one number; "0": none; empty: 300-800.
  std::string pageDelayMs;
  // The longest a busy server's Retry-After is waited for, in seconds
  // (0 to 3600); empty: 300.
  std::string maxRetryAfterSec;
  // Every listing and download recorded in "catalogue.db" in the data folder,
  // so that a listing crawled again shows what is new, changed or gone.
  bool catalogue = true;
  // "link": a picture whose bytes are already saved elsewhere in the save
  // folder is stored as a hard link to that file; empty or "off": as it came.
  std::string dedupe;

  bool operator==(const OwnSettings&) const = default;
};

// One key of the file: a switch ("on"/"off") or a text.
struct OwnSettingKey {
  const char* key;
  bool OwnSettings::*flag = nullptr;
  std::string OwnSettings::*text = nullptr;
  bool secret = false;  // never shown by `brisvane set`
};
extern const std::array<OwnSettingKey, 13> kOwnSettingKeys;

// The file of `dataDir` (ends with "/"); defaults for a missing file or key.
// A switch reads as on for "on", "1", "true" or "yes" (any case).
OwnSettings LoadOwnSettings(const std::u16string& dataDir);

// Writes every key (switches as "on"/"off") through the atomic writer; a file
// holding a secret is readable by its owner only.
WriteResult SaveOwnSettings(const std::u16string& dataDir, const OwnSettings& settings);

// Changes the file of `dataDir` under the data folder's lock, on the file as
// it is now, so that what another run (`brisvane set` beside the window)
// saved meanwhile is kept. `change` edits the settings read and returns false
// to refuse the change: nothing is written then (and the result succeeds).
WriteResult ChangeOwnSettings(const std::u16string& dataDir,
                              const std::function<bool(OwnSettings&)>& change);

// Sets `key` to `value` as `brisvane set` takes it (a switch on or off; a
// text checked for what it names). Fails, saying why, for an unknown key or
// a refused value.
Result<> SetOwnSetting(OwnSettings& settings, std::string_view key, std::string_view value);

// How many items fast mode fetches ahead: fast-ahead, or 2.
std::size_t ItemsAheadOf(const OwnSettings& settings);

// The run's rate limit in bytes per second (rate-limit); 0: none.
uint64_t RateLimitOf(const OwnSettings& settings);

// The spacing of a run's page requests to one host (page-delay-ms).
PagePacing PagePacingOf(const OwnSettings& settings);
// The longest wait for a busy server, in seconds (max-retry-after-s).
uint32_t MaxRetryAfterOf(const OwnSettings& settings);

// Whether dedupe asks for hard links.
bool DedupeLinks(const OwnSettings& settings);

// The value of `key` as the file holds it.
std::string OwnSettingText(const OwnSettings& settings, const OwnSettingKey& key);
// The value as `brisvane set` shows it: a secret that is set as "********".
std::string OwnSettingShown(const OwnSettings& settings, const OwnSettingKey& key);

}  // namespace bv
