#include "runs/OwnSettings.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "MyCode/FolderLock.h"
#include "MyCode/StringCtrl.h"
#include "delivery/Aria2.h"
#include "model/Settings.h"

namespace bv {

const std::array<OwnSettingKey, 13> kOwnSettingKeys{{
    {"original-pictures", &OwnSettings::originalPictures},
    {"manifest", &OwnSettings::manifest},
    {"aria2-list-only", &OwnSettings::aria2ListOnly},
    {"aria2-rpc", nullptr, &OwnSettings::aria2Rpc},
    {"aria2-secret", nullptr, &OwnSettings::aria2Secret, true},
    {"aria2-dir", nullptr, &OwnSettings::aria2Dir},
    {"fast-mode", &OwnSettings::fastMode},
    {"fast-ahead", nullptr, &OwnSettings::fastAhead},
    {"rate-limit", nullptr, &OwnSettings::rateLimit},
    {"page-delay-ms", nullptr, &OwnSettings::pageDelayMs},
    {"max-retry-after-s", nullptr, &OwnSettings::maxRetryAfterSec},
    {"catalogue", &OwnSettings::catalogue},
    {"dedupe", nullptr, &OwnSettings::dedupe},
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

// A rate limit in KiB per second: digits only, at most 1,000,000 (about a
// gigabyte per second); none when the text is not one.
std::optional<uint64_t> KibPerSecond(std::string_view text) {
  constexpr uint64_t kMost = 1000000;
  if (text.empty() || text.size() > 7) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > kMost) return std::nullopt;
  return value;
}

// A whole number of digits only, at most `most`; none otherwise.
std::optional<uint32_t> NumberUpTo(std::string_view text, uint32_t most) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > most) return std::nullopt;
  return value;
}

constexpr uint32_t kMostPageDelayMs = 60000;
constexpr uint32_t kMostRetryAfterSec = 3600;

// "MIN-MAX" or one number of milliseconds; none when the text is neither.
std::optional<PagePacing> PacingOfText(std::string_view text) {
  const std::size_t dash = text.find('-');
  const std::optional<uint32_t> low = NumberUpTo(text.substr(0, dash), kMostPageDelayMs);
  const std::optional<uint32_t> high =
      dash == std::string_view::npos ? low : NumberUpTo(text.substr(dash + 1), kMostPageDelayMs);
  if (!low || !high || *low > *high) return std::nullopt;
  return PagePacing{*low, *high};
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// Whether `value` can be the text of `key`, and if not why.
Result<> CheckText(std::string_view key, std::string_view value) {
  if (HasControl(value)) {
    return Result<>::Failure(EINVAL, std::string(key) + " holds a control character");
  }
  if (key == "aria2-rpc" && !value.empty()) return CheckAria2Address(value);
  if (key == "aria2-dir" && !value.empty() && value.front() != '/') {
    return Result<>::Failure(EINVAL, "aria2-dir takes an absolute folder (beginning with /)");
  }
  if (key == "fast-ahead" && !value.empty() &&
      (value.size() != 1 || value.front() < '1' || value.front() > '8')) {
    return Result<>::Failure(EINVAL, "fast-ahead takes a number of items from 1 to 8");
  }
  if (key == "rate-limit" && !value.empty() && !KibPerSecond(value)) {
    return Result<>::Failure(EINVAL,
                             "rate-limit takes KiB per second, from 0 (no limit) to 1000000");
  }
  if (key == "page-delay-ms" && !value.empty() && !PacingOfText(value)) {
    return Result<>::Failure(EINVAL,
                             "page-delay-ms takes milliseconds, MIN-MAX (such as 300-800) or one "
                             "number, at most 60000; 0: no spacing");
  }
  if (key == "max-retry-after-s" && !value.empty() && !NumberUpTo(value, kMostRetryAfterSec)) {
    return Result<>::Failure(EINVAL, "max-retry-after-s takes seconds from 0 to 3600");
  }
  if (key == "dedupe" && !value.empty() && Lower(value) != "off" && Lower(value) != "link") {
    return Result<>::Failure(EINVAL, "dedupe takes off or link");
  }
  return Result<>::Success();
}

}  // namespace

