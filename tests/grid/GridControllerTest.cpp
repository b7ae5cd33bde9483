// The grid's controller driven with points and keys, without a window: clicks
// and drags, the drag-scroll timer, keys, copying, dividers, the wheel and
// right clicks. The grid: one 20-pixel header row, rows of 20 pixels, a
// 400 x 200 viewport (the header and nine item rows in view).
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QTest>
#include <QtMath>

#include "GridController.h"
#include "GridModel.h"
#include "GridSelection.h"
#include "GridStyle.h"

using bv::CellRef;
using bv::GridController;

namespace {

// Column texts: "甲<row>" in column 0, then "b<row>", "c<row>" ….
QString CellText(int row, int col) {
  // Row 0 is the header row, so its cells read "H0", "H1" ….
  if (row == 0) return QStringLiteral("H%1").arg(col);
  // Column 0 uses a CJK character so that copied text and fitted widths meet non-ASCII text; other
  // columns use 'a' + col, so row 4, column 1 reads "b4".
  return (col == 0 ? QStringLiteral("甲") : QString(QChar(u'a' + col))) + QString::number(row);
}

// The controller is declared last: members are built in declaration order, and it is given
// references to the model, selection and style, which must exist first.
struct Grid {
  bv::GridModel model;
  bv::GridSelection selection;
  bv::GridStyle style;
  GridController controller{model, selection, style};

  explicit Grid(int rows, const QList<int>& widths = {60, 60, 60}, bool list = true) {
    model.SetDefaultCellSize(60, 20);
    model.SetColumnCount(static_cast<int>(widths.size()));
    // One fixed row, the header, is row 0, so item rows are numbered from 1.
    model.SetFixedRowCount(1);
    for (int col = 0; col < widths.size(); ++col) {
      model.SetColumnWidth(col, widths[col]);
      model.SetText(0, col, CellText(0, col));
    }
    for (int i = 0; i < rows; ++i) {
      // AppendRow returns the index of the new row, which the texts are then set on.
      const int row = model.AppendRow();
      for (int col = 0; col < widths.size(); ++col) model.SetText(row, col, CellText(row, col));
    }
    controller.SetListMode(list);
    controller.SetViewportSize({400, 200});
  }

  // CellRect is in viewport coordinates and follows the scroll position, so a point is only inside
  // the viewport for a row that is in view.
  QPoint At(int row, int col = 0) const { return controller.CellRect(row, col).center(); }

  void Click(int row, int col, Qt::KeyboardModifiers modifiers = {}) {
    // Scrolled into view first so the press lands on the cell even far below, as with row 65537.
    controller.EnsureVisible(row, col);
    controller.MousePress(At(row, col), Qt::LeftButton, modifiers);
    controller.MouseRelease(At(row, col), Qt::LeftButton);
  }

  // "5" clicks row 5 (column 0), "5:2" the cell, "S5" with Shift.
  void Click(const QString& step) {
    // For example "S2:1" gives Shift, row 2, column 1; a step without ":" clicks column 0.
    const bool shift = step.startsWith(u'S');
    const QStringList parts = step.mid(shift ? 1 : 0).split(u':');
    Click(parts[0].toInt(), parts.size() > 1 ? parts[1].toInt() : 0,
          shift ? Qt::ShiftModifier : Qt::NoModifier);
  }

  // The selection as "row" (list mode) or "row:col" entries.
  QStringList Selected() const {
    QStringList out;
    for (const CellRef cell : selection.SelectedCells()) {
      // A negative column marks a whole-row entry, as list mode selects; such entries print as the
      // bare row number.
      out << (cell.col < 0 ? QString::number(cell.row)
                           : QStringLiteral("%1:%2").arg(cell.row).arg(cell.col));
    }
    return out;
  }

