// The grid model: sorting (order, direction, stability, custom comparison),
// when the sort column is cleared, and row offsets over many appended rows.
#include <QSignalSpy>
#include <QTest>

#include "GridModel.h"
#include "GridSelection.h"

using bv::GridCell;
using bv::GridModel;

// Registering CompareFn as a metatype lets QTest::addColumn and QFETCH carry a comparison function
// in a data row; the column in sorts_data depends on this.
Q_DECLARE_METATYPE(bv::GridModel::CompareFn)

namespace {

// One header row, then a row per text in column 0; column 1 holds the row's
// original position as data, column 0's height is 10 + that position.
void Fill(GridModel& model, const QStringList& texts) {
  model.SetColumnCount(2);
  // Row 0 becomes the fixed header, so the filled rows run from 1 upward; sorts() relies on this
  // when it maps entry i of origins to row i + 1.
  model.SetFixedRowCount(1);
  model.SetText(0, 0, QStringLiteral("header"));
  for (int i = 0; i < texts.size(); ++i) {
    // AppendRow returns the new row's index; behind the one header row that is i + 1.
    const int row = model.AppendRow();
    model.SetText(row, 0, texts[i]);
    // Column 1 keeps the text's original position, so after a sort each row's data shows where it
    // came from.
    model.SetData(row, 1, i);
    // Each row gets a distinct height (10, 11, 12, ...), which lets sorts() check that a height
    // moves with its row.
    model.SetRowHeight(row, 10 + i);
  }
}

QStringList Column0(const GridModel& model) {
  QStringList texts;
  // Starting at FixedRowCount leaves the header text out, so the list matches the expected sorted
  // texts alone.
  for (int row = model.FixedRowCount(); row < model.RowCount(); ++row) {
    texts << model.Text(row, 0);
  }
  return texts;
}

// The album list's count column: numbers by value, "未知" after them all.
int CountOrder(const GridCell& a, const GridCell& b, int /*column*/) {
  const QString unknown = QStringLiteral("未知");
  const bool ua = a.text == unknown;
  const bool ub = b.text == unknown;
  // If either side is the unknown text, two unknowns tie and a lone unknown compares greater. An
  // ascending sort therefore puts unknowns last and a descending one puts them first.
  if (ua || ub) return ua == ub ? 0 : (ua ? 1 : -1);
  // The padding is trimmed before parsing, so "  12" and " 100" compare as 12 and 100.
  const long long x = a.text.trimmed().toLongLong();
  const long long y = b.text.trimmed().toLongLong();
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

class GridModelTest : public QObject {
  Q_OBJECT

 private slots:
  void sorts_data();
  void sorts();
  void sortColumnClears_data();
  void sortColumnClears();
  void rowOffsets_data();
  void rowOffsets();
  void rowSetRuns_data();
  void rowSetRuns();
};

void GridModelTest::sorts_data() {
  QTest::addColumn<QStringList>("texts");
  QTest::addColumn<bool>("ascending");
  QTest::addColumn<GridModel::CompareFn>("compare");
  QTest::addColumn<QStringList>("sorted");
  // Each sorted row's original position (data of column 1), to see ties kept in order.
  QTest::addColumn<QList<int>>("origins");

  const QStringList bac{"b", "a", "c"};
  // Origins {1, 0, 2}: "a" came from position 1, "b" from 0 and "c" from 2.
  QTest::newRow("up") << bac << true << GridModel::CompareFn{} << QStringList{"a", "b", "c"}
                      << QList<int>{1, 0, 2};
  QTest::newRow("down") << bac << false << GridModel::CompareFn{} << QStringList{"c", "b", "a"}
                        << QList<int>{2, 0, 1};
  // UTF-16 code units, not code points and not the locale: an astral
  // character (surrogate 0xD83D) sorts before U+FF5E; upper case before lower.
  QTest::newRow("code units") << QStringList{"～", "😀", "a", "B"} << true << GridModel::CompareFn{}
                              << QStringList{"B", "a", "😀", "～"} << QList<int>{3, 2, 1, 0};
  // "a" sits at positions 1 and 3, and "x" at 0, 2 and 4.
  const QStringList ties{"x", "a", "x", "a", "x"};
  QTest::newRow("ties keep order up")
      << ties << true << GridModel::CompareFn{} << QStringList{"a", "a", "x", "x", "x"}
      << QList<int>{1, 3, 0, 2, 4};
  // Descending does not reverse the ascending result: equal texts still keep their original order,
  // giving 0, 2, 4 and then 1, 3.
  QTest::newRow("ties keep order down")
      << ties << false << GridModel::CompareFn{} << QStringList{"x", "x", "x", "a", "a"}
      << QList<int>{0, 2, 4, 1, 3};
  // Enough rows that a sort which only keeps small runs in order shows.
  QStringList many;
  // odd collects the positions holding "a" and even those holding "b".
  QList<int> odd;
  QList<int> even;
  for (int i = 0; i < 40; ++i) {
    many << (i % 2 ? QStringLiteral("a") : QStringLiteral("b"));
    (i % 2 ? odd : even) << i;
  }
  // Ascending puts the 20 "a" rows first with origins 1, 3, ..., 39, then the "b" rows with 0, 2,
  // ..., 38.
  QTest::newRow("40 ties up") << many << true << GridModel::CompareFn{}
                              << QStringList(20, "a") + QStringList(20, "b") << odd + even;
  QTest::newRow("40 ties down") << many << false << GridModel::CompareFn{}
                                << QStringList(20, "b") + QStringList(20, "a") << even + odd;
  // The duplicate "  12" at positions 0 and 5 and the two unknowns at 1 and 4 test stability under
  // the custom comparison.
  const QStringList counts{"  12", "未知", "   3", " 100", "未知", "  12"};
  // Traced: 3 (from 2), 12 (0), 12 (5), 100 (3), then the unknowns from 1 and 4.
  QTest::newRow("custom up") << counts << true << GridModel::CompareFn(CountOrder)
                             << QStringList{"   3", "  12", "  12", " 100", "未知", "未知"}
                             << QList<int>{2, 0, 5, 3, 1, 4};
  QTest::newRow("custom down") << counts << false << GridModel::CompareFn(CountOrder)
                               << QStringList{"未知", "未知", " 100", "  12", "  12", "   3"}
                               << QList<int>{1, 4, 3, 0, 5, 2};
}

void GridModelTest::sorts() {
  QFETCH(QStringList, texts);
  QFETCH(bool, ascending);
  QFETCH(GridModel::CompareFn, compare);
  QFETCH(QStringList, sorted);
  QFETCH(QList<int>, origins);

  GridModel model;
  Fill(model, texts);
  // The default-constructed CompareFn rows use the model's own text order, which is what their
  // expected lists describe.
  model.SetCompareFunction(compare);
  QVERIFY(model.SortByColumn(0, ascending));

  QCOMPARE(Column0(model), sorted);
  QCOMPARE(model.Text(0, 0), QStringLiteral("header"));  // fixed rows stay
  for (int i = 0; i < origins.size(); ++i) {
    const int row = i + 1;
    QCOMPARE(model.Data(row, 1), origins[i]);
    QCOMPARE(model.RowHeight(row), 10 + origins[i]);  // heights go with their rows
    // Differences of Rows().Start check the row offset table itself, not just the stored heights,
    // after the rows moved.
    QCOMPARE(model.Rows().Start(row + 1) - model.Rows().Start(row), 10 + origins[i]);
  }
  QCOMPARE(model.SortColumn(), 0);
  QCOMPARE(model.SortAscending(), ascending);
  // Sorting the same column again flips the direction, while any other column starts ascending.
  QCOMPARE(model.NextSortAscending(0), !ascending);
  QCOMPARE(model.NextSortAscending(1), true);
}

void GridModelTest::sortColumnClears_data() {
  QTest::addColumn<QString>("change");
  QTest::addColumn<bool>("cleared");
  QTest::newRow("text in the sort column") << "text 1" << true;
  QTest::newRow("data in the sort column") << "data 1" << true;
  QTest::newRow("image in the sort column") << "image 1" << true;
  QTest::newRow("text in another column") << "text 0" << false;
  QTest::newRow("appended row") << "append" << true;
  QTest::newRow("delete all") << "delete" << true;
}

void GridModelTest::sortColumnClears() {
  QFETCH(QString, change);
  QFETCH(bool, cleared);

  GridModel model;
  Fill(model, {"b", "a"});
  // Sorts descending by the data column, so each change below either hits or misses column 1.
  model.SortByColumn(1, false);
  const QStringList parts = change.split(u' ');
  // "text 1" gives col 1, while "append" and "delete" have no number and fall back to 0.
  const int col = parts.size() > 1 ? parts[1].toInt() : 0;
  if (parts[0] == u"text") model.SetText(1, col, QStringLiteral("new"));
  if (parts[0] == u"data") model.SetData(1, col, 7);
  if (parts[0] == u"image") model.SetImage(1, col, 0);
  if (parts[0] == u"append") model.AppendRow();
  if (parts[0] == u"delete") model.DeleteAll();
  // -1 means the sort column was cleared.
  QCOMPARE(model.SortColumn(), cleared ? -1 : 1);
}

void GridModelTest::rowOffsets_data() {
  QTest::addColumn<int>("y");
  QTest::addColumn<int>("row");
  // 10,000 rows of 20 pixels after a 30-pixel header; row 5,000 is 0 high and
  // row 5,001 is 50 high.
  QTest::newRow("header") << 29 << 0;
  QTest::newRow("first item") << 30 << 1;
  QTest::newRow("last pixel of row 1") << 49 << 1;
  QTest::newRow("row 4,999") << 30 + 4998 * 20 << 4999;
  // Row 5000 is 0 high, so no y maps to it; the y at its start already belongs to row 5001.
  QTest::newRow("past the hidden row") << 30 + 4999 * 20 << 5001;
  QTest::newRow("tall row end") << 30 + 4999 * 20 + 49 << 5001;
  QTest::newRow("after the tall row") << 30 + 4999 * 20 + 50 << 5002;
  // The total is 30 + 9998 * 20 + 50, since one row is 0 high and one is 50. Its last pixel, total
  // - 1, belongs to row 10000.
  QTest::newRow("last row") << 30 + 9998 * 20 + 50 - 1 << 10000;
  // A y equal to the total lies past every row and gives -1, as a negative y does.
  QTest::newRow("past the end") << 30 + 9998 * 20 + 50 << -1;
  QTest::newRow("negative") << -1 << -1;
}

void GridModelTest::rowOffsets() {
  QFETCH(int, y);
  QFETCH(int, row);

  GridModel model;
  // The default height of 20 is what each appended row gets.
  model.SetDefaultCellSize(40, 20);
  model.SetColumnCount(1);
  model.SetFixedRowCount(1);
  model.SetRowHeight(0, 30);
  for (int i = 0; i < 10000; ++i) model.AppendRow();
  // The total after 10,000 appends is 30 + 200000 = 200030.
  QCOMPARE(model.Rows().Total(), 30 + 10000 * 20);  // looked up between appends
  model.SetRowHeight(5000, 0);
  model.SetRowHeight(5001, 50);

  QCOMPARE(model.Rows().IndexAt(y), row);
  if (row >= 0) {
    QVERIFY(model.Rows().Start(row) <= y);
    // For row 10000 this asks Start(10001), which must equal the total.
    QVERIFY(y < model.Rows().Start(row + 1));
  }
  // The two height changes net -20 + 30 = +10 over the earlier total.
  QCOMPARE(model.Rows().Total(), 30 + 9998 * 20 + 50);
}

void GridModelTest::rowSetRuns_data() {
  // Steps: +a,b adds rows [a, b), -a,b removes them.
  QTest::addColumn<QStringList>("steps");
  // Runs are half-open [start, end) pairs, listed flat.
  QTest::addColumn<QList<int>>("runs");  // start, end pairs
  // [1,3) and [3,5) share the boundary 3, so they merge into [1,5).
  QTest::newRow("touching runs merge") << QStringList{"+1,3", "+3,5"} << QList<int>{1, 5};
  QTest::newRow("a run bridging two") << QStringList{"+1,3", "+6,8", "+2,7"} << QList<int>{1, 8};
  QTest::newRow("apart") << QStringList{"+1,3", "+4,5"} << QList<int>{1, 3, 4, 5};
  QTest::newRow("hole in a run") << QStringList{"+0,10", "-4,6"} << QList<int>{0, 4, 6, 10};
  // Traced: [0,3) is trimmed to [0,2), [5,8) goes entirely and [9,12) is trimmed to [10,12).
  QTest::newRow("cut across runs")
      << QStringList{"+0,3", "+5,8", "+9,12", "-2,10"} << QList<int>{0, 2, 10, 12};
  QTest::newRow("remove all") << QStringList{"+0,3", "+5,8", "-0,8"} << QList<int>{};
  // Bounds above 65535 must come back unchanged.
  QTest::newRow("beyond 16 bits") << QStringList{"+1,2", "+65537,65538"}
                                  << QList<int>{1, 2, 65537, 65538};
}

void GridModelTest::rowSetRuns() {
  QFETCH(QStringList, steps);
  QFETCH(QList<int>, runs);
  bv::RowSet set;
  for (const QString& step : steps) {
    // mid(1) drops the sign, and the rest splits into the two bounds.
    const QStringList bounds = step.mid(1).split(u',');
    if (step[0] == u'+') {
      set.Add(bounds[0].toInt(), bounds[1].toInt());
    } else {
      set.Remove(bounds[0].toInt(), bounds[1].toInt());
    }
  }
  QList<int> got;
  for (const auto& [first, end] : set.Runs()) got << first << end;
  QCOMPARE(got, runs);
  for (int i = 0; i + 1 < runs.size(); i += 2) {
    QVERIFY(set.Contains(runs[i]));
    QVERIFY(!set.Contains(runs[i + 1]));
    // Merged runs never touch, so start - 1 is never a member and Next must return the run's
    // start. The run at 0 asks for Next(0) and expects 0, so Next returns the smallest member at
    // or after its argument.
    QCOMPARE(set.Next(runs[i] - 1 < 0 ? 0 : runs[i] - 1), runs[i] == 0 ? 0 : runs[i]);
  }
}

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(GridModelTest)
#include "GridModelTest.moc"
