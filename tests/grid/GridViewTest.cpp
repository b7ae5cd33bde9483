// The grid window on the offscreen platform: what a paint draws and how many
// rows it visits, the sort arrow, real mouse and key events, title tips,
// thumbnails with captions, and scroll ranges that follow appended rows.
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include "GridCtrl.h"

using bv::CGridCtrl;

namespace {

constexpr int kRowHeight = 20;

// A shown 400 x 300 grid with a header row and three columns, list mode.
void Build(CGridCtrl& grid, int rows) {
  grid.resize(400, 300);
  grid.SuspendDrawing();
  grid.SetColumnCount(3);
  if (rows > 0) grid.SetFixedRowCount(1);
  for (int col = 0; col < 3; ++col) {
    grid.SetColumnWidth(col, 100);
    grid.SetItemText(0, col, QStringLiteral("列%1").arg(col));
  }
  for (int i = 0; i < rows; ++i) {
    const int row = grid.AppendRow();
    grid.SetItemText(row, 0, QStringLiteral("%1").arg(row, 4, 10, QChar(u'0')));
    grid.SetItemText(row, 1, QStringLiteral("名称 %1 & more").arg(row));
  }
  for (int row = 0; row < grid.RowCount(); ++row) grid.SetRowHeight(row, kRowHeight);
  grid.SetListMode(true);
  grid.ResumeDrawing();
  grid.show();
}

QColor PixelAt(const QImage& image, QPoint pos) {
  return image.pixelColor(pos);
}

// A point of the cell's right part, away from its text and lines.
QPoint Blank(const CGridCtrl& grid, int row, int col) {
  const QRect rect = const_cast<CGridCtrl&>(grid).Controller().CellRect(row, col);
  return {rect.right() - 4, rect.center().y()};
}

QImage Grab(CGridCtrl& grid) {
  return grid.viewport()->grab().toImage();
}

}  // namespace

class GridViewTest : public QObject {
  Q_OBJECT

 private slots:
  void paintsVisibleRowsOnly_data();
  void paintsVisibleRowsOnly();
  void sortArrow_data();
  void sortArrow();
  void widgetEvents();
  void titleTips_data();
  void titleTips();
  void thumbnailCaption();
  void appendedRowsReachScrollRange();
  void autoSizedColumnShowsWholeTexts_data();
  void autoSizedColumnShowsWholeTexts();
};

void GridViewTest::paintsVisibleRowsOnly_data() {
  QTest::addColumn<int>("rows");
  QTest::addColumn<int>("scrollTo");  // a row to bring to the top, or -1
  QTest::newRow("no rows") << 0 << -1;
  QTest::newRow("100,000 rows at the top") << 100000 << -1;
  QTest::newRow("100,000 rows, scrolled to the middle") << 100000 << 50001;
  QTest::newRow("100,000 rows at the end") << 100000 << 100000;
}

void GridViewTest::paintsVisibleRowsOnly() {
  QFETCH(int, rows);
  QFETCH(int, scrollTo);

  CGridCtrl grid;
  Build(grid, rows);
  QVERIFY(QTest::qWaitForWindowExposed(&grid));
  if (scrollTo > 0) {
    grid.SetScrollPos({0, (scrollTo - 1) * kRowHeight});
    grid.SetSelectedRange({scrollTo + 1, 0, scrollTo + 1, 2});
  }
  const QImage image = Grab(grid);
  QVERIFY(!image.isNull());

  const int inView = grid.viewport()->height() / kRowHeight + 1;
  if (rows == 0) {
    QCOMPARE(grid.PaintedRows(), 0);
    QCOMPARE(PixelAt(image, image.rect().center()), QColor(255, 255, 255));
    return;
  }
  QVERIFY2(grid.PaintedRows() >= inView - 2 && grid.PaintedRows() <= inView + 1,
           qPrintable(QString::number(grid.PaintedRows())));
  // At the end the last row sits at the bottom of the view.
  const int lastTop = rows * kRowHeight - (grid.viewport()->height() - kRowHeight);
  const int top =
      scrollTo < 0 ? 1 : std::min((scrollTo - 1) * kRowHeight, lastTop) / kRowHeight + 1;
  QCOMPARE(grid.Controller().CellAt({10, kRowHeight + 2}).row, top);
  // The look: header face, white cells, grey lines, selected rows in blue-green.
  QCOMPARE(PixelAt(image, Blank(grid, 0, 1)), grid.Style().fixedBackground);
  QCOMPARE(PixelAt(image, Blank(grid, top, 1)), QColor(255, 255, 255));
  const QRect cell = grid.Controller().CellRect(top, 1);
  QCOMPARE(PixelAt(image, {cell.center().x(), cell.bottom()}), QColor(192, 192, 192));
  if (scrollTo > 0 && scrollTo < rows) {
    QCOMPARE(PixelAt(image, Blank(grid, scrollTo + 1, 2)), QColor(199, 227, 227));
    QCOMPARE(PixelAt(image, Blank(grid, scrollTo + 2, 2)), QColor(255, 255, 255));
  }
}

