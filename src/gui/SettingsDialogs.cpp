#include "SettingsDialogs.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "DlgAria2Set.h"
#include "DlgDownSet.h"
#include "DlgSaveSet.h"
#include "MyCode/StringCtrl.h"
#include "TavrinDlg.h"
#include "model/Settings.h"

namespace bv {

namespace {

// The service kind the menu entry applies to; any stray value lands on the
// last table entry rather than outside the table.
unsigned CurrentKind(const AppState& state) {
  return std::min<unsigned>(state.serviceKind.load(), kServiceKindCount - 1);
}

// Runs `Dialog` on a copy of the record `field` of the current kind and, on
// OK, commits the dialog's record and saves.
template <typename Dialog, typename Record, typename Result>
void EditRecord(CTavrinDlg& window, Record (SavedSettings::*table)[kServiceKindCount],
                const Result& (Dialog::*edited)() const) {
  AppState& state = window.State();
  const unsigned kind = CurrentKind(state);
  Record copy{};
  {
    std::lock_guard lock(state.settingsMutex);
    copy = (state.saved.*table)[kind];
  }
  Dialog dialog(&window, copy);
  if (dialog.exec() != QDialog::Accepted) return;
  const Record record = (dialog.*edited)();
  window.ChangeSettingsOrTell([&](SavedSettings& saved) {
    (saved.*table)[kind] = record;
    return true;
  });
}

}  // namespace

void InstallSettingsDialogs(CTavrinDlg& window) {
  window.UpdateDialogHooks([&window](CTavrinDlg::DialogHooks& hooks) {
    hooks.downloadSettings = [&window] {
      EditRecord(window, &SavedSettings::downloadParams, &CDlgDownSet::Params);
    };
    hooks.nameSettings = [&window] {
      EditRecord(window, &SavedSettings::nameRules, &CDlgSaveSet::Rules);
    };
    hooks.aria2Settings = [&window] {
      // The dialog checks and writes brisvane.ini itself on OK.
      CDlgAria2Set dialog(&window, window.State().dataDir);
      dialog.exec();
    };
  });
}

}  // namespace bv
