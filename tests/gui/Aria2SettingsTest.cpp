// The aria2 settings dialog, opened from the main window's menu and driven on
// real widgets: what OK writes to brisvane.ini (and with which file mode),
// what it refuses, what a cancel leaves, and the connection test against a
// real aria2 started for the purpose.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "Aria2Daemon.h"
#include "DlgAria2Set.h"
#include "SettingsDialogs.h"
#include "TavrinDlg.h"
#include "WindowSession.h"
#include "Within.h"
#include "runs/OwnSettings.h"

using namespace bv;
using test::Within;
namespace fs = std::filesystem;

namespace {

constexpr char kSecret[] = "t0psecret";

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A socket listening on a free port of the loopback address that never
// accepts: a server that takes connections and never answers.
struct SilentServer {
  SilentServer() : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (::bind(fd, raw, size) != 0 || ::getsockname(fd, raw, &size) != 0) return;
    if (::listen(fd, 4) != 0) return;
    port = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(fd); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int fd;
  int port = 0;
};

QString Rpc(int port) {
  return QStringLiteral("http://127.0.0.1:%1/jsonrpc").arg(port);
}

// The main window in a fresh data folder (the current directory) with the
// settings dialogs installed, and a brisvane.ini that already holds a switch
// and an address, readable by all.
struct Session : test::WindowSession {
  Session()
      : WindowSession({}, [](const fs::path& data) {
          OwnSettings seed;
          seed.manifest = true;
          seed.aria2Rpc = "http://nas:6800/jsonrpc";
          QVERIFY(SaveOwnSettings(data.u16string() + u"/", seed));
          ::chmod((data / "brisvane.ini").c_str(), 0644);
        }) {
    InstallSettingsDialogs(*dlg);
  }

  fs::path Ini() const { return data / "brisvane.ini"; }

  // Opens the dialog from the menu and runs `play` on it inside its exec();
  // returns once the dialog has closed.
  bool Open(const std::function<void(CDlgAria2Set&)>& play) const {
    bool played = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<CDlgAria2Set*>(QApplication::activeModalWidget());
      if (played || !dialog || !dialog->isVisible()) return;
      played = true;
      timer.stop();
      play(*dialog);
    });
    timer.start(5);
    dlg->OnMenuCommand(cmd::kAria2Settings);
    return played;
  }
};

// Answers the next message box that comes up and keeps its text.
void AnswerNextBox(QString* text) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    *text = box->text();
    box->done(QMessageBox::Ok);
    timer->deleteLater();
  });
  timer->start(5);
}

}  // namespace

class Aria2SettingsTest : public QObject {
  Q_OBJECT

  QTemporaryDir aria2Dir_;
  std::unique_ptr<test::Aria2Daemon> aria2_;

 private slots:
  // One real aria2 with a secret for the connection tests.
  void initTestCase() {
    QVERIFY(QFile::exists(QString::fromUtf8(test::kAria2Program)));
    const fs::path dir = aria2Dir_.path().toStdString();
    aria2_ = std::make_unique<test::Aria2Daemon>(
        kSecret, std::vector<std::string>{"--dir=" + dir.string()}, dir / "aria2.log");
    QVERIFY(aria2_->Listening());
  }
  void cleanupTestCase() { aria2_.reset(); }

  void entryOpensTheDialogWithTheFileValues() {
    Session s;
    QAction* entry = s.dlg->Action(cmd::kAria2Settings);
    QVERIFY(entry);
    QCOMPARE(entry->text(), QStringLiteral("aria2远程下载设置…"));
    QVERIFY(entry->isEnabled());
    QVERIFY(s.Open([](CDlgAria2Set& d) {
      QCOMPARE(d.windowTitle(), QStringLiteral("aria2设置"));
      QCOMPARE(d.RpcEdit()->text(), QStringLiteral("http://nas:6800/jsonrpc"));
      QVERIFY(d.SecretEdit()->text().isEmpty());
      QCOMPARE(d.SecretEdit()->echoMode(), QLineEdit::Password);
      QCOMPARE(d.DirEdit()->placeholderText(), QStringLiteral("留空表示与保存路径相同"));
      d.CancelButton()->click();
    }));
  }

