#include "SettingsCommand.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "MyCode/FolderLock.h"
#include "MyCode/StringCtrl.h"
#include "model/Settings.h"
#include "runs/AppState.h"
#include "runs/OwnSettings.h"

namespace bv {

namespace {

struct TextKey {
  const char* key;
  char16_t (NameRules::*field)[kNameRuleTextUnits];
};
constexpr TextKey kTextKeys[] = {
    {"file-prefix", &NameRules::filePrefix},     {"file-suffix", &NameRules::fileSuffix},
    {"replace-from", &NameRules::replaceFrom},   {"replace-to", &NameRules::replaceTo},
    {"folder-prefix", &NameRules::folderPrefix}, {"folder-suffix", &NameRules::folderSuffix},
};

struct OptionKey {
  const char* key;
  uint16_t bit;
};
constexpr OptionKey kOptionKeys[] = {
    {"fix-format", OptFixFormat},
    {"fix-order", OptFixOrder},
    {"name-list-file", OptNameListFile},
    {"thunder-list-only", OptThunderListOnly},
    {"open-folder-when-done", OptOpenFolderWhenDone},
    {"main-pictures-only", OptMainPicturesOnly},
    {"description-pictures-only", OptDescriptionPicturesOnly},
    {"skip-downloaded", OptSkipDownloadedBefore},
};

constexpr const char* kNameBases[] = {"description", "sequence", "address"};
constexpr const char* kFolderNames[] = {"item", "none"};

// A number as the dialog reads it: an optional sign and digits; anything
// else, or a number too large for any field, is out of range (-1).
int64_t DialogNumber(const std::string& text) {
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i >= text.size() || text.size() - i > 12) return -1;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? -value : value;
}

void Print(const SavedSettings& saved) {
  const DownloadParams& p = saved.downloadParams[kMarketplaceKind];
  const NameRules& r = saved.nameRules[kMarketplaceKind];
  std::printf("threads=%u\ntimeout=%u\nmin-kb=%u\nmax-kb=%u\n", p.threadCount, p.timeoutSec,
              p.minSizeKb, p.maxSizeKb);
  for (const TextKey& t : kTextKeys) {
    std::printf("%s=%s\n", t.key, ToUtf8(FixedText(r.*t.field)).c_str());
  }
  std::printf("name-base=%s\n", r.fileNameBase < 3 ? kNameBases[r.fileNameBase] : "sequence");
  std::printf("folder-name=%s\n", kFolderNames[r.folderNameMode == 0 ? 0 : 1]);
  for (const OptionKey& o : kOptionKeys) {
    std::printf("%s=%s\n", o.key, (r.options & o.bit) ? "on" : "off");
  }
}

}  // namespace

int SettingsCommand(int argc, char** argv) {
  AppState state;
  char cwd[4096];
  state.dataDir = FromUtf8(getcwd(cwd, sizeof cwd) ? cwd : ".");
  if (state.dataDir.empty() || state.dataDir.back() != u'/') state.dataDir += u'/';
  // Read, change and write both settings files as one step: another `set`,
  // or a download recording its history, waits for it and then starts
  // from what it wrote, so neither loses the other's change.
  const FolderLock lock(ToUtf8(state.dataDir));
  LoadSavedSettings(state);
  SavedSettings saved = state.SnapshotSaved();
  OwnSettings own = LoadOwnSettings(state.dataDir);
  if (argc == 0) {
    Print(saved);
    for (const OwnSettingKey& key : kOwnSettingKeys) {
      std::printf("%s=%s\n", key.key, OwnSettingShown(own, key).c_str());
    }
    return 0;
  }
  bool ownChanged = false;

  const DownloadParams current = saved.downloadParams[kMarketplaceKind];
  TypedDownloadParams typed{current.threadCount, current.timeoutSec, current.minSizeKb,
                            current.maxSizeKb};
  NameRules& rules = saved.nameRules[kMarketplaceKind];
  bool paramsChanged = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "brisvane: set takes KEY=VALUE, not '%s'\n", arg.c_str());
      return 2;
    }
    const std::string key = arg.substr(0, eq);
    const std::string value = arg.substr(eq + 1);
    bool known = false;
    for (auto [name, field] : {std::pair{"threads", &TypedDownloadParams::threads},
                               {"timeout", &TypedDownloadParams::timeoutSec},
                               {"min-kb", &TypedDownloadParams::minKb},
                               {"max-kb", &TypedDownloadParams::maxKb}}) {
      if (key == name) {
        typed.*field = DialogNumber(value);
        paramsChanged = known = true;
      }
    }
    for (const TextKey& t : kTextKeys) {
      if (key == t.key) {
        const std::u16string text = FromUtf8(value);
        SetFixedText(rules.*t.field, CutAtCharacter(text, kNameRuleTextLimit));
        known = true;
      }
    }
    if (key == "name-base" || key == "folder-name") {
      const bool base = key == "name-base";
      const auto& choices =
          base ? std::vector<std::string>(std::begin(kNameBases), std::end(kNameBases))
               : std::vector<std::string>(std::begin(kFolderNames), std::end(kFolderNames));
      std::size_t chosen = choices.size();
      for (std::size_t c = 0; c < choices.size(); ++c) {
        if (value == choices[c]) chosen = c;
      }
      if (chosen == choices.size()) {
        std::fprintf(stderr, "brisvane: %s takes one of the listed words, not '%s'\n", key.c_str(),
                     value.c_str());
        return 2;
      }
      (base ? rules.fileNameBase : rules.folderNameMode) = static_cast<uint8_t>(chosen);
      known = true;
    }
    for (const OptionKey& o : kOptionKeys) {
      if (key != o.key) continue;
      if (value != "on" && value != "off") {
        std::fprintf(stderr, "brisvane: %s takes on or off\n", key.c_str());
        return 2;
      }
      SetOption(rules.options, o.bit, value == "on");
      known = true;
    }
    if (!known) {
      if (const Result<> set = SetOwnSetting(own, key, value); !set) {
        std::fprintf(stderr, "brisvane: %s\n", set.reason.c_str());
        return 2;
      }
      ownChanged = true;
    }
  }
  if (paramsChanged) {
    // The download settings dialog's check.
    const std::optional<DownloadParams> params = CheckDownloadParams(typed);
    if (!params) {
      std::fprintf(stderr, "参数错误\n");
      return 1;
    }
    saved.downloadParams[kMarketplaceKind] = *params;
  }
  {
    std::lock_guard lock(state.settingsMutex);
    state.saved = saved;
  }
  if (!SaveSavedSettings(state)) {
    std::fprintf(stderr, "brisvane: cannot write soft.dat\n");
    return 1;
  }
  if (ownChanged) {
    if (const WriteResult written = SaveOwnSettings(state.dataDir, own); !written) {
      std::fprintf(stderr, "brisvane: %s\n", written.reason.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace bv
