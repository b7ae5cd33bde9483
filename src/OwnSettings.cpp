#include "OwnSettings.h"

#include <algorithm>
#include <cctype>

#include "MyCode/StringCtrl.h"
#include "Settings.h"

namespace bv {

const std::array<OwnSettingKey, 5> kOwnSettingKeys{{
    {"aria2-list-only", &OwnSettings::aria2ListOnly, nullptr},
    {"aria2-rpc", nullptr, &OwnSettings::aria2Rpc},
    {"aria2-secret", nullptr, &OwnSettings::aria2Secret},
    {"original-pictures", &OwnSettings::originalPictures, nullptr},
    {"manifest", &OwnSettings::manifest, nullptr},
}};

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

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
    const std::string value = ToUtf8(ini.ReadString(kOwnSettingsSection, name, u""));
    if (key.flag != nullptr) {
      settings.*key.flag = IsOn(value);
    } else {
      settings.*key.text = value;
    }
  }
  return settings;
}

std::string OwnSettingText(const OwnSettings& settings, const OwnSettingKey& key) {
  if (key.flag != nullptr) return settings.*key.flag ? "on" : "off";
  return settings.*key.text;
}

WriteResult SaveOwnSettings(const std::u16string& dataDir, const OwnSettings& settings) {
  std::string text = "; Brisvane's own settings (see `brisvane set`).\n[brisvane]\n";
  for (const OwnSettingKey& key : kOwnSettingKeys) {
    text += std::string(key.key) + "=" + OwnSettingText(settings, key) + "\n";
  }
  return ReplaceFileContents(dataDir + std::u16string(kOwnSettingsFileName), text);
}

bool SetOwnSetting(OwnSettings& settings, std::string_view key, std::string_view value,
                   std::string& reason) {
  for (const OwnSettingKey& known : kOwnSettingKeys) {
    if (key != known.key) continue;
    if (known.flag != nullptr) {
      const std::string lower = Lower(value);
      if (lower != "on" && lower != "off") {
        reason = std::string(key) + " takes on or off";
        return false;
      }
      settings.*known.flag = lower == "on";
      return true;
    }
    if (value.find_first_of("\r\n") != std::string_view::npos) {
      reason = std::string(key) + " cannot hold a line break";
      return false;
    }
    settings.*known.text = std::string(value);
    return true;
  }
  reason = "unknown setting '" + std::string(key) + "'";
  return false;
}

}  // namespace bv
