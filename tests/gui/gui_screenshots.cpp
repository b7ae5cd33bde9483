// Writes PNG pictures of the window and its pieces, as the user sees them,
// into the folder given (docs/screenshots by default):
//
//   xvfb-run -a build/tests/gui/gui_screenshots docs/screenshots
//
// Each box is opened through the window interface from a worker thread, as
// the drivers open it, grabbed once it is on screen, then answered. The main
// window lists and downloads a shop of the fake marketplace served in-process.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "AboutDlg.h"
#include "BrowserDatabases.h"
#include "DlgCookieImport.h"
#include "FakeMarket.h"
#include "FixtureServer.h"
#include "HistoryCombo.h"
#include "MyCode/CookieStore.h"
#include "MyCode/StringCtrl.h"
#include "MyGridCtrl.h"
#include "QtText.h"
#include "SplashWnd.h"
#include "TavrinDlg.h"
#include "WebLogin.h"
#include "WidgetWindow.h"
#include "WindowInterface.h"
#include "runs/AppState.h"
#include "sites/PageSupport.h"

namespace {

// Shows a box through `window` from a worker thread and saves it as `file`.
bool Shoot(bv::CWidgetWindow& window, const QString& file, std::u16string_view text,
           unsigned flags) {
  std::atomic<bool> done{false};
  bool saved = false;
  std::thread worker([&] {
    window.MessageBox(text, bv::kMessageCaption, flags);
    done = true;
  });
  // The box runs its own event loop inside the queued call, so the grab
  // comes from a timer that fires in that loop.
  bool shot = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (shot || !box || !box->isVisible()) return;
    shot = true;
    saved = box->grab().save(file);
    if (auto* message = qobject_cast<QMessageBox*>(box)) message->done(QMessageBox::Ok);
  });
  poll.start(200);
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
  return saved;
}

// A picture for a thumbnail: a coloured card with a circle.
std::string Card(QColor colour, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::white, 6));
  painter.drawEllipse(QPoint(width / 2, height / 2), width / 4, height / 4);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG");
  return bytes.toStdString();
}

// The album list in both layouts, with rows fed through the window interface
// from a worker thread and thumbnails fetched from a loopback server.
bool ShootAlbumList(const QString& folder) {
  bv::fixture::FixtureServer server;
  server.UseAsProxy();
  QTemporaryDir data;
  bv::AppState state;
  state.ready = true;
  state.dataDir = bv::FromUtf8(data.path().toStdString() + "/");
  QWidget top;
  top.resize(910, 430);
  bv::CWidgetWindow window(&top);
  bv::CMyGridCtrl grid(state, {}, &top);
  grid.setGeometry(0, 0, 910, 430);
  window.SetAlbumList(grid.AlbumHooks());
  top.show();

  const char16_t* names[] = {
      u"纯棉宽松短袖T恤 男女同款 & 情侣装", u"北欧风实木小茶几 客厅边几",
      u"手工陶瓷马克杯 带盖带勺 礼盒装",    u"2024夏季新款碎花连衣裙 女 收腰",
      u"儿童防晒衣 轻薄透气 UPF50+",        u"真丝桑蚕丝睡衣套装 长袖 家居服",
      u"日系复古帆布包 大容量单肩包",       u"不锈钢保温杯 500毫升"};
  const int counts[] = {3, 5, 8, 12, 27, 105, -1, 6};
  for (int i = 0; i < 8; ++i) {
    const std::string path = "/thumb/" + std::to_string(i) + ".jpg";
    server.Route("img.alicdn.com", path,
                 bv::fixture::Response::Ok(
                     Card(QColor::fromHsv(i * 40, 90, 230), 300 + 40 * i, 300), "image/jpeg"));
  }
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 8; ++i) {
      bv::ST_PERLISTRECORD record;
      record.name = names[i];
      record.pictureCount = counts[i];
      record.accessFlags = i == 0 ? 1 : (i == 4 ? 4 : 0);
      record.thumbUrl = bv::FromUtf8("//img.alicdn.com/thumb/" + std::to_string(i) + ".jpg");
      window.AddItemRow(state.items.AppendUniquelyNamed(record) - 1);
    }
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  QCoreApplication::processEvents();
  grid.OnHeaderClicked(2);  // by count, renumbered
  grid.SelectRowAndScroll(3);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  bool ok = grid.grab().save(folder + "/album-list.png");
  std::printf("%s %s/album-list.png\n", ok ? "wrote" : "FAILED", qPrintable(folder));

  state.thumbMode = true;
  grid.BuildLayout();
  grid.StartRefill();
  QElapsedTimer timer;
  timer.start();
  while (state.thumbState != bv::kIdle && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  grid.SelectAllItems(false);
  grid.SetSelectedRange({0, 1, 0, 1});
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  const bool thumbs = grid.grab().save(folder + "/album-thumbnails.png");
  std::printf("%s %s/album-thumbnails.png\n", thumbs ? "wrote" : "FAILED", qPrintable(folder));
  return ok && thumbs;
}