void GridViewTest::sortArrow_data() {
  QTest::addColumn<bool>("ascending");
  QTest::newRow("ascending points up") << true;
  QTest::newRow("descending points down") << false;
}

void GridViewTest::sortArrow() {
  QFETCH(bool, ascending);
  CGridCtrl grid;
  Build(grid, 5);
  QVERIFY(QTest::qWaitForWindowExposed(&grid));
  grid.SortByColumn(1, ascending);
  const bv::CellLayout layout =
      bv::LayoutCell(grid.Model(), grid.Style(), 0, 1, grid.Controller().CellRect(0, 1));
  const QRect arrow = layout.arrow;
  QVERIFY(!arrow.isEmpty());
  const int textHeight = QFontMetrics(grid.Style().font).height();
  QCOMPARE(arrow.height(), std::min(textHeight - 4, kRowHeight - 4));
  QVERIFY(arrow.right() < grid.Controller().CellRect(0, 1).right());

  const QColor shade = grid.Style().fixedShadow;
  const QColor face = grid.Style().fixedBackground;
  QImage image = Grab(grid);
  QCOMPARE(PixelAt(image, arrow.center()), shade);
  // Up: the top corners are empty; down: the bottom corners are.
  const QPoint topCorner(arrow.left() + 1, arrow.top() + 1);
  const QPoint bottomCorner(arrow.left() + 1, arrow.bottom() - 1);
  QCOMPARE(PixelAt(image, topCorner), ascending ? face : shade);
  QCOMPARE(PixelAt(image, bottomCorner), ascending ? shade : face);

  // New text in the sort column takes the arrow away.
  grid.SetItemText(3, 1, QStringLiteral("新"));
  image = Grab(grid);
  QCOMPARE(grid.SortColumn(), -1);
  QCOMPARE(PixelAt(image, arrow.center()), face);
}

void GridViewTest::widgetEvents() {
  CGridCtrl grid;
  Build(grid, 30);
  QVERIFY(QTest::qWaitForWindowExposed(&grid));
  QSignalSpy clicked(&grid, &CGridCtrl::clicked);
  QSignalSpy changed(&grid, &CGridCtrl::selectionChanged);
  auto at = [&](int row, int col) { return grid.Controller().CellRect(row, col).center(); };
  for (const int row : {1, 2, 3, 2}) {
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at(row, 1));
  }
  QCOMPARE(grid.SelectedRows(), (std::vector<int>{1, 3}));
  QCOMPARE(clicked.count(), 4);
  QCOMPARE(changed.count(), 4);

  // A header click is the owner's: here it sorts the way the album list does.
  connect(&grid, &CGridCtrl::headerClicked, &grid, &CGridCtrl::SortByHeader);
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at(0, 0));
  QCOMPARE(grid.SortColumn(), 0);
  QVERIFY(grid.SortAscending());
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at(0, 0));
  QVERIFY(!grid.SortAscending());
  QCOMPARE(grid.ItemText(1, 0), QStringLiteral("0030"));
  QVERIFY(grid.SelectedRows().empty());  // sorting drops the selection

  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at(4, 1));
  QTest::keyClick(&grid, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&grid, Qt::Key_Down, Qt::ShiftModifier);
  QCOMPARE(grid.SelectedRows(), (std::vector<int>{4, 5, 6}));
  QTest::keyClick(&grid, Qt::Key_A, Qt::ControlModifier);
  QCOMPARE(grid.SelectedRows().size(), std::size_t{30});
  QCOMPARE(grid.SelectedCellRange(), (bv::CellRange{1, 0, 30, 2}));
  grid.ClearSelection();
  QCOMPARE(grid.SelectedCellRange(), (bv::CellRange{31, 3, -1, -1}));
}

void GridViewTest::titleTips_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("tip");
  QTest::newRow("fits") << "短" << false;
  QTest::newRow("cut off") << "一个放不下的很长很长很长很长的名称" << true;
  QTest::newRow("a second line") << "上\n下" << true;
}

void GridViewTest::titleTips() {
  QFETCH(QString, text);
  QFETCH(bool, tip);
  CGridCtrl grid;
  Build(grid, 3);
  QVERIFY(QTest::qWaitForWindowExposed(&grid));
  grid.SetItemText(2, 1, text);
  const QPoint pos = grid.Controller().CellRect(2, 1).center();
  QCOMPARE(grid.TitleTipAt(pos), tip ? text : QString());

  // Resting the pointer there shows it.
  QHelpEvent help(QEvent::ToolTip, pos, grid.viewport()->mapToGlobal(pos));
  QApplication::sendEvent(grid.viewport(), &help);
  if (tip) {
    QTRY_COMPARE(QToolTip::text(), text);
  } else {
    QVERIFY(QToolTip::text().isEmpty());
  }
  QToolTip::hideText();
}

