/*
 * Turns the main window's menu commands, settings switches, folder choices and run outcomes into
 * changes to the shared AppState, the saved settings and the controls. Menu commands are matched
 * first against two tables of switches, then against a switch for the rest. Every settings change
 * is written first, then the menu marks are read back through UpdateMenuChecks, and only then is a
 * failed save reported in a message box, so the marks show what was really stored. The album
 * list's title and the status line's detail are rewritten through the window interface after
 * filtering, opening a catalogue listing or finishing a run.
 */
#include "WindowActions.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QStringList>
#include <algorithm>
#include <mutex>
#include <vector>

#include "AboutDlg.h"
#include "ControlEvents.h"
#include "DlgCookieImport.h"
#include "DlgHistory.h"
#include "HistoryCombo.h"
#include "MyCode/EncipheredTexts.h"
#include "MyCode/StringCtrl.h"
#include "MyGridCtrl.h"
#include "QtText.h"
#include "delivery/FailedReport.h"
#include "model/Settings.h"
#include "runs/CatalogueRuns.h"
#include "runs/Drivers.h"
#include "runs/RetryRun.h"

namespace bv {
namespace {

// Menu commands that flip a switch of brisvane.ini.
struct OwnCommand {
  int command;
  // A pointer to member, so one loop can read or flip any of the bool switches of an OwnSettings
  // loaded from the file.
  bool OwnSettings::*flag;
};
constexpr OwnCommand kOwnCommands[] = {
    {cmd::kOriginalPictures, &OwnSettings::originalPictures},
    {cmd::kManifest, &OwnSettings::manifest},
    {cmd::kAria2ListOnly, &OwnSettings::aria2ListOnly},
    {cmd::kFastMode, &OwnSettings::fastMode},
};

// Menu commands that flip an option bit of the current kind.
struct OptionCommand {
  int command;
  // A mask tested and changed within nameRules[kind].options of the saved settings.
  uint16_t bit;
};
// OnMenuCommand searches this table before its switch, so a command listed here never reaches the
// switch.
constexpr OptionCommand kOptionCommands[] = {
    {cmd::kSkipDownloadedBefore, OptSkipDownloadedBefore},
    {cmd::kYupooLargePictures, OptYupooLargePictures},
    {cmd::kFixOrder, OptFixOrder},
    {cmd::kFixFormat, OptFixFormat},
    {cmd::kThunderListOnly, OptThunderListOnly},
    {cmd::kNameListFile, OptNameListFile},
    {cmd::kMainPicturesOnly, OptMainPicturesOnly},
    {cmd::kOpenFolderWhenDone, OptOpenFolderWhenDone},
    {cmd::kDescriptionPicturesOnly, OptDescriptionPicturesOnly},
};

QString FolderWithSlash(QString folder) {
  // For example "/home/a" becomes "/home/a/"; an empty folder stays empty, which OfferSaveFolder
  // then rejects.
  if (!folder.isEmpty() && !folder.endsWith(u'/')) folder += u'/';
  return folder;
}

// "连接失败2张，超时1张", counted in `unit`.
QString Describe(const KindCounts& counts, std::u16string_view unit = u"张") {
  // The unit defaults to pictures; ShowDownloadOutcome passes 个 when it counts failed item pages.
  return ToQString(counts.DescribeForUser(unit));
}

}  // namespace

CWindowActions::CWindowActions(const Parts& parts)
    : dialog_(parts.dialog),
      state_(parts.state),
      window_(parts.window),
      events_(parts.events),
      grid_(parts.grid),
      addressBox_(parts.addressBox),
      savePathBox_(parts.savePathBox),
      albumTypeBox_(parts.albumTypeBox),
      thumbnailCheck_(parts.thumbnailCheck),
      controls_(parts.controls),
      menu_(parts.menu),
      dialogs_(parts.dialogs) {
  // Both defaults can be swapped through SetUrlOpener and SetFolderChooser; the folder dialog
  // starts from the save path box's current text.
  openUrl_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  chooseFolder_ = [this] {
    return QFileDialog::getExistingDirectory(&dialog_, QStringLiteral("请选择文件保存目录："),
                                             savePathBox_.Text());
  };
}

void CWindowActions::SetUrlOpener(std::function<void(const QUrl&)> opener) {
  // An empty opener makes OpenAddress, OpenFolder and OpenSaveFolder do nothing.
  openUrl_ = std::move(opener);
}

void CWindowActions::SetFolderChooser(std::function<QString()> chooser) {
  // An empty chooser makes ChooseSaveFolder do nothing.
  chooseFolder_ = std::move(chooser);
}

void CWindowActions::UpdateMenuChecks() {
  // A serviceKind past the last rule reads the last rule, so the nameRules index stays in range.
  const uint32_t kind = std::min<uint32_t>(state_.serviceKind, kServiceKindCount - 1);
  uint16_t options = 0;
  {
    std::lock_guard lock(state_.settingsMutex);
    // The options are copied under the lock, so the mutex is not held while the actions are
    // updated.
    options = state_.saved.nameRules[kind].options;
  }
  for (const OptionCommand& option : kOptionCommands) {
    // Only these lookups check for a missing action; the calls below expect every other command to
    // be in the menu.
    if (QAction* action = Action(option.command)) action->setChecked((options & option.bit) != 0);
  }
  Action(cmd::kLoginMode1)->setChecked(state_.loginMode1);
  // Pictures to retry while the last run left a list of failures, and no
  // run is going on.
  Action(cmd::kRetryFailed)
      ->setEnabled(HasFailedReport(state_.dataDir) && state_.downloadState == kDownloadIdle &&
                   state_.listState == kIdle);
  // The own switches are read from the file on every update, not cached.
  const OwnSettings own = LoadOwnSettings(state_.dataDir);
  for (const OwnCommand& option : kOwnCommands) {
    Action(option.command)->setChecked(own.*option.flag);
  }
  // The list filters in the list layout, and not while a listing adds rows.
  Action(cmd::kChangesOnly)->setChecked(grid_.ChangesOnly());
  Action(cmd::kChangesOnly)->setEnabled(state_.listState == kIdle && !state_.thumbMode);
  Action(cmd::kYupooLargePictures)->setEnabled(kind == 7);
  const bool marketplace = kind == kMarketplaceKind || kind == 16;
  Action(cmd::kMainPicturesOnly)->setEnabled(marketplace);
  Action(cmd::kDescriptionPicturesOnly)->setEnabled(marketplace);

  // Entries whose dialog is not there yet stay grey.
  Action(cmd::kDownloadSettings)->setEnabled(static_cast<bool>(dialogs_.downloadSettings));
  Action(cmd::kNameSettings)->setEnabled(static_cast<bool>(dialogs_.nameSettings));
  Action(cmd::kAria2Settings)->setEnabled(static_cast<bool>(dialogs_.aria2Settings));
  for (const int command :
       {cmd::kLoginQzone, cmd::kLoginTencentWeibo, cmd::kLoginBaidu, cmd::kLoginNetease,
        cmd::kLoginRenren, cmd::kLoginYupoo, cmd::kLoginMoko, cmd::kLoginWeibo, cmd::kLoginTaobao,
        cmd::kLogin56, cmd::kLoginHupu, cmd::kLoginCustom}) {
    Action(command)->setEnabled(static_cast<bool>(dialogs_.webLogin));
  }
}

void CWindowActions::OnMenuCommand(int command) {
  for (const OptionCommand& option : kOptionCommands) {
    if (option.command == command) {
      ToggleOption(option.bit);
      return;
    }
  }
  for (const OwnCommand& option : kOwnCommands) {
    if (option.command == command) {
      ToggleOwnSetting(option.flag);
      return;
    }
  }
  switch (command) {
    case cmd::kFeedback:
      // OpenAddress ignores any address whose scheme is not http or https.
      OpenAddress(ToQString(Message(MessageId::kFeedbackUrl)));
      break;
    case cmd::kConsult:
      OpenAddress(ToQString(Message(MessageId::kContactUrl)));
      break;
    case cmd::kHelp:
      OpenAddress(ToQString(Message(MessageId::kHelpUrl)));
      break;
    case cmd::kTools:
      OpenAddress(ToQString(Message(MessageId::kToolsUrl)));
      break;
    case cmd::kAbout: {
      AboutDlg about(&dialog_);
      about.exec();
      break;
    }
    case cmd::kDownloadSettings:
      if (dialogs_.downloadSettings) dialogs_.downloadSettings();
      break;
    case cmd::kNameSettings:
      if (dialogs_.nameSettings) dialogs_.nameSettings();
      break;
    case cmd::kAria2Settings:
      if (dialogs_.aria2Settings) dialogs_.aria2Settings();
      break;
    case cmd::kRetryFailed:
      if (state_.downloadState == kDownloadIdle && state_.listState == kIdle) {
        // The same idle check as the menu entry's enabled state, repeated because the command may
        // arrive after a run has started.
        StartRetryRun(state_, events_);
      }
      break;
    case cmd::kChangesOnly:
      ToggleChangesOnly();
      break;
    case cmd::kHistory:
      OpenHistory();
      break;
    case cmd::kLoginMode1:
      // Kept for this session only.
      state_.loginMode1 = !state_.loginMode1;
      UpdateMenuChecks();
      break;
    default:
      // Only commands that LoginAddress knows open the web login; the rest fall through silently.
      if (!LoginAddress(command).isEmpty()) WebLogin(command);
      // Import and export of download files, and unknown commands: nothing.
      break;
  }
}

void CWindowActions::ToggleOption(uint16_t bit) {
  const uint32_t kind = std::min<uint32_t>(state_.serviceKind, kServiceKindCount - 1);
  bool on = false;
  {
    // The opposite of the mark the user saw.
    std::lock_guard lock(state_.settingsMutex);
    // For example, options 0b0101 and bit 0b0100 give on = false, so the bit is cleared to 0b0001.
    on = (state_.saved.nameRules[kind].options & bit) == 0;
  }
  ChangeSettingsOrTell([kind, bit, on](SavedSettings& saved) {
    uint16_t& options = saved.nameRules[kind].options;
    const uint16_t before = options;
    SetOption(options, bit, on);
    // Reports whether the options really changed; a bit that already holds the target value
    // reports false.
    return options != before;
  });
}

void CWindowActions::ToggleOwnSetting(bool OwnSettings::*flag) {
  // The marks are read from the file when a menu opens: the switch turns on
  // the file as it is now.
  const WriteResult written = ChangeOwnSettings(state_.dataDir, [flag](OwnSettings& own) {
    // Always reports a change, since the flip always alters the flag.
    own.*flag = !(own.*flag);
    return true;
  });
  // The marks are refreshed from the file before any warning, whether or not the write succeeded.
  UpdateMenuChecks();
  if (!written) TellNotSaved(written.reason);
}

void CWindowActions::ChangeSettingsOrTell(const std::function<bool(SavedSettings&)>& change) {
  const WriteResult saved = ChangeSavedSettings(state_, change);
  UpdateMenuChecks();
  if (!saved) TellNotSaved(saved.reason);
}

void CWindowActions::TellNotSaved(const std::string& reason) {
  window_.MessageBox(FromUtf8("设置未能保存：" + reason), kMessageCaption, kMbOk | kMbIconWarning);
}

void CWindowActions::WebLogin(int command) {
  if (!dialogs_.webLogin) return;
  QString number;
  // For Qzone with the first album type, or with no selection (index -1), the trimmed address text
  // goes to LoginAddress as the number.
  if (command == cmd::kLoginQzone && albumTypeBox_.currentIndex() <= 0) {
    number = addressBox_.Text().trimmed();
  }
  dialogs_.webLogin(LoginAddress(command, number));
}

void CWindowActions::OpenCookieImport() {
  CDlgCookieImport import(&dialog_);
  import.exec();
}

void CWindowActions::OpenHistory() {
  // The catalogue may be null; the open hook then answers false.
  std::shared_ptr<Catalogue> catalogue = CatalogueOf(state_, LoadOwnSettings(state_.dataDir));
  CDlgHistory::Hooks hooks;
  hooks.canOpen = [this] {
    return state_.listState == kIdle && state_.downloadState == kDownloadIdle;
  };
  hooks.open = [this, catalogue](const std::u16string& address) {
    return catalogue && OpenFromCatalogue(*catalogue, address);
  };
  CDlgHistory history(catalogue, std::move(hooks), &dialog_);
  history.exec();
}

bool CWindowActions::OpenFromCatalogue(Catalogue& catalogue, const std::u16string& address) {
  // A download reads the list by index, and a listing adds to it: neither
  // may have it replaced under it.
  if (state_.listState != kIdle || state_.downloadState != kDownloadIdle) return false;
  // The listing must load before the address box and the service are changed, so a refused open
  // leaves them as they were.
  if (!OpenListingFromCatalogue(state_, events_, catalogue, address)) return false;
  // 获取相册 then crawls the listing again.
  addressBox_.SetText(ToQString(address));
  RecognizeService(state_, window_);
  ChangeCounts counts;
  const std::size_t size = state_.items.Size();
  // Counts the change marks of the loaded items; for example two kNew items and one kGone give
  // added 2, gone 1 and a nonzero total.
  for (std::size_t i = 0; i < size; ++i) {
    switch (state_.items.Get(i).change) {
      case ChangeMark::kNew:
        ++counts.added;
        break;
      case ChangeMark::kPriceChanged:
        ++counts.priceChanged;
        break;
      case ChangeMark::kPictureChanged:
        ++counts.pictureChanged;
        break;
      case ChangeMark::kGone:
        ++counts.gone;
        break;
      case ChangeMark::kNone:
        break;
    }
  }
  // An empty text clears a detail left by an earlier listing when nothing changed.
  window_.SetControlText(ctl::kStatusDetail, counts.Total() > 0 ? ChangesText(counts) : u"");
  if (grid_.Filtered()) ShowAlbumTitle();
  return true;
}

void CWindowActions::ToggleChangesOnly() {
  // A refused toggle still refreshes the marks, so the action's mark returns to the grid's actual
  // state.
  if (state_.listState != kIdle || state_.thumbMode) {
    UpdateMenuChecks();
    return;
  }
  const bool wasFiltered = grid_.Filtered();
  grid_.ShowChangesOnly(!grid_.ChangesOnly());
  UpdateMenuChecks();
  // The title is rewritten when the list was filtered before or is filtered now, so dropping a
  // filter restores the plain count.
  if (grid_.Filtered() || wasFiltered) ShowAlbumTitle();
}

void CWindowActions::OpenAddress(const QString& address) {
  const QUrl url(address);
  if (url.scheme() != u"http" && url.scheme() != u"https") return;
  if (openUrl_) openUrl_(url);
}

void CWindowActions::OpenFolder(const QString& path) {
  if (openUrl_) openUrl_(QUrl::fromLocalFile(path));
}

void CWindowActions::ChooseSaveFolder() {
  // Cancelling the chooser gives an empty string, and nothing changes.
  const QString chosen = chooseFolder_ ? chooseFolder_() : QString();
  if (chosen.isEmpty()) return;
  OfferSaveFolder(chosen);
}

void CWindowActions::OfferSaveFolder(QString folder) {
  folder = FolderWithSlash(folder);
  if (folder.isEmpty()) return;
  // The box shows the folder even when the history already holds it or the save fails.
  savePathBox_.SetText(folder);
  std::vector<std::u16string> entries;
  bool added = false;
  ChangeSettingsOrTell([&](SavedSettings& saved) {
    // The change reports only whether AddToHistory added an entry, and the box's list is reloaded
    // only then.
    added = AddToHistory(saved, kSavePathHistory, FromQString(folder)) != 0;
    entries = HistoryEntries(saved.savePathHistory);
    return added;
  });
  if (added) savePathBox_.SetEntries(entries);
}

void CWindowActions::OpenSaveFolder() {
  QString folder;
  if (state_.download.runningFlag) {
    // During a download the folder being written is opened, whatever the box now says.
    folder = ToQString(state_.download.CurrentFolder());
  } else {
    folder = savePathBox_.Text().trimmed();
    if (folder.isEmpty()) return;
    // A relative folder is taken from the data folder, as the downloads take it.
    if (QDir::isRelativePath(folder)) folder = ToQString(state_.dataDir) + folder;
  }
  // Checked again because the running download's folder may be empty.
  if (folder.isEmpty()) return;
  if (!QFileInfo(folder).isDir()) {
    window_.MessageBox(FromQString(QStringLiteral("文件夹不存在：") + folder), kMessageCaption,
                       kMbOk | kMbIconWarning);
    return;
  }
  if (openUrl_) openUrl_(QUrl::fromLocalFile(folder));
}

void CWindowActions::OnDropUrls(const QList<QUrl>& urls) {
  // Only the first dropped URL counts, and only when it is a local file.
  if (urls.isEmpty() || !urls.first().isLocalFile()) return;
  const QFileInfo dropped(urls.first().toLocalFile());
  if (!dropped.exists()) return;
  // A folder stays itself; a file gives its folder, whatever its name looks like.
  OfferSaveFolder(dropped.isDir() ? dropped.absoluteFilePath() : dropped.absolutePath());
}

void CWindowActions::ToggleThumbnailView(bool checked) {
  // While a refill is running, the switch is not honoured: the user may only ask to stop it.
  if (state_.thumbState != kIdle) {
    if (window_.MessageBox(u"模式转换未完成,是否中断?", u"提示", kMbYesNo | kMbIconQuestion) ==
        kIdYes) {
      state_.thumbState = kStopRequested;
      grid_.StopRefill();
    }
    // The box goes back to its previous state with its signals blocked, so this handler is not
    // entered again.
    const QSignalBlocker quiet(thumbnailCheck_);
    thumbnailCheck_.setChecked(!checked);
    return;
  }
  if (checked && dialogs_.hideFind) dialogs_.hideFind();
  controls_.value(ctl::kFindLink)->setEnabled(!checked);
  controls_.value(ctl::kFilterLink)->setEnabled(!checked);
  // The mode and the refill state change before the layout is rebuilt, since the rebuild and the
  // refill depend on the new mode.
  state_.thumbState = kRunning;
  state_.thumbMode = checked;
  // The refill shows every item again.
  const bool wasFiltered = grid_.Filtered();
  grid_.BuildLayout();
  grid_.StartRefill();
  if (wasFiltered) ShowAlbumTitle();
}

void CWindowActions::ApplyListFilter(const std::u16string& keyword) {
  const bool wasFiltered = grid_.Filtered();
  grid_.ApplyFilter(keyword);
  if (grid_.Filtered() || wasFiltered) ShowAlbumTitle();
}

void CWindowActions::ShowAlbumTitle() {
  const auto total = static_cast<qulonglong>(state_.items.Size());
  // For example 120 items with a filter showing 15 give "相册列表(共120个，筛选显示15个)".
  QString title = QStringLiteral("相册列表(共%1个)").arg(total);
  if (grid_.Filtered()) {
    title = QStringLiteral("相册列表(共%1个，筛选显示%2个)").arg(total).arg(grid_.ShownRows());
  }
  window_.SetControlText(ctl::kAlbumGroup, FromQString(title));
}

void CWindowActions::ShowListOutcome(const ListOutcome& outcome) {
  // The list's title counts the rows the filter shows.
  if (grid_.Filtered()) ShowAlbumTitle();
  if (outcome.failures.empty()) return;
  // Beside the listing's own message: what went wrong, naming the host.
  QStringList reasons;
  for (const FetchResult& failure : outcome.failures) {
    reasons << QString::fromStdString(failure.reason);
  }
  // The reasons are joined with a full-width semicolon, for example "a；b"; without failures the
  // status detail keeps the listing's own text.
  window_.SetControlText(ctl::kStatusDetail, FromQString(reasons.join(QStringLiteral("；"))));
}

void CWindowActions::ShowDownloadOutcome(const DownloadOutcome& outcome) {
  // A refused run leaves the status line as it is.
  if (outcome.end == RunEnd::kRefused) return;
  const PictureCounts& pictures = outcome.pictures;
  QString text;
  if (outcome.end == RunEnd::kStopped) text = QStringLiteral("已停止：");
  if (outcome.end == RunEnd::kFailed) text = QStringLiteral("已中断：");
  // For example a stopped run with 3 items, 40 pictures saved and 2 failed reads
  // "已停止：3个宝贝，保存40张图片，失败2张（…）".
  text += QStringLiteral("%1个宝贝，保存%2张图片").arg(outcome.items).arg(pictures.saved);
  if (outcome.handedOff > 0) text += QStringLiteral("，交给aria2 %1张图片").arg(outcome.handedOff);
  if (outcome.listsWritten > 0) {
    text += QStringLiteral("，写了%1个下载列表").arg(outcome.listsWritten);
  }
  if (pictures.notFetched > 0) text += QStringLiteral("，%1张未下载").arg(pictures.notFetched);
  if (pictures.failed > 0) {
    text +=
        QStringLiteral("，失败%1张（%2）").arg(pictures.failed).arg(Describe(pictures.failures));
  }
  if (pictures.filtered > 0) {
    text += QStringLiteral("，%1张因大小被略过").arg(pictures.filtered);
  }
  if (outcome.itemsFailed > 0) {
    text += QStringLiteral("，%1个宝贝页面失败（%2）")
                .arg(outcome.itemsFailed)
                .arg(Describe(outcome.itemFailures, u"个"));
  }
  if (!outcome.manifestProblem.empty()) {
    text += QStringLiteral("；商品清单：") + QString::fromStdString(outcome.manifestProblem);
  }
  // The run's error is shown only for a failed run, never for one that was stopped or completed.
  if (outcome.end == RunEnd::kFailed && !outcome.error.empty()) {
    text += QStringLiteral("；") + ToQString(outcome.error);
  }
  window_.SetControlText(ctl::kStatusDetail, FromQString(text));
}

}  // namespace bv