// The main splash as it stands on the screen (outside its outline
// transparent), and the about box.
bool ShootSplashAndAbout(const QString& folder) {
  std::unique_ptr<bv::SplashWnd> splash(bv::SplashWnd::CreateMain(nullptr));
  splash->Show();
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 800) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QImage shaped(splash->size(), QImage::Format_ARGB32);
  shaped.fill(Qt::transparent);
  {
    QPainter painter(&shaped);
    painter.setClipRegion(splash->mask());
    painter.drawPixmap(0, 0, splash->grab());
  }
  const bool splashSaved = shaped.save(folder + "/splash.png");
  std::printf("%s %s/splash.png\n", splashSaved ? "wrote" : "FAILED", qPrintable(folder));
  splash->Hide();

  bv::AboutDlg about;
  about.show();
  clock.restart();
  while (clock.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const bool aboutSaved = about.grab().save(folder + "/about.png");
  std::printf("%s %s/about.png\n", aboutSaved ? "wrote" : "FAILED", qPrintable(folder));
  return splashSaved && aboutSaved;
}

// Serves events until `done` holds or `ms` have passed; false on time-out.
template <typename Pred>
bool ServeUntil(Pred done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void Settle(int ms) {
  ServeUntil([] { return false; }, ms);
}

QString LabelText(const bv::CTavrinDlg& dialog, int id) {
  const auto* label = qobject_cast<const QLabel*>(dialog.Control(id));
  return label ? label->text() : QString();
}

bool Save(const QPixmap& picture, const QString& file) {
  const bool saved = picture.save(file);
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
  return saved;
}

// The window with one of its menus open under its title: the window's grab
// with the popup's grab drawn where the popup stands.
bool ShootMenu(bv::CTavrinDlg& dialog, const QString& title, const QString& file) {
  QMenu* menu = nullptr;
  for (QAction* action : dialog.MenuBar()->actions()) {
    if (action->menu() && action->text() == title) menu = action->menu();
  }
  if (!menu) {
    std::printf("FAILED %s: no menu %s\n", qPrintable(file), qPrintable(title));
    return false;
  }
  dialog.activateWindow();
  dialog.MenuBar()->setActiveAction(menu->menuAction());
  if (!ServeUntil([menu] { return menu->isVisible(); }, 5000)) {
    std::printf("FAILED %s: the menu did not open\n", qPrintable(file));
    return false;
  }
  Settle(300);
  const QPoint origin = dialog.mapToGlobal(QPoint(0, 0));
  const QRect popup(menu->mapToGlobal(QPoint(0, 0)) - origin, menu->size());
  const QRect all = dialog.rect().united(popup);
  QPixmap picture(all.size());
  picture.fill(dialog.palette().color(QPalette::Window));
  QPainter painter(&picture);
  painter.drawPixmap(-all.topLeft(), dialog.grab());
  painter.drawPixmap(popup.topLeft() - all.topLeft(), menu->grab());
  painter.end();
  menu->hide();
  dialog.MenuBar()->setActiveAction(nullptr);
  Settle(200);
  return Save(picture, file);
}

// The window with the modal box over it (a question, a file dialog) drawn
// where it stands: grabbed from a timer inside the box's own event loop,
// then closed by `close`.
bool ShootModal(bv::CTavrinDlg& dialog, const QString& file, const std::function<void()>& open,
                const std::function<void(QWidget*)>& close) {
  bool saved = false;
  bool seen = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || seen) return;
    seen = true;
    Settle(400);
    const QPoint origin = dialog.mapToGlobal(QPoint(0, 0));
    const QRect box(modal->mapToGlobal(QPoint(0, 0)) - origin, modal->size());
    const QRect all = dialog.rect().united(box);
    QPixmap picture(all.size());
    picture.fill(dialog.palette().color(QPalette::Window));
    QPainter painter(&picture);
    painter.drawPixmap(-all.topLeft(), dialog.grab());
    painter.drawPixmap(box.topLeft() - all.topLeft(), modal->grab());
    painter.end();
    saved = Save(picture, file);
    close(modal);
  });
  watch.start(20);
  open();
  ServeUntil([&] { return seen; }, 5000);
  if (!seen) std::printf("FAILED %s: nothing opened\n", qPrintable(file));
  return saved;
}

