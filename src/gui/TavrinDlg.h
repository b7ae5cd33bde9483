// The main window: the address and save-folder boxes, the two action buttons,
// the album list and the status lines, under the menu bar. It lays out the
// controls and builds the menus, owns the application state and the window
// interface the workers talk to, and runs the start-up. The get-list and
// download buttons and the address and service boxes go to the core's
// drivers; the menu commands, the folder buttons, a dropped folder, the
// thumbnail box and the home-page link go to the window's actions
// (WindowActions.h), the close box and Esc to its close (WindowClose.h).
//
// Threads: everything here runs on the window thread. Workers reach the
// widgets only through the window interface (queued calls); the window thread
// never waits for a worker. Closing stops every worker, hides the window at
// once and keeps the event loop running until they have ended.
#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ControlEvents.h"
#include "SplashWnd.h"
#include "WidgetWindow.h"
#include "runs/AppState.h"
#include "runs/OwnSettings.h"

class QAction;
class QCheckBox;
class QComboBox;
class QCoreApplication;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;

namespace bv {

class CHistoryCombo;
class CMyGridCtrl;
class CWindowActions;
class CWindowClose;

// Menu commands.
namespace cmd {
constexpr int kFeedback = 32772;
constexpr int kConsult = 32773;
constexpr int kSkipDownloadedBefore = 32774;
constexpr int kAbout = 32775;
constexpr int kYupooLargePictures = 32776;
constexpr int kDownloadSettings = 32778;
constexpr int kNameSettings = 32779;
constexpr int kLoginQzone = 32781;
constexpr int kLoginTencentWeibo = 32782;
constexpr int kLoginBaidu = 32789;
constexpr int kLoginNetease = 32790;
constexpr int kLoginRenren = 32791;
constexpr int kLoginYupoo = 32792;
constexpr int kLoginMoko = 32793;
constexpr int kLoginWeibo = 32794;
constexpr int kLoginCustom = 32795;
constexpr int kLoginMode1 = 32796;
constexpr int kFixOrder = 32799;
constexpr int kFixFormat = 32800;
constexpr int kThunderListOnly = 32802;
constexpr int kLoginTaobao = 32803;
constexpr int kNameListFile = 32804;
constexpr int kHelp = 32806;
constexpr int kTools = 32807;
constexpr int kMainPicturesOnly = 32808;
constexpr int kExportDownloadFile = 32809;
constexpr int kExportThunderList = 32810;
constexpr int kImportDownloadFile = 32811;
constexpr int kOpenFolderWhenDone = 32812;
constexpr int kLogin56 = 32813;
constexpr int kDescriptionPicturesOnly = 32814;
constexpr int kLoginHupu = 32815;
// The features kept in brisvane.ini, numbered past the menu's own range
// (32772–32823).
constexpr int kAria2ListOnly = 32901;
constexpr int kOriginalPictures = 32902;
constexpr int kManifest = 32903;
constexpr int kRetryFailed = 32904;
constexpr int kAria2Settings = 32905;
constexpr int kFastMode = 32906;
// The catalogue's entries: the list filter and the listings' history.
constexpr int kChangesOnly = 32907;
constexpr int kHistory = 32908;
}  // namespace cmd

// The sign-in page a login command opens; empty for any other command. The
// QQ Zone page takes the user number when `qqNumber` is all digits.
QString LoginAddress(int command, const QString& qqNumber = {});

class CTavrinDlg : public QDialog {
 public:
  // The dialogs and the login view, set by whoever provides them; a menu
  // entry whose hook is missing stays disabled, a link hidden.
  struct DialogHooks {
    std::function<void()> downloadSettings;       // 32778
    std::function<void()> nameSettings;           // 32779
    std::function<void()> aria2Settings;          // 32905
    std::function<void()> find;                   // link 1034
    std::function<void()> filter;                 // link 1036
    std::function<void()> hideFind;               // the find dialog, if shown
    std::function<int(const QString&)> webLogin;  // a login entry
  };

  // Builds the window hidden, with the data folder = the current folder.
  explicit CTavrinDlg(QWidget* parent = nullptr);
  ~CTavrinDlg() override;

  // The start-up: clipboard address, save folder, settings, splash, service
  // box and recognition; the window shows itself on the next turn of the
  // event loop (1439) while the splash fades out.
  void Initialise();