  int TopRow() const {
    // The header height plus the scroll offset is the content y at the top of the item area; at
    // scroll 60 that is 80, which falls in row 4 (row 1 spans 20 to 39, row 2 40 to 59, row 3 60
    // to 79).
    return model.Rows().IndexAt(model.FixedRowsHeight() + controller.ScrollPos().y());
  }
};

// Both ends are included: Range(8, 12) is five rows.
QList<int> Range(int first, int last) {
  QList<int> rows;
  for (int r = first; r <= last; ++r) rows << r;
  return rows;
}

// Bare row numbers, to compare with Selected() in list mode.
QStringList Names(const QList<int>& rows) {
  QStringList names;
  for (const int r : rows) names << QString::number(r);
  return names;
}

}  // namespace

// Each *_data slot fills a table whose columns and rows feed the slot of the same name, once per
// row.
class GridControllerTest : public QObject {
  Q_OBJECT

 private slots:
  void clicks_data();
  void clicks();
  void drags_data();
  void drags();
  void dragTimerScrolls();
  void rowsPast16Bits_data();
  void rowsPast16Bits();
  void keys_data();
  void keys();
  void copies_data();
  void copies();
  void dividers_data();
  void dividers();
  void autoSize_data();
  void autoSize();
  void wheel_data();
  void wheel();
  void rightClick_data();
  void rightClick();
};

void GridControllerTest::clicks_data() {
  QTest::addColumn<bool>("list");
  QTest::addColumn<bool>("singleRow");
  QTest::addColumn<QStringList>("clicks");
  QTest::addColumn<QStringList>("selected");
  QTest::newRow("list: three rows toggle on")
      << true << false << QStringList{"1", "2", "3"} << QStringList{"1", "2", "3"};
  QTest::newRow("list: the second again toggles off")
      << true << false << QStringList{"1", "2", "3", "2"} << QStringList{"1", "3"};
  QTest::newRow("list: a click anywhere in the row")
      << true << false << QStringList{"4:2"} << QStringList{"4"};
  QTest::newRow("single row: a click replaces")
      << true << true << QStringList{"1", "2", "3"} << QStringList{"3"};
  QTest::newRow("single row: the same row stays")
      << true << true << QStringList{"2", "2"} << QStringList{"2"};
  QTest::newRow("shift: from the anchor")
      << true << false << QStringList{"2", "S5"} << QStringList{"2", "3", "4", "5"};
  // The anchor is the last plain click, row 5, not row 8; the Shift range replaces the rows
  // selected before, so 8 is dropped.
  QTest::newRow("shift: upwards, replacing")
      << true << false << QStringList{"8", "5", "S3"} << QStringList{"3", "4", "5"};
  QTest::newRow("cells toggle") << false << false << QStringList{"1:0", "2:1", "3:2", "1:0"}
                                << QStringList{"2:1", "3:2"};
  // The block runs from the anchor 1:0 to 2:1, two rows by two columns.
  QTest::newRow("cells: shift spans a block")
      << false << false << QStringList{"1:0", "S2:1"} << QStringList{"1:0", "1:1", "2:0", "2:1"};
}

void GridControllerTest::clicks() {
  QFETCH(bool, list);
  QFETCH(bool, singleRow);
  QFETCH(QStringList, clicks);
  QFETCH(QStringList, selected);

  Grid grid(20, {60, 60, 60}, list);
  grid.controller.SetSingleRowSelection(singleRow);
  // Every click must emit each of the three signals once, even one that leaves the selection as it
  // was.
  QSignalSpy clicked(&grid.controller, &GridController::clicked);
  QSignalSpy changing(&grid.controller, &GridController::selectionChanging);
  QSignalSpy changed(&grid.controller, &GridController::selectionChanged);
  for (const QString& click : clicks) grid.Click(click);

  QCOMPARE(grid.Selected(), selected);
  QCOMPARE(clicked.count(), clicks.size());
  QCOMPARE(changing.count(), clicks.size());
  QCOMPARE(changed.count(), clicks.size());
  // Each click is reported with its cell; the focus follows the last one.
  const QString last = QString(clicks.last()).remove(u'S');
  const int row = last.section(u':', 0, 0).toInt();
  const int col = last.contains(u':') ? last.section(u':', 1, 1).toInt() : 0;
  QCOMPARE(clicked.last().at(0).toInt(), row);
  QCOMPARE(clicked.last().at(1).toInt(), col);
  QCOMPARE(grid.selection.Focus(), (CellRef{row, col}));
}