// The main window over the fake marketplace: a shop listed with a few rows
// selected, then the same rows downloaded, then each menu open.
bool ShootMainWindow(const QString& folder) {
  bv::fixture::FixtureServer server;
  server.UseAsProxy();
  bv::market::FakeMarket market(server);
  const auto picture = [](const bv::fixture::Request& request) {
    return bv::fixture::Response::Ok("\xFF\xD8\xFF\xE0JFIF" + request.url, "image/jpeg");
  };
  server.RoutePrefix("img.alicdn.com", "/", picture);
  // Item 506's main pictures are gone, so the summary shows failures.
  server.RoutePrefix("img.alicdn.com", "/imgextra/i1/506/", [](const bv::fixture::Request&) {
    return bv::fixture::Response::WithStatus(404, "gone");
  });
  bv::market::Shop shop;
  shop.host = "shop5.taobao.com";
  shop.nick = "五号店";
  shop.description = {"童装"};
  shop.items = {
      bv::market::MakeItem(501, "连衣裙,夏季", 3), bv::market::MakeItem(502, "Kid's 外套", 3),
      bv::market::MakeItem(503, "短裤", 3),        bv::market::MakeItem(504, "凉鞋", 3),
      bv::market::MakeItem(505, "帽子", 3),        bv::market::MakeItem(506, "袜子", 2),
      bv::market::MakeItem(507, "围巾", 4)};
  market.AddShop(shop);
  // A shop whose first page takes a few seconds: the window while listing.
  bv::fixture::Response slowPage = bv::fixture::Response::Ok(std::string(4096, ' '), "text/html");
  slowPage.stallAfter = 100;
  slowPage.stallFor = std::chrono::milliseconds(3000);
  server.Route("shop8.taobao.com", "/",
               [slowPage](const bv::fixture::Request&) { return slowPage; });

  // The window takes the current folder as its data folder, and the
  // clipboard's address at start.
  QTemporaryDir data(QDir::tempPath() + QStringLiteral("/brisvane-XXXXXX"));
  const QString previous = QDir::currentPath();
  QDir::setCurrent(data.path());
  QDir(data.path()).mkpath(QStringLiteral("图片"));
  QGuiApplication::clipboard()->setText(QStringLiteral("http://shop5.taobao.com/"));

  // Boxes nobody asked for are answered, and said, so that the run never hangs.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      std::printf("box: %s\n", qPrintable(box->text()));
      box->done(QMessageBox::Ok);
    }
  });
  answer.start(200);

  bool ok = true;
  {
    bv::CTavrinDlg dialog;
    // "Open the folder when done" must not start a file manager.
    dialog.SetUrlOpener(
        [](const QUrl& url) { std::printf("open %s\n", qPrintable(url.toDisplayString())); });
    bv::InstallDialogs(dialog);
    dialog.Initialise();
    ok = ServeUntil([&] { return dialog.isVisible(); }, 5000);
    dialog.Window().SetControlText(bv::ctl::kAddressBox, u"http://shop5.taobao.com/");
    dialog.Window().SetControlText(bv::ctl::kSavePathBox,
                                   bv::FromQString(data.path() + QStringLiteral("/图片/")));
    Settle(800);  // the splash fades out

    // While a listing runs the links are grey, and Esc asks before quitting
    // (answered No; the listing is then stopped).
    dialog.Window().SetControlText(bv::ctl::kAddressBox, u"http://shop8.taobao.com/");
    qobject_cast<QAbstractButton*>(dialog.Control(bv::ctl::kGetListButton))->click();
    ok &= ServeUntil([&] { return dialog.State().listState == bv::kRunning; }, 5000);
    Settle(300);
    ok &= Save(dialog.grab(), folder + "/main-window-listing.png");
    answer.stop();
    ok &= ShootModal(
        dialog, folder + "/exit-question.png",
        [&] {
          QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
          QApplication::sendEvent(&dialog, &escape);
        },
        [](QWidget* box) { qobject_cast<QDialog*>(box)->done(QMessageBox::No); });
    answer.start(200);
    qobject_cast<QAbstractButton*>(dialog.Control(bv::ctl::kGetListButton))->click();
    ok &= ServeUntil([&] { return dialog.State().listState == bv::kIdle; }, 20000);
    Settle(300);
    dialog.Window().SetControlText(bv::ctl::kAddressBox, u"http://shop5.taobao.com/");

    bv::CMyGridCtrl& grid = dialog.Grid();
    qobject_cast<QAbstractButton*>(dialog.Control(bv::ctl::kGetListButton))->click();
    ok &= ServeUntil(
        [&] {
          return LabelText(dialog, bv::ctl::kStatusLine)
                     .startsWith(QStringLiteral("获取相册列表完成")) &&
                 grid.RowCount() > 1;
        },
        60000);
    // The rows of 504 to 506; 506's pictures fail.
    int first = -1;
    for (int row = grid.FixedRowCount(); row < grid.RowCount() && first < 0; ++row) {
      for (int col = 0; col < grid.ColumnCount(); ++col) {
        if (grid.ItemText(row, col) == QStringLiteral("凉鞋")) first = row;
      }
    }
    if (first < 0) first = grid.FixedRowCount();
    grid.SetSelectedRange(
        {first, 0, std::min(first + 2, grid.RowCount() - 1), grid.ColumnCount() - 1});
    Settle(300);
    std::printf("window %dx%d, %d rows; status: %s\n", dialog.width(), dialog.height(),
                grid.RowCount() - grid.FixedRowCount(),
                qPrintable(LabelText(dialog, bv::ctl::kStatusLine)));
    ok &= Save(dialog.grab(), folder + "/main-window.png");

    // The download driver opens the folder through the window interface, which
    // the URL opener does not reach: the option is switched off instead.
    // The entries' ticks are brought up to date when a menu opens.
    dialog.UpdateMenuChecks();
    if (dialog.Action(bv::cmd::kOpenFolderWhenDone)->isChecked()) {
      dialog.OnMenuCommand(bv::cmd::kOpenFolderWhenDone);
    }
    qobject_cast<QAbstractButton*>(dialog.Control(bv::ctl::kDownloadButton))->click();
    ok &= ServeUntil(
        [&] {
          return dialog.State().downloadState == bv::kDownloadIdle &&
                 LabelText(dialog, bv::ctl::kStatusDetail).contains(QStringLiteral("个宝贝"));
        },
        60000);
    Settle(300);
    std::printf("status: %s | %s\n", qPrintable(LabelText(dialog, bv::ctl::kStatusLine)),
                qPrintable(LabelText(dialog, bv::ctl::kStatusDetail)));
    ok &= Save(dialog.grab(), folder + "/main-window-download.png");

    // A filter: the list's title tells how many rows it shows.
    dialog.ApplyListFilter(u"子");
    Settle(300);
    ok &= Save(dialog.grab(), folder + "/main-window-filter.png");
    dialog.ApplyListFilter(u"");

    // 导出's save dialog, in Qt's Chinese texts.
    answer.stop();
    ok &= ShootModal(
        dialog, folder + "/export-dialog.png",
        [&] {
          auto* link = qobject_cast<QLabel*>(dialog.Control(bv::ctl::kExportLink));
          emit link->linkActivated(QStringLiteral("#"));
        },
        [](QWidget* box) { qobject_cast<QDialog*>(box)->reject(); });
    answer.start(200);

    // A download stopped by 终止下载 while its pictures come slowly: the
    // status lines count the pictures the stop left out.
    server.RoutePrefix("img.alicdn.com", "/", [](const bv::fixture::Request& request) {
      bv::fixture::Response slow =
          bv::fixture::Response::Ok("\xFF\xD8\xFF\xE0JFIF" + request.url, "image/jpeg");
      slow.headerDelay = std::chrono::milliseconds(300);
      return slow;
    });
    grid.SelectAllItems(true);
    auto* download = qobject_cast<QAbstractButton*>(dialog.Control(bv::ctl::kDownloadButton));
    download->click();
    ok &= ServeUntil([&] { return dialog.State().download.runningFlag.load(); }, 5000);
    Settle(500);
    download->click();
    ok &= ServeUntil([&] { return dialog.State().downloadState == bv::kDownloadIdle; }, 20000);
    Settle(300);
    std::printf("status: %s | %s\n", qPrintable(LabelText(dialog, bv::ctl::kStatusLine)),
                qPrintable(LabelText(dialog, bv::ctl::kStatusDetail)));
    ok &= Save(dialog.grab(), folder + "/main-window-stopped.png");

    // Fast mode on the same slow pictures: the status line counts the
    // pictures of the whole run while several items download at once.
    dialog.UpdateMenuChecks();
    if (!dialog.Action(bv::cmd::kFastMode)->isChecked()) dialog.OnMenuCommand(bv::cmd::kFastMode);
    download->click();
    ok &= ServeUntil(
        [&] {
          const QString detail = LabelText(dialog, bv::ctl::kStatusDetail);
          return detail.startsWith(QStringLiteral("已下载")) &&
                 detail.section(u'/', 0, 0).mid(3).toInt() >= 8;
        },
        20000);
    std::printf("fast: %s | %s\n", qPrintable(LabelText(dialog, bv::ctl::kStatusLine)),
                qPrintable(LabelText(dialog, bv::ctl::kStatusDetail)));
    ok &= Save(dialog.grab(), folder + "/main-window-fast.png");
    download->click();
    ok &= ServeUntil([&] { return dialog.State().downloadState == bv::kDownloadIdle; }, 20000);
    dialog.OnMenuCommand(bv::cmd::kFastMode);
    Settle(300);

    // A few options ticked, so that check marks show (the aria2 list's too).
    for (const int command : {bv::cmd::kFixOrder, bv::cmd::kFixFormat, bv::cmd::kAria2ListOnly}) {
      if (!dialog.Action(command)->isChecked()) dialog.OnMenuCommand(command);
    }
    const std::pair<const char16_t*, const char*> menus[] = {{u"登录", "menu-login.png"},
                                                             {u"设置", "menu-settings.png"},
                                                             {u"导入/导出", "menu-transfer.png"},
                                                             {u"辅助功能", "menu-tools.png"},
                                                             {u"帮助", "menu-help.png"}};
    for (const auto& [title, file] : menus) {
      ok &= ShootMenu(dialog, QString::fromUtf16(title), folder + "/" + file);
    }
    dialog.close();
    ok &= ServeUntil([&] { return dialog.Closed(); }, 20000);
  }
  QDir::setCurrent(previous);
  return ok;
}

