// The catalogue in the main window, driven with real mouse and key events
// over a fake shop that changes between two crawls (an item taken down, one
// cheaper, one with a new list picture, one new): the marks' colours in the
// album list as the grid holds and paints them, 辅助功能 → 只显示有变化的宝贝
// filtering to the marked rows (selection included) and back, and
// 导入/导出 → 历史记录… listing the catalogue.db the crawls wrote and opening
// a listing in a new window without fetching a page; while a listing runs it
// cannot open, and a catalogue that is off, unusable or empty is said in one
// line.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColor>
#include <QDateTime>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "DlgHistory.h"
#include "FakeMarket.h"
#include "FixtureServer.h"
#include "HistoryCombo.h"
#include "MyGridCtrl.h"
#include "TavrinDlg.h"
#include "WindowSession.h"
#include "Within.h"
#include "runs/AppState.h"

using namespace bv;
namespace fs = std::filesystem;

namespace {

using test::Within;

constexpr char kShopHost[] = "shop9.taobao.com";
constexpr char kShopAddress[] = "http://shop9.taobao.com/";
// A shop whose first page stalls: a listing that is still running.
constexpr char kSlowHost[] = "shop8.taobao.com";
constexpr int kRunMs = 60000;  // a whole listing, on a loaded machine
constexpr int kRemark = 3;     // the album list's 备注 column

market::Shop ShopBefore() {
  market::Shop shop;
  shop.host = kShopHost;
  shop.nick = "九号店";
  for (int i = 1; i <= 6; ++i) {
    shop.items.push_back(
        market::MakeItem(900 + static_cast<uint64_t>(i), "宝贝" + std::to_string(i), 1));
  }
  shop.perPage = 3;
  return shop;
}

// 902 taken down, 903 cheaper, 904 with a new list picture, 907 new.
market::Shop ShopAfter() {
  market::Shop shop = ShopBefore();
  shop.items.erase(shop.items.begin() + 1);
  shop.items[1].price = "79.00";
  shop.items[2].pictureVersion = 1;
  shop.items.push_back(market::MakeItem(907, "新宝贝", 1));
  return shop;
}

// The rows of the second crawl, as name and remark, in list order.
const QStringList kSecondCrawl = {
    "宝贝1|",    "宝贝3|变价 99.00→79.00", "宝贝4|改图", "宝贝5|", "宝贝6|", "新宝贝|新",
    "宝贝2|下架"};

// How a colour looks to the user: its hue family, or grey.
enum class Tone { kBlack, kGreen, kOrange, kBlue, kGrey };

Tone ToneOf(const QColor& colour) {
  const QColor hsv = colour.toHsv();
  if (hsv.hsvSaturation() < 40) return hsv.value() < 80 ? Tone::kBlack : Tone::kGrey;
  const int hue = hsv.hsvHue();
  if (hue >= 90 && hue <= 160) return Tone::kGreen;
  if (hue <= 45) return Tone::kOrange;
  if (hue >= 200 && hue <= 250) return Tone::kBlue;
  return Tone::kBlack;
}

// Pixels of `image` inside `rect` that have the tone, a strong one: the
// body of a glyph rather than its smoothed edge.
int PixelsOfTone(const QImage& image, const QRect& rect, Tone tone) {
  int n = 0;
  for (int y = std::max(0, rect.top()); y <= std::min(image.height() - 1, rect.bottom()); ++y) {
    for (int x = std::max(0, rect.left()); x <= std::min(image.width() - 1, rect.right()); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (tone == Tone::kBlack ? pixel.value() < 60
                               : ToneOf(pixel) == tone && pixel.toHsv().hsvSaturation() > 120) {
        ++n;
      }
    }
  }
  return n;
}

// The main window in a data folder of its own whose page spacing is off
// (with `ini` besides), optionally given another data folder's catalogue.
struct Session : test::WindowSession {
  explicit Session(const std::string& ini = {}, const fs::path& catalogueFrom = {})
      : WindowSession({}, [&](const fs::path& data) {
          std::ofstream(data / "brisvane.ini") << "[brisvane]\npage-delay-ms=0\n" << ini;
          if (catalogueFrom.empty()) return;
          for (const char* suffix : {"", "-wal", "-shm"}) {
            const fs::path file = catalogueFrom / (std::string("catalogue.db") + suffix);
            if (fs::exists(file)) fs::copy_file(file, data / file.filename());
          }
        }) {
    // The user answers a message box (a listing that found nothing) with Ok.
    QObject::connect(&user_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible() || box->property("answered").toBool()) return;
      box->setProperty("answered", true);
      boxes << box->text();
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    user_.start(10);
  }