void GridControllerTest::drags_data() {
  QTest::addColumn<bool>("singleRow");
  QTest::addColumn<QStringList>("before");  // clicks before the drag
  QTest::addColumn<int>("from");
  QTest::addColumn<QList<int>>("path");  // rows the pointer moves over
  QTest::addColumn<QList<int>>("selected");
  QTest::newRow("a drag selects the rows passed")
      << false << QStringList{} << 2 << QList<int>{3, 4} << QList<int>{2, 3, 4};
  QTest::newRow("a drag keeps what was selected")
      << false << QStringList{"7", "8"} << 2 << QList<int>{3, 4, 5} << QList<int>{2, 3, 4, 5, 7, 8};
  // Row 4 was selected before the drag; going out to 6 and back to 3 gives up 5 and 6, which only
  // the drag had taken, and keeps 4.
  QTest::newRow("moving back gives up only the drag's rows")
      << false << QStringList{"4"} << 2 << QList<int>{5, 6, 3} << QList<int>{2, 3, 4};
  QTest::newRow("upwards over a selected row")
      << false << QStringList{"5"} << 7 << QList<int>{6, 4} << QList<int>{4, 5, 6, 7};
  // With single-row selection only the row under the pointer is selected, and the earlier click's
  // row 1 is gone.
  QTest::newRow("single row: the row follows the pointer")
      << true << QStringList{"1"} << 2 << QList<int>{3, 4} << QList<int>{4};
}

void GridControllerTest::drags() {
  QFETCH(bool, singleRow);
  QFETCH(QStringList, before);
  QFETCH(int, from);
  QFETCH(QList<int>, path);
  QFETCH(QList<int>, selected);

  Grid grid(20);
  grid.controller.SetSingleRowSelection(singleRow);
  for (const QString& click : before) grid.Click(click);
  QSignalSpy clicked(&grid.controller, &GridController::clicked);
  grid.controller.MousePress(grid.At(from), Qt::LeftButton, {});
  // The press is in column 0 and the moves are in column 1; in list mode the row is what counts.
  for (const int row : path) grid.controller.MouseMove(grid.At(row, 1));
  // The pointer stays inside the viewport, so the drag-scroll timer must not start.
  QVERIFY(!grid.controller.DragTimerActive());
  grid.controller.MouseRelease(grid.At(path.last(), 1), Qt::LeftButton);

  QCOMPARE(grid.Selected(), Names(selected));
  QCOMPARE(grid.selection.Focus().row, path.last());
  // A whole drag reports one click, at the row of the press.
  QCOMPARE(clicked.count(), 1);
  QCOMPARE(clicked.first().at(0).toInt(), from);  // the click is where the press was
  // After the release a new drag starts from scratch: a click toggles as usual.
  grid.Click(from, 0);
  // In multi-row mode the drag had selected `from`, so this click toggles it off; in single-row
  // mode the click selects it.
  QCOMPARE(grid.selection.IsSelected(from, 0), singleRow);
}

