// The download settings and file-name settings dialogs, opened from the main
// window's menu as the user opens them and driven on real widgets: what OK
// keeps, what the check refuses, what a cancel leaves, down to the bytes of
// soft.dat.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>

#include "DlgDownSet.h"
#include "DlgSaveSet.h"
#include "SettingsDialogs.h"
#include "TavrinDlg.h"
#include "WindowSession.h"
#include "Within.h"
#include "model/Settings.h"
#include "runs/AppState.h"

using namespace bv;
namespace fs = std::filesystem;

namespace {

// Drives the download-settings and name-settings dialogs through the main window's menu commands
// and checks both the in-memory saved settings and the raw bytes of soft.dat afterwards. A
// ModalScript timer plays queued steps against whichever modal window is active, so the steps run
// inside each dialog's own exec() loop and inside the loop of any message box that OK opens.
// EndDialog closes a dialog on a later turn of the event loop so that a step can return before a
// nested box starts. Each test builds a fresh Session, reads soft.dat before and after, and
// compares words or text fields at fixed offsets. The offsets assume the kind stored at
// kMarketplaceKind is kind 11: 11 × 8 gives byte 88 for the parameters, and 192 + 11 × 484 gives
// byte 5516 for the rules.
constexpr std::size_t kParamsOffset = 11 * 8;         // kind 11's download parameters
constexpr std::size_t kRulesOffset = 192 + 11 * 484;  // kind 11's name rules

// Reads the whole file as raw bytes into a string, so that before and after images can be compared
// byte for byte or sliced with substr.
std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Decodes a little-endian 16-bit word. When fewer than two bytes remain, it returns 0xDEAD, which
// matches none of the values these tests expect, so a short file fails the comparison.
uint16_t Word(const std::string& bytes, std::size_t offset) {
  if (bytes.size() < offset + 2) return 0xDEAD;
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                               static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

// A NUL-terminated UTF-16LE text field of soft.dat.
QString TextField(const std::string& bytes, std::size_t offset) {
  // Reads at most 40 UTF-16 units (80 bytes), the spacing of the name fields, and stops at the
  // first zero unit.
  QString text;
  for (std::size_t i = 0; i < 40; ++i) {
    const uint16_t unit = Word(bytes, offset + 2 * i);
    if (unit == 0) break;
    text += QChar(unit);
  }
  return text;
}

using test::Within;

// Plays steps against whatever modal window is active, inside whatever event
// loop runs (a dialog's exec() included): a step runs when a visible modal
// window is up and returns false to be tried again on the next tick.
class ModalScript {
 public:
  using Step = std::function<bool(QWidget*)>;
  // Steps capture test locals by reference, so the script must not outlive the test body. A step
  // that returns false stays at the front of the queue and is retried on the next 5 ms tick.
  explicit ModalScript(std::deque<Step> steps) : steps_(std::move(steps)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      // Skips a tick while no modal window is up or while it is not yet shown, for example between
      // a box closing and the dialog regaining focus.
      if (steps_.empty() || !modal || !modal->isVisible()) return;
      // A step is removed only after it reports success, so the steps run strictly in order.
      if (steps_.front()(modal)) steps_.pop_front();
    });
    timer_.start(5);
  }
  // The tests check this after the menu command returns, to prove that every expected window
  // appeared.
  bool Done() const { return steps_.empty(); }

 private:
  std::deque<Step> steps_;
  QTimer timer_;
};

// A step that answers the message box on top and keeps its text.
ModalScript::Step AnswerBox(QStringList* texts) {
  // The text is recorded before the box is dismissed, so the tests can compare the exact wording
  // later.
  return [texts](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    // Returns false when the active modal window is not a message box, so the step waits for the
    // box to appear.
    if (!box) return false;
    *texts << box->text();
    box->done(QMessageBox::Ok);
    return true;
  };
}

enum class Close { kOk, kEscape, kCloseBox };

// Ends a dialog as the user would: its OK button, Esc, or the close box. On
// the next turn of the event loop, as a box that OK opens runs its own loop
// and the script's timer does not fire again while one of its steps runs.
void EndDialog(QDialog* dialog, Close how) {
  // The dialog is the context object, so the call is dropped if the dialog is gone by then.
  QTimer::singleShot(0, dialog, [dialog, how] {
    if (how == Close::kOk) {
      // Assumes the dialog has an OK button with this object name; if it had none, findChild would
      // return null and the click would crash.
      dialog->findChild<QPushButton*>(QStringLiteral("button1023"))->click();
    } else if (how == Close::kEscape) {
      QTest::keyClick(dialog, Qt::Key_Escape);
    } else {
      dialog->close();
    }
  });
}

