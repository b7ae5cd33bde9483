// The grid's data: cell texts, record data and images, row heights and column
// widths with their offsets, the fixed (header) counts and the sort state.
// No painting and no selection here; the view follows changes through the
// observer. Used from the UI thread only.
#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace bv {

// Sizes of a run of rows or columns and where each one starts. The starts are
// brought up to date lazily from the first changed size on, so appending is
// O(1) amortised and finding the index at a position is a binary search.
class GridExtents {
 public:
  int Count() const { return static_cast<int>(sizes_.size()); }
  int Size(int index) const;
  // Start of `index`; Start(Count()) is the total.
  int Start(int index) const;
  int Total() const { return Start(Count()); }
  // The index whose span holds `pos` (zero sizes never do); -1 outside.
  int IndexAt(int pos) const;
  // The last index in [0, Count()] whose start is at or before `pos` (the
  // last of several equal starts); -1 when pos < 0.
  int LastStartAtOrBefore(int pos) const;

  bool SetSize(int index, int size);
  void Append(int size);
  void Resize(int count, int size);
  void Clear();
  // Sizes from `first` on take the order given: new[first + k] = old[first + order[k]].
  void Reorder(int first, const std::vector<int>& order);

 private:
  void Refresh() const;

  std::vector<int> sizes_;
  mutable std::vector<int> starts_{0};  // starts_[0..clean_] are valid
  mutable int clean_ = 0;
};

// One cell. `image` indexes the model's image list (-1: none).
struct GridCell {
  QString text;
  intptr_t data = 0;
  int image = -1;
  bool textUnderImage = false;  // caption below the image instead of right of it
  bool modified = false;
  QColor textColour;  // invalid: the style's text colour
};

class GridModel {
 public:
  enum class Change {
    kContent,         // texts, data or images; the sort column
    kGeometry,        // counts, heights or widths
    kReordered,       // rows moved by a sort
    kRowsRemoved,     // rows from `first` on are gone
    kColumnsRemoved,  // columns from `first` on are gone
    kReset,           // everything deleted
  };
  using Observer = std::function<void(Change change, int first)>;
  // Sorting order of two cells of `column`: < 0, 0 or > 0, as for ascending.
  using CompareFn = std::function<int(const GridCell& a, const GridCell& b, int column)>;

  void SetObserver(Observer observer) { observer_ = std::move(observer); }

  int RowCount() const { return static_cast<int>(rows_.size()); }
  int ColumnCount() const { return columnCount_; }
  int FixedRowCount() const { return fixedRows_; }
  int FixedColumnCount() const { return fixedColumns_; }
  // Counts below zero fail. Fixed counts raise the row or column count to
  // themselves; shrinking deletes cells.
  bool SetRowCount(int count);
  bool SetColumnCount(int count);
  bool SetFixedRowCount(int count);
  bool SetFixedColumnCount(int count);
  // Deletes every cell, height and width, sets all four counts to 0 and clears
  // the sort column. The image list stays.
  void DeleteAll();
  // Appends a row at the bottom with the default height (adding a column when
  // there is none) and returns its index. Clears the sort column.
  int AppendRow();

  // Size of new rows and columns.
  void SetDefaultCellSize(int width, int height);
  int DefaultColumnWidth() const { return defaultWidth_; }
  int DefaultRowHeight() const { return defaultHeight_; }

  bool SetColumnWidth(int col, int width);
  bool SetRowHeight(int row, int height);
  int ColumnWidth(int col) const { return columns_.Size(col); }
  int RowHeight(int row) const { return heights_.Size(row); }
  const GridExtents& Rows() const { return heights_; }
  const GridExtents& Columns() const { return columns_; }
  int FixedRowsHeight() const { return heights_.Start(fixedRows_); }
  int FixedColumnsWidth() const { return columns_.Start(fixedColumns_); }

  bool IsValid(int row, int col) const {
    return row >= 0 && row < RowCount() && col >= 0 && col < columnCount_;
  }
  // The cell, or nullptr for a bad index.
  const GridCell* Cell(int row, int col) const;

  // Setting text, data or image marks the cell modified and, in the sort
  // column, clears the sort column. A bad index fails and changes nothing.
  bool SetText(int row, int col, const QString& text);
  bool SetData(int row, int col, intptr_t data);
  bool SetImage(int row, int col, int image);
  bool SetTextUnderImage(int row, int col, bool under);
  // The cell's own text colour; an invalid colour gives it the style's back.
  bool SetTextColour(int row, int col, const QColor& colour);
  QString Text(int row, int col) const;
  intptr_t Data(int row, int col) const;
  int Image(int row, int col) const;

  // The pictures that cells show by index.
  void SetImageList(QList<QPixmap> images);
  int AddImage(const QPixmap& image);
  const QPixmap* ImageAt(int index) const;
  int ImageCount() const { return static_cast<int>(images_.size()); }

  int SortColumn() const { return sortColumn_; }
  bool SortAscending() const { return ascending_; }
  void ClearSortColumn();
  // The direction a header click on `col` sorts in: ascending, or the
  // opposite of the last sort when `col` is the sort column.
  bool NextSortAscending(int col) const { return col == sortColumn_ ? !ascending_ : true; }
  // Replaces the ordinal text comparison; an empty function restores it.
  void SetCompareFunction(CompareFn compare) { compare_ = std::move(compare); }
  // Sorts the non-fixed rows by `col` (stable; rows take their heights
  // along) and makes it the sort column.
  bool SortByColumn(int col, bool ascending);

 private:
  GridCell* MutableCell(int row, int col);
  void CellChanged(int col);
  void Notify(Change change, int first = 0) const;

  std::vector<std::vector<GridCell>> rows_;
  GridExtents heights_;
  GridExtents columns_;
  int columnCount_ = 0;
  int fixedRows_ = 0;
  int fixedColumns_ = 0;
  int defaultWidth_ = 40;
  int defaultHeight_ = 16;
  QList<QPixmap> images_;
  int sortColumn_ = -1;
  bool ascending_ = true;
  CompareFn compare_;
  Observer observer_;
};

// Ordinal comparison of the UTF-16 code units: < 0, 0 or > 0.
int CompareOrdinal(const QString& a, const QString& b);

}  // namespace bv