void GridControllerTest::dragTimerScrolls() {
  Grid grid(50);
  grid.controller.MousePress(grid.At(8), Qt::LeftButton, {});
  // y 250 is below the 200-pixel viewport.
  grid.controller.MouseMove({100, 250});  // below the viewport
  QVERIFY(grid.controller.DragTimerActive());
  // The drag reaches row 9, the last item row in view.
  QCOMPARE(grid.Selected(), Names(Range(8, 9)));  // up to the last row in view

  // StepDragTimer runs one step without waiting: three steps of one 20-pixel row make 60.
  for (int i = 0; i < 3; ++i) grid.controller.StepDragTimer();
  QCOMPARE(grid.controller.ScrollPos().y(), 60);  // a row per step
  QCOMPARE(grid.TopRow(), 4);
  // With row 4 at the top, row 12 is the last in view, so the selection runs from the anchor 8
  // down to 12.
  QCOMPARE(grid.Selected(), Names(Range(8, 12)));
  QCOMPARE(grid.selection.Focus().row, 12);

  // y 5 lies in the header row, which counts as above the items.
  grid.controller.MouseMove({100, 5});  // over the header: scrolls up
  QVERIFY(grid.controller.DragTimerActive());
  grid.controller.StepDragTimer();
  QCOMPARE(grid.controller.ScrollPos().y(), 40);
  // One step back up makes the top row 3; the range from the anchor 8 up to row 3 drops rows 9 to
  // 12.
  QCOMPARE(grid.Selected(), Names(Range(3, 8)));

  // The timer runs by itself too, every 25 ms, until the pointer is back.
  QTRY_COMPARE_WITH_TIMEOUT(grid.controller.ScrollPos().y(), 0, 2000);
  // At the top, the range runs from row 1 to the anchor 8.
  QCOMPARE(grid.Selected(), Names(Range(1, 8)));
  grid.controller.MouseMove(grid.At(5));
  QVERIFY(!grid.controller.DragTimerActive());
  grid.controller.MouseRelease(grid.At(5), Qt::LeftButton);
  // The release at row 5 keeps the range from the anchor 8 to 5.
  QCOMPARE(grid.Selected(), Names(Range(5, 8)));
}

void GridControllerTest::rowsPast16Bits_data() {
  QTest::addColumn<bool>("list");
  QTest::newRow("rows") << true;
  QTest::newRow("cells") << false;
}

void GridControllerTest::rowsPast16Bits() {
  QFETCH(bool, list);
  // 65537 is 2^16 + 1, so a row number cut to 16 bits would become row 1; the checks that row 1
  // stays unselected and that CellAt maps the point back to 65537 catch that.
  Grid grid(70000, {60, 60, 60}, list);
  grid.Click(65537, 1);
  QVERIFY(grid.selection.IsSelected(65537, 1));
  QVERIFY(!grid.selection.IsSelected(1, 1));
  grid.Click(1, 1);
  const QStringList both = list ? QStringList{"1", "65537"} : QStringList{"1:1", "65537:1"};
  QCOMPARE(grid.Selected(), both);
  grid.Click(65537, 1);
  const QStringList first = list ? QStringList{"1"} : QStringList{"1:1"};
  QCOMPARE(grid.Selected(), first);
  QCOMPARE(grid.controller.CellAt(grid.At(65537, 1)), (CellRef{65537, 1}));
}

