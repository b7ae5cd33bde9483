// The web login window on a fixture page, written as login-dialog.png into
// the folder given (docs/screenshots by default):
//   xvfb-run -a build/tests/gui/login_screenshots docs/screenshots
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QPixmap>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>

#include "DlgWebOpen.h"
#include "FixtureServer.h"

using namespace bv;

int main(int argc, char** argv) {
  // Under root, the sandbox is turned off through the environment, before QApplication exists, so
  // QtWebEngine sees the setting when it starts.
  if (geteuid() == 0)
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);  // NOLINT(concurrency-mt-unsafe): no threads yet
  QApplication app(argc, argv);
  // The first argument is the output folder. mkpath creates it with any missing parents and does
  // nothing if it already exists.
  const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots"));
  QDir().mkpath(out.absolutePath());

  fixture::FixtureServer server;
  server.Route("shop.test", "/login",
               fixture::Response::Ok(
                   "<html><head><title>登录</title></head><body style='font-family:sans-serif'>"
                   "<h2>会员登录</h2><form><p>账号：<input name=u value='小号'></p>"
                   "<p>密码：<input type=password value='secret'></p>"
                   "<p><button type=button>登录</button> <a href='#'>忘记密码？</a></p>"
                   "</form></body></html>",
                   "text/html; charset=utf-8"));
  // The whole application uses the fixture server as its HTTP proxy, so requests for the made-up
  // host shop.test reach the route above without any real DNS lookup.
  QNetworkProxy::setApplicationProxy(
      QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.Port()));

  CDlgWebOpen dialog(QStringLiteral("http://shop.test/login"));
  dialog.resize(640, 420);
  dialog.show();
  bool loaded = false;
  // A failed load stores false, so the wait below keeps going until its time limit.
  QObject::connect(dialog.View(), &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  QElapsedTimer timer;
  timer.start();
  // Events are pumped in 20 ms slices until the page reports a successful load or 20000 ms pass.
  while (!loaded && timer.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Another full second of events runs whether or not the page loaded, so the page can paint
  // before it is grabbed.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const QString file = out.filePath(QStringLiteral("login-dialog.png"));
  // The grab is tried only after a successful load, and the message says which of the two steps
  // failed.
  if (!loaded || !dialog.grab().save(file)) {
    std::fprintf(stderr, "login_screenshots: %s\n",
                 loaded ? "cannot write the picture" : "page did not load");
    return 1;
  }
  std::printf("%s\n", qPrintable(file));
  return 0;
}
