// The main window on real widgets (offscreen), started as the program starts
// it: menu toggles down to the bytes of soft.dat, enabled states, the busy and
// idle controls of a real listing and download over the fake marketplace,
// drops, the start-up, the save-folder buttons, the thumbnail switch and the
// close while workers still run.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "FakeMarket.h"
#include "FixtureServer.h"
#include "HistoryCombo.h"
#include "MyCode/EncipheredTexts.h"
#include "MyCode/StringCtrl.h"
#include "MyGridCtrl.h"
#include "QtText.h"
#include "SplashWnd.h"
#include "TavrinDlg.h"
#include "WindowSession.h"
#include "Within.h"
#include "model/Settings.h"
#include "runs/AppState.h"
#include "runs/Drivers.h"
#include "sites/SourceRecognition.h"

using namespace bv;
namespace fs = std::filesystem;

namespace {

// Offset of the marketplace kind's option bits in soft.dat.
constexpr std::size_t kMarketOptionsOffset = 192 + 11 * 484 + 480;

// Reads the whole file in binary mode into one string. A file that cannot be opened gives an empty
// string, because the stream insertion copies no characters; callers treat that as a size mismatch
// rather than as an error.
std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Reads the 16-bit option word at kMarketOptionsOffset, low byte first. The offset works out to
// 192 + 5324 + 480 = 5996, so bytes 0x05 at 5996 and 0x01 at 5997 give 0x0105. A file shorter than
// 5998 bytes, including a missing one, returns 0xFFFF, so a test expecting 0 or expecting a
// cleared bit fails.
uint16_t MarketOptionsOnDisk(const fs::path& file) {
  const std::string bytes = ReadBytes(file);
  if (bytes.size() < kMarketOptionsOffset + 2) return 0xFFFF;
  // Each byte is cast to uint8_t before widening, so a char such as 0xFF does not sign-extend and
  // spill into the high byte.
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[kMarketOptionsOffset]) |
                               static_cast<uint8_t>(bytes[kMarketOptionsOffset + 1]) << 8);
}

using test::Within;

// Returns what the user would read on a control: a label's text, any button's or check box's
// caption, a combo box's current entry, or a group box's title. Any other widget yields an empty
// string, so waits for non-empty text simply never succeed on it.
QString Text(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
  if (auto* group = qobject_cast<QGroupBox*>(w)) return group->title();
  return {};
}

// Answers every message box that opens (inside whatever event loop runs)
// and remembers its text.
class BoxAnswerer {
 public:
  // A 5 ms timer polls the active modal widget. Modal exec() loops still deliver timer events, so
  // a box opened deep inside a slot or a menu command is still answered. The box's text is
  // recorded before done(answer) ends its loop with that button's value. The timer stops when the
  // object is destroyed, so it must live until the box has been answered.
  explicit BoxAnswerer(QMessageBox::StandardButton answer) {
    QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Skips both the case with no modal widget and the moment a box exists but is not yet shown,
      // so a half-built box is never closed early.
      if (!box || !box->isVisible()) return;
      texts << box->text();
      box->done(answer);
    });
    timer_.start(5);
  }
  // Texts of the answered boxes, in the order they opened. Tests check both the count and the
  // exact wording.
  QStringList texts;

 private:
  QTimer timer_;
};

// A data folder as the current directory, the program's window started in
// it, with what it opens recorded instead of opened.
struct Session : test::WindowSession {
  using WindowSession::WindowSession;
  // Looks a control up by its numeric id on the program's dialog. Box adds a cast to the history
  // combo and yields null when the id names a control of another type.
  QWidget* C(int id) const { return dlg->Control(id); }
  CHistoryCombo* Box(int id) const { return qobject_cast<CHistoryCombo*>(C(id)); }
};

// The user opens the menu of `command` from the menu bar and clicks its entry.
void ClickMenuEntry(Session& s, int command) {
  // Goes through the real menu bar with mouse clicks rather than triggering the action, so the
  // path the user takes, including any refresh made when the menu opens, is exercised.
  QMenuBar* bar = s.dlg->MenuBar();
  QAction* entry = s.dlg->Action(command);
  // The entry's parent must be a QMenu that is itself attached to the bar. Otherwise the check
  // fails here before any click is sent.
  auto* menu = qobject_cast<QMenu*>(entry->parent());
  QVERIFY(menu != nullptr && bar->actions().contains(menu->menuAction()));
  // Clicking the centre of the menu's title opens it. The wait below is needed because the popup
  // appears through the event loop, not during the click.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
  QVERIFY(Within(1000, [&] { return menu->isVisible(); }));
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
  // The menu closes after the entry is activated. Waiting for that keeps the next click or file
  // read from racing the command.
  QVERIFY(Within(1000, [&] { return !menu->isVisible(); }));
}

// The fake marketplace: a shop of four items, pictures that arrive at once
// except under "/imgextra/i1/503/", which stall until the server stops.
struct Market {
  // Shop setup for the tests that list and download. The image host answers every path at once
  // with a short fixed prefix followed by the requested URL, so every picture body differs and can
  // be told apart on disk.
  Market() {
    server.UseAsProxy();
    server.RoutePrefix("img.alicdn.com", "/", [](const fixture::Request& r) {
      return fixture::Response::Ok("\xFF\xD8\xFF\xE0JFIF" + r.url, "image/jpeg");
    });
    // One shop of four items, 501 to 504. The listing tests expect an album count of exactly four
    // from this.
    market::Shop shop;
    shop.host = "shop5.taobao.com";
    shop.nick = "五号店";
    shop.items = {market::MakeItem(501, "连衣裙", 2), market::MakeItem(502, "外套", 2),
                  market::MakeItem(503, "短裤", 2), market::MakeItem(504, "凉鞋", 2)};
    market.AddShop(shop);
  }
  // Replaces the route for the whole "/" prefix of the image host. From then on every picture
  // answers with a 4096-byte body set to stall after 100 bytes. Tests call it after the listing
  // has finished and before starting the download, so only the download sees the stall.
  void StallPictures() {
    fixture::Response stalled = fixture::Response::Ok(std::string(4096, 'x'), "image/jpeg");
    stalled.stallAfter = 100;
    server.RoutePrefix("img.alicdn.com", "/",
                       [stalled](const fixture::Request&) { return stalled; });
  }
  // Declared before `market`, which holds a reference to it. Members are built in declaration
  // order and destroyed in reverse, so the server outlives the fake marketplace.
  fixture::FixtureServer server;
  market::FakeMarket market{server};
};

}  // namespace