void GridControllerTest::keys_data() {
  QTest::addColumn<int>("start");  // the row clicked first
  QTest::addColumn<QList<int>>("keys");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<int>("focusRow");
  QTest::addColumn<int>("focusCol");
  QTest::addColumn<QList<int>>("selected");
  // Modifiers travel through the table as int and are turned back into flags in keys().
  const int none = Qt::NoModifier;
  const int shift = Qt::ShiftModifier;
  QTest::newRow("down") << 5 << QList<int>{Qt::Key_Down} << none << 6 << 0 << QList<int>{6};
  QTest::newRow("up") << 5 << QList<int>{Qt::Key_Up} << none << 4 << 0 << QList<int>{4};
  QTest::newRow("up at the first row")
      << 1 << QList<int>{Qt::Key_Up} << none << 1 << 0 << QList<int>{1};
  QTest::newRow("right moves the focus column")
      << 5 << QList<int>{Qt::Key_Right} << none << 5 << 1 << QList<int>{5};
  QTest::newRow("shift down twice")
      << 5 << QList<int>{Qt::Key_Down, Qt::Key_Down} << shift << 7 << 0 << QList<int>{5, 6, 7};
  QTest::newRow("shift up twice, down once")
      << 5 << QList<int>{Qt::Key_Up, Qt::Key_Up, Qt::Key_Down} << shift << 4 << 0
      << QList<int>{4, 5};
  // Page Down moves by the nine rows in view: 1 + 9 = 10.
  QTest::newRow("page down: nine rows in view")
      << 1 << QList<int>{Qt::Key_PageDown} << none << 10 << 0 << QList<int>{10};
  QTest::newRow("page up") << 30 << QList<int>{Qt::Key_PageUp} << none << 21 << 0 << QList<int>{21};
  QTest::newRow("page up near the top")
      << 3 << QList<int>{Qt::Key_PageUp} << none << 1 << 0 << QList<int>{1};
  // 45 + 9 = 54, held at the last row, 50.
  QTest::newRow("page down near the end")
      << 45 << QList<int>{Qt::Key_PageDown} << none << 50 << 0 << QList<int>{50};
  QTest::newRow("shift page down")
      << 1 << QList<int>{Qt::Key_PageDown} << shift << 10 << 0 << Range(1, 10);
  QTest::newRow("home") << 20 << QList<int>{Qt::Key_Home} << none << 1 << 0 << QList<int>{1};
  // End goes to the last row and the last column, 2; Home goes to column 0.
  QTest::newRow("end") << 20 << QList<int>{Qt::Key_End} << none << 50 << 2 << QList<int>{50};
  QTest::newRow("shift end") << 45 << QList<int>{Qt::Key_End} << shift << 50 << 2 << Range(45, 50);
  QTest::newRow("shift home") << 4 << QList<int>{Qt::Key_Home} << shift << 1 << 0 << Range(1, 4);
  // Ctrl+A selects every item row and leaves the focus where it was.
  QTest::newRow("ctrl+a") << 5 << QList<int>{Qt::Key_A} << int(Qt::ControlModifier) << 5 << 0
                          << Range(1, 50);
}

void GridControllerTest::keys() {
  QFETCH(int, start);
  QFETCH(QList<int>, keys);
  QFETCH(int, modifiers);
  QFETCH(int, focusRow);
  QFETCH(int, focusCol);
  QFETCH(QList<int>, selected);

  Grid grid(50);
  grid.Click(start, 0);
  // The spy starts after the first click, so only changes made by keys are counted.
  QSignalSpy changed(&grid.controller, &GridController::selectionChanged);
  for (const int key : keys) {
    QVERIFY(grid.controller.KeyPress(key, Qt::KeyboardModifiers(modifiers)));
  }
  QCOMPARE(grid.selection.Focus(), (CellRef{focusRow, focusCol}));
  QCOMPARE(grid.Selected(), Names(selected));
  // The focus row is scrolled into view below the header.
  const QRect rect = grid.controller.CellRect(focusRow, focusCol);
  // The focused cell must lie below the 20-pixel header and above the viewport's bottom edge at
  // 200.
  QVERIFY2(rect.top() >= 20 && rect.bottom() < 200, qPrintable(QString::number(rect.top())));
  // A key that leaves the focus in place, such as Up at row 1, emits no change, but Ctrl+A counts
  // as one; otherwise each key emits one.
  const bool moved = focusRow != start || focusCol != 0 || modifiers == Qt::ControlModifier;
  QCOMPARE(changed.count(), moved ? keys.size() : 0);
}

