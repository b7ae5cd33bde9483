// The window's pause at a marketplace check, driven with real events over the
// fake marketplace: the login view (a plain stand-in dialog here) opens at the
// check and the listing goes on once it is closed, without fetching the pages
// before the check again; a check that comes back ends the listing with the
// records so far, and the next 获取相册 of the address goes on from the page
// that was cut short.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "FakeMarket.h"
#include "FixtureServer.h"
#include "HistoryCombo.h"
#include "MyCode/CookieStore.h"
#include "MyGridCtrl.h"
#include "TavrinDlg.h"
#include "WebLogin.h"
#include "WindowSession.h"
#include "Within.h"
#include "runs/AppState.h"

using namespace bv;
namespace fs = std::filesystem;

namespace {

using test::Within;

constexpr char kShopHost[] = "shop7.taobao.com";
constexpr char kShopAddress[] = "http://shop7.taobao.com/";
constexpr char kStandInName[] = "login stand-in";
constexpr int kRunMs = 60000;  // a whole listing, on a loaded machine

const QString kFirstAsk =
    QStringLiteral("淘宝要求验证：请在打开的窗口中完成验证，然后关闭窗口继续");
const QString kSecondAsk =
    QStringLiteral("淘宝仍然要求验证：请在打开的窗口中再次完成验证，然后关闭窗口继续");

// What the window did while the stand-in login view was open.
struct LoginVisit {
  QString address;  // what the view was opened at
  QString status;   // status line 1
  QString detail;   // status line 2
  int rows = 0;     // album list rows shown
};

// The listing page a request asked for: the last "pageNum=", else 1.
int PageOf(const std::string& path) {
  const std::size_t at = path.rfind("pageNum=");
  if (at == std::string::npos) return 1;
  return std::atoi(path.c_str() + at + 8);
}

// The shop's page requests in order, "3!" for one answered with the check.
QString Visits(const market::FakeMarket& market) {
  QStringList out;
  for (const market::PageVisit& visit : market.PageVisits()) {
    if (visit.host != kShopHost) continue;
    out << QString::number(PageOf(visit.path)) + (visit.checked ? "!" : "");
  }
  return out.join(' ');
}

// The address of the first request the check answered.
QString CheckedAddress(const market::FakeMarket& market) {
  for (const market::PageVisit& visit : market.PageVisits()) {
    if (visit.checked) return QString::fromStdString("http://" + visit.host + visit.path);
  }
  return {};
}

// A slider in place of the third listing page, lifted by x5sec=passed.
market::Checkpoint SliderAfterTwoPages() {
  market::Checkpoint check;
  check.kind = market::CheckKind::kSlider;
  check.afterPages = 2;
  return check;
}

void PassCookieIntoStore() {
  QVERIFY(AddCookie({"taobao.com", true, "/", false, false, 0, "x5sec", "passed"}));
}

// The main window in a data folder of its own whose page spacing is off, on a
// cookie store without the pass cookie, with the stand-in login view and a
// user who answers it and the message boxes with the keyboard and the mouse.
struct Session : test::WindowSession {
  Session()
      : WindowSession({}, [](const fs::path& data) {
          std::ofstream(data / "brisvane.ini") << "[brisvane]\npage-delay-ms=0\n";
        }) {
    for (const CookieRecord& cookie : ListCookies()) RemoveCookie(cookie);
    InstallWebLogin(*dlg, [this](const QString& address, QWidget* parent) -> QDialog* {
      openedAt_ = address;
      auto* dialog = new QDialog(parent);
      dialog->setObjectName(kStandInName);
      return dialog;
    });
    QObject::connect(&user_, &QTimer::timeout, [this] { Act(); });
    user_.start(10);
  }

  QString Status(int id) const { return qobject_cast<QLabel*>(dlg->Control(id))->text(); }

  // Types the address into the address box and presses 获取相册.
  void TypeAndGet(const QString& address) {
    QLineEdit* edit = qobject_cast<CHistoryCombo*>(dlg->Control(ctl::kAddressBox))->lineEdit();
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, address);
    QCOMPARE(edit->text(), address);
    PressGet();
  }
  void PressGet() { QTest::mouseClick(dlg->Control(ctl::kGetListButton), Qt::LeftButton); }
  bool Ended() const {
    return dlg->State().listState == kIdle &&
           qobject_cast<QPushButton*>(dlg->Control(ctl::kGetListButton))->text() == "获取相册";
  }

  // The album list's rows, each as its cells joined.
  QStringList Rows() const {
    const CMyGridCtrl& grid = dlg->Grid();
    QStringList rows;
    for (int row = grid.FixedRowCount(); row < grid.RowCount(); ++row) {
      QStringList cells;
      for (int col = 0; col < grid.ColumnCount(); ++col) cells << grid.ItemText(row, col);
      rows << cells.join('|');
    }
    return rows;
  }

  QList<LoginVisit> logins;
  QStringList boxes;  // texts of the message boxes answered
  // Runs while the login view is open, before the user closes it.
  std::function<void()> whileLoginOpen;

