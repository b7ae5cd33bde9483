// Writes the pictures of the catalogue in the window into the folder given
// (docs/screenshots by default):
//
//   xvfb-run -a build/tests/gui/catalogue_screenshots docs/screenshots
//
//   change-marks.png     the album list after a second crawl of a shop that
//                        changed: the marks in the 备注 column in their colours
//   history-dialog.png   导入/导出 → 历史记录… over a few listings
//
// The shops are the fake marketplace's, served in-process; the window lists
// them in a data folder of its own.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "DlgHistory.h"
#include "FakeMarket.h"
#include "FixtureServer.h"
#include "MyGridCtrl.h"
#include "TavrinDlg.h"
#include "WidgetWindow.h"
#include "WindowInterface.h"
#include "runs/AppState.h"

namespace {

bool ServeUntil(const std::function<bool()>& done, int ms) {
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

bool Save(const QPixmap& picture, const QString& file) {
  const bool saved = picture.save(file);
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
  return saved;
}

QString StatusLine(const bv::CTavrinDlg& dialog) {
  const auto* label = qobject_cast<const QLabel*>(dialog.Control(bv::ctl::kStatusLine));
  return label ? label->text() : QString();
}

// Lists `address` in the window and waits for the end.
bool List(bv::CTavrinDlg& dialog, std::u16string_view address) {
  dialog.Window().SetControlText(bv::ctl::kAddressBox, address);
  qobject_cast<QPushButton*>(dialog.Control(bv::ctl::kGetListButton))->click();
  const bool ended = ServeUntil(
      [&] {
        return dialog.State().listState == bv::kIdle &&
               StatusLine(dialog).contains(QStringLiteral("完成"));
      },
      60000);
  if (!ended)
    std::printf("FAILED: listing %s\n",
                qPrintable(QString::fromStdU16String(std::u16string(address))));
  Settle(300);
  return ended;
}

bv::market::Shop DressShop() {
  bv::market::Shop shop;
  shop.host = "shop5.taobao.com";
  shop.nick = "五号店";
  const char* titles[] = {"连衣裙 夏季新款", "Kid's 外套",  "短裤 纯棉", "凉鞋 防滑",
                          "遮阳帽",          "袜子 五双装", "围巾 真丝", "背带裤"};
  uint64_t id = 501;
  for (const char* title : titles) shop.items.push_back(bv::market::MakeItem(id++, title, 3));
  shop.items[0].price = "129.00";
  shop.items[3].price = "59.00";
  shop.perPage = 4;
  return shop;
}

// A week later: the hat is gone, two prices changed, the coat has new
// pictures, and two items are new.
bv::market::Shop DressShopLater() {
  bv::market::Shop shop = DressShop();
  shop.items.erase(shop.items.begin() + 4);
  shop.items[0].price = "99.00";
  shop.items[3].price = "69.00";
  shop.items[1].pictureVersion = 1;
  shop.items.push_back(bv::market::MakeItem(509, "防晒衣 轻薄", 3));
  shop.items.push_back(bv::market::MakeItem(510, "亲子T恤", 3));
  return shop;
}

bv::market::Shop ToyShop() {
  bv::market::Shop shop;
  shop.host = "toys3.taobao.com";
  shop.nick = "三号玩具店";
  for (uint64_t id = 301; id <= 312; ++id) {
    shop.items.push_back(bv::market::MakeItem(id, "积木 " + std::to_string(id), 2));
  }
  shop.perPage = 6;
  return shop;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  bv::InstallQtTranslations(app);
  const QString folder =
      QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : "docs/screenshots").absolutePath();
  QDir().mkpath(folder);

  bv::fixture::FixtureServer server;
  server.UseAsProxy();
  bv::market::FakeMarket market(server);
  market.AddShop(DressShop());
  market.AddShop(ToyShop());

  QTemporaryDir data(QDir::tempPath() + QStringLiteral("/brisvane-XXXXXX"));
  QDir::setCurrent(data.path());
  std::ofstream((data.path() + "/brisvane.ini").toStdString()) << "[brisvane]\npage-delay-ms=0\n";
  QGuiApplication::clipboard()->clear();

  bool ok = true;
  {
    bv::CTavrinDlg dialog;
    dialog.SetUrlOpener([](const QUrl&) {});
    bv::InstallDialogs(dialog);
    dialog.Initialise();
    ok = ServeUntil([&] { return dialog.isVisible(); }, 5000);
    dialog.Window().SetControlText(bv::ctl::kSavePathBox, u"/home/user/图片/");
    Settle(800);  // the splash fades out

    ok &= List(dialog, u"http://toys3.taobao.com/");
    ok &= List(dialog, u"http://shop5.taobao.com/");
    market.AddShop(DressShopLater());
    ok &= List(dialog, u"http://shop5.taobao.com/");
    ok &= Save(dialog.grab(), folder + "/change-marks.png");

    // The history, with the dress shop's listing chosen.
    bool shot = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* history = qobject_cast<bv::CDlgHistory*>(QApplication::activeModalWidget());
      if (shot || history == nullptr || !history->isVisible()) return;
      shot = true;
      Settle(400);
      ok &= Save(history->grab(), folder + "/history-dialog.png");
      history->reject();
    });
    watch.start(20);
    dialog.OnMenuCommand(bv::cmd::kHistory);
    if (!shot) {
      std::printf("FAILED: the history did not open\n");
      ok = false;
    }
  }
  return ok ? 0 : 1;
}
