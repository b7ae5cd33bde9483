// The two settings files in the data folder: the extended settings INI file,
// which the user edits by hand and the program only reads, and "soft.dat",
// the byte image of SavedSettings, which the program reads once at start-up
// and rewrites after every change. Also the history rule of the address and
// save-path boxes.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MyCode/AtomicFile.h"
#include "model/SavedSettings.h"

namespace bv {

inline constexpr std::u16string_view kSavedSettingsFileName = u"soft.dat";
inline constexpr std::u16string_view kExtendedSettingsFileName = u"下载器扩展设置.ini";

// The settings as the window thread and the runs share them: the window
// thread changes `saved` and `ext` while a run may read them, so both go
// through settingsMutex.
struct SettingsState {
  std::u16string dataDir;  // data folder, ends with "/"; set once at start-up
  mutable std::mutex settingsMutex;
  SavedSettings saved{};
  ExtendedSettings ext;

  // Copies taken at the start of a run, so the run is not affected by a
  // menu toggle or a settings dialog while it works.
  SavedSettings SnapshotSaved() const;
  ExtendedSettings SnapshotExt() const;
};

// Read-only access to an INI file with the rules of the Windows profile
// functions: section and key names match ignoring case, values lose the blanks
// around them and one surrounding pair of quotes, and the first matching
// section and, in it, the first matching key win. The file may be UTF-8 (with
// or without byte-order mark), UTF-16 with byte-order mark, or GBK. Every read
// opens the file again, so edits show at once.
class CIni {
 public:
  explicit CIni(std::u16string path) : path_(std::move(path)) {}

  const std::u16string& Path() const { return path_; }

  // The key's whole value; `def` when the file, the section or the key is
  // missing. A key present with nothing after "=" gives an empty text.
  std::u16string ReadString(std::u16string_view section, std::u16string_view key,
                            std::u16string_view def) const;

  // The value's first 64 characters read as a decimal number: its leading
  // digits, after an optional "-" (no digits give 0; beyond the 32-bit signed
  // range the result is clamped). An empty or missing value gives `def`.
  int32_t ReadNumber(std::u16string_view section, std::u16string_view key, int32_t def) const;

 private:
  std::u16string path_;
};

// Re-reads the extended settings file of state.dataDir into state.ext (under
// settingsMutex) and returns a copy for the run. Without the file every field
// takes its default.
ExtendedSettings LoadExtendedSettings(SettingsState& state);

// The histories of soft.dat, non-empty entries newest first, as the address
// and save-path boxes list them.
struct SavedHistories {
  std::vector<std::u16string> addresses;
  std::vector<std::u16string> saveFolders;
};

// Reads "soft.dat" into state.saved: a shorter file leaves the remaining bytes
// zero, a missing one gives the first-run settings; thread counts and
// time-outs out of range are repaired. Then saves the file at once (so a
// first run creates it and repairs reach the disk), and returns the
// histories. A file that exists but cannot be opened (first-run settings are
// used) or read to its end (what was read is used) is not written back, so
// the user's settings are not replaced. Takes settingsMutex itself; call it
// without holding it.
SavedHistories LoadSavedSettings(SettingsState& state);

// Writes state.saved to "soft.dat" through the atomic writer (AtomicFile.h), so
// a crash or a full disk never leaves a damaged or empty settings file; a
// symbolic link stays and its target is replaced. A read-only "soft.dat" is
// left alone. Fails when nothing was written, saying why. Takes settingsMutex
// itself; call it without holding it.
WriteResult SaveSavedSettings(const SettingsState& state);

// The non-empty entries of a history, newest first, as its box lists them.
std::vector<std::u16string> HistoryEntries(
    const char16_t (&entries)[kHistoryEntries][kHistoryUnits]);

// History ids for AddToHistory.
enum HistoryId : int { kUrlHistory = 0, kSavePathHistory = 1 };

// Puts `text` at the front of the address (0) or save-path (1) history and
// drops the oldest entry. Refuses (returns 0) an empty text, a text of 400 or
// more UTF-16 units, and a text equal to an entry ignoring case (that entry
// keeps its place); returns 1 when the history changed. The caller holds
// settingsMutex and, on 1, adds the text to the box and saves.
//
// Case is ignored by simple case folding of ASCII, Latin-1, Latin Extended-A,
// Greek, Cyrillic and the full-width Latin letters (a fixed table, so the
// result never depends on the process locale); other characters must match
// exactly.
int AddToHistory(SavedSettings& saved, int which, std::u16string_view text);

// Changes the settings of soft.dat and saves them, under the data folder's
// lock and on the settings as the file holds them now: what another run (a
// command beside the window, a second download) saved meanwhile is kept, and
// state.saved takes it in. `change` edits the settings (state.saved, under
// settingsMutex) and says whether it changed anything; nothing is written
// when not. Fails when a change could not be saved, saying why.
WriteResult ChangeSavedSettings(SettingsState& state,
                                const std::function<bool(SavedSettings&)>& change);

// Records `text` in a history as AddToHistory does and saves soft.dat through
// ChangeSavedSettings. The history's entries, to show in its box.
std::vector<std::u16string> RememberInHistory(SettingsState& state, int which,
                                              std::u16string_view text);

// The download parameters as the download settings dialog (or the "set"
// command) takes them, as typed numbers; nothing when one is out of range:
// threads 1..15, time-out 10..65535 seconds, sizes 0..65535 KiB. The window
// and the command line refuse the same values.
struct TypedDownloadParams {
  int64_t threads;
  int64_t timeoutSec;
  int64_t minKb;
  int64_t maxKb;
};
std::optional<DownloadParams> CheckDownloadParams(const TypedDownloadParams& typed);

// A number box of the download settings dialog as it is read: blanks around
// it dropped, an optional sign and decimal digits read as a signed 32-bit
// number; anything else (no digits, other characters, beyond 32 bits) reads
// as 0. The result is kept to its low 16 bits, so -1 becomes 65535.
uint16_t ReadSettingsNumber(std::u16string_view text);

// The check the download parameters must pass before they are kept: 1 to 15
// threads and a time-out of at least 10 seconds. The sizes are not checked,
// not even against each other (0 means no limit).
bool DownloadParamsAcceptable(const DownloadParams& params);

// The most characters a name-rule text keeps (the field holds 39 and a NUL).
inline constexpr std::size_t kNameRuleTextLimit = 38;

// The longest start of `text` within `limit` UTF-16 units that ends at a
// character boundary: a surrogate pair that would be split is left out whole.
std::u16string_view CutAtCharacter(std::u16string_view text, std::size_t limit);

// Sets or clears an option bit as its menu command does: taking only the main
// pictures and taking only the description pictures exclude each other.
void SetOption(uint16_t& options, uint16_t bit, bool on);

// True when the two texts are equal under the case folding of AddToHistory.
bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b);
// `text` under that case folding: two texts are equal ignoring case exactly
// when their folded forms are equal, so the folded form can key a hash set.
std::u16string FoldedCase(std::u16string_view text);

}  // namespace bv