void GridControllerTest::copies_data() {
  QTest::addColumn<bool>("list");
  QTest::addColumn<QList<int>>("widths");
  QTest::addColumn<int>("hiddenRow");  // a row of height 0, or -1
  QTest::addColumn<QStringList>("clicks");
  QTest::addColumn<QString>("text");
  const QList<int> three{60, 60, 60};
  // Cells are joined by tabs and rows by CR LF with no line break at the end; row 2 lies between
  // the selected rows 1 and 3 and gives a line of empty fields.
  QTest::newRow("rows 1 and 3: row 2 gives empty texts")
      << true << three << -1 << QStringList{"1", "3"} << "甲1\tb1\tc1\r\n\t\t\r\n甲3\tb3\tc3";
  QTest::newRow("a zero-width column is left out")
      << true << QList<int>{60, 0, 60} << -1 << QStringList{"1", "3"} << "甲1\tc1\r\n\t\r\n甲3\tc3";
  // Here the zero-width last column keeps an empty field, so each line ends with a tab, unlike the
  // zero-width middle column above, which is dropped.
  QTest::newRow("a zero-width last column still ends with a tab")
      << true << QList<int>{60, 60, 0} << -1 << QStringList{"1", "3"}
      << "甲1\tb1\t\r\n\t\t\r\n甲3\tb3\t";
  QTest::newRow("a zero-height row is left out")
      << true << three << 2 << QStringList{"1", "3"} << "甲1\tb1\tc1\r\n甲3\tb3\tc3";
  // In cell mode the text spans rows 1 to 3 and columns 0 to 2, and cells not selected are empty.
  QTest::newRow("cells: only the selected ones")
      << false << three << -1 << QStringList{"1:0", "3:2"} << "甲1\t\t\r\n\t\t\r\n\t\tc3";
  QTest::newRow("one cell") << false << three << -1 << QStringList{"2:1"} << "b2";
  QTest::newRow("nothing selected") << true << three << -1 << QStringList{} << QString();
}

void GridControllerTest::copies() {
  QFETCH(bool, list);
  QFETCH(QList<int>, widths);
  QFETCH(int, hiddenRow);
  QFETCH(QStringList, clicks);
  QFETCH(QString, text);

  // Four item rows are enough for rows 1 to 3.
  Grid grid(4, widths, list);
  for (const QString& click : clicks) grid.Click(click);
  // The row is hidden after the clicks, so the clicks still land on visible rows.
  if (hiddenRow >= 0) grid.model.SetRowHeight(hiddenRow, 0);
  QCOMPARE(grid.controller.CopyText(), text);

  // Ctrl+C and Ctrl+Insert put it on the clipboard as Unicode text; with
  // nothing selected the clipboard keeps what it had.
  for (const int key : {Qt::Key_C, Qt::Key_Insert}) {
    // Seeded first, so a key that writes nothing shows as "before".
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QVERIFY(grid.controller.KeyPress(key, Qt::ControlModifier));
    QCOMPARE(QApplication::clipboard()->text(), clicks.isEmpty() ? QStringLiteral("before") : text);
  }
  // No cut, paste or delete.
  QVERIFY(!grid.controller.KeyPress(Qt::Key_X, Qt::ControlModifier));
  QVERIFY(!grid.controller.KeyPress(Qt::Key_V, Qt::ControlModifier));
  QVERIFY(!grid.controller.KeyPress(Qt::Key_Delete, Qt::NoModifier));
  QCOMPARE(grid.model.Text(1, 0), QStringLiteral("甲1"));
}

void GridControllerTest::dividers_data() {
  QTest::addColumn<QList<int>>("widths");
  QTest::addColumn<int>("pressX");  // on the header row
  QTest::addColumn<int>("moveX");
  QTest::addColumn<QList<int>>("after");
  QTest::addColumn<int>("headerClick");  // the column a header click reports, or -1
  // Dividers sit at x 50 and 150; columns 2 and 3 have zero width, so their dividers also sit at
  // 150.
  const QList<int> start{50, 100, 0, 0};
  QTest::newRow("widen: left of the divider")
      << start << 48 << 80 << QList<int>{80, 100, 0, 0} << -1;
  // A press two pixels to either side of the divider at 50 takes it; moving to 80 makes column 0
  // 80 wide.
  QTest::newRow("widen: right of the divider")
      << start << 52 << 80 << QList<int>{80, 100, 0, 0} << -1;
  // Moving the divider at 150 to x 20 would give column 1 a width below zero; it is held at 0.
  QTest::newRow("narrow to zero") << start << 148 << 20 << QList<int>{50, 0, 0, 0} << -1;
  // Right of the shared divider at 150 the last hidden column, 3, is taken: 190 - 150 = 40.
  QTest::newRow("a hidden column opens from the right of its divider")
      << start << 151 << 190 << QList<int>{50, 100, 0, 40} << -1;
  // With column 3 open, the press at 151 takes the next hidden column, 2: 170 - 150 = 20.
  QTest::newRow("then the other hidden one")
      << QList<int>{50, 100, 0, 40} << 151 << 170 << QList<int>{50, 100, 20, 40} << -1;
  // x 144 is six pixels from the divider at 150, out of reach, so press and release are a header
  // click on column 1 and no width changes.
  QTest::newRow("out of reach: a header click") << start << 144 << 190 << start << 1;
}