// The main window paused at a marketplace check during a listing: the status
// lines ask the user to pass it in the login window. A plain dialog stands in
// for the login window; the main window is grabbed while it is open, then the
// check is passed (its cookie put into the store) and the listing ends.
bool ShootVerifyPause(const QString& folder) {
  bv::fixture::FixtureServer server;
  server.UseAsProxy();
  bv::market::FakeMarket market(server);
  bv::market::Shop shop;
  shop.host = "shop6.taobao.com";
  shop.nick = "六号店";
  shop.items = {
      bv::market::MakeItem(601, "碎花连衣裙", 3), bv::market::MakeItem(602, "牛仔外套", 3),
      bv::market::MakeItem(603, "亚麻短裤", 3),   bv::market::MakeItem(604, "凉鞋", 3),
      bv::market::MakeItem(605, "草帽", 3),       bv::market::MakeItem(606, "棉袜", 2),
      bv::market::MakeItem(607, "丝巾", 4)};
  market.AddShop(shop);
  bv::market::Checkpoint check;
  check.kind = bv::market::CheckKind::kSlider;
  check.afterPages = 1;
  market.SetCheckpoint(check);

  QTemporaryDir data(QDir::tempPath() + QStringLiteral("/brisvane-XXXXXX"));
  const QString previous = QDir::currentPath();
  QDir::setCurrent(data.path());
  {
    QFile ini(data.path() + QStringLiteral("/brisvane.ini"));
    if (ini.open(QIODevice::WriteOnly)) ini.write("[brisvane]\npage-delay-ms=0\n");
  }
  QGuiApplication::clipboard()->clear();

  bool saved = false;
  bool shown = false;
  bool ok = true;
  {
    bv::CTavrinDlg dialog;
    dialog.SetUrlOpener(
        [](const QUrl& url) { std::printf("open %s\n", qPrintable(url.toDisplayString())); });
    bv::InstallDialogs(dialog);
    bv::InstallWebLogin(dialog, [](const QString&, QWidget* parent) -> QDialog* {
      auto* standIn = new QDialog(parent);
      standIn->setObjectName(QStringLiteral("login stand-in"));
      return standIn;
    });
    dialog.Initialise();
    ok = ServeUntil([&] { return dialog.isVisible(); }, 5000);
    dialog.Window().SetControlText(bv::ctl::kAddressBox, u"http://shop6.taobao.com/");
    dialog.Window().SetControlText(bv::ctl::kSavePathBox,
                                   bv::FromQString(data.path() + QStringLiteral("/图片/")));
    Settle(800);  // the splash fades out

    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (shown || modal == nullptr || !modal->isVisible() ||
          modal->objectName() != QStringLiteral("login stand-in")) {
        return;
      }
      shown = true;
      Settle(400);
      std::printf("paused: %s | %s\n", qPrintable(LabelText(dialog, bv::ctl::kStatusLine)),
                  qPrintable(LabelText(dialog, bv::ctl::kStatusDetail)));
      saved = Save(dialog.grab(), folder + "/verify-pause.png");
      bv::AddCookie({"taobao.com", true, "/", false, false, 0, "x5sec", "passed"});
      qobject_cast<QDialog*>(modal)->reject();
    });
    watch.start(20);
    qobject_cast<QAbstractButton*>(dialog.Control(bv::ctl::kGetListButton))->click();
    ok &= ServeUntil([&] { return shown && dialog.State().listState == bv::kIdle; }, 60000);
    Settle(300);
    std::printf("after: %s\n", qPrintable(LabelText(dialog, bv::ctl::kStatusLine)));
    dialog.close();
    ok &= ServeUntil([&] { return dialog.Closed(); }, 20000);
  }
  if (!shown) std::printf("FAILED verify-pause.png: the login window never opened\n");
  for (const bv::CookieRecord& cookie : bv::ListCookies()) bv::RemoveCookie(cookie);
  bv::FlushCookies();
  bv::SetCookieFile("");
  QDir::setCurrent(previous);
  return ok && saved;
}

}  // namespace

