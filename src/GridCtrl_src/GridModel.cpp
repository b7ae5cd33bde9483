/*
 * Stores the grid's cells row by row, with row heights and column widths held in two GridExtents,
 * and reports every change to one observer callback as a Change kind plus a first index.
 * GridExtents keeps the sizes together with a running-sum array of starts that is valid only up to
 * clean_. Mutators lower clean_, and lookups call Refresh to extend the sums. GridModel's setters
 * check indices, update cells or sizes, clear the sort column when content in it changes, and then
 * Notify. SortByColumn computes one permutation of the non-fixed rows and applies it to both the
 * cell rows and their heights.
 */
#include "GridModel.h"

#include <algorithm>
#include <numeric>
#include <string_view>

namespace bv {

// Compares raw UTF-16 code units with no locale or case folding, so "Z" (0x5A) sorts before "a"
// (0x61).
int CompareOrdinal(const QString& a, const QString& b) {
  const std::u16string_view x(reinterpret_cast<const char16_t*>(a.utf16()),
                              static_cast<std::size_t>(a.size()));
  const std::u16string_view y(reinterpret_cast<const char16_t*>(b.utf16()),
                              static_cast<std::size_t>(b.size()));
  const int c = x.compare(y);
  // Only the sign of compare() is meaningful, so it is reduced to -1, 0 or 1.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- GridExtents

int GridExtents::Size(int index) const {
  // An out-of-range index reads as size 0 rather than failing.
  return index >= 0 && index < Count() ? sizes_[static_cast<std::size_t>(index)] : 0;
}

// Extends the running sums from the first stale entry on: starts_[i + 1] = starts_[i] + sizes_[i].
// For example, sizes {10, 20, 5} with clean_ 1 give starts_ {0, 10, 30, 35}. This relies on
// starts_[0..clean_] already being correct.
void GridExtents::Refresh() const {
  const int count = Count();
  if (clean_ == count) return;
  // Growing or shrinking to count + 1 keeps the valid prefix and leaves room for the total at
  // starts_[count].
  starts_.resize(static_cast<std::size_t>(count) + 1);
  for (int i = clean_; i < count; ++i) {
    starts_[static_cast<std::size_t>(i) + 1] =
        starts_[static_cast<std::size_t>(i)] + sizes_[static_cast<std::size_t>(i)];
  }
  clean_ = count;
}

int GridExtents::Start(int index) const {
  // Out-of-range indices clamp, so Start(-5) is 0 and Start(Count() + 3) is the total.
  index = std::clamp(index, 0, Count());
  // Refreshes only when the asked-for start lies past the valid prefix, so reading early starts
  // after a late change costs nothing.
  if (index > clean_) Refresh();
  return starts_[static_cast<std::size_t>(index)];
}

int GridExtents::IndexAt(int pos) const {
  Refresh();
  // After Refresh, starts_.back() is the total; a pos equal to the total is already past the last
  // entry.
  if (pos < 0 || pos >= starts_.back()) return -1;
  // The last start not past `pos`: past any zero-sized entries sharing it.
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
  // With sizes {10, 0, 5}, starts_ is {0, 10, 10, 15}. For pos 10, upper_bound lands on 15 at slot
  // 3, giving 2, so the zero-sized index 1 is skipped.
  return static_cast<int>(it - starts_.begin()) - 1;
}

int GridExtents::LastStartAtOrBefore(int pos) const {
  Refresh();
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
  // Unlike IndexAt, there is no range check: pos at or past the total gives Count(), and a
  // negative pos gives -1 because starts_[0] is 0.
  return static_cast<int>(it - starts_.begin()) - 1;
}

bool GridExtents::SetSize(int index, int size) {
  // A negative size fails here, while Append and Resize clamp it to 0.
  if (index < 0 || index >= Count() || size < 0) return false;
  sizes_[static_cast<std::size_t>(index)] = size;
  // Every start after index depends on this size, so the valid prefix shrinks to index;
  // starts_[index] itself stays correct.
  clean_ = std::min(clean_, index);
  return true;
}

void GridExtents::Append(int size) {
  sizes_.push_back(std::max(size, 0));
  // The fast path applies only when every start was valid and starts_ ends exactly at the old
  // total. For example, sizes {10, 20} with starts_ {0, 10, 30} become {0, 10, 30, 35} after
  // Append(5). Otherwise the new start is left for Refresh.
  if (clean_ == Count() - 1 && starts_.size() == sizes_.size()) {
    starts_.push_back(starts_.back() + sizes_.back());
    ++clean_;
  }
}

void GridExtents::Resize(int count, int size) {
  count = std::max(count, 0);
  // Existing sizes are kept; added entries take the clamped size.
  sizes_.resize(static_cast<std::size_t>(count), std::max(size, 0));
  clean_ = std::min(clean_, count);
  // Trims starts_ to the valid prefix, which is the shape Append's fast path checks for.
  starts_.resize(static_cast<std::size_t>(clean_) + 1);
}

void GridExtents::Clear() {
  sizes_.clear();
  // starts_ keeps a single 0, because Refresh, IndexAt and Start all assume it is never empty.
  starts_.assign(1, 0);
  clean_ = 0;
}

void GridExtents::Reorder(int first, const std::vector<int>& order) {
  std::vector<int> moved;
  moved.reserve(order.size());
  const auto base = static_cast<std::size_t>(first);
  // The picked sizes go into a temporary first, because order reads from the same range being
  // overwritten. With first 2 and order {1, 0}, {a, b, c, d} becomes {a, b, d, c}.
  for (const int k : order) moved.push_back(sizes_[base + static_cast<std::size_t>(k)]);
  std::copy(moved.begin(), moved.end(), sizes_.begin() + first);
  // Every start from first on may now be wrong.
  clean_ = std::min(clean_, first);
}

// ---- GridModel

void GridModel::Notify(Change change, int first) const {
  // Without an observer, changes are silent.
  if (observer_) observer_(change, first);
}

bool GridModel::SetRowCount(int count) {
  if (count < 0) return false;
  const int old = RowCount();
  if (count == old) return true;
  // New rows get columnCount_ default cells, and heights_ is kept the same length as rows_.
  rows_.resize(static_cast<std::size_t>(count),
               std::vector<GridCell>(static_cast<std::size_t>(columnCount_)));
  heights_.Resize(count, defaultHeight_);
  fixedRows_ = std::min(fixedRows_, count);
  // Shrinking reports kRowsRemoved with first equal to the new count, meaning the rows from there
  // on are gone; growing reports kGeometry.
  Notify(count < old ? Change::kRowsRemoved : Change::kGeometry, count);
  return true;
}

bool GridModel::SetColumnCount(int count) {
  if (count < 0) return false;
  if (count == columnCount_) return true;
  const int old = columnCount_;
  for (auto& row : rows_) row.resize(static_cast<std::size_t>(count));
  columns_.Resize(count, defaultWidth_);
  columnCount_ = count;
  fixedColumns_ = std::min(fixedColumns_, count);
  // A removed sort column is dropped without a separate kContent notification.
  if (sortColumn_ >= count) sortColumn_ = -1;
  Notify(count < old ? Change::kColumnsRemoved : Change::kGeometry, count);
  return true;
}

bool GridModel::SetFixedRowCount(int count) {
  if (count < 0) return false;
  // Raises the row count first so the fixed count never exceeds it; that call notifies on its own,
  // so the observer can hear twice.
  if (count > RowCount()) SetRowCount(count);
  fixedRows_ = count;
  Notify(Change::kGeometry);
  return true;
}

bool GridModel::SetFixedColumnCount(int count) {
  if (count < 0) return false;
  if (count > columnCount_) SetColumnCount(count);
  fixedColumns_ = count;
  Notify(Change::kGeometry);
  return true;
}

void GridModel::DeleteAll() {
  rows_.clear();
  heights_.Clear();
  columns_.Clear();
  // The image list, the default sizes, the compare function and the observer are kept.
  columnCount_ = fixedRows_ = fixedColumns_ = 0;
  sortColumn_ = -1;
  Notify(Change::kReset);
}

int GridModel::AppendRow() {
  // With no columns, the new row would have no cells, so one column is added first, which also
  // notifies.
  if (columnCount_ == 0) SetColumnCount(1);
  rows_.emplace_back(static_cast<std::size_t>(columnCount_));
  heights_.Append(defaultHeight_);
  // The appended row is not in sorted order.
  sortColumn_ = -1;
  Notify(Change::kGeometry, RowCount() - 1);
  return RowCount() - 1;
}

void GridModel::SetDefaultCellSize(int width, int height) {
  // Affects only rows and columns added later; nothing is notified.
  defaultWidth_ = std::max(width, 0);
  defaultHeight_ = std::max(height, 0);
}

bool GridModel::SetColumnWidth(int col, int width) {
  // A bad index or a negative width fails inside SetSize, and then nothing is sent.
  if (!columns_.SetSize(col, width)) return false;
  Notify(Change::kGeometry);
  return true;
}

bool GridModel::SetRowHeight(int row, int height) {
  if (!heights_.SetSize(row, height)) return false;
  Notify(Change::kGeometry);
  return true;
}

const GridCell* GridModel::Cell(int row, int col) const {
  if (!IsValid(row, col)) return nullptr;
  // The pointer refers into rows_; changing the column count resizes each row and can move its
  // cells.
  return &rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
}

GridCell* GridModel::MutableCell(int row, int col) {
  if (!IsValid(row, col)) return nullptr;
  return &rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
}

void GridModel::CellChanged(int col) {
  // New content in the sort column leaves the rows unsorted by it.
  if (col == sortColumn_) sortColumn_ = -1;
  Notify(Change::kContent);
}

bool GridModel::SetText(int row, int col, const QString& text) {
  GridCell* cell = MutableCell(row, col);
  if (!cell) return false;
  cell->text = text;
  // Only text, data and image set modified; the model itself never clears it.
  cell->modified = true;
  CellChanged(col);
  return true;
}

bool GridModel::SetData(int row, int col, intptr_t data) {
  GridCell* cell = MutableCell(row, col);
  if (!cell) return false;
  cell->data = data;
  cell->modified = true;
  CellChanged(col);
  return true;
}

bool GridModel::SetImage(int row, int col, int image) {
  GridCell* cell = MutableCell(row, col);
  if (!cell) return false;
  cell->image = image;
  cell->modified = true;
  CellChanged(col);
  return true;
}

bool GridModel::SetTextUnderImage(int row, int col, bool under) {
  GridCell* cell = MutableCell(row, col);
  if (!cell) return false;
  // Unlike text, data and image, this setting neither marks the cell modified nor touches the sort
  // column.
  cell->textUnderImage = under;
  Notify(Change::kContent);
  return true;
}

bool GridModel::SetTextColour(int row, int col, const QColor& colour) {
  GridCell* cell = MutableCell(row, col);
  if (!cell) return false;
  cell->textColour = colour;
  Notify(Change::kContent);
  return true;
}

QString GridModel::Text(int row, int col) const {
  const GridCell* cell = Cell(row, col);
  // A bad index reads as an empty string here, 0 for Data and -1 for Image.
  return cell ? cell->text : QString();
}

intptr_t GridModel::Data(int row, int col) const {
  const GridCell* cell = Cell(row, col);
  return cell ? cell->data : 0;
}

int GridModel::Image(int row, int col) const {
  const GridCell* cell = Cell(row, col);
  return cell ? cell->image : -1;
}

void GridModel::SetImageList(QList<QPixmap> images) {
  images_ = std::move(images);
  Notify(Change::kContent);
}

int GridModel::AddImage(const QPixmap& image) {
  images_.append(image);
  Notify(Change::kContent);
  // Returns the new picture's index, ready for SetImage.
  return ImageCount() - 1;
}

const QPixmap* GridModel::ImageAt(int index) const {
  // An image index of -1, or any index past the list, resolves to nullptr, so the cell shows no
  // picture.
  if (index < 0 || index >= ImageCount()) return nullptr;
  return &images_[index];
}

void GridModel::ClearSortColumn() {
  // Already unsorted: no notification.
  if (sortColumn_ < 0) return;
  sortColumn_ = -1;
  Notify(Change::kContent);
}

bool GridModel::SortByColumn(int col, bool ascending) {
  if (col < 0 || col >= columnCount_) return false;
  sortColumn_ = col;
  ascending_ = ascending;
  // Fixed header rows stay where they are; only rows from fixedRows_ on are permuted.
  const int first = fixedRows_;
  const int count = RowCount() - first;
  // With one or no body row, nothing moves, but the sort column is still set and kReordered is
  // still sent.
  if (count > 1) {
    std::vector<int> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    const auto column = static_cast<std::size_t>(col);
    const auto base = static_cast<std::size_t>(first);
    auto rowOf = [&](int k) -> std::vector<GridCell>& {
      return rows_[base + static_cast<std::size_t>(k)];
    };
    // A stable sort: rows that compare equal keep their order either way.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const GridCell& x = rowOf(a)[column];
      const GridCell& y = rowOf(b)[column];
      const int c = compare_ ? compare_(x, y, col) : CompareOrdinal(x.text, y.text);
      // Descending only flips which sign counts as less; equal rows stay false in both directions,
      // which keeps them stable. With one fixed row and body texts {"b", "a", "c"}, ascending
      // gives order {1, 0, 2}.
      return ascending ? c < 0 : c > 0;
    });
    std::vector<std::vector<GridCell>> moved;
    moved.reserve(order.size());
    // A permutation cannot be applied in place by plain assignment, so the rows are moved out in
    // their new order and then moved back.
    for (const int k : order) moved.push_back(std::move(rowOf(k)));
    std::move(moved.begin(), moved.end(), rows_.begin() + first);
    // The same order permutes the heights, so each row keeps its own height.
    heights_.Reorder(first, order);
  }
  Notify(Change::kReordered, first);
  return true;
}

}  // namespace bv