  QStringList boxes;  // texts of the message boxes answered

  CMyGridCtrl& Grid() const { return dlg->Grid(); }
  QString Text(int id) const {
    if (auto* label = qobject_cast<QLabel*>(dlg->Control(id))) return label->text();
    if (auto* group = qobject_cast<QGroupBox*>(dlg->Control(id))) return group->title();
    return {};
  }

  // Types the address into the address box and presses 获取相册.
  void TypeAndGet(const QString& address) {
    QLineEdit* edit = AddressEdit();
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, address);
    QTest::mouseClick(dlg->Control(ctl::kGetListButton), Qt::LeftButton);
  }
  QLineEdit* AddressEdit() const {
    return qobject_cast<CHistoryCombo*>(dlg->Control(ctl::kAddressBox))->lineEdit();
  }
  bool Ended() const {
    return dlg->State().listState == kIdle &&
           qobject_cast<QPushButton*>(dlg->Control(ctl::kGetListButton))->text() == "获取相册";
  }
  // Lists the shop as it is now and waits for the end.
  bool Crawl() {
    TypeAndGet(kShopAddress);
    return Within(kRunMs, [&] { return Ended() && Text(ctl::kStatusLine).contains("完成"); });
  }

  // The album list's rows as "name|remark".
  QStringList Rows() const {
    QStringList rows;
    for (int row = Grid().FixedRowCount(); row < Grid().RowCount(); ++row) {
      rows << Grid().ItemText(row, 1) + '|' + Grid().ItemText(row, kRemark);
    }
    return rows;
  }
  int RowOf(const QString& name) const {
    for (int row = Grid().FixedRowCount(); row < Grid().RowCount(); ++row) {
      if (Grid().ItemText(row, 1) == name) return row;
    }
    return -1;
  }

  // The menu entry `entry` of the menu bar's menu `menu`, clicked with the
  // mouse; false when either is missing or the entry is disabled.
  bool ClickMenu(const QString& menu, const QString& entry) const {
    QMenuBar* bar = dlg->MenuBar();
    QMenu* popup = nullptr;
    for (QAction* action : bar->actions()) {
      if (action->menu() && action->text() == menu) popup = action->menu();
    }
    if (popup == nullptr) return false;
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(popup->menuAction()).center());
    if (!Within(1000, [&] { return popup->isVisible(); })) return false;
    QAction* item = nullptr;
    for (QAction* action : popup->actions()) {
      if (action->text() == entry) item = action;
    }
    if (item == nullptr || !item->isEnabled()) {
      QTest::keyClick(popup, Qt::Key_Escape);
      return false;
    }
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(item).center());
    return true;
  }

  // Opens 导入/导出 → 历史记录… and runs `play` on the dialog inside its
  // exec(); false when it never opened. A dialog `play` leaves open is
  // closed with Esc.
  bool OpenHistory(const std::function<void(CDlgHistory&)>& play) const {
    bool played = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<CDlgHistory*>(QApplication::activeModalWidget());
      if (played || dialog == nullptr || !dialog->isVisible()) return;
      played = true;
      timer.stop();
      play(*dialog);
      if (dialog->isVisible()) QTest::keyClick(dialog, Qt::Key_Escape);
    });
    timer.start(5);
    if (!ClickMenu(QStringLiteral("导入/导出"), QStringLiteral("历史记录…"))) return false;
    return Within(5000, [&] { return played && QApplication::activeModalWidget() == nullptr; });
  }

 private:
  QTimer user_;
};

