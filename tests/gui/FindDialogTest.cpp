// The album search dialog over a real main window (offscreen): find forward
// and backward with case, whole-cell and the wrap-round, the single-row
// selection while it is shown and after every way it is hidden, and the
// filter with what the layout switch shows afterwards.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "DlgFind.h"
#include "MyGridCtrl.h"
#include "QtText.h"
#include "TavrinDlg.h"
#include "WindowInterface.h"
#include "WindowSession.h"
#include "Within.h"
#include "runs/AppState.h"

using namespace bv;
namespace fs = std::filesystem;

namespace {

using test::Within;

// Handles whatever modal widget opens next (inside whatever event loop runs):
// message boxes are answered OK and their texts kept, a filter dialog is
// given to `onFilter`.
class ModalDriver {
 public:
  explicit ModalDriver(std::function<void(CDlgFind&)> onFilter = {})
      : onFilter_(std::move(onFilter)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible()) return;
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes << box->text();
        box->done(QMessageBox::Ok);
      } else if (auto* filter = dynamic_cast<CDlgFind*>(modal); filter && onFilter_) {
        ++filters;
        onFilter_(*filter);
      }
    });
    timer_.start(5);
  }
  QStringList boxes;
  int filters = 0;

 private:
  std::function<void(CDlgFind&)> onFilter_;
  QTimer timer_;
};

// The main window in a scratch data folder, started as the program starts
// it, with the search dialog installed and the album list filled with
// `names` through the window interface, as a listing fills it.
struct Session : test::WindowSession {
  explicit Session(const QStringList& names) {
    InstallFindDialog(*dlg);

    std::atomic<bool> done{false};
    std::thread worker([&] {
      for (const QString& name : names) {
        ST_PERLISTRECORD record;
        record.name = FromQString(name);
        dlg->Window().AddItemRow(dlg->State().items.AppendUniquelyNamed(record) - 1);
      }
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    QVERIFY(Within(2000, [&] { return Grid().RowCount() == names.size() + 1; }));
    // The list's title as the end of a listing leaves it.
    dlg->Window().SetControlText(ctl::kAlbumGroup,
                                 FromQString(QStringLiteral("相册列表(共%1个)").arg(names.size())));
  }
  CMyGridCtrl& Grid() { return dlg->Grid(); }
  // A click on the link's text.
  void ClickLink(int id) {
    auto* link = qobject_cast<QLabel*>(dlg->Control(id));
    const QRect text = link->contentsRect();
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(text.left() + 4, text.center().y()));
  }
  QString Title() const {
    return qobject_cast<QGroupBox*>(dlg->Control(ctl::kAlbumGroup))->title();
  }
  // "筛选" with `keyword` confirmed.
  void Filter(const QString& keyword) {
    ModalDriver driver([&](CDlgFind& filter) {
      qobject_cast<QLineEdit*>(filter.Control(CDlgFind::kKeywordEdit))->setText(keyword);
      QTest::mouseClick(filter.Control(CDlgFind::kNextButton), Qt::LeftButton);
    });
    ClickLink(ctl::kFilterLink);
    QCOMPARE(driver.filters, 1);
  }
  // "查找", and the dialog it shows.
  CDlgFind& OpenFind() {
    ClickLink(ctl::kFindLink);
    CDlgFind* find = FindDialogOf(*dlg);
    if (find == nullptr) qFatal("no find dialog");
    return *find;
  }
  QList<int> SelectedRows() const {
    QList<int> rows;
    const CMyGridCtrl& grid = dlg->Grid();
    for (int row = grid.NextSelectedRow(0); row >= 0; row = grid.NextSelectedRow(row)) rows << row;
    return rows;
  }
  QStringList Names() {
    QStringList names;
    for (int row = Grid().FixedRowCount(); row < Grid().RowCount(); ++row) {
      names << Grid().ItemText(row, 1);
    }
    return names;
  }
  // A plain click on the name cell of `row`.
  void ClickRow(int row) {
    CMyGridCtrl& grid = Grid();
    const int y =
        grid.Model().Rows().Start(row) + grid.Model().RowHeight(row) / 2 - grid.ScrollPos().y();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(200, y));
  }
};