void GridViewTest::thumbnailCaption() {
  CGridCtrl grid;
  grid.resize(400, 400);
  grid.SetCellMargin(8);
  grid.SetColumnCount(2);
  QPixmap red(113, 120);
  red.fill(Qt::red);
  grid.SetImageList({red});
  for (int col = 0; col < 2; ++col) grid.SetColumnWidth(col, 113 + 16);
  grid.AppendRow();
  grid.SetItemImage(0, 0, 0);
  grid.SetTextUnderImage(0, 0, true);
  grid.SetItemText(0, 0, QStringLiteral("1.连衣裙"));
  grid.AutoSizeRows();
  grid.show();
  QVERIFY(QTest::qWaitForWindowExposed(&grid));

  const int textHeight = QFontMetrics(grid.Style().font).height();
  QCOMPARE(grid.RowHeight(0), 120 + 8 + 1 + textHeight + 16);
  const QImage image = Grab(grid);
  QCOMPARE(PixelAt(image, {8 + 56, 8 + 60}), QColor(Qt::red));
  QCOMPARE(PixelAt(image, {8 + 56, 8 + 120 + 2}), QColor(255, 255, 255));  // under the picture
  // The caption is drawn below the picture.
  bool ink = false;
  for (int y = 8 + 120 + 9; y < grid.RowHeight(0) - 8 && !ink; ++y) {
    for (int x = 8; x < 8 + 113 && !ink; ++x) ink = PixelAt(image, {x, y}).lightness() < 128;
  }
  QVERIFY(ink);
}

void GridViewTest::appendedRowsReachScrollRange() {
  CGridCtrl grid;
  Build(grid, 0);
  grid.SetFixedRowCount(1);
  QVERIFY(QTest::qWaitForWindowExposed(&grid));
  // Rows come one at a time, as a listing fills the list.
  for (int i = 0; i < 10000; ++i) {
    const int row = grid.AppendRow();
    grid.SetItemText(row, 0, QString::number(row));
    grid.SetItemData(row, 0, i);
  }
  const int total = grid.Model().Rows().Total();
  QCOMPARE(total, grid.Model().RowHeight(0) + 10000 * grid.Model().DefaultRowHeight());
  QTRY_COMPARE(grid.verticalScrollBar()->maximum(), total - grid.viewport()->height());
  grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
  QCOMPARE(grid.ScrollPos().y(), total - grid.viewport()->height());
  QCOMPARE(grid.Controller().VisibleRange().bottom, 10000);
  grid.DeleteAllItems();
  QTRY_COMPARE(grid.verticalScrollBar()->maximum(), 0);
  QCOMPARE(grid.ScrollPos(), QPoint(0, 0));
}

// Texts whose advances are not whole pixels; before they were fitted a
// pixel short and drawn elided ("发夹D" as "发…").
void GridViewTest::autoSizedColumnShowsWholeTexts_data() {
  QTest::addColumn<int>("points");
  QTest::newRow("9 pt") << 9;
  QTest::newRow("10 pt") << 10;
  QTest::newRow("12 pt") << 12;
}

// A double click on column 1's divider fits it: every cell of it is drawn
// exactly as in a column far wider than its text.
void GridViewTest::autoSizedColumnShowsWholeTexts() {
  QFETCH(int, points);
  const QStringList texts{"发夹D", "连衣裙 A款", "外套XL", "名称 1 & more", "发"};
  CGridCtrl grid;
  QFont font = grid.font();
  font.setPointSize(points);
  grid.setFont(font);
  Build(grid, 0);
  grid.SuspendDrawing();
  grid.SetFixedRowCount(1);
  for (const QString& text : texts) {
    const int row = grid.AppendRow();
    grid.SetItemText(row, 1, text);
    grid.SetRowHeight(row, kRowHeight);
  }
  grid.SetColumnWidth(1, 300);
  grid.ResumeDrawing();
  QVERIFY(QTest::qWaitForWindowExposed(&grid));
  const QImage wide = Grab(grid);

  const QRect header = grid.Controller().CellRect(0, 1);
  QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {},
                     QPoint(header.right(), header.center().y()));
  QVERIFY(grid.ColumnWidth(1) < 300);
  const QImage fitted = Grab(grid);
  for (int row = 1; row < grid.RowCount(); ++row) {
    const QRect cell = grid.Controller().CellRect(row, 1);
    // The cell without its lines (right and bottom).
    const QRect inside(cell.topLeft(), cell.size() - QSize(1, 1));
    QVERIFY2(fitted.copy(inside) == wide.copy(inside), qPrintable(grid.ItemText(row, 1)));
  }
}

QTEST_MAIN(GridViewTest)
#include "GridViewTest.moc"
