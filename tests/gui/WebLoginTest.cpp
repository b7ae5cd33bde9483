// The web login view on a real browser over the fixture server: cookies set
// by a page (by header, HttpOnly, by script) reach the program's own fetches
// and cookies.txt, a logout takes them away, cookies already in the file reach
// the browser; the login entries of the main window, modal and modeless, and
// 1438 from a worker.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "DlgWebOpen.h"
#include "FixtureServer.h"
#include "HistoryCombo.h"
#include "LoginProcess.h"
#include "MyCode/CookieStore.h"
#include "MyCode/URLSource2.h"
#include "QtText.h"
#include "TavrinDlg.h"
#include "WebLogin.h"
#include "WindowSession.h"
#include "Within.h"

using namespace bv;
namespace fs = std::filesystem;
using fixture::Response;

namespace {

using test::Within;

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The main window started in a data folder of its own (cookies.txt in it).
struct Session : test::WindowSession {
  explicit Session(const std::function<void(const fs::path&)>& prepare = {})
      : WindowSession({}, prepare) {
    InstallWebLogin(*dlg, [](const QString& address, QWidget* parent) -> QDialog* {
      return new CDlgWebOpen(address, parent);
    });
  }
  QList<CDlgWebOpen*> LoginWindows() const { return dlg->findChildren<CDlgWebOpen*>(); }
};

// Handles the modal login window that opens, inside whatever loop runs.
class ModalCloser {
 public:
  explicit ModalCloser(const std::function<void(CDlgWebOpen*)>& handle) {
    QObject::connect(&timer_, &QTimer::timeout, [this, handle] {
      auto* dialog = qobject_cast<CDlgWebOpen*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible() || dialog == seen_) return;
      seen_ = dialog;
      ++count;
      handle(dialog);
    });
    timer_.start(10);
  }
  int count = 0;

 private:
  QTimer timer_;
  QPointer<CDlgWebOpen> seen_;
};

std::string CookieHeaderOf(const fixture::FixtureServer& server, const std::string& path) {
  std::string header = "<no request>";
  for (const fixture::Request& request : server.Requests()) {
    if (request.path == path) header = request.Header("Cookie").value_or("");
  }
  return header;
}

bool HasCookie(const std::string& header, const std::string& pair) {
  return ("; " + header + ";").find("; " + pair + ";") != std::string::npos;
}

// A worker's fetch of this address; the Cookie header it sent.
std::string FetchedCookies(fixture::FixtureServer& server, const std::string& path) {
  server.ClearLog();
  std::thread worker([&] {
    ST_URLREQUEST request(u"http://login.test" + std::u16string(path.begin(), path.end()), u"",
                          5000);
    ST_URLRESPONSE response;
    FetchUrl(request, response, 0);
  });
  worker.join();
  return CookieHeaderOf(server, path);
}

}  // namespace

class WebLoginTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    server.UseAsProxy();
    // The browser goes through the fixture as the program's fetches do.
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.Port()));
    server.SetFallback([](const fixture::Request&) { return Response::WithStatus(404); });
    server.Route("login.test", "/login",
                 Response::Ok("<html><head><title>login</title></head><body><script>"
                              "document.cookie = 'js=j1; path=/';"
                              "document.title = 'done';</script>登录</body></html>",
                              "text/html; charset=utf-8")
                     .AddHeader("Set-Cookie: sess=s1; Path=/; HttpOnly")
                     .AddHeader("Set-Cookie: keep=k1; Path=/; Max-Age=3600"));
    server.Route("login.test", "/logout",
                 Response::Ok("<html><head><title>out</title></head></html>")
                     .AddHeader("Set-Cookie: keep=; Path=/; Max-Age=0"));
    server.Route("login.test", "/check", Response::Ok("ok"));
    server.Route("login.test", "/plain",
                 Response::Ok("<html><head><title>plain</title></head></html>"));
  }

  // First of the functions: the browser's profile is made at the first login
  // and seeded then, from the cookie file this session starts with.
  void cookiesGoBothWays() {
    const long long tomorrow = static_cast<long long>(std::time(nullptr)) + 86400;
    Session s([&](const fs::path& data) {
      std::ofstream(data / "cookies.txt")
          << "# Netscape HTTP Cookie File\n\nlogin.test\tFALSE\t/\tFALSE\t" << tomorrow
          << "\told\tfromfile\n";
      // As the program writes it: private.
      fs::permissions(data / "cookies.txt", fs::perms::owner_read | fs::perms::owner_write);
    });
    s.dlg->State().loginMode1 = true;  // modeless: the hook returns at once
    s.dlg->Hooks().webLogin(QStringLiteral("http://login.test/login"));
    QCOMPARE(s.LoginWindows().size(), 1);
    CDlgWebOpen* login = s.LoginWindows().front();
    QVERIFY(login->isVisible() && !login->isModal());
    QVERIFY(Within(20000, [&] { return login->View()->title() == u"done"; }));
    QCOMPARE(CookieHeaderOf(server, "/login"), std::string("old=fromfile"));

    // Every cookie the page set reaches the store, HttpOnly and session ones too.
    QVERIFY(Within(5000, [&] {
      int found = 0;
      for (const CookieRecord& c : ListCookies()) {
        found += (c.name == "sess" && c.httpOnly && c.expires == 0) ||
                 (c.name == "keep" && c.expires > 0) || c.name == "js";
      }
      return found == 3;
    }));
    const std::string sent = FetchedCookies(server, "/check");
    for (const char* pair : {"sess=s1", "keep=k1", "js=j1", "old=fromfile"}) {
      QVERIFY2(HasCookie(sent, pair), (sent + " lacks " + pair).c_str());
    }

    // Closing the window writes the file at once, private; a session cookie
    // lives in memory only.
    login->close();
    const std::string file = ReadBytes(s.data / "cookies.txt");
    for (const char* line : {"\tkeep\tk1", "\told\tfromfile"}) {
      QVERIFY2(file.find(line) != std::string::npos, line);
    }
    for (const char* session : {"\tsess\t", "\tjs\t"}) {
      QVERIFY2(file.find(session) == std::string::npos, file.c_str());
    }
    QCOMPARE(fs::status(s.data / "cookies.txt").permissions() & fs::perms::all,
             fs::perms::owner_read | fs::perms::owner_write);

    // A logout that expires a cookie takes it from the next fetch.
    login->show();
    login->AddressBox()->setText(QStringLiteral("http://login.test/logout"));
    QTest::mouseClick(login->OpenButton(), Qt::LeftButton);
    QVERIFY(Within(20000, [&] { return login->View()->title() == u"out"; }));
    QVERIFY(Within(5000, [&] {
      for (const CookieRecord& c : ListCookies()) {
        if (c.name == "keep") return false;
      }
      return true;
    }));
    const std::string after = FetchedCookies(server, "/check");
    QVERIFY2(!HasCookie(after, "keep=k1") && HasCookie(after, "sess=s1"), after.c_str());
    login->close();
    QVERIFY(ReadBytes(s.data / "cookies.txt").find("\tkeep\t") == std::string::npos);
  }

  void qqNumberReachesTheLoginWindow_data() {
    QTest::addColumn<int>("albumType");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("address");
    const QString user = QStringLiteral("https://user.qzone.qq.com/");
    QTest::newRow("digits") << 0 << "12345" << user + "12345";
    QTest::newRow("digits with blanks") << 0 << " 678 " << user + "678";
    QTest::newRow("another album type") << 1 << "12345" << user;
    QTest::newRow("an address") << 0 << "http://x.qq.com/1" << user;
    QTest::newRow("digits and letters") << 0 << "12a" << user;
    QTest::newRow("nothing") << 0 << "" << user;
  }
  void qqNumberReachesTheLoginWindow() {
    QFETCH(int, albumType);
    QFETCH(QString, typed);
    QFETCH(QString, address);
    Session s;
    s.dlg->State().loginMode1 = true;
    auto* types = qobject_cast<QComboBox*>(s.dlg->Control(ctl::kAlbumTypeBox));
    types->addItems({QStringLiteral("相册"), QStringLiteral("群相册")});
    types->setCurrentIndex(albumType);
    qobject_cast<CHistoryCombo*>(s.dlg->Control(ctl::kAddressBox))->SetText(typed);
    s.dlg->OnMenuCommand(cmd::kLoginQzone);
    QCOMPARE(s.LoginWindows().size(), 1);
    QCOMPARE(s.LoginWindows().front()->AddressBox()->text(), address);
    QWebEngineView* view = s.LoginWindows().front()->View();
    QVERIFY(Within(20000, [&] { return view->url().isValid(); }));
    QCOMPARE(view->url(), QUrl(address));
  }

  // "登录方式1" on: modeless, parented, kept until the next entry replaces it.
  void aSecondEntryReplacesTheModelessWindow() {
    Session s;
    if (!s.dlg->State().loginMode1) s.dlg->OnMenuCommand(cmd::kLoginMode1);
    QVERIFY(s.dlg->State().loginMode1);
    s.dlg->OnMenuCommand(cmd::kLoginBaidu);
    QCOMPARE(s.LoginWindows().size(), 1);
    QPointer<CDlgWebOpen> first = s.LoginWindows().front();
    QVERIFY(first->isVisible() && !first->isModal() && first->parentWidget() == s.dlg.get());
    first->close();  // closed, still kept
    QVERIFY(first);
    s.dlg->OnMenuCommand(cmd::kLoginWeibo);
    QVERIFY(!first);
    QCOMPARE(s.LoginWindows().size(), 1);
    QCOMPARE(s.LoginWindows().front()->AddressBox()->text(), LoginAddress(cmd::kLoginWeibo));
  }

  // Off: modal over the main window, gone once closed.
  void modalWindowIsParentedAndDestroyed() {
    Session s;
    if (s.dlg->State().loginMode1) s.dlg->OnMenuCommand(cmd::kLoginMode1);
    QVERIFY(!s.dlg->State().loginMode1);
    bool modal = false;
    QWidget* parent = nullptr;
    QString text;
    ModalCloser closer([&](CDlgWebOpen* dialog) {
      modal = dialog->isModal();
      parent = dialog->parentWidget();
      text = dialog->AddressBox()->text();
      dialog->accept();
    });
    s.dlg->OnMenuCommand(cmd::kLoginTaobao);
    QCOMPARE(closer.count, 1);
    QVERIFY(modal);
    QCOMPARE(parent, s.dlg.get());
    QCOMPARE(text, LoginAddress(cmd::kLoginTaobao));
    QVERIFY(s.LoginWindows().isEmpty());
  }

  // Without an address the box shows the clipboard and nothing loads.
  void clipboardPrefillsWithoutLoading() {
    QApplication::clipboard()->setText(QStringLiteral("http://login.test/plain"));
    server.ClearLog();
    CDlgWebOpen dialog(QString{});
    dialog.show();
    QCOMPARE(dialog.AddressBox()->text(), QStringLiteral("http://login.test/plain"));
    QTest::qWait(300);
    QVERIFY(dialog.View()->url().isEmpty());
    QCOMPARE(CookieHeaderOf(server, "/plain"), std::string("<no request>"));
    // "打开" loads it, a scheme-less address too.
    dialog.AddressBox()->setText(QStringLiteral("login.test/plain"));
    QTest::mouseClick(dialog.OpenButton(), Qt::LeftButton);
    QVERIFY(Within(20000, [&] { return dialog.View()->title() == u"plain"; }));
  }

  // 1438: a worker waits for the modal window's result; after Cancel() the
  // window closes and the worker gets 0.
  void workerRunsTheLoginModally() {
    Session s;
    QApplication::clipboard()->setText(QStringLiteral("剪贴板"));
    std::atomic<int> answer{-1};
    {
      QString shown;
      ModalCloser closer([&](CDlgWebOpen* dialog) {
        shown = dialog->AddressBox()->text();
        dialog->done(7);
      });
      std::thread worker([&] { answer = s.dlg->Window().RunWebLogin(std::nullopt); });
      QVERIFY(Within(10000, [&] { return answer != -1; }));
      worker.join();
      QCOMPARE(answer.load(), 7);
      QCOMPARE(shown, QStringLiteral("剪贴板"));
    }

    QPointer<CDlgWebOpen> open;
    ModalCloser canceller([&](CDlgWebOpen* dialog) {
      open = dialog;
      s.dlg->Window().Cancel();
    });
    answer = -1;
    std::thread second([&] { answer = s.dlg->Window().RunWebLogin(u"http://login.test/plain"); });
    QVERIFY(Within(10000, [&] { return answer != -1 && !open; }));
    second.join();
    QCOMPARE(answer.load(), 0);
    QCOMPARE(canceller.count, 1);
  }

  // The program's login runs in a process of its own: it starts with the
  // window's cookies, session ones too, and hands back the store it ended
  // with, a removed cookie removed.
  void loginRunsInItsOwnProcess() {
    const long long tomorrow = static_cast<long long>(std::time(nullptr)) + 86400;
    server.Route("127.0.0.1", "/own",
                 Response::Ok("<html><head><title>own</title></head>"
                              "<body><img src='/seen'></body></html>",
                              "text/html; charset=utf-8")
                     .AddHeader("Cache-Control: no-store")
                     .AddHeader("Set-Cookie: osess=s3; Path=/")
                     .AddHeader("Set-Cookie: okeep=k3; Path=/; Max-Age=3600")
                     .AddHeader("Set-Cookie: ogone=; Path=/; Max-Age=0"));
    server.Route("127.0.0.1", "/seen",
                 Response::Ok("", "image/gif").AddHeader("Cache-Control: no-store"));
    Session s;
    InstallWebLogin(*s.dlg, ProcessWebLoginFactory(QStringLiteral(BRISVANE_EXE)));
    QVERIFY(AddCookie({"127.0.0.1", false, "/", false, false, 0, "parent", "p1"}));
    QVERIFY(AddCookie({"127.0.0.1", false, "/", false, false, tomorrow, "ogone", "g1"}));
    server.ClearLog();
    s.dlg->State().loginMode1 = true;
    s.dlg->Hooks().webLogin(QStringLiteral("http://127.0.0.1:%1/own").arg(server.Port()));
    const QList<CLoginProcess*> found = s.dlg->findChildren<CLoginProcess*>();
    QCOMPARE(found.size(), 1);
    const QPointer<CLoginProcess> stand = found.front();
    QVERIFY(s.LoginWindows().isEmpty());  // no browser in this process
    QVERIFY(Within(60000, [&] { return CookieHeaderOf(server, "/seen") != "<no request>"; }));
    const std::string sent = CookieHeaderOf(server, "/own");
    QVERIFY2(HasCookie(sent, "parent=p1") && HasCookie(sent, "ogone=g1"), sent.c_str());
    // The child's store has the page's cookies once its file holds the
    // lasting one.
    QVERIFY(Within(10000, [&] {
      return ReadBytes(s.data / "cookies.txt").find("\tokeep\tk3") != std::string::npos;
    }));

    // A worker asks for a login: the modal one replaces the modeless one,
    // whose process closes and hands back its cookies; the worker waits for
    // the modal one's process, which the window's close ends. The steps run
    // inside the modal one's event loop.
    std::atomic<int> answer{-1};
    std::string after;
    int answerBeforeClose = 0;
    int step = 0;
    QTimer actor;
    QObject::connect(&actor, &QTimer::timeout, [&] {
      if (step == 0 && stand.isNull()) {
        for (const CookieRecord& c : ListCookies()) {
          if (c.domain == "127.0.0.1") {
            after += c.name + "=" + c.value + (c.expires ? "; " : "(session); ");
          }
        }
        step = 1;
      } else if (step == 1 && CookieHeaderOf(server, "/seen") != "<no request>") {
        answerBeforeClose = answer;
        step = 2;
        s.dlg->Window().Cancel();
      }
    });
    actor.start(50);
    server.ClearLog();
    const std::u16string address =
        FromQString(QStringLiteral("http://127.0.0.1:%1/own").arg(server.Port()));
    std::thread worker([&] { answer = s.dlg->Window().RunWebLogin(address); });
    const bool answered = Within(90000, [&] { return answer != -1; });
    if (!answered) s.dlg->Window().Cancel();
    worker.join();
    QVERIFY(answered);
    QCOMPARE(step, 2);
    QCOMPARE(answerBeforeClose, -1);
    for (const char* pair : {"parent=p1(session)", "osess=s3(session)", "okeep=k3; "}) {
      QVERIFY2(after.find(pair) != std::string::npos, (after + " lacks " + pair).c_str());
    }
    QVERIFY2(after.find("ogone") == std::string::npos, after.c_str());
    QCOMPARE(answer.load(), 0);
  }

  // The program's factory: the plugin built beside the program loads and
  // makes the login window; a folder without it tells why and makes none.
  void pluginMakesTheLoginWindow_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("made");
    QTest::newRow("the build's plugin") << QStringLiteral(BRISVANE_PLUGIN_BUILD_DIR) << true;
    QTest::newRow("no plugin there") << QDir::tempPath() + "/no-such-folder" << false;
  }
  void pluginMakesTheLoginWindow() {
    QFETCH(QString, folder);
    QFETCH(bool, made);
    Session s;
    QStringList told;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        told << box->text();
        box->done(QMessageBox::Ok);
      }
    });
    answer.start(10);
    const WebLoginFactory make = PluginWebLoginFactory(folder);
    std::unique_ptr<QDialog> dialog(make(QString(), s.dlg.get()));
    QCOMPARE(dialog != nullptr, made);
    QCOMPARE(told.size(), made ? 0 : 1);
    if (made) {
      QCOMPARE(dialog->windowTitle(), QStringLiteral("登录成功后手动关闭对话框"));
    } else {
      QVERIFY(told[0].startsWith(QStringLiteral("无法打开登录窗口：")));
    }
  }

 private:
  fixture::FixtureServer server;
};

int main(int argc, char** argv) {
  // Chromium refuses to run as root with its sandbox on; the tests (only
  // they) go without it there.
  if (geteuid() == 0) {
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);  // NOLINT(concurrency-mt-unsafe): no threads yet
  }
  QApplication app(argc, argv);
  WebLoginTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "WebLoginTest.moc"
