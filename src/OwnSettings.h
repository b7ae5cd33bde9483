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
  bool originalPictures = false;  // every picture address to its original picture
  bool manifest = false;          // "manifest.csv" in the shop folder

  bool operator==(const OwnSettings&) const = default;
};

// One switch of the file ("on"/"off").
struct OwnSettingKey {
  const char* key;
  bool OwnSettings::*flag;
};
extern const std::array<OwnSettingKey, 2> kOwnSettingKeys;

// The file of `dataDir` (ends with "/"); defaults for a missing file or key.
// A switch reads as on for "on", "1", "true" or "yes" (any case).
OwnSettings LoadOwnSettings(const std::u16string& dataDir);

// Writes every key (switches as "on"/"off") through the atomic writer.
WriteResult SaveOwnSettings(const std::u16string& dataDir, const OwnSettings& settings);

// Sets `key` to `value` as `brisvane set` takes it (on or off). False, with
// the reason, for an unknown key or a refused value.
bool SetOwnSetting(OwnSettings& settings, std::string_view key, std::string_view value,
                   std::string& reason);

// The value of `key` as the file and `brisvane set` show it.
std::string OwnSettingText(const OwnSettings& settings, const OwnSettingKey& key);

}  // namespace bv
