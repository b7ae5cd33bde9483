// What the main window does when the user acts: the menu commands and their
// marks, the option switches and the other settings changes, the web login,
// opening addresses and the save folder, choosing or dropping a save folder,
// the thumbnail view, the list's filter and title, and the outcome of a run
// in the status line. The dialog lays out the controls and wires them here.
//
// Threads: everything here runs on the window thread, as the dialog does;
// what it shows goes through the window interface or straight to the
// controls.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <string>

#include "TavrinDlg.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDialog;
class QWidget;

namespace bv {

class Catalogue;
class CHistoryCombo;
class CMyGridCtrl;
class ControlEvents;

class CWindowActions {
 public:
  // What the actions work on; all of it belongs to the dialog, which
  // outlives the actions.
  struct Parts {
    QDialog& dialog;  // parents the dialogs the actions open
    AppState& state;
    CWidgetWindow& window;
    ControlEvents& events;
    CMyGridCtrl& grid;
    CHistoryCombo& addressBox;
    CHistoryCombo& savePathBox;
    QComboBox& albumTypeBox;
    QCheckBox& thumbnailCheck;
    const QHash<int, QWidget*>& controls;  // by control id
    const QHash<int, QAction*>& menu;      // by command
    const CTavrinDlg::DialogHooks& dialogs;
  };

  explicit CWindowActions(const Parts& parts);

  // See CTavrinDlg for these.
  void OnMenuCommand(int command);
  void UpdateMenuChecks();
  void ChangeSettingsOrTell(const std::function<bool(SavedSettings&)>& change);
  void SetUrlOpener(std::function<void(const QUrl&)> opener);
  void SetFolderChooser(std::function<QString()> chooser);
  void ChooseSaveFolder();
  void OpenSaveFolder();
  void OnDropUrls(const QList<QUrl>& urls);
  void ToggleThumbnailView(bool checked);
  void ApplyListFilter(const std::u16string& keyword);
  // 登录 → 从浏览器导入Cookie…: the import dialog, modal.
  void OpenCookieImport();
  // 导入/导出 → 历史记录…: the catalogue's listings, modal.
  void OpenHistory();
  // Puts the catalogue's last crawl of `address` into the album list without
  // fetching, and the address into the address box; false when a run holds
  // the list or the catalogue has no records of the address.
  bool OpenFromCatalogue(Catalogue& catalogue, const std::u16string& address);

  // An http or https address, in the browser; anything else is ignored.
  void OpenAddress(const QString& address);
  // A local folder (the one a finished download opens), the way addresses go.
  void OpenFolder(const QString& path);
  // The status line's detail after a listing or a download.
  void ShowListOutcome(const ListOutcome& outcome);
  void ShowDownloadOutcome(const DownloadOutcome& outcome);

 private:
  QAction* Action(int command) const { return menu_.value(command); }
  void ToggleOption(uint16_t bit);
  void ToggleOwnSetting(bool OwnSettings::*flag);
  void TellNotSaved(const std::string& reason);
  void OfferSaveFolder(QString folder);
  void WebLogin(int command);
  void ShowAlbumTitle();
  // 辅助功能 → 只显示有变化的宝贝.
  void ToggleChangesOnly();

  QDialog& dialog_;
  AppState& state_;
  CWidgetWindow& window_;
  ControlEvents& events_;
  CMyGridCtrl& grid_;
  CHistoryCombo& addressBox_;
  CHistoryCombo& savePathBox_;
  QComboBox& albumTypeBox_;
  QCheckBox& thumbnailCheck_;
  const QHash<int, QWidget*>& controls_;
  const QHash<int, QAction*>& menu_;
  const CTavrinDlg::DialogHooks& dialogs_;
  std::function<void(const QUrl&)> openUrl_;
  std::function<QString()> chooseFolder_;
};

}  // namespace bv