  AppState& State() { return *state_; }
  CWidgetWindow& Window() { return *window_; }
  CMyGridCtrl& Grid() { return *grid_; }
  // The widget bound to a control id, or null.
  QWidget* Control(int id) const;
  // The menu entry of a command, or null.
  QAction* Action(int command) const;
  QMenuBar* MenuBar() const { return menuBar_; }
  SplashWnd* Splash() const { return splash_; }

  void SetDialogHooks(DialogHooks hooks);
  // Changes some hooks and leaves the others (each dialog installs its own).
  void UpdateDialogHooks(const std::function<void(DialogHooks&)>& edit);
  const DialogHooks& Hooks() const { return dialogs_; }
  // Changes the settings of soft.dat as the file holds them now (see
  // ChangeSavedSettings); a write that fails is told in a message box.
  void ChangeSettingsOrTell(const std::function<bool(SavedSettings&)>& change);

  // Where addresses and folders are opened (the desktop's default handler
  // unless replaced).
  void SetUrlOpener(std::function<void(const QUrl&)> opener);
  // Asks for a folder for 1007 (a folder dialog unless replaced); empty
  // when cancelled.
  void SetFolderChooser(std::function<QString()> chooser);
  // How long a close waits for the workers, and what ends the program when
  // they have not ended by then (an immediate exit with status 0 unless
  // replaced).
  void SetCloseBound(std::chrono::milliseconds bound, std::function<void()> exitNow);

  // Handlers, public so that tests drive them as the user would. All but
  // OnNotification (the end of the start-up) are the window's actions
  // (WindowActions.h).
  void OnMenuCommand(int command);
  void UpdateMenuChecks();
  void ChooseSaveFolder();
  void OpenSaveFolder();
  // The first dropped address: a local folder, or a local file's folder,
  // becomes the save folder.
  void OnDropUrls(const QList<QUrl>& urls);
  void ToggleThumbnailView(bool checked);
  intptr_t OnNotification(int message, intptr_t wparam, intptr_t lparam);

  // "筛选": shows only the items whose name holds `keyword` (all of them for
  // an empty one); the list's title tells how many are shown.
  void ApplyListFilter(const std::u16string& keyword);

  // True once a close has begun (the window hides at once).
  bool Closing() const;
  // True once every worker has ended and the window is closed for good.
  bool Closed() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildControls();
  void BuildMenus();
  QAction* AddCommand(QMenu* menu, int command, const QString& text, bool checkable = false);
  void Bind(int id, QWidget* widget);
  void ShowDialogLinks();

  // Declared first, so it goes last: no worker can outlive it.
  std::unique_ptr<CWidgetWindow> window_;
  // The runs' events, shown on window_'s controls.
  std::unique_ptr<ControlEvents> events_;
  std::unique_ptr<AppState> state_;

  QHash<int, QWidget*> controls_;
  QHash<int, QAction*> commands_;
  QMenuBar* menuBar_ = nullptr;
  CHistoryCombo* addressBox_ = nullptr;
  CHistoryCombo* savePathBox_ = nullptr;
  QComboBox* serviceBox_ = nullptr;
  QComboBox* albumTypeBox_ = nullptr;
  QPushButton* getListButton_ = nullptr;
  QPushButton* downloadButton_ = nullptr;
  QCheckBox* selectAllCheck_ = nullptr;
  QCheckBox* thumbnailCheck_ = nullptr;
  QGroupBox* albumGroup_ = nullptr;
  CMyGridCtrl* grid_ = nullptr;
  QPointer<SplashWnd> splash_;

  DialogHooks dialogs_;

  // Made once the controls exist; they work on the members above.
  std::unique_ptr<CWindowActions> actions_;
  std::unique_ptr<CWindowClose> close_;
};

// Gives the window its dialogs: find and filter, the settings dialogs and
// the login window (whose browser loads at the first login).
void InstallDialogs(CTavrinDlg& window);

// Installs Qt's own Chinese texts (buttons, file dialogs) on `app`.
void InstallQtTranslations(QCoreApplication& app);

// Runs the window program: the application object, the main window, its
// event loop. Returns the exit status.
int RunWindowProgram(int argc, char** argv);

}  // namespace bv