bool DedupeLinks(const OwnSettings& settings) {
  return Lower(settings.dedupe) == "link";
}

std::size_t ItemsAheadOf(const OwnSettings& settings) {
  const std::string& n = settings.fastAhead;
  if (n.size() == 1 && n.front() >= '1' && n.front() <= '8') {
    return static_cast<std::size_t>(n.front() - '0');
  }
  return 2;
}

uint64_t RateLimitOf(const OwnSettings& settings) {
  return KibPerSecond(settings.rateLimit).value_or(0) * 1024;
}

PagePacing PagePacingOf(const OwnSettings& settings) {
  return PacingOfText(settings.pageDelayMs).value_or(PagePacing{});
}

uint32_t MaxRetryAfterOf(const OwnSettings& settings) {
  return NumberUpTo(settings.maxRetryAfterSec, kMostRetryAfterSec)
      .value_or(kDefaultMaxRetryAfterSec);
}

OwnSettings LoadOwnSettings(const std::u16string& dataDir) {
  const CIni ini(dataDir + std::u16string(kOwnSettingsFileName));
  OwnSettings settings;
  for (const OwnSettingKey& key : kOwnSettingKeys) {
    const std::string value = ToUtf8(ini.ReadString(kOwnSettingsSection, FromUtf8(key.key), u""));
    // A switch that the file leaves out keeps its default.
    if (key.flag && !value.empty()) settings.*key.flag = IsOn(value);
    if (key.text) settings.*key.text = value;
  }
  return settings;
}

std::string OwnSettingText(const OwnSettings& settings, const OwnSettingKey& key) {
  if (key.text) return settings.*key.text;
  return settings.*key.flag ? "on" : "off";
}

std::string OwnSettingShown(const OwnSettings& settings, const OwnSettingKey& key) {
  std::string text = OwnSettingText(settings, key);
  if (key.secret && !text.empty()) text = "********";
  return text;
}

WriteResult SaveOwnSettings(const std::u16string& dataDir, const OwnSettings& settings) {
  std::string text = "; Brisvane's own settings (see `brisvane set`).\n[brisvane]\n";
  for (const OwnSettingKey& key : kOwnSettingKeys) {
    text += std::string(key.key) + "=" + OwnSettingText(settings, key) + "\n";
  }
  const std::u16string path = dataDir + std::u16string(kOwnSettingsFileName);
  // A file that holds the secret is its owner's alone from the moment it is
  // created, whatever mode the old one had.
  if (!settings.aria2Secret.empty()) {
    return ReplaceFileContents(path, text, kPrivateFileMode, ModeRule::kExact);
  }
  return ReplaceFileContents(path, text, kSharedFileMode);
}

Result<> SetOwnSetting(OwnSettings& settings, std::string_view key, std::string_view value) {
  for (const OwnSettingKey& known : kOwnSettingKeys) {
    if (key != known.key) continue;
    if (known.text) {
      Result<> usable = CheckText(key, value);
      if (usable) settings.*known.text = value;
      return usable;
    }
    const std::string lower = Lower(value);
    if (lower != "on" && lower != "off") {
      return Result<>::Failure(EINVAL, std::string(key) + " takes on or off");
    }
    settings.*known.flag = lower == "on";
    return Result<>::Success();
  }
  return Result<>::Failure(EINVAL, "unknown setting '" + std::string(key) + "'");
}

WriteResult ChangeOwnSettings(const std::u16string& dataDir,
                              const std::function<bool(OwnSettings&)>& change) {
  const FolderLock lock(ToUtf8(dataDir));
  OwnSettings settings = LoadOwnSettings(dataDir);
  if (!change(settings)) return WriteResult::Success();
  return SaveOwnSettings(dataDir, settings);
}

}  // namespace bv