// The main window in a fresh data folder (the current directory), started
// as the program starts it, with the settings dialogs installed.
struct Session : test::WindowSession {
  Session() {
    // Installs the settings dialogs so that the menu commands open the real dialogs instead of
    // doing nothing.
    InstallSettingsDialogs(*dlg);
    // Every test reads and writes the marketplace kind's record, so the session selects that kind
    // up front.
    dlg->State().serviceKind = kMarketplaceKind;
  }
  // Takes a snapshot of the in-memory saved settings, which is compared against the bytes on disk.
  SavedSettings Saved() const { return dlg->State().SnapshotSaved(); }
};

}  // namespace

// Registers the enum so that QTest data columns and QFETCH can carry it.
Q_DECLARE_METATYPE(Close)

class SettingsDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void menuEntriesAreEnabled() {
    Session s;
    QVERIFY(s.dlg->Action(cmd::kDownloadSettings)->isEnabled());
    QVERIFY(s.dlg->Action(cmd::kNameSettings)->isEnabled());
  }

  void downloadSettings_data() {
    // Typed values go into edits 1002, 1003, 1000 and 1001 in that order, while stored values
    // follow the on-disk word order at offsets 0, 2, 4 and 6.
    QTest::addColumn<QStringList>("typed");  // threads, time-out, min, max
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QList<int>>("stored");  // min, max, threads, time-out when accepted
    QTest::addColumn<Close>("cancel");       // how a refused dialog is left
    QTest::newRow("15 threads, 10 s")
        << QStringList{"15", "10", "0", "0"} << true << QList<int>{0, 0, 15, 10} << Close::kOk;
    // A time-out of -1 wraps to 65535 in 16 bits, and min 20 with max 3000 passes the check
    // unchanged.
    QTest::newRow("-1 s is 65535") << QStringList{"1", "-1", "20", "3000"} << true
                                   << QList<int>{20, 3000, 1, 65535} << Close::kOk;
    QTest::newRow("min above max kept") << QStringList{"5", "30", "900", "100"} << true
                                        << QList<int>{900, 100, 5, 30} << Close::kOk;
    // " 7 " is stored as 7 and "+12" as 12, while "abc" becomes 0 and "-1" becomes 65535; sizes
    // never cause a refusal.
    QTest::newRow("sizes are read as numbers") << QStringList{" 7 ", "+12", "abc", "-1"} << true
                                               << QList<int>{0, 65535, 7, 12} << Close::kOk;
    // These four rows are refused: 16 threads, 0 threads, a 9-second time-out and non-numeric
    // threads. Accepted rows use 1 to 15 threads and at least 10 seconds.
    QTest::newRow("16 threads, Esc")
        << QStringList{"16", "30", "0", "0"} << false << QList<int>{} << Close::kEscape;
    QTest::newRow("0 threads, close box")
        << QStringList{"0", "30", "0", "0"} << false << QList<int>{} << Close::kCloseBox;
    QTest::newRow("9 s") << QStringList{"5", "9", "1", "1"} << false << QList<int>{}
                         << Close::kEscape;
    QTest::newRow("abc threads") << QStringList{"abc", "30", "0", "0"} << false << QList<int>{}
                                 << Close::kEscape;
    // 65541 − 65536 = 5, so the value is checked only after being cut to 16 bits.
    QTest::newRow("65541 threads keep their low 16 bits: 5")
        << QStringList{"65541", "30", "0", "0"} << true << QList<int>{0, 0, 5, 30} << Close::kOk;
  }
  void downloadSettings() {
    QFETCH(QStringList, typed);
    QFETCH(bool, accepted);
    QFETCH(QList<int>, stored);
    QFETCH(Close, cancel);
    Session s;
    const std::string before = ReadBytes(s.SoftDat());
    const SavedSettings savedBefore = s.Saved();
    // The values the dialog should show at first, taken before anything is typed.
    const DownloadParams shown = savedBefore.downloadParams[kMarketplaceKind];

    QStringList boxes;
    QStringList initial;
    QPointer<QDialog> dialog;
    std::deque<ModalScript::Step> steps;
    steps.emplace_back([&](QWidget* modal) {
      auto* d = qobject_cast<CDlgDownSet*>(modal);
      if (!d) return false;
      dialog = d;
      // Maps typed[i] to its edit: threads to 1002, time-out to 1003, min to 1000 and max to 1001.
      const int ids[] = {1002, 1003, 1000, 1001};
      for (int i = 0; i < 4; ++i) {
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("edit%1").arg(ids[i]));
        initial << edit->text();
        edit->setText(typed[i]);
      }
      EndDialog(d, Close::kOk);
      return true;
    });
    // A refused OK keeps the dialog open, so the script must answer the refusal box and then leave
    // the dialog the way this row chooses.
    if (!accepted) {
      steps.emplace_back(AnswerBox(&boxes));
      steps.emplace_back([&](QWidget* modal) {
        // Waits until the box has closed and the dialog itself is the active modal again.
        if (modal != dialog) return false;  // still open after the refusal
        EndDialog(dialog, cancel);
        return true;
      });
    }
    ModalScript script(std::move(steps));
    s.dlg->OnMenuCommand(cmd::kDownloadSettings);
    QVERIFY(script.Done());
    // The edits must first show the stored values in typed order.
    QCOMPARE(initial,
             (QStringList{QString::number(shown.threadCount), QString::number(shown.timeoutSec),
                          QString::number(shown.minSizeKb), QString::number(shown.maxSizeKb)}));

    const std::string after = ReadBytes(s.SoftDat());
    const DownloadParams now = s.Saved().downloadParams[kMarketplaceKind];
    if (!accepted) {
      QCOMPARE(boxes, QStringList{"参数错误"});
      QVERIFY(after == before);
      // Compares the whole struct as raw bytes, so a refusal must not even partly update the
      // in-memory settings.
      QVERIFY(std::memcmp(&now, &shown, sizeof now) == 0);
      return;
    }
    // Word order on disk is min, max, threads, time-out.
    const QList<int> onDisk{Word(after, kParamsOffset), Word(after, kParamsOffset + 2),
                            Word(after, kParamsOffset + 4), Word(after, kParamsOffset + 6)};
    QCOMPARE(onDisk, stored);
    QCOMPARE((QList<int>{now.minSizeKb, now.maxSizeKb, now.threadCount, now.timeoutSec}), stored);
    // Nothing but kind 11's eight bytes changed.
    QCOMPARE(after.size(), before.size());
    // Only bytes 88 to 95 may differ; the length and everything before and after that range must
    // stay the same.
    QVERIFY(after.substr(0, kParamsOffset) == before.substr(0, kParamsOffset));
    QVERIFY(after.substr(kParamsOffset + 8) == before.substr(kParamsOffset + 8));
  }

  void refusedThenCorrected() {
    // The boxes keep what was typed after a refusal; mending one value is enough.
    Session s;
    QStringList boxes;
    QString keptMin;
    QPointer<CDlgDownSet> dialog;
    ModalScript script({[&](QWidget* modal) {
                          dialog = qobject_cast<CDlgDownSet*>(modal);
                          if (!dialog) return false;
                          // 16 threads is refused, while min 64 is valid; only the thread count
                          // has to be corrected.
                          dialog->Edit(CDlgDownSet::kThreadsEdit)->setText("16");
                          dialog->Edit(CDlgDownSet::kMinSizeEdit)->setText("64");
                          EndDialog(dialog, Close::kOk);
                          return true;
                        },
                        AnswerBox(&boxes),
                        [&](QWidget* modal) {
                          if (modal != dialog) return false;
                          // Reads the min edit after the refusal to show that typed text survives
                          // it.
                          keptMin = dialog->Edit(CDlgDownSet::kMinSizeEdit)->text();
                          dialog->Edit(CDlgDownSet::kThreadsEdit)->setText("8");
                          EndDialog(dialog, Close::kOk);
                          return true;
                        }});
    s.dlg->OnMenuCommand(cmd::kDownloadSettings);
    QVERIFY(script.Done());
    QCOMPARE(boxes, QStringList{"参数错误"});
    QCOMPARE(keptMin, "64");
    const std::string after = ReadBytes(s.SoftDat());
    // Min is at offset 88 and threads at offset 92; both must hold values from the same dialog
    // session.
    QCOMPARE(Word(after, kParamsOffset), uint16_t{64});
    QCOMPARE(Word(after, kParamsOffset + 4), uint16_t{8});
  }

  void unsavableSettingsAreTold() {
    Session s;
    // Leaves only the owner's read permission, so writing soft.dat should fail and the dialog
    // should report it.
    fs::permissions(s.SoftDat(), fs::perms::owner_read);
    QStringList boxes;
    ModalScript script({[&](QWidget* modal) {
                          auto* d = qobject_cast<CDlgDownSet*>(modal);
                          if (!d) return false;
                          d->Edit(CDlgDownSet::kThreadsEdit)->setText("9");
                          EndDialog(d, Close::kOk);
                          return true;
                        },
                        AnswerBox(&boxes)});
    s.dlg->OnMenuCommand(cmd::kDownloadSettings);
    QVERIFY(script.Done());
    // Exactly one box is expected: the save error, with no refusal box before it.
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith("设置未能保存："), qPrintable(boxes[0]));
    // Kept for this run all the same.
    QCOMPARE(s.Saved().downloadParams[kMarketplaceKind].threadCount, uint16_t{9});
  }

  void nameSettings_data() {
    QTest::addColumn<int>("edit");  // the box typed into, 0 for none
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("radios");  // radios clicked
    // Byte 482 is the base choice. A value of 7 lies outside the three base radios 1016 to 1018,
    // which the data rows map to 0, 1 and 2.
    QTest::addColumn<int>("storedBase");     // byte 482 before the dialog, -1 as it is
    QTest::addColumn<Close>("close");
    QTest::addColumn<QString>("kept");  // the typed field afterwards
    QTest::addColumn<int>("base");      // byte 482 afterwards
    QTest::addColumn<int>("folder");    // byte 483 afterwards
    const QString emoji = QString::fromUtf16(u"\U0001F600");
    // 50 characters are kept as 38, which leaves room for the terminator in the 40-unit field.
    QTest::newRow("50-character prefix") << 1000 << QString(50, QChar(u'图')) << QList<int>{} << -1
                                         << Close::kOk << QString(38, QChar(u'图')) << 0 << 0;
    // The emoji's surrogate pair would take units 38 and 39, past the 38-unit limit, so the whole
    // pair is dropped rather than split.
    QTest::newRow("emoji at the cut") << 1003 << QString(37, 'a') + emoji + "b" << QList<int>{}
                                      << -1 << Close::kOk << QString(37, 'a') << 0 << 0;
    // With 36 'a's, the pair takes units 37 and 38 and still fits, so it is kept while the
    // following 'b' is cut.
    QTest::newRow("emoji before the cut") << 1021 << QString(36, 'a') + emoji + "b" << QList<int>{}
                                          << -1 << Close::kOk << QString(36, 'a') + emoji << 0 << 0;
    // Radio 1018 gives base 2 and radio 1020 gives folder 1.
    QTest::newRow("网址 and 无") << 1022 << "_" << QList<int>{1018, 1020} << -1 << Close::kOk << "_"
                                 << 2 << 1;
    // The clicks are applied in order: 1017 sets base 1, and 1019, clicked after 1020, resets
    // folder to 0.
    QTest::newRow("序号 and 相册名")
        << 1001 << "?2" << QList<int>{1020, 1017, 1019} << -1 << Close::kOk << "?2" << 1 << 0;
    QTest::newRow("unknown base kept")
        << 1002 << "?1_" << QList<int>{} << 7 << Close::kOk << "?1_" << 7 << 0;
    // Clicking a base radio replaces the out-of-range 7 with that radio's value, here 0.
    QTest::newRow("unknown base replaced by a choice")
        << 0 << "" << QList<int>{1016} << 7 << Close::kOk << "" << 0 << 0;
    // Esc discards both the typed text and the clicks, so the file keeps its default empty field
    // and zero bytes.
    QTest::newRow("Esc") << 1000 << "x" << QList<int>{1018, 1020} << -1 << Close::kEscape << "" << 0
                         << 0;
    QTest::newRow("close box") << 1000 << "x" << QList<int>{1018} << 7 << Close::kCloseBox << ""
                               << 7 << 0;
  }
  void nameSettings() {
    QFETCH(int, edit);
    QFETCH(QString, typed);
    QFETCH(QList<int>, radios);
    QFETCH(int, storedBase);
    QFETCH(Close, close);
    QFETCH(QString, kept);
    QFETCH(int, base);
    QFETCH(int, folder);
    Session s;
    // Plants the out-of-range base under the settings mutex, then writes it to soft.dat so the
    // dialog starts from it.
    if (storedBase >= 0) {
      std::lock_guard lock(s.dlg->State().settingsMutex);
      s.dlg->State().saved.nameRules[kMarketplaceKind].fileNameBase =
          static_cast<uint8_t>(storedBase);
    }
    if (storedBase >= 0) QVERIFY(SaveSavedSettings(s.dlg->State()));
    const std::string before = ReadBytes(s.SoftDat());

    // -2 means the dialog never appeared, 0 means no base radio was checked, and otherwise it
    // holds the checked radio's id.
    int checkedAtStart = -2;
    ModalScript script({[&](QWidget* modal) {
      auto* d = qobject_cast<CDlgSaveSet*>(modal);
      if (!d) return false;
      checkedAtStart = 0;
      for (int id = 1016; id <= 1018; ++id) {
        if (d->findChild<QRadioButton*>(QStringLiteral("radio%1").arg(id))->isChecked()) {
          checkedAtStart = id;
        }
      }
      if (edit) d->findChild<QLineEdit*>(QStringLiteral("edit%1").arg(edit))->setText(typed);
      for (int id : radios) d->findChild<QRadioButton*>(QStringLiteral("radio%1").arg(id))->click();
      EndDialog(d, close);
      return true;
    }});
    s.dlg->OnMenuCommand(cmd::kNameSettings);
    QVERIFY(script.Done());
    // An unknown base shows no base radio checked; otherwise the default base 0 shows radio 1016.
    QCOMPARE(checkedAtStart, storedBase == 7 ? 0 : 1016);

    const std::string after = ReadBytes(s.SoftDat());
    if (close != Close::kOk) {
      QVERIFY(after == before);
    }
    const std::size_t fieldOffset[] = {0, 80, 320, 400};  // 1000 … 1003
    // Text fields lie 80 bytes apart: 1000 at 0, 1001 at 80, 1021 at 160, 1022 at 240, 1002 at 320
    // and 1003 at 400. When edit is 0, the offset is computed but never used.
    const std::size_t offset =
        kRulesOffset + (edit >= 1021 ? (edit == 1021 ? 160 : 240) : fieldOffset[edit % 1000]);
    if (edit) QCOMPARE(TextField(after, offset), kept);
    // Checked for every row, including cancelled ones, against the base value expected afterwards.
    QCOMPARE(static_cast<uint8_t>(after[kRulesOffset + 482]), static_cast<uint8_t>(base));
    QCOMPARE(static_cast<uint8_t>(after[kRulesOffset + 483]), static_cast<uint8_t>(folder));
    const NameRules& rules = s.Saved().nameRules[kMarketplaceKind];
    QCOMPARE(int{rules.fileNameBase}, base);
    QCOMPARE(int{rules.folderNameMode}, folder);
  }

  void helpLink() {
    Session s;
    QStringList boxes;
    QPointer<QDialog> dialog;
    ModalScript script({[&](QWidget* modal) {
                          dialog = qobject_cast<CDlgSaveSet*>(modal);
                          if (!dialog) return false;
                          // Emits the link signal on a later turn of the event loop, so that this
                          // step returns before the help box starts its own loop.
                          QTimer::singleShot(0, dialog, [d = dialog] {
                            emit d->findChild<QLabel*>("link1010")->linkActivated("#");
                          });
                          return true;
                        },
                        AnswerBox(&boxes),
                        [&](QWidget* modal) {
                          // Waits for the help box to close before pressing Esc on the dialog.
                          if (modal != dialog) return false;
                          EndDialog(dialog, Close::kEscape);
                          return true;
                        }});
    const std::string before = ReadBytes(s.SoftDat());
    s.dlg->OnMenuCommand(cmd::kNameSettings);
    QVERIFY(script.Done());
    QCOMPARE(boxes.size(), 1);
    const QString& help = boxes[0];
    QCOMPARE(help, CDlgSaveSet::HelpText());
    const QString fixed =
        "相册名那里前后缀一样\n同时，支持转义字符，当前后缀中含有转义字符时，"
        "程序会将转义字符转换为转义字符所表示的字符串\n"
        "转义字符如下（问号为英文的问号，相册名的转义字符只支持?1,?3,?9）：\n"
        "?1:相册名称\n?2:图片在相册中的序号\n?3:相册在列表中的序号(格式为：1,2,3...)\n"
        "?4:未定义\n?5:未定义\n?6:选中的相册数\n?7:总共的相册数(选中的+未选中的)\n"
        "?9:相册在列表中的序号(格式为：0001,0002,0003...)";
    // The help text must end with this fixed passage exactly as written.
    QVERIFY(help.endsWith(fixed));
    const QString opening = help.left(help.size() - fixed.size());
    // The variable opening must contain "_com" before "www_".
    QVERIFY(opening.contains("_com"));
    QVERIFY(opening.contains("www_"));
    QVERIFY(opening.indexOf("_com") < opening.indexOf("www_"));
    // Showing help must leave soft.dat untouched.
    QVERIFY(ReadBytes(s.SoftDat()) == before);
  }
};

// Creates the QApplication the widgets need and runs every private slot as a test.
QTEST_MAIN(SettingsDialogsTest)
#include "SettingsDialogsTest.moc"