void GridControllerTest::dividers() {
  QFETCH(QList<int>, widths);
  QFETCH(int, pressX);
  QFETCH(int, moveX);
  QFETCH(QList<int>, after);
  QFETCH(int, headerClick);

  Grid grid(5, widths);
  QSignalSpy header(&grid.controller, &GridController::headerClicked);
  // The cursor over the point is checked before the press: a split cursor where a divider can be
  // taken, an arrow otherwise.
  QCOMPARE(grid.controller.CursorAt({pressX, 10}),
           headerClick < 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
  grid.controller.MousePress({pressX, 10}, Qt::LeftButton, {});
  grid.controller.MouseMove({moveX, 12});
  grid.controller.MouseRelease({moveX, 12}, Qt::LeftButton);

  QList<int> got;
  for (int col = 0; col < grid.model.ColumnCount(); ++col) got << grid.model.ColumnWidth(col);
  QCOMPARE(got, after);
  QCOMPARE(header.count(), headerClick < 0 ? 0 : 1);
  if (headerClick >= 0) QCOMPARE(header.first().at(0).toInt(), headerClick);
  // Presses on the header never select anything.
  QVERIFY(grid.selection.IsEmpty());
  // Dividers are taken on the header only: the same x on an item row is a click.
  grid.controller.MousePress({pressX, 50}, Qt::LeftButton, {});
  // At y 50, an item row, the same x shows the arrow cursor.
  QCOMPARE(grid.controller.CursorAt({pressX, 50}), Qt::ArrowCursor);
}

void GridControllerTest::autoSize_data() {
  QTest::addColumn<bool>("keypadPlus");    // else a double click on column 1's divider
  QTest::addColumn<QList<int>>("fitted");  // the columns that take their content's width
  QTest::newRow("double click on a divider") << false << QList<int>{1};
  QTest::newRow("ctrl+keypad plus: the shown columns") << true << QList<int>{0, 1};
}

void GridControllerTest::autoSize() {
  QFETCH(bool, keypadPlus);
  QFETCH(QList<int>, fitted);

  // Columns 2 and 3 are hidden with zero width; column 1 is 10 wide, so its divider is at 60.
  const QList<int> widths{50, 10, 0, 0};
  Grid grid(12, widths);
  // A long CJK name in row 7 makes the fitted width of column 1 exceed 60.
  grid.model.SetText(7, 1, QStringLiteral("一个很长很长的名称"));
  if (keypadPlus) {
    QVERIFY(grid.controller.KeyPress(Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier));
  } else {
    // x 59 on the header row is next to column 1's divider at 60.
    grid.controller.MouseDoubleClick({59, 10}, Qt::LeftButton);
  }
  // Whole pixels, rounded up.
  const QFontMetricsF metrics(grid.style.font);
  for (int col = 0; col < widths.size(); ++col) {
    int widest = 0;
    for (int row = 0; row < grid.model.RowCount(); ++row) {
      widest = std::max(widest, qCeil(metrics.horizontalAdvance(grid.model.Text(row, col))));
    }
    // Columns not fitted keep their width, so the hidden ones stay at 0.
    const int expected = fitted.contains(col) ? widest + 2 * grid.style.margin : widths[col];
    QCOMPARE(grid.model.ColumnWidth(col), expected);
  }
  QVERIFY(grid.model.ColumnWidth(1) > 60);
}

void GridControllerTest::wheel_data() {
  QTest::addColumn<int>("lines");  // the desktop's lines per notch
  QTest::addColumn<QList<int>>("deltas");
  QTest::addColumn<int>("topRow");
  // -120 is one notch down; three lines move the top row from 1 to 4.
  QTest::newRow("a notch down, three lines") << 3 << QList<int>{-120} << 4;
  QTest::newRow("a notch down, one line") << 1 << QList<int>{-120} << 2;
  QTest::newRow("half notches add up") << 3 << QList<int>{-60, -60} << 4;
  // Half a notch is kept for later and scrolls nothing yet.
  QTest::newRow("a half notch does nothing yet") << 3 << QList<int>{-60} << 1;
  // Two notches down make the top row 7; one notch up brings it back to 4.
  QTest::newRow("down and back up") << 3 << QList<int>{-120, -120, 120} << 4;
  QTest::newRow("up at the top") << 3 << QList<int>{120} << 1;
  // Ten notches of five lines would scroll 50 rows; with nine rows in view, the last page starts
  // at row 42 (rows 42 to 50).
  QTest::newRow("down past the end stops at the last page") << 5 << QList<int>{-1200} << 42;
}

void GridControllerTest::wheel() {
  QFETCH(int, lines);
  QFETCH(QList<int>, deltas);
  QFETCH(int, topRow);

  // The lines per notch are an application-wide setting, so the old value is saved first.
  const int saved = QApplication::wheelScrollLines();
  QApplication::setWheelScrollLines(lines);
  Grid grid(50);
  for (const int delta : deltas) grid.controller.Wheel({0, delta});
  // Restored before the check, because a failing QCOMPARE returns from the slot early.
  QApplication::setWheelScrollLines(saved);
  QCOMPARE(grid.TopRow(), topRow);
}

void GridControllerTest::rightClick_data() {
  // The point is used as a pair: x is the row, y the column.
  QTest::addColumn<QPoint>("cell");  // (row, col) to click, or (-1, -1) for empty space
  QTest::addColumn<QPoint>("reported");
  QTest::newRow("an item cell") << QPoint(5, 1) << QPoint(5, 1);
  // A right click on a header cell reports the first item row in the same column.
  QTest::newRow("a header cell: the first item row") << QPoint(0, 2) << QPoint(1, 2);
  QTest::newRow("empty space") << QPoint(-1, -1) << QPoint(-1, -1);
}

void GridControllerTest::rightClick() {
  QFETCH(QPoint, cell);
  QFETCH(QPoint, reported);

  Grid grid(10);
  grid.Click(3, 0);
  QSignalSpy right(&grid.controller, &GridController::rightClicked);
  // x 390 is past the three 60-pixel columns, which end at 180, so it hits empty space.
  const QPoint pos = cell.x() < 0 ? QPoint(390, 100) : grid.At(cell.x(), cell.y());
  grid.controller.MousePress(pos, Qt::RightButton, {});
  grid.controller.MouseRelease(pos, Qt::RightButton);
  QCOMPARE(right.count(), 1);
  QCOMPARE(QPoint(right.first().at(0).toInt(), right.first().at(1).toInt()), reported);
  // The right click moves the focus to the reported cell; on empty space the focus stays on the
  // cell clicked before, 3:0.
  const CellRef focus = reported.x() < 0 ? CellRef{3, 0} : CellRef{reported.x(), reported.y()};
  QCOMPARE(grid.selection.Focus(), focus);
  QCOMPARE(grid.Selected(), QStringList{"3"});  // the selection stays
}

// QTEST_MAIN creates the QApplication that the clipboard and the wheel setting need.
QTEST_MAIN(GridControllerTest)
#include "GridControllerTest.moc"
