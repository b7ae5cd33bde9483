/*
 * Loads, saves and edits the program's on/off switches kept in an ini file in the data folder.
 * Every operation loops over the kOwnSettingKeys table, which pairs a key name with a pointer to a
 * bool member of OwnSettings, so a new switch needs only a field and one table entry. Loading is
 * lenient about truthy words, while SetOwnSetting accepts only "on" or "off".
 */
#include "OwnSettings.h"

#include <algorithm>
#include <cctype>

#include "MyCode/StringCtrl.h"
#include "Settings.h"

namespace bv {

// The order here is the order SaveOwnSettings writes the keys in, and the size must match the
// extern declaration.
const std::array<OwnSettingKey, 2> kOwnSettingKeys{{
    {"original-pictures", &OwnSettings::originalPictures},
    {"manifest", &OwnSettings::manifest},
}};

namespace {

// Each byte goes through unsigned char because std::tolower needs a non-negative value, and UTF-8
// bytes above 127 would be negative as plain char.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Any other text, including the empty fallback for a missing key, reads as off. For example, "YES"
// becomes "yes" and reads as on, while "enabled" reads as off.
bool IsOn(std::string_view value) {
  const std::string lower = Lower(value);
  return lower == "on" || lower == "1" || lower == "true" || lower == "yes";
}

}  // namespace

OwnSettings LoadOwnSettings(const std::u16string& dataDir) {
  const CIni ini(dataDir + std::u16string(kOwnSettingsFileName));
  OwnSettings settings;
  for (const OwnSettingKey& key : kOwnSettingKeys) {
    const std::u16string name = FromUtf8(key.key);
    // ReadString falls back to u"", which IsOn turns into false, so a missing file or key gives
    // the struct's defaults.
    settings.*key.flag = IsOn(ToUtf8(ini.ReadString(kOwnSettingsSection, name, u"")));
  }
  return settings;
}

std::string OwnSettingText(const OwnSettings& settings, const OwnSettingKey& key) {
  return settings.*key.flag ? "on" : "off";
}

WriteResult SaveOwnSettings(const std::u16string& dataDir, const OwnSettings& settings) {
  // The whole file is rebuilt on each save, so lines or keys not in the table are not kept.
  std::string text = "; Brisvane's own settings (see `brisvane set`).\n[brisvane]\n";
  for (const OwnSettingKey& key : kOwnSettingKeys) {
    text += std::string(key.key) + "=" + OwnSettingText(settings, key) + "\n";
  }
  return ReplaceFileContents(dataDir + std::u16string(kOwnSettingsFileName), text);
}

bool SetOwnSetting(OwnSettings& settings, std::string_view key, std::string_view value,
                   std::string& reason) {
  // The key must match exactly, but the value may be in any case: "Manifest" is unknown, while
  // "ON" sets the switch.
  for (const OwnSettingKey& known : kOwnSettingKeys) {
    if (key != known.key) continue;
    const std::string lower = Lower(value);
    if (lower != "on" && lower != "off") {
      reason = std::string(key) + " takes on or off";
      return false;
    }
    // The field changes only after the value has passed the check, so a refused value leaves the
    // settings as they were.
    settings.*known.flag = lower == "on";
    return true;
  }
  reason = "unknown setting '" + std::string(key) + "'";
  return false;
}

}  // namespace bv