// QtTest runs the private slots in declaration order, each function once per data row. Every case
// builds its own Session, so windows and data folders do not leak between rows.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before every other slot. Setting HOME and XDG_CONFIG_HOME here affects later window
  // sessions, and also the `brisvane set` processes started through QProcess, which inherit this
  // environment.
  void initTestCase() {
    // The documents folder of the start-up cases: the home folder itself
    // (xdg-user-dir without a configuration), inside the scratch folder.
    QVERIFY(home_.isValid());
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
  }

  // Each row applies its commands in order and then checks the option word on disk. `set` bits
  // must be on, `cleared` bits off, and `fileChanges` tells whether soft.dat differs byte for byte
  // from its first state. For example, "修正图片顺序 twice" turns the bit on and off again, so the file
  // ends identical and the bit is cleared.
  void menuToggles_data() {
    QTest::addColumn<QList<int>>("commands");
    QTest::addColumn<uint16_t>("set");      // bits set afterwards
    QTest::addColumn<uint16_t>("cleared");  // bits clear afterwards
    QTest::addColumn<bool>("fileChanges");  // soft.dat differs from before afterwards
    QTest::newRow("修正图片顺序 on")
        << QList<int>{cmd::kFixOrder} << uint16_t{OptFixOrder} << uint16_t{0} << true;
    QTest::newRow("修正图片顺序 twice") << QList<int>{cmd::kFixOrder, cmd::kFixOrder} << uint16_t{0}
                                        << uint16_t{OptFixOrder} << false;
    QTest::newRow("主图 takes the place of 描述")
        << QList<int>{cmd::kDescriptionPicturesOnly, cmd::kMainPicturesOnly}
        << uint16_t{OptMainPicturesOnly} << uint16_t{OptDescriptionPicturesOnly} << true;
    QTest::newRow("描述 takes the place of 主图")
        << QList<int>{cmd::kMainPicturesOnly, cmd::kDescriptionPicturesOnly}
        << uint16_t{OptDescriptionPicturesOnly} << uint16_t{OptMainPicturesOnly} << true;
    QTest::newRow("迅雷 and 原始名 together")
        << QList<int>{cmd::kThunderListOnly, cmd::kNameListFile}
        << uint16_t{OptThunderListOnly | OptNameListFile} << uint16_t{0} << true;
    QTest::newRow("登录方式1 is not saved")
        << QList<int>{cmd::kLoginMode1} << uint16_t{0} << uint16_t{0} << false;
    QTest::newRow("import and export do nothing")
        << QList<int>{cmd::kImportDownloadFile, cmd::kExportDownloadFile, cmd::kExportThunderList,
                      40000}
        << uint16_t{0} << uint16_t{0} << false;
  }
  void menuToggles() {
    QFETCH(QList<int>, commands);
    QFETCH(uint16_t, set);
    QFETCH(uint16_t, cleared);
    QFETCH(bool, fileChanges);
    // Every option of the marketplace kind off at start.
    Session s({}, [](const fs::path& data) {
      SavedSettings saved = FirstRunSettings();
      saved.nameRules[11].options = 0;
      std::ofstream(data / "soft.dat", std::ios::binary)
          .write(reinterpret_cast<const char*>(&saved), sizeof saved);
    });
    const std::string before = ReadBytes(s.SoftDat());
    // Pins the size of the file, so a change in the layout of the saved struct is caught before
    // the offset-based reads mean anything.
    QCOMPARE(before.size(), std::size_t{19808});
    const uint16_t initial = MarketOptionsOnDisk(s.SoftDat());
    QCOMPARE(initial, uint16_t{0});
    // Login mode 1 starts checked. The checks at the end rely on this starting state.
    QVERIFY(s.dlg->Action(cmd::kLoginMode1)->isChecked());

    // Calls the command handler directly, without the menu, so the disk effect of each command is
    // checked apart from the menu's click path.
    for (const int command : commands) s.dlg->OnMenuCommand(command);

    const uint16_t onDisk = MarketOptionsOnDisk(s.SoftDat());
    QCOMPARE(onDisk & set, set);
    QCOMPARE(onDisk & cleared, 0);
    QCOMPARE(ReadBytes(s.SoftDat()) != before, fileChanges);
    // When nothing was written, the option word must still be the initial 0, not merely carry the
    // checked bits.
    if (!fileChanges) QCOMPARE(onDisk, initial);
    // Everything but the two bytes of the options stays as it was.
    std::string after = ReadBytes(s.SoftDat());
    after[kMarketOptionsOffset] = before[kMarketOptionsOffset];
    after[kMarketOptionsOffset + 1] = before[kMarketOptionsOffset + 1];
    QCOMPARE(after, before);

    // The settings popup shows the marks of what is on disk when it opens.
    auto* settings = qobject_cast<QMenu*>(s.dlg->Action(cmd::kFixOrder)->parent());
    QVERIFY(settings != nullptr);
    // Opening the popup is what refreshes the check marks, so they are compared against the word
    // just read from disk rather than against the commands that were sent.
    settings->popup(s.dlg->mapToGlobal(QPoint(10, 10)));
    QVERIFY(Within(1000, [&] { return settings->isVisible(); }));
    const std::pair<int, uint16_t> marks[] = {
        {cmd::kFixOrder, OptFixOrder},
        {cmd::kFixFormat, OptFixFormat},
        {cmd::kThunderListOnly, OptThunderListOnly},
        {cmd::kNameListFile, OptNameListFile},
        {cmd::kSkipDownloadedBefore, OptSkipDownloadedBefore},
        {cmd::kOpenFolderWhenDone, OptOpenFolderWhenDone},
        {cmd::kMainPicturesOnly, OptMainPicturesOnly},
        {cmd::kDescriptionPicturesOnly, OptDescriptionPicturesOnly},
    };
    // Each of the eight marked entries must show exactly its bit on disk, including entries no row
    // touches, which must stay unchecked because the word started at 0.
    for (const auto& [command, bit] : marks) {
      QCOMPARE(s.dlg->Action(command)->isChecked(), (onDisk & bit) != 0);
    }
    settings->hide();
    // Rows contain kLoginMode1 at most once, so one press flips it from its checked start to
    // unchecked. The action and the shared state must agree, while soft.dat stays unchanged (see
    // the row "登录方式1 is not saved").
    const bool loginMode = !commands.contains(cmd::kLoginMode1);
    QCOMPARE(s.dlg->Action(cmd::kLoginMode1)->isChecked(), loginMode);
    QCOMPARE(s.dlg->State().loginMode1, loginMode);
  }

  // Our own switches live in brisvane.ini, never in soft.dat.
  void ownSwitchesGoToTheirOwnFile_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("line");
    QTest::newRow("原图") << cmd::kOriginalPictures << "original-pictures=on";
    QTest::newRow("清单") << cmd::kManifest << "manifest=on";
    QTest::newRow("aria2列表") << cmd::kAria2ListOnly << "aria2-list-only=on";
    QTest::newRow("快速模式") << cmd::kFastMode << "fast-mode=on";
  }
  // Clicks each switch on and then off through the real menu. Every state must land in
  // brisvane.ini while soft.dat keeps its exact bytes.
  void ownSwitchesGoToTheirOwnFile() {
    QFETCH(int, command);
    QFETCH(QString, line);
    Session s;
    const std::string settingsBefore = ReadBytes(s.SoftDat());
    QVERIFY(!s.dlg->Action(command)->isChecked());
    ClickMenuEntry(s, command);
    const QString ini = QString::fromStdString(ReadBytes(s.data / "brisvane.ini"));
    // Appending "\n" makes the match end at the line's end, so a longer value beginning with "on"
    // would not pass.
    QVERIFY2(ini.contains(line + "\n"), qPrintable(ini));
    QVERIFY(s.dlg->Action(command)->isChecked());
    QCOMPARE(ReadBytes(s.SoftDat()), settingsBefore);
    ClickMenuEntry(s, command);
    QVERIFY(!s.dlg->Action(command)->isChecked());
    // replace() changes `line` in place, turning "…=on" into "…=off". The second click must write
    // the off value.
    QVERIFY(ReadBytes(s.data / "brisvane.ini").find(line.replace("=on", "=off").toStdString()) !=
            std::string::npos);
  }

  // Changes made in the window go onto the settings files as they are now:
  // what `brisvane set` saved meanwhile in a terminal stays.
  void windowChangesKeepWhatACommandSavedMeanwhile() {
    Session s;
    // Runs the real executable in the data folder with `set` and the given arguments, and returns
    // its standard output. A timeout after 30 s or a non-zero exit returns "<failed>", which never
    // equals an expected output.
    const auto runSet = [&](const QStringList& args) {
      QProcess cli;
      cli.setWorkingDirectory(QString::fromStdString(s.data.string()));
      cli.start(BRISVANE_EXE, QStringList{"set"} + args);
      const bool ended = cli.waitForFinished(30000) && cli.exitCode() == 0;
      return ended ? QString::fromUtf8(cli.readAllStandardOutput()) : QString("<failed>");
    };
    // Setting values prints nothing. Non-empty output here means the command complained.
    QCOMPARE(runSet({"threads=3", "manifest=on"}), QString());

    for (const int command : {cmd::kSkipDownloadedBefore, cmd::kOriginalPictures}) {
      ClickMenuEntry(s, command);
      QVERIFY(s.dlg->Action(command)->isChecked());
    }

    // `set` with no arguments lists the current values one per line. All four lines must appear,
    // so the window's later writes kept the two values the command had saved before them instead
    // of rewriting the files from its own older copy.
    const QStringList shown = runSet({}).split('\n');
    for (const char* line :
         {"threads=3", "manifest=on", "skip-downloaded=on", "original-pictures=on"})
      QVERIFY2(shown.contains(line), line);
  }

  void checkMarksFollowTheSettingsWhenAPopupOpens() {
    Session s;
    {
      // As a settings dialog or another session would change them.
      std::lock_guard lock(s.dlg->State().settingsMutex);
      // Changed under the settings mutex, as other writers of the shared state must do. No window
      // code runs between this and the popup, so the marks can only come from a read made when the
      // popup opens.
      s.dlg->State().saved.nameRules[11].options = OptFixFormat | OptSkipDownloadedBefore;
    }
    // As `brisvane set aria2-list-only on` would, while the window is open.
    OwnSettings own;
    own.aria2ListOnly = true;
    QVERIFY(SaveOwnSettings(s.dlg->State().dataDir, own));
    // Saving the file does not touch the mark by itself. The mark changes only at the popup below.
    QVERIFY(!s.dlg->Action(cmd::kAria2ListOnly)->isChecked());
    auto* menu = qobject_cast<QMenu*>(s.dlg->Action(cmd::kFixFormat)->parent());
    QVERIFY(menu);
    // The popup must check both sources: the option word held in memory (FixFormat and
    // SkipDownloadedBefore on, FixOrder off) and brisvane.ini read from disk (aria2 list on,
    // manifest off).
    menu->popup(QPoint(0, 0));
    QVERIFY(Within(1000, [&] { return menu->isVisible(); }));
    QVERIFY(s.dlg->Action(cmd::kFixFormat)->isChecked());
    QVERIFY(s.dlg->Action(cmd::kSkipDownloadedBefore)->isChecked());
    QVERIFY(!s.dlg->Action(cmd::kFixOrder)->isChecked());
    QVERIFY(s.dlg->Action(cmd::kAria2ListOnly)->isChecked());
    QVERIFY(!s.dlg->Action(cmd::kManifest)->isChecked());
    menu->hide();
  }

  // Status line 2 after a run, as the download driver's outcome reaches the
  // window.
  void downloadOutcomeText_data() {
    // Worked example for the last row: 6 saved, 4 not fetched and 2 item pages with read timeouts
    // give "已停止：3个宝贝，保存6张图片，4张未下载，2个宝贝页面失败（读取超时2个）". The failed row's text includes the single
    // write failure that the test body adds only for kFailed.
    QTest::addColumn<int>("end");
    QTest::addColumn<uint32_t>("saved");
    QTest::addColumn<uint32_t>("handedOff");
    QTest::addColumn<QString>("error");
    QTest::addColumn<uint32_t>("notFetched");     // pictures a stop left out
    QTest::addColumn<uint32_t>("pagesTimedOut");  // item pages that failed
    QTest::addColumn<QString>("shown");
    QTest::newRow("handed off") << int(RunEnd::kCompleted) << uint32_t{0} << uint32_t{12} << ""
                                << uint32_t{0} << uint32_t{0}
                                << "3个宝贝，保存0张图片，交给aria2 12张图片";
    QTest::newRow("handed off and stopped")
        << int(RunEnd::kStopped) << uint32_t{1} << uint32_t{5} << "" << uint32_t{0} << uint32_t{0}
        << "已停止：3个宝贝，保存1张图片，交给aria2 5张图片";
    QTest::newRow("aria2 gone mid-run")
        << int(RunEnd::kFailed) << uint32_t{0} << uint32_t{4}
        << "aria2 at http://nas:6800/jsonrpc cannot be reached" << uint32_t{0} << uint32_t{0}
        << "已中断：3个宝贝，保存0张图片，交给aria2 4张图片，失败1张（写入失败1张）；aria2 at "
           "http://nas:6800/jsonrpc cannot be reached";
    QTest::newRow("none handed off") << int(RunEnd::kCompleted) << uint32_t{7} << uint32_t{0} << ""
                                     << uint32_t{0} << uint32_t{0} << "3个宝贝，保存7张图片";
    QTest::newRow("stopped with pictures left out")
        << int(RunEnd::kStopped) << uint32_t{6} << uint32_t{0} << "" << uint32_t{4} << uint32_t{2}
        << "已停止：3个宝贝，保存6张图片，4张未下载，2个宝贝页面失败（读取超时2个）";
  }
  void downloadOutcomeText() {
    QFETCH(int, end);
    QFETCH(uint32_t, saved);
    QFETCH(uint32_t, handedOff);
    QFETCH(QString, error);
    QFETCH(uint32_t, notFetched);
    QFETCH(uint32_t, pagesTimedOut);
    QFETCH(QString, shown);
    Session s;
    // items is fixed at 3, which is why every expected text begins with "3个宝贝".
    DownloadOutcome outcome;
    outcome.end = static_cast<RunEnd>(end);
    outcome.items = 3;
    outcome.pictures.saved = saved;
    outcome.pictures.notFetched = notFetched;
    outcome.handedOff = handedOff;
    outcome.error = FromQString(error);
    outcome.itemsFailed = pagesTimedOut;
    // One timeout entry per failed page, matching itemsFailed, so the count in the text and the
    // count by kind agree.
    for (uint32_t i = 0; i < pagesTimedOut; ++i) outcome.itemFailures.Add(FetchKind::kTimeoutRead);
    if (outcome.end == RunEnd::kFailed) {
      outcome.pictures.failed = 1;
      outcome.pictures.failures.Add(FetchKind::kWriteFailed);
    }
    // The outcome is handed to the window directly, not run through a download. The detail line
    // can be updated later through the event loop, so the test waits for it to become non-empty
    // before comparing.
    s.dlg->Window().DownloadFinished(outcome);
    QVERIFY(Within(2000, [&] { return !Text(s.C(ctl::kStatusDetail)).isEmpty(); }));
    QCOMPARE(Text(s.C(ctl::kStatusDetail)), shown);
  }

  void enabledStates_data() {
    QTest::addColumn<uint32_t>("kind");
    QTest::addColumn<bool>("yupoo");
    QTest::addColumn<bool>("pictureKinds");
    // The rows give the expected enabled state of the Yupoo entry and of the two picture-kind
    // entries for each kind value. Only kind 7 enables the first, and only 11 and 16 enable the
    // others.
    QTest::newRow("marketplace") << uint32_t{11} << false << true;
    QTest::newRow("Yupoo") << uint32_t{7} << true << false;
    QTest::newRow("JD") << uint32_t{16} << false << true;
    QTest::newRow("QQ") << uint32_t{0} << false << false;
  }
  void enabledStates() {
    QFETCH(uint32_t, kind);
    QFETCH(bool, yupoo);
    QFETCH(bool, pictureKinds);
    Session s;
    // The working kind is always the marketplace, whatever the service box shows.
    QCOMPARE(s.dlg->State().serviceKind.load(), 11u);
    // At start, with kind 11, the Yupoo entry is disabled. The row's kind only takes effect once
    // UpdateMenuChecks recomputes the enabled states.
    QVERIFY(!s.dlg->Action(cmd::kYupooLargePictures)->isEnabled());
    s.dlg->State().serviceKind = kind;
    s.dlg->UpdateMenuChecks();
    QCOMPARE(s.dlg->Action(cmd::kYupooLargePictures)->isEnabled(), yupoo);
    QCOMPARE(s.dlg->Action(cmd::kMainPicturesOnly)->isEnabled(), pictureKinds);
    QCOMPARE(s.dlg->Action(cmd::kDescriptionPicturesOnly)->isEnabled(), pictureKinds);
  }

  void addressesOpenedByMenusAndLinks() {
    Session s;
    // The four commands and the home link each record one opened address, in call order, so
    // indexes 0 to 4 match them one to one.
    s.dlg->OnMenuCommand(cmd::kHelp);
    s.dlg->OnMenuCommand(cmd::kTools);
    s.dlg->OnMenuCommand(cmd::kConsult);
    s.dlg->OnMenuCommand(cmd::kFeedback);
    emit qobject_cast<QLabel*>(s.C(ctl::kHomeLink))->linkActivated("#");
    QCOMPARE(s.opened.size(), 5);
    QCOMPARE(s.opened[0].toString(), ToQString(Message(MessageId::kHelpUrl)));
    QCOMPARE(s.opened[1].toString(), ToQString(Message(MessageId::kToolsUrl)));
    QCOMPARE(s.opened[2].toString(), ToQString(Message(MessageId::kContactUrl)));
    QCOMPARE(s.opened[3].toString(), ToQString(Message(MessageId::kFeedbackUrl)));
    QCOMPARE(s.opened[4].toString(), ToQString(Message(MessageId::kHomePageUrl)));
    for (const QUrl& url : s.opened) QCOMPARE(url.scheme(), QStringLiteral("https"));
    // The notification handler must report 1 for a finished batch.
    QCOMPARE(s.dlg->OnNotification(kMsgBatchFinished, 3, 12), intptr_t{1});

    // 版本信息: the about box, modal over the window.
    QString title;
    // Accepts any modal QDialog, not only QMessageBox as BoxAnswerer does, and records its title
    // first. OnMenuCommand returns only after the about box's loop ends, so `title` is set by the
    // time it is compared.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        title = box->windowTitle();
        box->accept();
      }
    });
    watch.start(5);
    s.dlg->OnMenuCommand(cmd::kAbout);
    QCOMPARE(title, QStringLiteral("关于"));
  }

  void listingThatFailsNamesTheHost() {
    Market m;
    // Every connection to this shop host is reset, so the listing fails. The status detail must
    // name the host, at least one error box must have been answered, the list state must return to
    // idle, and with no list the download button stays disabled.
    m.server.Route("shop9.taobao.com", "/", [](const fixture::Request&) {
      return fixture::Response::Dropped(fixture::Abort::kReset);
    });
    Session s;
    s.dlg->Window().SetControlText(ctl::kAddressBox, u"http://shop9.taobao.com/");
    BoxAnswerer answerer(QMessageBox::Ok);
    QTest::mouseClick(s.C(ctl::kGetListButton), Qt::LeftButton);
    QVERIFY(
        Within(30000, [&] { return Text(s.C(ctl::kStatusDetail)).contains("shop9.taobao.com"); }));
    QVERIFY(Within(2000, [&] { return s.dlg->State().listState == kIdle; }));
    QVERIFY(!answerer.texts.isEmpty());
    QVERIFY(!s.C(ctl::kDownloadButton)->isEnabled());
  }

  void loginAddresses_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("address");
    QTest::newRow("QQ with a number") << cmd::kLoginQzone << "12345"
                                      << "https://user.qzone.qq.com/12345";
    QTest::newRow("QQ with an address") << cmd::kLoginQzone << "http://x.qq.com/1"
                                        << "https://user.qzone.qq.com/";
    QTest::newRow("QQ with nothing") << cmd::kLoginQzone << ""
                                     << "https://user.qzone.qq.com/";
    QTest::newRow("Taobao") << cmd::kLoginTaobao << "12345"
                            << "https://login.taobao.com/member/login.jhtml";
    QTest::newRow("Yupoo") << cmd::kLoginYupoo << ""
                           << "https://www.yupoo.com/account/login/";
    QTest::newRow("custom: the home page")
        << cmd::kLoginCustom << "" << ToQString(Message(MessageId::kHomePageUrl));
    QTest::newRow("not a login") << cmd::kAbout << ""
                                 << "";
  }
  // LoginAddress is a plain function, checked without a window. For the QQ login a bare number is
  // appended to the page's address, anything else falls back to the address without it, and a
  // command that is not a login gives an empty string.
  void loginAddresses() {
    QFETCH(int, command);
    QFETCH(QString, number);
    QFETCH(QString, address);
    QCOMPARE(LoginAddress(command, number), address);
  }

  void listingAndDownloadShowBusyAndIdleControls() {
    Market m;
    Session s;
    s.dlg->Window().SetControlText(ctl::kAddressBox, u"http://shop5.taobao.com/");
    // The trailing slash matters: later the opened folder is checked to start with this text and
    // to differ from it.
    const QString save = QString::fromStdString((s.data / "save").string()) + "/";
    s.dlg->Window().SetControlText(ctl::kSavePathBox, FromQString(save));
    QVERIFY(!s.C(ctl::kDownloadButton)->isEnabled());

    // Listing: the get-list button stops it, the rest waits.
    QTest::mouseClick(s.C(ctl::kGetListButton), Qt::LeftButton);
    // While listing, the get-list button turns into its stop button and the six controls that
    // could change the run are disabled. After the list state returns to idle, all six come back
    // on and the button's caption is restored.
    QVERIFY(Within(2000, [&] { return Text(s.C(ctl::kGetListButton)) == "终止获取"; }));
    for (const int id : {ctl::kServiceBox, ctl::kDownloadButton, ctl::kAddressBox,
                         ctl::kThumbnailCheck, ctl::kFindLink, ctl::kExportLink}) {
      QVERIFY2(!s.C(id)->isEnabled(), qPrintable(QString::number(id)));
    }
    QVERIFY(Within(10000, [&] { return s.dlg->State().listState == kIdle; }));
    QVERIFY(Within(2000, [&] { return Text(s.C(ctl::kGetListButton)) == "获取相册"; }));
    // Four albums, one per item of the shop built in Market.
    QCOMPARE(Text(s.C(ctl::kAlbumGroup)), QStringLiteral("相册列表(共4个)"));
    for (const int id : {ctl::kServiceBox, ctl::kDownloadButton, ctl::kAddressBox,
                         ctl::kThumbnailCheck, ctl::kFindLink, ctl::kExportLink}) {
      QVERIFY2(s.C(id)->isEnabled(), qPrintable(QString::number(id)));
    }
    QVERIFY(!s.C(ctl::kNoticeLabel)->isVisible());
    // The address went into the history.
    QCOMPARE(s.Box(ctl::kAddressBox)->Entries().value(0), "http://shop5.taobao.com/");

    // Download of two rows: the download button stops it, the boxes wait.
    s.dlg->Grid().SelectRowAndScroll(1);
    auto* selectAll = qobject_cast<QCheckBox*>(s.C(ctl::kSelectAllCheck));
    selectAll->click();
    QCOMPARE(s.dlg->Grid().SelectedRecords().size(), std::size_t{4});
    // Pictures stall from here on, so the download stays running long enough to see its busy
    // state. The listing has already finished and is not slowed.
    m.StallPictures();
    QTest::mouseClick(s.C(ctl::kDownloadButton), Qt::LeftButton);
    QVERIFY(Within(5000, [&] { return Text(s.C(ctl::kDownloadButton)) == "终止下载"; }));
    for (const int id : {ctl::kServiceBox, ctl::kGetListButton, ctl::kChooseFolderButton,
                         ctl::kAddressBox, ctl::kSavePathBox}) {
      QVERIFY2(!s.C(id)->isEnabled(), qPrintable(QString::number(id)));
    }
    // The download button itself stays enabled during a download, because it now stops the run.
    // The five input controls are disabled.
    QVERIFY(s.C(ctl::kDownloadButton)->isEnabled());
    QVERIFY(Within(5000, [&] { return s.dlg->State().download.runningFlag.load(); }));
    // While the pool runs, 打开 opens the item being downloaded.
    s.dlg->OpenSaveFolder();
    QCOMPARE(s.opened.size(), 1);
    QVERIFY(s.opened[0].toLocalFile().startsWith(save));
    QVERIFY(s.opened[0].toLocalFile() != save);

    // Stopped: after the current item, with the outcome in status line 2.
    QTest::mouseClick(s.C(ctl::kDownloadButton), Qt::LeftButton);
    s.dlg->State().download.Cancel();
    QVERIFY(Within(10000, [&] { return Text(s.C(ctl::kDownloadButton)) == "下载"; }));
    QVERIFY(Within(2000, [&] { return Text(s.C(ctl::kStatusDetail)).startsWith("已停止："); }));
    for (const int id : {ctl::kServiceBox, ctl::kGetListButton, ctl::kChooseFolderButton,
                         ctl::kAddressBox, ctl::kSavePathBox}) {
      QVERIFY2(s.C(id)->isEnabled(), qPrintable(QString::number(id)));
    }
  }

  void downloadOutcomeIsShown() {
    Market m;
    // Only item 502's pictures answer 404. The summary must show all 4 items, at least one saved
    // picture, and exactly 2 failures counted as server error responses.
    m.server.RoutePrefix("img.alicdn.com", "/imgextra/i1/502/", [](const fixture::Request&) {
      return fixture::Response::WithStatus(404, "gone");
    });
    Session s;
    s.dlg->Window().SetControlText(ctl::kAddressBox, u"http://shop5.taobao.com/");
    s.dlg->Window().SetControlText(ctl::kSavePathBox, FromUtf8((s.data / "save").string() + "/"));
    QTest::mouseClick(s.C(ctl::kGetListButton), Qt::LeftButton);
    QVERIFY(Within(10000, [&] { return s.C(ctl::kDownloadButton)->isEnabled(); }));
    s.dlg->Grid().SelectAllItems(true);
    QTest::mouseClick(s.C(ctl::kDownloadButton), Qt::LeftButton);
    QVERIFY(Within(15000, [&] { return Text(s.C(ctl::kStatusLine)) == "下载完毕"; }));
    QVERIFY(Within(2000, [&] { return !Text(s.C(ctl::kStatusDetail)).isEmpty(); }));
    const QString summary = Text(s.C(ctl::kStatusDetail));
    static const QRegularExpression pattern(
        "^4个宝贝，保存[1-9][0-9]*张图片，失败2张（服务器回应错误2张）$");
    QVERIFY2(pattern.match(summary).hasMatch(), qPrintable(summary));
    // The save folder is remembered.
    QCOMPARE(s.Box(ctl::kSavePathBox)->Entries().value(0),
             QString::fromStdString((s.data / "save").string() + "/"));

    // The two failures are listed for a retry, which the menu offers.
    QVERIFY(fs::exists(s.data / "failed.tsv"));
    s.dlg->UpdateMenuChecks();
    QVERIFY(s.dlg->Action(cmd::kRetryFailed)->isEnabled());
    // With item 502's pictures served again, the retry saves exactly those 2 pictures, then
    // removes failed.tsv and disables the retry entry.
    m.server.RoutePrefix("img.alicdn.com", "/imgextra/i1/502/", [](const fixture::Request& r) {
      return fixture::Response::Ok("\xFF\xD8\xFF\xE0JFIF" + r.url, "image/jpeg");
    });
    // Clearing the status line first makes sure that the "下载完毕" waited for next comes from the
    // retry and not from the first download.
    s.dlg->Window().SetControlText(ctl::kStatusLine, u"");
    s.dlg->OnMenuCommand(cmd::kRetryFailed);
    QVERIFY(Within(15000, [&] { return Text(s.C(ctl::kStatusLine)) == "下载完毕"; }));
    QVERIFY(Within(2000, [&] { return Text(s.C(ctl::kStatusDetail)).contains("保存2张图片"); }));
    QVERIFY(!fs::exists(s.data / "failed.tsv"));
    s.dlg->UpdateMenuChecks();
    QVERIFY(!s.dlg->Action(cmd::kRetryFailed)->isEnabled());
  }

  // A download stopped by 终止下载: status line 1 says it stopped, line 2
  // counts the pictures the stop left out apart from failures, in Chinese.
  void stoppedDownloadStatusLines() {
    Market m;
    Session s;
    s.dlg->Window().SetControlText(ctl::kAddressBox, u"http://shop5.taobao.com/");
    s.dlg->Window().SetControlText(ctl::kSavePathBox, FromUtf8((s.data / "save").string() + "/"));
    QTest::mouseClick(s.C(ctl::kGetListButton), Qt::LeftButton);
    QVERIFY(Within(10000, [&] { return s.C(ctl::kDownloadButton)->isEnabled(); }));
    // Pictures come slowly, so the stop finds some still to fetch.
    m.server.RoutePrefix("img.alicdn.com", "/", [](const fixture::Request& r) {
      fixture::Response slow = fixture::Response::Ok("\xFF\xD8\xFF\xE0JFIF" + r.url, "image/jpeg");
      slow.headerDelay = std::chrono::milliseconds(300);
      return slow;
    });
    s.dlg->Grid().SelectAllItems(true);
    QTest::mouseClick(s.C(ctl::kDownloadButton), Qt::LeftButton);
    QVERIFY(Within(5000, [&] { return s.dlg->State().download.runningFlag.load(); }));
    QTest::mouseClick(s.C(ctl::kDownloadButton), Qt::LeftButton);
    QVERIFY(Within(15000, [&] { return Text(s.C(ctl::kDownloadButton)) == "下载"; }));
    QVERIFY(Within(2000, [&] { return !Text(s.C(ctl::kStatusDetail)).isEmpty(); }));
    QCOMPARE(Text(s.C(ctl::kStatusLine)), "已停止");
    const QString detail = Text(s.C(ctl::kStatusDetail));
    // Between 1 and 4 items, any number saved, and at least one picture left out, with no failure
    // clause: pictures skipped by a stop must not be counted as failures.
    static const QRegularExpression pattern(
        "^已停止：[1-4]个宝贝，保存[0-9]+张图片，[1-9][0-9]*张未下载$");
    QVERIFY2(pattern.match(detail).hasMatch(), qPrintable(detail));
  }

  void drops_data() {
    // Meaning of the columns: "!" drops a web address; "=" means the box keeps its old text. The
    // "y" row expects no history entry because "Y/" is already remembered, yet the box still shows
    // "y/".
    QTest::addColumn<QString>("dropped");  // relative to the scratch folder; "!": a web address
    QTest::addColumn<QString>("box");      // expected save folder, relative; "=": unchanged
    QTest::addColumn<bool>("history");     // added to the history
    QTest::newRow("a file gives its folder") << "x/a.jpg"
                                             << "x/" << true;
    QTest::newRow("a folder with a dot stays itself") << "x/a.b"
                                                      << "x/a.b/" << true;
    QTest::newRow("a file without extension gives its folder") << "x/README"
                                                               << "x/" << true;
    QTest::newRow("a folder") << "x"
                              << "x/" << true;
    QTest::newRow("a web address is ignored") << "!"
                                              << "=" << false;
    QTest::newRow("a path that does not exist is ignored") << "x/gone.jpg"
                                                           << "=" << false;
    QTest::newRow("already remembered in another case") << "y"
                                                        << "y/" << false;
  }
  void drops() {
    QFETCH(QString, dropped);
    QFETCH(QString, box);
    QFETCH(bool, history);
    Session s;
    const QString root = QString::fromStdString(s.data.string()) + "/";
    fs::create_directories(s.data / "x" / "a.b");
    fs::create_directories(s.data / "y");
    std::ofstream(s.data / "x" / "a.jpg") << "j";
    std::ofstream(s.data / "x" / "README") << "r";
    {
      // A folder remembered before, with the other letter case.
      std::lock_guard lock(s.dlg->State().settingsMutex);
      AddToHistory(s.dlg->State().saved, kSavePathHistory, FromQString(root + "Y/"));
    }
    QVERIFY(SaveSavedSettings(s.dlg->State()));
    const QString boxBefore = s.Box(ctl::kSavePathBox)->Text();
    const std::string fileBefore = ReadBytes(s.SoftDat());

    const QUrl url =
        dropped == "!" ? QUrl("https://shop5.taobao.com/x/") : QUrl::fromLocalFile(root + dropped);
    // Dropped as the desktop drops it.
    QMimeData mime;
    // The data folder is put second, behind the dropped URL. Since the web-address row expects the
    // box unchanged, the window must not fall back to that second, valid folder.
    mime.setUrls({url, QUrl::fromLocalFile(root)});
    // Built as the desktop would send it: a copy action at a point inside the window, with the
    // left button and no modifiers.
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window's event handler: the application passes drops on
    // only while a drag of its own runs.
    static_cast<QObject*>(s.dlg.get())->event(&drop);

    QCOMPARE(s.Box(ctl::kSavePathBox)->Text(), box == "=" ? boxBefore : root + box);
    // The QStringList lookup is case-sensitive, so the stored "Y/" does not count as "y/". Each
    // row must add its folder exactly when `history` says so, and soft.dat changes exactly then.
    QCOMPARE(s.Box(ctl::kSavePathBox)->Entries().contains(root + box), history);
    QCOMPARE(ReadBytes(s.SoftDat()) != fileBefore, history);
  }

  void startup_data() {
    QTest::addColumn<QString>("subfolder");  // under the scratch folder
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("savedFolder");  // save-path history entry 0 in soft.dat
    QTest::addColumn<QString>("address");      // the address box afterwards
    QTest::addColumn<int>("service");          // the service box afterwards
    // "default" (where the core puts pictures for this data folder), "quellan"
    // (the documents folder's, made at start) or a path.
    QTest::addColumn<QString>("saveFolder");
    // A clipboard text is taken into the address box only when shorter than 200 units: 199 is
    // taken, 200 leaves the box empty. Surrounding whitespace and the newline are trimmed, and a
    // recognised address also moves the service box, for instance to index 2.
    const QString shop = "http://shop5.taobao.com/";
    QTest::newRow("plain folder, shop on the clipboard")
        << "plain" << shop << "" << shop << 11 << "default";
    QTest::newRow("clipboard text of 199 units")
        << "plain" << QString(199, u'a') << "" << QString(199, u'a') << 11 << "default";
    QTest::newRow("clipboard text of 200 units") << "plain" << QString(200, u'a') << ""
                                                 << "" << 11 << "default";
    QTest::newRow("clipboard trimmed") << "plain"
                                       << "  " + shop + "\n"
                                       << "" << shop << 11 << "default";
    QTest::newRow("a 163 address on the clipboard")
        << "plain"
        << "http://photo.163.com/abc/"
        << ""
        << "http://photo.163.com/abc/" << 2 << "default";
    QTest::newRow("started from a Temp folder") << "a/Temp/b"
                                                << ""
                                                << ""
                                                << "" << 11 << "quellan";
    QTest::newRow("a saved save folder wins") << "a/Temp/b"
                                              << ""
                                              << "/srv/pictures/"
                                              << "" << 11 << "/srv/pictures/";
  }
  void startup() {
    QFETCH(QString, subfolder);
    QFETCH(QString, clipboard);
    QFETCH(QString, savedFolder);
    QFETCH(QString, address);
    QFETCH(int, service);
    QFETCH(QString, saveFolder);
    // The clipboard is set before the window starts, because start-up reads it.
    QGuiApplication::clipboard()->setText(clipboard);
    const fs::path quellan = fs::path(home_.path().toStdString()) / "Quellan";
    // Removing Quellan first means the "quellan" row proves the start-up created the folder
    // itself.
    fs::remove_all(quellan);
    // Only rows with a saved folder write soft.dat beforehand. The others start without one, and
    // the size check further down shows the start-up writes a file of the full size.
    Session s(subfolder, [&](const fs::path& data) {
      if (savedFolder.isEmpty()) return;
      SavedSettings saved = FirstRunSettings();
      SetFixedText(saved.savePathHistory[0], FromQString(savedFolder));
      std::ofstream(data / "soft.dat", std::ios::binary)
          .write(reinterpret_cast<const char*>(&saved), sizeof saved);
    });
    QCOMPARE(s.dlg->windowTitle(), QStringLiteral("Brisvane"));
    QCOMPARE(s.Box(ctl::kAddressBox)->Text(), address);
    auto* serviceBox = qobject_cast<QComboBox*>(s.C(ctl::kServiceBox));
    // The service box offers 21 entries. Whichever one recognition picks, the working kind stays
    // 11.
    QCOMPARE(serviceBox->count(), 21);
    QCOMPARE(serviceBox->currentIndex(), service);
    QCOMPARE(s.dlg->State().serviceKind.load(), 11u);
    QVERIFY(s.dlg->State().ready);
    QVERIFY(s.C(ctl::kHomeLink)->isEnabled());
    QVERIFY(!s.C(ctl::kDownloadButton)->isEnabled());
    for (const int id : {ctl::kPraiseLink1, ctl::kPraiseLink2, ctl::kPraiseLink3}) {
      QVERIFY(!s.C(id)->isVisible());
    }
    QCOMPARE(Text(s.C(ctl::kNoticeLabel)), ToQString(Message(MessageId::kNoticeLabel)));
    QVERIFY(Text(s.C(ctl::kHomeLink)).contains(ToQString(Message(MessageId::kHomeLinkText))));
    QCOMPARE(ReadBytes(s.SoftDat()).size(), std::size_t{19808});
    // The splash is gone once the window shows.
    QVERIFY(Within(2000, [&] { return s.dlg->Splash() == nullptr; }));

    QString expected = saveFolder;
    // "default" is resolved through DefaultSaveFolder for this data folder with a trailing slash.
    // "quellan" is the folder under the scratch home and must exist as a directory. Any other
    // value is the path itself.
    if (saveFolder == "default") {
      expected = ToQString(DefaultSaveFolder(FromUtf8(s.data.string() + "/")));
    }
    if (saveFolder == "quellan") {
      expected = QString::fromStdString(quellan.string()) + "/";
      QVERIFY(fs::is_directory(quellan));
    }
    QCOMPARE(s.Box(ctl::kSavePathBox)->Text(), expected);
  }

  void addressBoxRecognisesOnlyWhatTheUserEnters() {
    Session s;
    auto* serviceBox = qobject_cast<QComboBox*>(s.C(ctl::kServiceBox));
    CHistoryCombo* address = s.Box(ctl::kAddressBox);
    // Text set by code is not recognised.
    s.dlg->Window().SetControlText(ctl::kAddressBox, u"http://www.baidu.com/x");
    QCOMPARE(serviceBox->currentIndex(), 11);
    // Typed text is, and the album-type box shows for QQ only.
    address->lineEdit()->clear();
    address->lineEdit()->setFocus();
    // Typed a key at a time into the focused line edit. The QQ address moves the box to index 0
    // and shows the album-type box.
    QTest::keyClicks(address->lineEdit(), "http://user.qzone.qq.com/1");
    QCOMPARE(serviceBox->currentIndex(), 0);
    QVERIFY(s.C(ctl::kAlbumTypeBox)->isVisible());
    // Choosing a history entry sets the text and recognises it.
    address->SetEntries(QStringList{"http://photo.163.com/a/"});
    address->showPopup();
    QVERIFY(address->IsListOpen());
    // Down then Return on the open list picks the only entry. The text is set and recognised as
    // index 2, which hides the album-type box again.
    QTest::keyClick(address->List(), Qt::Key_Down);
    QTest::keyClick(address->List(), Qt::Key_Return);
    QCOMPARE(address->Text(), QStringLiteral("http://photo.163.com/a/"));
    QCOMPARE(serviceBox->currentIndex(), 2);
    QVERIFY(!s.C(ctl::kAlbumTypeBox)->isVisible());
    // The user picks a service: the album-type box follows, the kind stays.
    serviceBox->setCurrentIndex(0);
    emit serviceBox->activated(0);
    QVERIFY(s.C(ctl::kAlbumTypeBox)->isVisible());
    QCOMPARE(s.dlg->State().serviceKind.load(), 11u);
  }

  void saveFolderButtons_data() {
    QTest::addColumn<QString>("chosen");  // what the folder dialog gives; "" cancelled
    QTest::addColumn<QString>("box");     // "=": unchanged
    // The folder chooser gets exactly one trailing slash. A cancelled chooser, giving an empty
    // string, leaves the box, the history and soft.dat untouched.
    QTest::newRow("chosen without a slash") << "/srv/pics"
                                            << "/srv/pics/";
    QTest::newRow("chosen with a slash") << "/srv/pics/"
                                         << "/srv/pics/";
    QTest::newRow("cancelled") << ""
                               << "=";
  }
  void saveFolderButtons() {
    QFETCH(QString, chosen);
    QFETCH(QString, box);
    Session s;
    const QString before = s.Box(ctl::kSavePathBox)->Text();
    const std::string fileBefore = ReadBytes(s.SoftDat());
    // Replaces the folder dialog with a function returning the row's value, so the button's
    // handler runs without a real dialog opening.
    s.dlg->SetFolderChooser([&] { return chosen; });
    qobject_cast<QPushButton*>(s.C(ctl::kChooseFolderButton))->click();
    QCOMPARE(s.Box(ctl::kSavePathBox)->Text(), box == "=" ? before : box);
    QCOMPARE(s.Box(ctl::kSavePathBox)->Entries().contains(box), box != "=");
    QCOMPARE(ReadBytes(s.SoftDat()) != fileBefore, box != "=");
    if (box != "=") {
      const std::string bytes = ReadBytes(s.SoftDat());
      // Reads box.size() UTF-16 units in the host's byte order starting at byte 15808 of soft.dat.
      // The chosen folder must be stored there as the first save-path history entry.
      std::u16string first(reinterpret_cast<const char16_t*>(bytes.data() + 15808), box.size());
      QCOMPARE(ToQString(first), box);
    }
  }

  void openFolder_data() {
    // "DATA" stands for the session's data folder and is replaced in both the box text and the
    // expected path. A relative entry is resolved against the data folder, and whitespace alone
    // opens nothing and shows no message.
    QTest::addColumn<QString>("box");     // the save path box; "DATA/" the data folder
    QTest::addColumn<QString>("opened");  // "" nothing opened
    QTest::addColumn<bool>("told");       // a message box
    QTest::newRow("the data folder") << "DATA/"
                                     << "DATA/" << false;
    QTest::newRow("relative to the data folder") << "sub"
                                                 << "DATA/sub" << false;
    QTest::newRow("missing") << "DATA/missing/"
                             << "" << true;
    QTest::newRow("empty") << "  "
                           << "" << false;
    QTest::newRow("a file, not a folder") << "file.txt"
                                          << "" << true;
  }
  void openFolder() {
    QFETCH(QString, box);
    QFETCH(QString, opened);
    QFETCH(bool, told);
    Session s;
    const QString data = QString::fromStdString(s.data.string());
    fs::create_directories(s.data / "sub");
    std::ofstream(s.data / "file.txt") << "x";
    s.Box(ctl::kSavePathBox)->SetText(QString(box).replace("DATA", data));
    BoxAnswerer answerer(QMessageBox::Ok);
    qobject_cast<QPushButton*>(s.C(ctl::kOpenFolderButton))->click();
    QCOMPARE(s.opened.size(), opened.isEmpty() ? 0 : 1);
    if (!opened.isEmpty()) {
      // Compared as canonical paths, so that trailing slashes and symbolic links in the scratch
      // folder do not matter. Both folders exist in these rows, so neither canonical path is
      // empty.
      QCOMPARE(QDir(s.opened[0].toLocalFile()).canonicalPath(),
               QDir(QString(opened).replace("DATA", data)).canonicalPath());
    }
    QCOMPARE(answerer.texts.size(), told ? 1 : 0);
    // A missing folder and a plain file both give exactly one box whose text begins "文件夹不存在：".
    if (told) QVERIFY(answerer.texts[0].startsWith("文件夹不存在："));
  }

  void thumbnailSwitch_data() {
    QTest::addColumn<bool>("busy");  // a switch still refilling
    QTest::addColumn<int>("answer");
    // Answer 0 goes with the idle row, where no box is expected. The busy rows set thumbState to
    // kRunning by hand, in place of a real refill.
    QTest::newRow("idle") << false << 0;
    QTest::newRow("busy, interrupted") << true << int(QMessageBox::Yes);
    QTest::newRow("busy, not interrupted") << true << int(QMessageBox::No);
  }
  void thumbnailSwitch() {
    QFETCH(bool, busy);
    QFETCH(int, answer);
    Session s;
    auto* check = qobject_cast<QCheckBox*>(s.C(ctl::kThumbnailCheck));
    if (busy) s.dlg->State().thumbState = kRunning;
    BoxAnswerer answerer(static_cast<QMessageBox::StandardButton>(answer));
    check->click();
    // Idle: checking turns thumbnail mode on and disables the find and filter links. The test
    // waits for the refill to finish before unchecking, which restores both links and asks
    // nothing.
    if (!busy) {
      QVERIFY(check->isChecked());
      QVERIFY(s.dlg->State().thumbMode);
      QVERIFY(!s.C(ctl::kFindLink)->isEnabled());
      QVERIFY(!s.C(ctl::kFilterLink)->isEnabled());
      QVERIFY(Within(3000, [&] { return s.dlg->State().thumbState == kIdle; }));
      check->click();
      QVERIFY(!s.dlg->State().thumbMode);
      QVERIFY(s.C(ctl::kFindLink)->isEnabled());
      QVERIFY(s.C(ctl::kFilterLink)->isEnabled());
      QVERIFY(answerer.texts.isEmpty());
      return;
    }
    // Busy: one question, and the check stays off with thumbnail mode unchanged whatever the
    // answer. Yes moves the state to idle, No leaves it running.
    QCOMPARE(answerer.texts, QStringList{"模式转换未完成,是否中断?"});
    QVERIFY(!check->isChecked());
    QVERIFY(!s.dlg->State().thumbMode);
    QCOMPARE(s.dlg->State().thumbState.load(),
             answer == QMessageBox::Yes ? uint8_t{kIdle} : uint8_t{kRunning});
    // Puts back the state the test set by hand, so the window closes at teardown with no switch in
    // progress.
    s.dlg->State().thumbState = kIdle;
  }

  void closeWhileWorking_data() {
    QTest::addColumn<QString>("worker");  // what runs when the window closes
    // boundReached is true only for the worker that ignores the stop. The other two must end
    // within the 500 ms bound without its callback firing.
    QTest::addColumn<bool>("boundReached");
    QTest::newRow("a download of stalled pictures") << "download" << false;
    QTest::newRow("a question waiting for an answer") << "question" << false;
    QTest::newRow("a worker that ignores the stop") << "stuck" << true;
  }
  void closeWhileWorking() {
    QFETCH(QString, worker);
    QFETCH(bool, boundReached);
    Market m;
    Session s;
    CTavrinDlg& dlg = *s.dlg;
    std::atomic<bool> exited{false};
    // After 500 ms of closing with a worker still running, the callback sets `exited` instead of
    // letting the program exit, so the test can observe that the bound was reached.
    dlg.SetCloseBound(std::chrono::milliseconds(500), [&] { exited = true; });
    std::atomic<int> answer{0};
    std::atomic<bool> release{false};
    if (worker == "download") {
      dlg.Window().SetControlText(ctl::kAddressBox, u"http://shop5.taobao.com/");
      QTest::mouseClick(dlg.Control(ctl::kGetListButton), Qt::LeftButton);
      QVERIFY(Within(10000, [&] { return dlg.Control(ctl::kDownloadButton)->isEnabled(); }));
      m.StallPictures();
      dlg.Grid().SelectAllItems(true);
      QTest::mouseClick(dlg.Control(ctl::kDownloadButton), Qt::LeftButton);
      QVERIFY(Within(5000, [&] { return dlg.State().download.runningFlag.load(); }));
    } else if (worker == "question") {
      // A worker thread asks a Yes/No question through the window. The close arrives while that
      // question is open, and the question must return No.
      QVERIFY(StartWorker(dlg.State(), [&] {
        answer = dlg.Window().MessageBox(u"是否继续?", u"提示", kMbYesNo | kMbIconQuestion);
      }));
    } else {
      // Spins until the test sets `release`, so only the bound can end the wait.
      QVERIFY(StartWorker(dlg.State(), [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }));
    }
    const std::string settingsBefore = ReadBytes(s.SoftDat());

    // The event loop keeps running through the close.
    int ticks = 0;
    // Counts 10 ms ticks. At least 20 over the 500 ms bound shows that the window thread kept
    // serving its event loop while it waited for the worker.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QElapsedTimer clock;
    bool hiddenAtOnce = false;
    qint64 closeCallMs = -1;
    // A close during a download asks first; it is answered Yes.
    std::unique_ptr<BoxAnswerer> exitAnswer;
    if (worker == "download") exitAnswer = std::make_unique<BoxAnswerer>(QMessageBox::Yes);
    // close() must return in under 200 ms with the window already hidden and Closing() true. The
    // wait for the workers happens afterwards, without blocking the caller.
    const auto closeNow = [&] {
      clock.start();
      dlg.close();
      closeCallMs = clock.elapsed();
      hiddenAtOnce = !dlg.isVisible() && dlg.Closing();
    };
    // The question is open in its own event loop: the close comes from there.
    QTimer whenAsked;
    // For the download and stuck rows the first tick closes at once. For the question row it waits
    // until the worker's box is the active modal widget, so close() runs inside that box's own
    // event loop.
    QObject::connect(&whenAsked, &QTimer::timeout, [&] {
      if (worker != "question" || QApplication::activeModalWidget() != nullptr) {
        whenAsked.stop();
        closeNow();
      }
    });
    whenAsked.start(5);
    // The close runs from the timer, so the test waits here until it has happened.
    QVERIFY(Within(3000, [&] { return closeCallMs >= 0; }));
    QVERIFY(hiddenAtOnce);
    QVERIFY(closeCallMs < 200);
    if (boundReached) {
      QVERIFY(Within(3000, [&] { return exited.load(); }));
      // The bound's callback fires only after at least 500 ms, and the window is still not closed
      // because the worker has not returned. Releasing it then lets the close finish.
      QVERIFY(clock.elapsed() >= 500);
      QVERIFY(!dlg.Closed());
      // The window thread went on serving its loop all the while.
      QVERIFY(ticks >= 20);
      release = true;
      QVERIFY(Within(2000, [&] { return dlg.Closed(); }));
    } else {
      QVERIFY(Within(3000, [&] { return dlg.Closed(); }));
      QVERIFY(!exited);
    }
    // The question asked by the worker is answered No by the close, and a close during the
    // download asked its own question first.
    if (worker == "question") QCOMPARE(answer.load(), int(kIdNo));
    if (exitAnswer) QCOMPARE(exitAnswer->texts, QStringList{"正在下载，确定要退出吗？"});
    // After closing, no modal box is left open and soft.dat is unchanged byte for byte.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(ReadBytes(s.SoftDat()), settingsBefore);
    // Closing again changes nothing.
    dlg.close();
    QVERIFY(dlg.Closed());
  }

  // During a listing or a download, Esc and the close box ask first; only
  // Yes closes, No leaves the run going and the window shown.
  void closeDuringARunAsks_data() {
    QTest::addColumn<QString>("run");
    QTest::addColumn<bool>("byEscape");  // Esc, or the window system's close box
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question");
    const QString listing = "正在获取相册，确定要退出吗？";
    const QString download = "正在下载，确定要退出吗？";
    QTest::newRow("listing, Esc, No") << "listing" << true << false << listing;
    QTest::newRow("listing, close box, Yes") << "listing" << false << true << listing;
    QTest::newRow("download, Esc, Yes") << "download" << true << true << download;
    QTest::newRow("download, close box, No") << "download" << false << false << download;
  }
  void closeDuringARunAsks() {
    QFETCH(QString, run);
    QFETCH(bool, byEscape);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    Market m;
    // A shop page that never comes: the listing runs until stopped.
    fixture::Response stalled = fixture::Response::Ok(std::string(4096, 'x'), "text/html");
    stalled.stallAfter = 100;
    m.server.Route("shop9.taobao.com", "/", [stalled](const fixture::Request&) { return stalled; });
    Session s;
    CTavrinDlg& dlg = *s.dlg;
    std::atomic<bool> exited{false};
    // A 5000 ms bound keeps the exit callback from firing within this test. `exited` stays false
    // in every row.
    dlg.SetCloseBound(std::chrono::milliseconds(5000), [&] { exited = true; });
    if (run == "listing") {
      dlg.Window().SetControlText(ctl::kAddressBox, u"http://shop9.taobao.com/");
      QTest::mouseClick(s.C(ctl::kGetListButton), Qt::LeftButton);
      QVERIFY(Within(5000, [&] { return Text(s.C(ctl::kGetListButton)) == "终止获取"; }));
    } else {
      dlg.Window().SetControlText(ctl::kAddressBox, u"http://shop5.taobao.com/");
      QTest::mouseClick(s.C(ctl::kGetListButton), Qt::LeftButton);
      QVERIFY(Within(10000, [&] { return s.C(ctl::kDownloadButton)->isEnabled(); }));
      m.StallPictures();
      dlg.Grid().SelectAllItems(true);
      QTest::mouseClick(s.C(ctl::kDownloadButton), Qt::LeftButton);
      QVERIFY(Within(5000, [&] { return dlg.State().download.runningFlag.load(); }));
    }

    BoxAnswerer answerer(yes ? QMessageBox::Yes : QMessageBox::No);
    if (byEscape) {
      // Esc goes to the dialog as a key. The close box is imitated with a QCloseEvent sent to the
      // window handle, as the window system would send it.
      QTest::keyClick(&dlg, Qt::Key_Escape);
    } else {
      // What the window system sends when its close box is clicked.
      QCloseEvent close;
      QApplication::sendEvent(dlg.windowHandle(), &close);
    }
    // Exactly one question, worded for the kind of run.
    QCOMPARE(answerer.texts, QStringList{question});
    if (yes) {
      QVERIFY(Within(5000, [&] { return dlg.Closed(); }));
      QVERIFY(!dlg.isVisible());
    } else {
      // After No, the window is still shown and not closing 200 ms later, and the run goes on: the
      // list state is still running, or the download's flag and state are both still set.
      QTest::qWait(200);
      QVERIFY(dlg.isVisible());
      QVERIFY(!dlg.Closing());
      if (run == "listing") {
        QCOMPARE(dlg.State().listState.load(), uint8_t{kRunning});
      } else {
        QVERIFY(dlg.State().download.runningFlag.load());
        QCOMPARE(dlg.State().downloadState.load(), uint8_t{kDownloadRunning});
      }
    }
    QVERIFY(!exited);
  }

  // The list of remembered addresses closes at a click elsewhere in the
  // window, puts back what was typed, and the next click reaches its button.
  void historyListClosedByAClickElsewhere() {
    Market m;
    Session s;
    CHistoryCombo* address = s.Box(ctl::kAddressBox);
    address->SetEntries(QStringList{"http://shop5.taobao.com/", "http://shop5.taobao.com/x.htm"});
    address->lineEdit()->clear();
    address->lineEdit()->setFocus();
    const QString typed = "http://shop5.taobao.com/";
    // Keys go to whichever widget holds them right now. Once the list opens while typing it takes
    // the keys, so each character is sent to the list or to the line edit as appropriate.
    for (const QChar c : typed) {
      QWidget* target = address->IsListOpen() ? static_cast<QWidget*>(address->List())
                                              : static_cast<QWidget*>(address->lineEdit());
      QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    QVERIFY(address->IsListOpen());
    // Left, then Down twice, must leave the second entry, the one ending "x.htm", as the box's
    // text.
    QTest::keyClick(address->List(), Qt::Key_Left);
    QTest::keyClick(address->List(), Qt::Key_Down);
    QTest::keyClick(address->List(), Qt::Key_Down);
    QCOMPARE(address->Text(), QStringLiteral("http://shop5.taobao.com/x.htm"));

    // Clicks through the window system, which gives them to an open popup
    // first, as a real mouse does.
    const auto click = [&](QWidget* widget) {
      // Maps the widget's centre into dialog coordinates and clicks the window handle, so the
      // click passes through the window system and the open popup can take it first.
      const QPoint at = widget->mapTo(s.dlg.get(), widget->rect().center());
      QTest::mouseClick(s.dlg->windowHandle(), Qt::LeftButton, {}, at);
    };
    click(s.C(ctl::kStatusLine));
    // The first click only closes the list: the typed text is restored with the cursor at one less
    // than its length. The second click then reaches the get-list button, and the listing finds
    // four albums.
    QVERIFY(Within(1000, [&] { return !address->IsListOpen(); }));
    QCOMPARE(address->Text(), typed);
    QCOMPARE(address->lineEdit()->cursorPosition(), typed.size() - 1);

    click(s.C(ctl::kGetListButton));
    QVERIFY(Within(10000, [&] { return Text(s.C(ctl::kAlbumGroup)) == "相册列表(共4个)"; }));
  }

  // A disabled link is drawn in the disabled text colour, an enabled one in
  // the link colour.
  void disabledLinksAreGrey_data() {
    QTest::addColumn<int>("id");
    QTest::newRow("查找") << int(ctl::kFindLink);
    QTest::newRow("筛选") << int(ctl::kFilterLink);
    QTest::newRow("导出") << int(ctl::kExportLink);
  }
  void disabledLinksAreGrey() {
    QFETCH(int, id);
    Session s;
    // Called before the colours are read.
    InstallDialogs(*s.dlg);
    auto* link = qobject_cast<QLabel*>(s.C(id));
    QVERIFY(link->isVisible());
    const QColor linkColour = link->palette().color(QPalette::Active, QPalette::Link);
    const QColor greyColour = link->palette().color(QPalette::Disabled, QPalette::WindowText);
    // The two colours must differ, or the pixel counts could not tell the states apart.
    QVERIFY(linkColour != greyColour);
    // Pixels of exactly `colour` (the underline has some).
    const auto pixels = [&](const QColor& colour) {
      // Counts pixels whose RGB exactly matches the colour. Anti-aliased text mixes colours, but
      // the underline gives exact pixels.
      const QImage image = link->grab().toImage();
      int count = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
          count += image.pixelColor(x, y).rgb() == colour.rgb();
      }
      return count;
    };
    // Disabled: no link-colour pixels and some grey ones. Enabled again: the reverse.
    s.dlg->Window().EnableControl(id, false);
    QCOMPARE(pixels(linkColour), 0);
    QVERIFY(pixels(greyColour) > 0);
    s.dlg->Window().EnableControl(id, true);
    QVERIFY(pixels(linkColour) > 0);
    QCOMPARE(pixels(greyColour), 0);
  }

  // Qt's own texts are Chinese: the buttons of a question and the labels of
  // a file dialog.
  void qtTextsAreChinese() {
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Only correct if main installed the Qt translations before the tests ran. The button texts
    // must be the Chinese ones with their mnemonics.
    QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("是(&Y)"));
    QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("否(&N)"));
    QFileDialog dialog(nullptr, QStringLiteral("导出"));
    // The dialog is forced to be Qt's own, so its children carry Qt's object names "lookInLabel"
    // and "buttonBox". The label must differ from the English text and contain at least one
    // character in the CJK range.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* lookIn = dialog.findChild<QLabel*>("lookInLabel");
    QVERIFY(lookIn != nullptr);
    QCOMPARE(lookIn->text(), QCoreApplication::translate("QFileDialog", "Look in:"));
    QVERIFY(lookIn->text() != "Look in:");
    static const QRegularExpression chinese("[\\x{4e00}-\\x{9fff}]");
    QVERIFY2(chinese.match(lookIn->text()).hasMatch(), qPrintable(lookIn->text()));
    auto* save = qobject_cast<QDialogButtonBox*>(dialog.findChild<QDialogButtonBox*>("buttonBox"));
    QVERIFY(save != nullptr);
    QVERIFY(chinese.match(save->button(QDialogButtonBox::Cancel)->text()).hasMatch());
  }

  void escapeClosesLikeTheCloseBox() {
    Session s;
    // With nothing running, Esc closes the window without asking.
    QTest::keyClick(s.dlg.get(), Qt::Key_Escape);
    QVERIFY(Within(2000, [&] { return s.dlg->Closed(); }));
    QVERIFY(!s.dlg->isVisible());
  }

 private:
  // Created together with the test object, before initTestCase, and removed when the test object
  // is destroyed at the end of the run. Its path serves as HOME for every case.
  QTemporaryDir home_;
};

int main(int argc, char** argv) {
  // The QApplication has to exist before any widget, and the translations are installed before
  // qExec, so Qt's own texts are Chinese in every test.
  QApplication app(argc, argv);
  InstallQtTranslations(app);
  MainWindowTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "MainWindowTest.moc"