// A double click as the window system sends it: a press and a release, then
// a second press that comes as the double click, and its release.
void DoubleClick(QWidget* widget, QPoint pos) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, pos);
  QTest::mouseDClick(widget, Qt::LeftButton, {}, pos);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, pos);
}

// The cells of the dialog's table, row by row, "|" between columns.
QStringList TableRows(const QTableWidget& table) {
  QStringList rows;
  for (int row = 0; row < table.rowCount(); ++row) {
    QStringList cells;
    for (int col = 0; col < table.columnCount(); ++col) cells << table.item(row, col)->text();
    rows << cells.join('|');
  }
  return rows;
}

// Whether the dialog shows `widget` whole: inside the dialog, and a table's
// columns inside its viewport.
bool ShownWhole(const QWidget& dialog, const QWidget& widget) {
  const QRect inDialog(widget.mapTo(&dialog, QPoint(0, 0)), widget.size());
  return widget.isVisible() && dialog.rect().contains(inDialog);
}

}  // namespace

class CatalogueWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The window takes a clipboard address into its box at start.
    QApplication::clipboard()->clear();
    server.UseAsProxy();
    fixture::Response slow = fixture::Response::Ok(std::string(4096, ' '), "text/html");
    slow.stallAfter = 100;
    slow.stallFor = std::chrono::milliseconds(4000);
    server.Route(kSlowHost, "/", [slow](const fixture::Request&) { return slow; });
  }

  void init() {
    market.AddShop(ShopBefore());
    market.ClearPageVisits();
  }

  // A second crawl of the changed shop: each mark's remark in its colour,
  // the gone row grey as a whole, an unmarked row as the grid draws any
  // row; the colours reach the screen, and a selected row keeps them.
  void secondCrawlColoursTheMarks() {
    Session s;
    QVERIFY(s.Crawl());
    for (int row = s.Grid().FixedRowCount(); row < s.Grid().RowCount(); ++row) {
      QCOMPARE(s.Grid().ItemTextColour(row, kRemark), s.Grid().Style().text);
    }
    market.AddShop(ShopAfter());
    QVERIFY(s.Crawl());
    QCOMPARE(s.Rows(), kSecondCrawl);

    struct Case {
      const char* name;
      Tone remark;
      Tone others;  // the cells before the remark
    };
    const Case cases[] = {
        {"宝贝1", Tone::kBlack, Tone::kBlack}, {"宝贝3", Tone::kOrange, Tone::kBlack},
        {"宝贝4", Tone::kBlue, Tone::kBlack},  {"新宝贝", Tone::kGreen, Tone::kBlack},
        {"宝贝2", Tone::kGrey, Tone::kGrey},
    };
    const QImage screen = s.Grid().viewport()->grab().toImage();
    for (const Case& c : cases) {
      const int row = s.RowOf(QString::fromUtf8(c.name));
      QVERIFY2(row > 0, c.name);
      const QColor remark = s.Grid().ItemTextColour(row, kRemark);
      QVERIFY2(ToneOf(remark) == c.remark, qPrintable(c.name + (" " + remark.name())));
      for (const int col : {0, 1, 2}) {
        QVERIFY2(ToneOf(s.Grid().ItemTextColour(row, col)) == c.others, c.name);
      }
      // The grid paints the colour: strong pixels of the mark's tone in the
      // remark cell, and no black glyph in a gone row.
      const QRect cell = s.Grid().Controller().CellRect(row, kRemark);
      const QRect name = s.Grid().Controller().CellRect(row, 1);
      // The remark is shown whole, the new price included.
      QVERIFY2(!TextCutOff(s.Grid().Model(), s.Grid().Style(), row, kRemark, cell), c.name);
      if (c.remark == Tone::kGrey) {
        QCOMPARE(PixelsOfTone(screen, cell, Tone::kBlack), 0);
        QCOMPARE(PixelsOfTone(screen, name, Tone::kBlack), 0);
      } else if (c.remark != Tone::kBlack) {
        QVERIFY2(PixelsOfTone(screen, cell, c.remark) > 5, c.name);
      }
    }
    // The grey row is lighter than the text and still darker than the
    // background it stands on.
    const QColor grey = s.Grid().ItemTextColour(s.RowOf("宝贝2"), 1);
    QVERIFY(grey.value() > s.Grid().Style().text.value());
    QVERIFY(grey.value() < s.Grid().Style().background.value() - 60);

    // A click selects the new item's row; its mark keeps its colour.
    const int added = s.RowOf("新宝贝");
    QTest::mouseClick(s.Grid().viewport(), Qt::LeftButton, {},
                      s.Grid().Controller().CellRect(added, 1).center());
    QVERIFY(Within(1000, [&] { return s.Grid().IsCellSelected(added, kRemark); }));
    const QImage selected = s.Grid().viewport()->grab().toImage();
    QVERIFY(PixelsOfTone(selected, s.Grid().Controller().CellRect(added, kRemark), Tone::kGreen) >
            5);
  }

  // 只显示有变化的宝贝 from the menu: only the four marked rows, the title
  // counting them, 全选 choosing those four; a word filter on top narrows
  // them; unchecking shows all seven again with their colours.
  void changesOnlyFiltersToTheMarkedRows() {
    Session s;
    QVERIFY(s.Crawl());
    market.AddShop(ShopAfter());
    QVERIFY(s.Crawl());
    const QString entry = QStringLiteral("只显示有变化的宝贝");
    const QString tools = QStringLiteral("辅助功能");

    QVERIFY(s.ClickMenu(tools, entry));
    QVERIFY(Within(1000, [&] { return s.Rows().size() == 4; }));
    QCOMPARE(s.Rows(),
             (QStringList{"宝贝3|变价 99.00→79.00", "宝贝4|改图", "新宝贝|新", "宝贝2|下架"}));
    QVERIFY(s.dlg->Action(cmd::kChangesOnly)->isChecked());
    QCOMPARE(s.Text(ctl::kAlbumGroup), QStringLiteral("相册列表(共7个，筛选显示4个)"));
    QCOMPARE(ToneOf(s.Grid().ItemTextColour(s.RowOf("新宝贝"), kRemark)), Tone::kGreen);
    QCOMPARE(s.Grid().ItemText(s.Grid().FixedRowCount(), 0), QStringLiteral("0001"));

    // 全选 chooses the shown rows only: the records a download would take.
    auto* selectAll = qobject_cast<QCheckBox*>(s.dlg->Control(ctl::kSelectAllCheck));
    QTest::mouseClick(selectAll, Qt::LeftButton, {}, QPoint(8, selectAll->height() / 2));
    QVERIFY(selectAll->isChecked());
    QStringList chosen;
    for (const std::size_t index : s.dlg->Window().SelectedRecords()) {
      chosen << QString::fromStdU16String(s.dlg->State().items.Get(index).name);
    }
    QCOMPARE(chosen, (QStringList{"宝贝3", "宝贝4", "新宝贝", "宝贝2"}));

    // The word filter and the switch together.
    s.dlg->ApplyListFilter(u"宝贝");
    QCOMPARE(s.Rows().size(), 4);
    s.dlg->ApplyListFilter(u"新");
    QCOMPARE(s.Rows(), QStringList{"新宝贝|新"});
    s.dlg->ApplyListFilter(u"");
    QCOMPARE(s.Rows().size(), 4);

    // A new crawl of the same shop while the switch is on: nothing changed
    // since the last one, so no row is shown.
    QVERIFY(s.Crawl());
    QVERIFY(Within(2000, [&] {
      return s.Text(ctl::kAlbumGroup) == QStringLiteral("相册列表(共6个，筛选显示0个)");
    }));
    QCOMPARE(s.Rows(), QStringList());

    QVERIFY(s.ClickMenu(tools, entry));
    QVERIFY(Within(1000, [&] { return s.Rows().size() == 6; }));
    QVERIFY(!s.dlg->Action(cmd::kChangesOnly)->isChecked());
    QCOMPARE(s.Text(ctl::kAlbumGroup), QStringLiteral("相册列表(共6个)"));
  }

  // The history of a data folder the crawls wrote, in a new window: one
  // listing with its shop, date, count and changes; a double click fills the
  // album list with the last crawl's records, marks and colours included,
  // with no page fetched, and puts the address into the address box; 打开
  // does the same.
  void historyOpensTheLastCrawlWithoutFetching() {
    fs::path first;
    QTemporaryDir keep;
    {
      Session s;
      QVERIFY(s.Crawl());
      market.AddShop(ShopAfter());
      QVERIFY(s.Crawl());
      QCOMPARE(s.Rows(), kSecondCrawl);
      // The catalogue is written and closed with the window.
      s.dlg.reset();
      first = fs::path(keep.path().toStdString());
      for (const auto& entry : fs::directory_iterator(s.data)) {
        if (entry.path().filename().string().starts_with("catalogue.db")) {
          fs::copy_file(entry.path(), first / entry.path().filename());
        }
      }
    }
    market.ClearPageVisits();

    Session s({}, first);
    QStringList shown;
    bool openEnabled = false;
    bool wholeTable = false;
    QVERIFY(s.OpenHistory([&](CDlgHistory& history) {
      QTableWidget* table = history.Table();
      QStringList headers;
      for (int col = 0; col < table->columnCount(); ++col) {
        headers << table->horizontalHeaderItem(col)->text();
      }
      QCOMPARE(headers, (QStringList{"地址", "店铺", "最近获取", "宝贝数", "变化数"}));
      shown = TableRows(*table);
      openEnabled = history.OpenButton()->isEnabled();
      // Nothing clipped: the table inside the dialog, its columns inside the
      // table's viewport.
      wholeTable = ShownWhole(history, *table) &&
                   table->horizontalHeader()->length() <= table->viewport()->width();
      const QRect cell = table->visualRect(table->model()->index(0, 1));
      DoubleClick(table->viewport(), cell.center());
    }));
    QCOMPARE(shown.size(), 1);
    const QString today = QDateTime::currentDateTime().toString("yyyy-MM-dd");
    QVERIFY2(shown[0].startsWith(QStringLiteral("http://shop9.taobao.com/|九号店|") + today),
             qPrintable(shown[0]));
    QVERIFY2(shown[0].endsWith("|6|4"), qPrintable(shown[0]));
    QVERIFY(openEnabled);
    QVERIFY(wholeTable);

    QCOMPARE(s.Rows(), kSecondCrawl);
    QCOMPARE(ToneOf(s.Grid().ItemTextColour(s.RowOf("宝贝3"), kRemark)), Tone::kOrange);
    QCOMPARE(ToneOf(s.Grid().ItemTextColour(s.RowOf("宝贝2"), 1)), Tone::kGrey);
    QCOMPARE(s.AddressEdit()->text(), QString::fromLatin1(kShopAddress));
    QCOMPARE(s.Text(ctl::kStatusLine),
             QStringLiteral("已从宝贝目录打开相册列表，共7个（未重新获取）"));
    QCOMPARE(s.Text(ctl::kStatusDetail),
             QStringLiteral("与上次相比：新1个，变价1个，改图1个，下架1个"));
    QVERIFY(s.dlg->Control(ctl::kDownloadButton)->isEnabled());
    QCOMPARE(market.PageVisits().size(), std::size_t{0});

    // 打开 with the first row chosen by a click does the same.
    QVERIFY(s.OpenHistory([&](CDlgHistory& history) {
      QTableWidget* table = history.Table();
      QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                        table->visualRect(table->model()->index(0, 0)).center());
      QTest::mouseClick(history.OpenButton(), Qt::LeftButton);
    }));
    QCOMPARE(s.Rows(), kSecondCrawl);
    QCOMPARE(market.PageVisits().size(), std::size_t{0});
  }

  // While a listing runs, 打开 is disabled and a double click opens nothing;
  // once it ends, 打开 is enabled in the dialog still open.
  void historyCannotOpenWhileAListingRuns() {
    Session s;
    QVERIFY(s.Crawl());
    s.TypeAndGet(QStringLiteral("http://shop8.taobao.com/"));
    QVERIFY(Within(5000, [&] { return s.dlg->State().listState == kRunning; }));
    bool disabled = false;
    bool enabledLater = false;
    QString said;
    QStringList rowsAfterClick;
    QVERIFY(s.OpenHistory([&](CDlgHistory& history) {
      disabled = !history.OpenButton()->isEnabled();
      said = history.MessageLine()->isVisible() ? history.MessageLine()->text() : QString();
      QTableWidget* table = history.Table();
      DoubleClick(table->viewport(), table->visualRect(table->model()->index(0, 1)).center());
      QVERIFY(history.isVisible());
      rowsAfterClick = s.Rows();
      // The stalled page ends the listing; the dialog follows.
      enabledLater = Within(kRunMs, [&] { return history.OpenButton()->isEnabled(); });
    }));
    QVERIFY(disabled);
    QCOMPARE(said, QStringLiteral("正在获取相册列表或下载，结束后才能打开"));
    QVERIFY(enabledLater);
    // The double click left the running listing's list alone.
    QCOMPARE(rowsAfterClick, QStringList());
    QCOMPARE(s.AddressEdit()->text(), QStringLiteral("http://shop8.taobao.com/"));
  }

  // A catalogue switched off, one that cannot be used and one without a
  // listing: one line that says so, no table and no 打开; Esc closes.
  void historyTellsWhyThereIsNone_data() {
    QTest::addColumn<QString>("ini");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<QString>("line");
    QTest::newRow("off") << "catalogue=off\n"
                         << false << "宝贝目录已关闭（设置 catalogue=off），没有历史记录";
    QTest::newRow("damaged") << "" << true << "无法使用宝贝目录（";
    QTest::newRow("empty") << "" << false << "还没有获取过相册列表";
  }
  void historyTellsWhyThereIsNone() {
    QFETCH(QString, ini);
    QFETCH(bool, damaged);
    QFETCH(QString, line);
    QTemporaryDir junk;
    if (damaged) {
      std::ofstream(fs::path(junk.path().toStdString()) / "catalogue.db") << std::string(8192, 'x');
    }
    Session s(ini.toStdString(), damaged ? fs::path(junk.path().toStdString()) : fs::path());
    QString said;
    bool bare = false;
    QVERIFY(s.OpenHistory([&](CDlgHistory& history) {
      said = history.MessageLine()->text();
      bare = ShownWhole(history, *history.MessageLine()) && !history.Table()->isVisible() &&
             !history.OpenButton()->isVisible() && history.CloseButton()->isVisible();
      QTest::keyClick(&history, Qt::Key_Escape);
    }));
    QVERIFY2(said.startsWith(line), qPrintable(said));
    QVERIFY(bare);
  }

 private:
  fixture::FixtureServer server;
  market::FakeMarket market{server};
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  CatalogueWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "CatalogueWindowTest.moc"