// The address box with its list open after typing, CJK and Latin entries,
// drawn together with the list window below it.
bool ShootHistoryCombo(const QString& folder) {
  QWidget frame;
  auto* form = new QFormLayout(&frame);
  auto* address = new bv::CHistoryCombo(&frame);
  auto* save = new bv::CHistoryCombo(&frame);
  form->addRow(QString::fromUtf16(u"网址"), address);
  form->addRow(QString::fromUtf16(u"保存到"), save);
  address->SetEntries(
      QStringList{QStringLiteral("https://Shop123.taobao.com/search.htm?orderType=hotsell_desc"),
                  QString::fromUtf16(u"https://s.taobao.com/search?q=连衣裙"),
                  QStringLiteral("https://detail.tmall.com/item.htm?id=5"),
                  QString::fromUtf16(u"https://TaoBao.com/五号店 夏季新款vek?!oxff备注")});
  save->SetText(QString::fromUtf16(u"/home/user/图片/五号店"));
  frame.resize(560, 90);
  frame.show();
  address->lineEdit()->setFocus();
  for (const QChar c : QStringLiteral("TAOBAO")) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QWidget* target = address->IsListOpen() ? static_cast<QWidget*>(address->List())
                                            : static_cast<QWidget*>(address->lineEdit());
    QApplication::sendEvent(target, &press);
  }
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QWidget* list = address->List();
  if (!address->IsListOpen()) {
    std::printf("FAILED history combo: the list did not open\n");
    return false;
  }
  const QPoint offset = list->mapToGlobal(QPoint(0, 0)) - frame.mapToGlobal(QPoint(0, 0));
  const QRect all = frame.rect().united(QRect(offset, list->size()));
  QPixmap picture(all.size());
  picture.fill(frame.palette().color(QPalette::Window));
  QPainter painter(&picture);
  painter.drawPixmap(-all.topLeft(), frame.grab());
  painter.drawPixmap(offset - all.topLeft(), list->grab());
  painter.end();
  const QString file = folder + "/history-combo.png";
  const bool saved = picture.save(file);
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
  return saved;
}