  // OK writes what passes the check and keeps the other keys; a refused value
  // is told, keeps the dialog open and leaves the file as it was; 取消 writes
  // nothing.
  void okWritesOnlyWhatPasses_data() {
    QTest::addColumn<QString>("rpc");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("refusal");  // empty: accepted
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("mode");
    QTest::newRow("all three, with a secret")
        << " http://192.168.1.5:6800/jsonrpc "
        << "s3cr3t"
        << "/volume1/图片" << false << ""
        << QStringList{"manifest=on", "aria2-rpc=http://192.168.1.5:6800/jsonrpc",
                       "aria2-secret=s3cr3t", "aria2-dir=/volume1/图片"}
        << 0600;
    QTest::newRow("cleared") << ""
                             << ""
                             << "" << false << ""
                             << QStringList{"manifest=on",
                                            "aria2-rpc=", "aria2-secret=", "aria2-dir="}
                             << 0644;
    QTest::newRow("ftp address") << "ftp://x" << kSecret << "" << false
                                 << "aria2-rpc 'ftp://x' is not an http" << QStringList{} << 0644;
    QTest::newRow("no host") << "http://:6800/jsonrpc"
                             << ""
                             << "" << false << "names no host" << QStringList{} << 0644;
    QTest::newRow("relative folder")
        << "http://nas:6800/jsonrpc" << kSecret << "pics" << false
        << "aria2-dir takes an absolute folder" << QStringList{} << 0644;
    QTest::newRow("cancel") << "http://other:6800/jsonrpc" << kSecret << "/x" << true << ""
                            << QStringList{} << 0644;
  }
  void okWritesOnlyWhatPasses() {
    QFETCH(QString, rpc);
    QFETCH(QString, secret);
    QFETCH(QString, dir);
    QFETCH(bool, cancel);
    QFETCH(QString, refusal);
    QFETCH(QStringList, lines);
    QFETCH(int, mode);
    Session s;
    const std::string before = ReadBytes(s.Ini());
    QString told;
    bool stayedOpen = false;
    QVERIFY(s.Open([&](CDlgAria2Set& d) {
      d.RpcEdit()->setText(rpc);
      d.SecretEdit()->setText(secret);
      d.DirEdit()->setText(dir);
      if (cancel) {
        d.CancelButton()->click();
        return;
      }
      if (!refusal.isEmpty()) AnswerNextBox(&told);
      d.OkButton()->click();
      stayedOpen = d.isVisible();
      // The values stay for correction.
      if (stayedOpen) QCOMPARE(d.DirEdit()->text(), dir);
      if (stayedOpen) d.CancelButton()->click();
    }));
    struct stat info {};
    QCOMPARE(::stat(s.Ini().c_str(), &info), 0);
    QCOMPARE(static_cast<int>(info.st_mode & 0777), mode);
    if (cancel || !refusal.isEmpty()) {
      QVERIFY2(told.contains(refusal), qPrintable(told));
      if (!refusal.isEmpty()) QVERIFY(told.startsWith(QStringLiteral("设置有误：")));
      QVERIFY(stayedOpen != cancel);
      QCOMPARE(ReadBytes(s.Ini()), before);
      return;
    }
    QVERIFY(!stayedOpen);
    const QString ini = QString::fromStdString(ReadBytes(s.Ini()));
    for (const QString& line : lines) QVERIFY2(ini.contains(line + "\n"), qPrintable(ini));
    // What the download reads back is what was typed (trimmed).
    const OwnSettings own = LoadOwnSettings(s.DataDir());
    QCOMPARE(QString::fromStdString(own.aria2Rpc), rpc.trimmed());
    QCOMPARE(QString::fromStdString(own.aria2Secret), secret);
    QVERIFY(own.manifest);
  }

  // 测试连接 asks the aria2 as typed (not as saved) and says what came of it.
  void testConnection_data() {
    QTest::addColumn<QString>("where");  // "aria2", "closed", "silent", or an address
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("shown");
    QTest::newRow("answers") << "aria2" << kSecret << "连接成功";
    QTest::newRow("wrong secret") << "aria2"
                                  << "wrong"
                                  << "连接失败：aria2拒绝了请求：Unauthorized（http://127.0.0.1";
    QTest::newRow("no secret") << "aria2"
                               << ""
                               << "需要它的--rpc-secret密钥";
    QTest::newRow("closed port") << "closed" << kSecret << "连接失败：";
    QTest::newRow("not an address") << "ftp://x"
                                    << ""
                                    << "is not an http";
    QTest::newRow("empty") << ""
                           << ""
                           << "请先填写RPC地址";
  }
  void testConnection() {
    QFETCH(QString, where);
    QFETCH(QString, secret);
    QFETCH(QString, shown);
    QString rpc = where;
    if (where == "aria2") rpc = Rpc(aria2_->Port());
    if (where == "closed") rpc = Rpc(test::FreeLoopbackPort());
    Session s;
    const std::string before = ReadBytes(s.Ini());
    QString result;
    QVERIFY(s.Open([&](CDlgAria2Set& d) {
      d.RpcEdit()->setText(rpc);
      d.SecretEdit()->setText(secret);
      d.TestButton()->click();
      QVERIFY(Within(20000, [&] { return !d.Testing(); }));
      result = d.TestResult()->text();
      QVERIFY(d.TestButton()->isEnabled());
      d.CancelButton()->click();
    }));
    QVERIFY2(result.contains(shown), qPrintable(result));
    if (shown != "连接成功") QVERIFY(!result.contains("连接成功"));
    // A test saves nothing.
    QCOMPARE(ReadBytes(s.Ini()), before);
  }

  // An aria2 that takes the connection and never answers: the dialog stays
  // responsive, shows that it is connecting, and closes at once when asked.
  void closingWhileTestingEndsTheTestAtOnce() {
    const SilentServer silent;
    Session s;
    QElapsedTimer closing;
    QVERIFY(s.Open([&](CDlgAria2Set& d) {
      d.RpcEdit()->setText(Rpc(silent.port));
      d.TestButton()->click();
      QCOMPARE(d.TestResult()->text(), QStringLiteral("正在连接…"));
      QVERIFY(!d.TestButton()->isEnabled());
      // The window thread goes on serving events meanwhile.
      bool served = false;
      QTimer::singleShot(50, [&] { served = true; });
      QVERIFY(Within(2000, [&] { return served; }));
      QVERIFY(d.Testing());
      closing.start();
      d.CancelButton()->click();
    }));
    // The dialog is gone with its thread; the closing took no check's time-out.
    QVERIFY2(closing.elapsed() < 5000, qPrintable(QString::number(closing.elapsed())));
    // The window goes on after it, the check's result going nowhere.
    QTest::qWait(200);
    QVERIFY(s.dlg->isVisible());
  }
};

QTEST_MAIN(Aria2SettingsTest)
#include "Aria2SettingsTest.moc"