 private:
  // The user's part, inside whichever event loop runs (a login view and a
  // box each run their own): closes the stand-in login view with Esc and
  // answers a box by clicking its Ok, a question by clicking its Yes.
  void Act() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || modal->property("answered").toBool()) return;
    modal->setProperty("answered", true);
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes << box->text();
      QAbstractButton* button = box->button(QMessageBox::Ok);
      if (button == nullptr) button = box->button(QMessageBox::Yes);
      QTest::mouseClick(button, Qt::LeftButton);
    } else if (modal->objectName() == kStandInName) {
      logins << LoginVisit{openedAt_, Status(ctl::kStatusLine), Status(ctl::kStatusDetail),
                           static_cast<int>(Rows().size())};
      if (whileLoginOpen) whileLoginOpen();
      QTest::keyClick(modal, Qt::Key_Escape);
    }
  }

  QString openedAt_;
  QTimer user_;
};

}  // namespace

class VerifyPauseTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The window takes a clipboard address into its box at start.
    QApplication::clipboard()->clear();
    server.UseAsProxy();
    market::Shop shop;
    shop.host = kShopHost;
    shop.nick = "七号店";
    for (int i = 0; i < 14; ++i) {
      shop.items.push_back(market::MakeItem(701 + i, "宝贝" + std::to_string(i + 1), 2));
    }
    shop.perPage = 3;  // five pages
    market.AddShop(shop);

    // The same shop listed while no check holds: the records every listing
    // below must end with.
    Session s;
    s.TypeAndGet(kShopAddress);
    QVERIFY(Within(kRunMs, [&] { return s.Ended() && s.Rows().size() == 14; }));
    reference = s.Rows();
    QVERIFY(s.logins.isEmpty());
    QVERIFY2(s.boxes.isEmpty(), qPrintable(s.boxes.join('\n')));
    QCOMPARE(Visits(market), QStringLiteral("1 2 3 4 5"));
  }

  void init() {
    market.SetCheckpoint(std::nullopt);
    market.ClearPageVisits();
  }

  // The user passes the check in the login view and closes it: the page is
  // fetched again with the store's cookies and the listing ends as if no
  // check had come.
  void passedCheckGoesOn() {
    market.SetCheckpoint(SliderAfterTwoPages());
    Session s;
    s.whileLoginOpen = PassCookieIntoStore;
    s.TypeAndGet(kShopAddress);
    QVERIFY(Within(kRunMs, [&] { return !s.logins.isEmpty() && s.Ended(); }));

    QCOMPARE(s.logins.size(), 1);
    const LoginVisit& login = s.logins.front();
    QCOMPARE(login.status, kFirstAsk);
    const QString check = CheckedAddress(market);
    QVERIFY(check.contains("pageNum=3"));
    QCOMPARE(login.address, check);
    QCOMPARE(login.detail, QStringLiteral("滑块验证：") + check);
    QCOMPARE(login.rows, 6);  // the pages before the check stay listed meanwhile

    QCOMPARE(s.Rows(), reference);
    QVERIFY2(s.boxes.isEmpty(), qPrintable(s.boxes.join('\n')));
    QCOMPARE(Visits(market), QStringLiteral("1 2 3! 3 4 5"));
  }

  // The check comes back after the first close and after the second: the
  // listing ends with the records of the pages before it, saying why; the
  // next 获取相册 of the address asks to go on, and with the check passed
  // by then it fetches only the pages from the cut on.
  void checkThatComesBackEndsTheListingThatGoesOnLater() {
    market.SetCheckpoint(SliderAfterTwoPages());
    Session s;
    s.TypeAndGet(kShopAddress);
    QVERIFY(Within(kRunMs, [&] { return s.logins.size() == 2 && s.Ended(); }));
    QVERIFY(Within(5000, [&] { return s.Status(ctl::kStatusDetail).contains("要求验证"); }));

    QCOMPARE(s.logins[0].status, kFirstAsk);
    QCOMPARE(s.logins[1].status, kSecondAsk);
    const QString check = CheckedAddress(market);
    QCOMPARE(s.logins[1].address, check);
    QCOMPARE(s.boxes.size(), 1);
    QVERIFY2(s.boxes[0].contains("验证后仍然要求验证"), qPrintable(s.boxes[0]));
    const QString outcome = s.Status(ctl::kStatusDetail);
    QVERIFY2(outcome.contains("要求验证") && outcome.contains(check), qPrintable(outcome));
    // Status line 1 says the listing is not complete.
    QCOMPARE(s.Status(ctl::kStatusLine), QStringLiteral("需要验证：相册列表没有获取完，已有6个"));
    QCOMPARE(s.Rows(), reference.mid(0, 6));
    QCOMPARE(Visits(market), QStringLiteral("1 2 3! 3! 3!"));

    PassCookieIntoStore();
    market.ClearPageVisits();
    s.boxes.clear();
    s.PressGet();
    QVERIFY(Within(kRunMs, [&] { return !s.boxes.isEmpty() && s.Ended(); }));
    QCOMPARE(s.boxes,
             QStringList{QStringLiteral("上次获取这个地址的相册列表没有完成（已有6个，下一页是第3页"
                                        "）。\n\n是：继续获取\n否：重新获取")});
    QCOMPARE(s.logins.size(), 2);
    QCOMPARE(s.Rows(), reference);
    QCOMPARE(Visits(market), QStringLiteral("3 4 5"));
  }

 private:
  fixture::FixtureServer server;
  market::FakeMarket market{server};
  QStringList reference;
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  VerifyPauseTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "VerifyPauseTest.moc"