// The cookie import dialog after Chromium's cookies came in, from a home
// folder whose Chromium profile holds the marketplaces' cookies, others'
// and one that needs the keyring.
bool ShootCookieImport(const QString& folder) {
  QTemporaryDir home;
  const QByteArray savedHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  bv::SetCookieFile(home.path().toStdString() + "/cookies.txt");
  const int64_t expires = bv::test::UnixNow() + 86400;
  const auto sealed = [](std::string_view host, const std::string& value) {
    return bv::test::SealV10(bv::test::HostHash(host) + value);
  };
  std::vector<bv::test::ChromiumCookie> cookies = {
      {".taobao.com", "cookie2", "", sealed(".taobao.com", "1f2e3d4c5b6a"), 0},
      {".taobao.com", "_tb_token_", "", sealed(".taobao.com", "e3b0c442"), 0},
      {".taobao.com", "t", "", sealed(".taobao.com", "9a8b7c6d"), expires},
      {".tmall.com", "x5sec", "", sealed(".tmall.com", "7b22736c6964"), expires},
      {".1688.com", "cna", "", sealed(".1688.com", "Yq2nHq"), expires},
      {".alipay.com", "ctoken", "", "v11" + std::string(32, 'k'), expires},
      {".example.com", "sid", "", sealed(".example.com", "x"), expires},
      {"www.example.org", "lang", "", sealed("www.example.org", "zh"), expires},
  };
  const std::string made = bv::test::MakeChromiumCookies(
      home.path().toStdString() + "/.config/chromium/Default/Cookies", 24, cookies);
  bool saved = false;
  if (!made.empty()) {
    std::printf("FAILED cookie-import.png: %s\n", made.c_str());
  } else {
    bv::CDlgCookieImport dialog;
    dialog.show();
    dialog.ChromiumButton()->setChecked(true);
    dialog.ImportButton()->click();
    ServeUntil([&] { return !dialog.Importing(); }, 20000);
    Settle(300);
    saved = Save(dialog.grab(), folder + "/cookie-import.png");
    dialog.close();
  }
  for (const bv::CookieRecord& cookie : bv::ListCookies()) bv::RemoveCookie(cookie);
  bv::FlushCookies();
  bv::SetCookieFile("");
  qputenv("HOME", savedHome);
  return saved;
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  bv::InstallQtTranslations(app);
  QDir().mkpath(argc > 1 ? QString::fromLocal8Bit(argv[1]) : "docs/screenshots");
  // Absolute: the main window's shots change the current folder.
  const QString folder =
      QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : "docs/screenshots").absolutePath();
  QWidget top;
  top.resize(640, 480);
  top.show();
  bv::CWidgetWindow window(&top);
  bool ok = Shoot(window, folder + "/outside-save-folder.png",
                  u"路径超出了保存文件夹，未写入：/home/user/图片/五号店/../../victim.jpg",
                  bv::kMbOk | bv::kMbIconWarning);
  ok &= Shoot(window, folder + "/write-failed.png",
              u"无法写入文件 /home/user/图片/五号店/连衣裙/主图_1.jpg (No space left on device)",
              bv::kMbOk | bv::kMbIconError);
  ok &= ShootAlbumList(folder);
  ok &= ShootSplashAndAbout(folder);
  ok &= ShootHistoryCombo(folder);
  ok &= ShootCookieImport(folder);
  ok &= ShootMainWindow(folder);
  ok &= ShootVerifyPause(folder);
  return ok ? 0 : 1;
}
