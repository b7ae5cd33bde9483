// Settings of the program's own features, beyond what soft.dat holds (whose
// bytes stay exactly as the other tools of its family read them):
// "brisvane.ini" in the data folder, UTF-8, one [brisvane] section of
// key=value lines. Set by `brisvane set` and by the window's menus; re-read
// before every run.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "MyCode/AtomicFile.h"

namespace bv {

inline constexpr std::u16string_view kOwnSettingsFileName = u"brisvane.ini";
inline constexpr std::u16string_view kOwnSettingsSection = u"brisvane";

struct OwnSettings {
  bool aria2ListOnly = false;     // write "<item>.aria2" instead of downloading
  std::string aria2Rpc;           // an aria2 JSON-RPC address; empty: none
  std::string aria2Secret;        // its secret token
  bool originalPictures = false;  // every picture address to its original picture
  bool manifest = false;          // "manifest.csv" in the shop folder

  bool operator==(const OwnSettings&) const = default;
};

// One key of the file: a switch ("on"/"off") or a text.
struct OwnSettingKey {
  const char* key;
  bool OwnSettings::*flag;         // null for a text
  std::string OwnSettings::*text;  // null for a switch
};
extern const std::array<OwnSettingKey, 5> kOwnSettingKeys;

// The file of `dataDir` (ends with "/"); defaults for a missing file or key.
// A switch reads as on for "on", "1", "true" or "yes" (any case).
OwnSettings LoadOwnSettings(const std::u16string& dataDir);

// Writes every key (switches as "on"/"off") through the atomic writer.
WriteResult SaveOwnSettings(const std::u16string& dataDir, const OwnSettings& settings);

// Sets `key` to `value` as `brisvane set` takes it: a switch takes on/off,
// a text anything without a line break. False, with the reason, for an
// unknown key or a refused value.
bool SetOwnSetting(OwnSettings& settings, std::string_view key, std::string_view value,
                   std::string& reason);

// The value of `key` as the file and `brisvane set` show it.
std::string OwnSettingText(const OwnSettings& settings, const OwnSettingKey& key);

}  // namespace bv