const QStringList kNames{"Red Dress", "red shoes", "Blue Dress", "dress", "RED"};

}  // namespace

class FindDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
  }

  void find_data() {
    QTest::addColumn<QString>("keyword");  // typed into the box
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("wholeCell");
    QTest::addColumn<QString>("press");  // 下一个, 上一个 or Enter
    QTest::addColumn<int>("selected");   // the row selected before; -1 none
    QTest::addColumn<int>("found");      // the only selected row after; -1 none
    // Rows: 1 Red Dress, 2 red shoes, 3 Blue Dress, 4 dress, 5 RED.
    QTest::newRow("next, nothing selected: from the top")
        << "dress" << false << false << "下一个" << -1 << 1;
    QTest::newRow("next after the selected row") << "dress" << false << false << "下一个" << 1 << 3;
    QTest::newRow("Enter is next") << "dress" << false << false << "Enter" << 3 << 4;
    QTest::newRow("next on the last match wraps to the first")
        << "dress" << false << false << "下一个" << 4 << 1;
    QTest::newRow("previous, nothing selected: from the bottom")
        << "dress" << false << false << "上一个" << -1 << 4;
    QTest::newRow("previous before the selected row")
        << "dress" << false << false << "上一个" << 3 << 1;
    QTest::newRow("previous on the first match wraps to the last")
        << "dress" << false << false << "上一个" << 1 << 4;
    QTest::newRow("match case") << "dress" << true << false << "下一个" << 1 << 4;
    QTest::newRow("match case, previous wraps") << "Dress" << true << false << "上一个" << 1 << 3;
    QTest::newRow("ignoring case, whole cell") << "red" << false << true << "下一个" << -1 << 5;
    QTest::newRow("case and whole cell") << "red" << true << true << "下一个" << -1 << -1;
    QTest::newRow("whole cell, substring elsewhere only")
        << "Dress" << false << true << "下一个" << 4 << 4;
    QTest::newRow("spaces round the keyword are ignored")
        << " \t shoes　 " << false << false << "下一个" << -1 << 2;
    QTest::newRow("the number column is searched")
        << "0003" << false << true << "上一个" << -1 << 3;
    QTest::newRow("no match leaves the selection") << "hat" << false << false << "下一个" << 2 << 2;
  }
  void find() {
    QFETCH(QString, keyword);
    QFETCH(bool, matchCase);
    QFETCH(bool, wholeCell);
    QFETCH(QString, press);
    QFETCH(int, selected);
    QFETCH(int, found);
    Session s(kNames);
    ModalDriver driver;
    CDlgFind& find = s.OpenFind();
    if (selected >= 0) s.Grid().SelectRowAndScroll(selected);
    auto* edit = qobject_cast<QLineEdit*>(find.Control(CDlgFind::kKeywordEdit));
    edit->setText(keyword);
    qobject_cast<QCheckBox*>(find.Control(CDlgFind::kMatchCaseCheck))->setChecked(matchCase);
    qobject_cast<QCheckBox*>(find.Control(CDlgFind::kWholeCellCheck))->setChecked(wholeCell);
    if (press == "Enter") {
      QTest::keyClick(edit, Qt::Key_Return);
    } else {
      const int id = press == "上一个" ? CDlgFind::kPreviousButton : CDlgFind::kNextButton;
      QTest::mouseClick(find.Control(id), Qt::LeftButton);
    }
    QCOMPARE(s.SelectedRows(), found < 0 ? QList<int>{} : QList<int>{found});
    QVERIFY(find.isVisible());
    QVERIFY(driver.boxes.isEmpty());
  }

  void emptyKeywordIsToldOnce_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("button");
    QTest::newRow("empty, next") << "" << CDlgFind::kNextButton;
    QTest::newRow("blanks, previous") << "   " << CDlgFind::kPreviousButton;
  }
  void emptyKeywordIsToldOnce() {
    QFETCH(QString, keyword);
    QFETCH(int, button);
    Session s(kNames);
    ModalDriver driver;
    CDlgFind& find = s.OpenFind();
    s.Grid().SelectRowAndScroll(2);
    qobject_cast<QLineEdit*>(find.Control(CDlgFind::kKeywordEdit))->setText(keyword);
    QTest::mouseClick(find.Control(button), Qt::LeftButton);
    QCOMPARE(driver.boxes, QStringList{"关键字不能为空"});
    QCOMPARE(s.SelectedRows(), QList<int>{2});
  }

  void singleRowWhileShown_data() {
    QTest::addColumn<QString>("hide");  // how the dialog goes away
    QTest::newRow("×") << "×";
    QTest::newRow("Esc") << "Esc";
    QTest::newRow("the filter link") << "filter";
    QTest::newRow("the thumbnail switch") << "thumbnails";
  }
  void singleRowWhileShown() {
    QFETCH(QString, hide);
    Session s(kNames);
    // The filter dialog the link opens is cancelled.
    ModalDriver driver([](CDlgFind& filter) { filter.reject(); });
    CDlgFind& find = s.OpenFind();
    QVERIFY(find.isVisible());
    QCOMPARE(find.GetMode(), CDlgFind::Mode::kFind);
    QVERIFY(find.Control(CDlgFind::kMatchCaseCheck)->isVisible());
    QVERIFY(find.Control(CDlgFind::kPreviousButton)->isVisible());
    QCOMPARE(qobject_cast<QPushButton*>(find.Control(CDlgFind::kNextButton))->text(), "下一个");
    // Centred over the main window.
    QVERIFY((find.frameGeometry().center() - s.dlg->frameGeometry().center()).manhattanLength() <=
            2);
    // While shown, a plain click selects just one row.
    s.ClickRow(1);
    s.ClickRow(3);
    QCOMPARE(s.SelectedRows(), QList<int>{3});

    if (hide == "×") {
      QTest::mouseClick(find.Control(CDlgFind::kCloseButton), Qt::LeftButton);
    } else if (hide == "Esc") {
      QTest::keyClick(find.Control(CDlgFind::kKeywordEdit), Qt::Key_Escape);
    } else if (hide == "filter") {
      s.ClickLink(ctl::kFilterLink);
      QCOMPARE(driver.filters, 1);
    } else {
      qobject_cast<QCheckBox*>(s.dlg->Control(ctl::kThumbnailCheck))->click();
      QVERIFY(Within(3000, [&] { return s.dlg->State().thumbState == kIdle; }));
      qobject_cast<QCheckBox*>(s.dlg->Control(ctl::kThumbnailCheck))->click();
      QVERIFY(Within(3000, [&] { return s.dlg->State().thumbState == kIdle; }));
    }
    QVERIFY(!find.isVisible());
    QVERIFY(!s.Grid().SingleRowSelection());
    // Clicks toggle rows again.
    s.Grid().SelectAllItems(false);
    s.ClickRow(1);
    s.ClickRow(3);
    QCOMPARE(s.SelectedRows(), (QList<int>{1, 3}));

    // The next "查找" shows the same dialog, keeping what was typed.
    qobject_cast<QLineEdit*>(find.Control(CDlgFind::kKeywordEdit))->setText("shoes");
    CDlgFind& again = s.OpenFind();
    QCOMPARE(&again, &find);
    QVERIFY(again.isVisible());
    QVERIFY(s.Grid().SingleRowSelection());
    QCOMPARE(qobject_cast<QLineEdit*>(again.Control(CDlgFind::kKeywordEdit))->text(), "shoes");
    QVERIFY(driver.boxes.isEmpty());
  }

  void dragOutsideTheControls() {
    Session s(kNames);
    CDlgFind& find = s.OpenFind();
    const QPoint before = find.pos();
    // Below the buttons, inside the frame: no control there.
    const QPoint at(4, find.height() - 4);
    QVERIFY(find.childAt(at) == nullptr);
    QTest::mousePress(&find, Qt::LeftButton, {}, at);
    QTest::mouseMove(&find, at + QPoint(30, 20));
    QTest::mouseRelease(&find, Qt::LeftButton, {}, at + QPoint(30, 20));
    QCOMPARE(find.pos(), before + QPoint(30, 20));
  }

  void filter_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<bool>("confirm");  // 筛选, or ×
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("title");  // the list's title while filtered
    const QString all = "相册列表(共5个)";
    QTest::newRow("case-sensitive substring of the name")
        << "Dress" << true << QStringList{"Red Dress", "Blue Dress"}
        << "相册列表(共5个，筛选显示2个)";
    QTest::newRow("trimmed, lower case")
        << "  dress　" << true << QStringList{"dress"} << "相册列表(共5个，筛选显示1个)";
    QTest::newRow("empty shows all") << "" << true << kNames << all;
    QTest::newRow("blanks show all") << " \t " << true << kNames << all;
    QTest::newRow("no match: the header only")
        << "hat" << true << QStringList{} << "相册列表(共5个，筛选显示0个)";
    QTest::newRow("× changes nothing") << "Dress" << false << kNames << all;
  }
  void filter() {
    QFETCH(QString, keyword);
    QFETCH(bool, confirm);
    QFETCH(QStringList, shown);
    QFETCH(QString, title);
    Session s(kNames);
    QStringList hidden;  // the find-mode controls the filter dialog shows
    QString buttonText;
    ModalDriver driver([&](CDlgFind& filter) {
      QCOMPARE(filter.GetMode(), CDlgFind::Mode::kFilter);
      for (int id :
           {CDlgFind::kMatchCaseCheck, CDlgFind::kWholeCellCheck, CDlgFind::kPreviousButton}) {
        if (filter.Control(id)->isVisible()) hidden << filter.Control(id)->objectName();
      }
      buttonText = qobject_cast<QPushButton*>(filter.Control(CDlgFind::kNextButton))->text();
      qobject_cast<QLineEdit*>(filter.Control(CDlgFind::kKeywordEdit))->insert(keyword);
      const int id = confirm ? CDlgFind::kNextButton : CDlgFind::kCloseButton;
      QTest::mouseClick(filter.Control(id), Qt::LeftButton);
    });
    s.ClickLink(ctl::kFilterLink);
    QCOMPARE(driver.filters, 1);
    QVERIFY(hidden.isEmpty());
    QCOMPARE(buttonText, "筛选");
    QCOMPARE(s.Names(), shown);
    QCOMPARE(s.Title(), title);
    QVERIFY(s.dlg->State().listFilter.empty());

    // Two layout switches later the list shows every item again.
    auto* thumbnails = qobject_cast<QCheckBox*>(s.dlg->Control(ctl::kThumbnailCheck));
    for (int i = 0; i < 2; ++i) {
      thumbnails->click();
      QVERIFY(Within(3000, [&] { return s.dlg->State().thumbState == kIdle; }));
    }
    QCOMPARE(s.Names(), kNames);
    QCOMPARE(s.Title(), "相册列表(共5个)");
    QVERIFY(driver.boxes.isEmpty());
  }

  // A filter with an empty word after another shows every item again, and
  // the title says so.
  void emptyFilterClearsTheTitle() {
    Session s(kNames);
    s.Filter("red");
    QCOMPARE(s.Names(), QStringList{"red shoes"});
    QCOMPARE(s.Title(), "相册列表(共5个，筛选显示1个)");
    s.Filter("");
    QCOMPARE(s.Names(), kNames);
    QCOMPARE(s.Title(), "相册列表(共5个)");
  }

 private:
  QTemporaryDir home_;
};

QTEST_MAIN(FindDialogTest)
#include "FindDialogTest.moc"
