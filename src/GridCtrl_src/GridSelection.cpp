/*
 * Keeps the selection in one of two forms, chosen by rowMode_: a RowSet of half-open row
 * intervals, or a hash set of cells keyed with the row in the high 32 bits and the column in the
 * low 32. RowSet keeps its start-to-end map disjoint and free of touching runs by merging on Add
 * and splitting on Remove. Drag selection runs in three steps: SaveForDrag copies the selection,
 * each SelectRange rebuilds from that copy plus the new range, and EndDrag drops the copy. In cell
 * mode, applied_ remembers the range last laid over the copy, so the next SelectRange undoes only
 * that range.
 */
#include "GridSelection.h"

#include <algorithm>
#include <climits>
#include <iterator>

namespace bv {

// ---- RowSet

void RowSet::Add(int first, int end) {
  // An empty or inverted interval is ignored.
  if (first >= end) return;
  // Only the run just before the first start greater than first can start at or before first. For
  // example, runs {[2,5)} with Add(5,8) merge into [2,8).
  auto it = runs_.upper_bound(first);
  if (it != runs_.begin()) {
    auto prev = std::prev(it);
    if (prev->second >= first) {  // overlaps or touches: merge into it
      first = prev->first;
      end = std::max(end, prev->second);
      it = prev;
    }
  }
  // Absorbs the following runs that start at or before end, including touching ones. For example,
  // {[2,5),[6,9)} with Add(4,6) becomes {[2,9)}.
  while (it != runs_.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = runs_.erase(it);
  }
  runs_.emplace(first, end);
}

void RowSet::Remove(int first, int end) {
  if (first >= end) return;
  // Runs starting at first or later are handled by the loop; prev can only be a run that starts
  // before first.
  auto it = runs_.lower_bound(first);
  if (it != runs_.begin()) {
    auto prev = std::prev(it);
    if (prev->second > first) {  // a run that starts before `first` reaches into it
      const int runEnd = prev->second;
      prev->second = first;
      // The removed interval lies inside one run, which splits it. For example, [2,10) minus [4,6)
      // leaves [2,4) and [6,10).
      if (runEnd > end) {
        runs_.emplace(end, runEnd);
        return;
      }
    }
  }
  while (it != runs_.end() && it->first < end) {
    if (it->second > end) {
      const int runEnd = it->second;
      runs_.erase(it);
      // Map keys cannot change, so a run reaching past end is erased and put back starting at end.
      runs_.emplace(end, runEnd);
      return;
    }
    it = runs_.erase(it);
  }
}

bool RowSet::Contains(int row) const {
  auto it = runs_.upper_bound(row);
  if (it == runs_.begin()) return false;
  // A row is contained when the last run starting at or before it still ends after it.
  return std::prev(it)->second > row;
}

int RowSet::Next(int row) const {
  auto it = runs_.upper_bound(row);
  // A row inside a run is its own answer; otherwise the answer is the start of the next run.
  if (it != runs_.begin() && std::prev(it)->second > row) return row;
  return it == runs_.end() ? -1 : it->first;
}

// ---- GridSelection

void GridSelection::SetRowMode(bool rows) {
  // The two forms cannot convert into each other, so the selection is cleared first, which also
  // ends any drag.
  Clear();
  rowMode_ = rows;
}

bool GridSelection::IsSelected(int row, int col) const {
  if (rowMode_) return rows_.Contains(row);
  return cells_.contains(Key(row, col));
}

bool GridSelection::IsRowSelected(int row) const {
  if (rowMode_) return rows_.Contains(row);
  // In cell mode, this scans every selected cell.
  return std::any_of(cells_.begin(), cells_.end(),
                     [row](uint64_t key) { return FromKey(key).row == row; });
}

void GridSelection::Select(int row, int col, bool on) {
  // In row mode the column is ignored and may be negative.
  if (row < 0 || (!rowMode_ && col < 0)) return;
  // A direct change voids applied_, so the next drag SelectRange rebuilds from the saved copy.
  appliedValid_ = false;
  if (rowMode_) {
    if (on) {
      rows_.Add(row, row + 1);
    } else {
      rows_.Remove(row, row + 1);
    }
  } else if (on) {
    cells_.insert(Key(row, col));
  } else {
    cells_.erase(Key(row, col));
  }
}

void GridSelection::SelectRange(const CellRange& range) {
  if (rowMode_) {
    // In row mode, the rebuild is just a copy of the saved intervals plus one more; outside a
    // drag, the range replaces the selection.
    rows_ = dragging_ ? savedRows_ : RowSet();
    if (!range.IsEmpty()) rows_.Add(range.top, range.bottom + 1);
    return;
  }
  if (!dragging_) {
    SelectOnly(range);
    return;
  }
  if (appliedValid_) {
    // Take back what the last range added, unless the saved selection had it.
    for (int r = applied_.top; r <= applied_.bottom; ++r) {
      for (int c = applied_.left; c <= applied_.right; ++c) {
        // Erases cells from the old range that are neither in the new range nor saved. For
        // example, with (0,0) saved, an applied range of rows 0..2 in column 0, and a new range of
        // rows 0..1, only (2,0) is erased.
        if (!range.Contains(r, c) && !savedCells_.contains(Key(r, c))) cells_.erase(Key(r, c));
      }
    }
  } else {
    // Without a valid applied range, for instance after Select or a removal, the copy is restored
    // in full.
    cells_ = savedCells_;
  }
  for (int r = range.top; r <= range.bottom; ++r) {
    for (int c = range.left; c <= range.right; ++c) cells_.insert(Key(r, c));
  }
  applied_ = range;
  appliedValid_ = true;
}

void GridSelection::SelectOnly(const CellRange& range) {
  appliedValid_ = false;
  rows_.Clear();
  cells_.clear();
  // A range with a negative top selects nothing.
  if (range.IsEmpty() || range.top < 0) return;
  if (rowMode_) {
    rows_.Add(range.top, range.bottom + 1);
    return;
  }
  cells_.reserve(static_cast<std::size_t>(range.bottom - range.top + 1) *
                 static_cast<std::size_t>(range.right - range.left + 1));
  for (int r = range.top; r <= range.bottom; ++r) {
    for (int c = range.left; c <= range.right; ++c) cells_.insert(Key(r, c));
  }
}

void GridSelection::Clear() {
  rows_.Clear();
  cells_.clear();
  // Also ends any drag, so a later SelectRange does not bring the saved selection back.
  EndDrag();
}

void GridSelection::SaveForDrag() {
  dragging_ = true;
  if (rowMode_) {
    savedRows_ = rows_;
  } else {
    savedCells_ = cells_;
    // Marking applied valid lets the first SelectRange skip restoring cells_, which still equals
    // the copy.
    applied_ = CellRange{};  // nothing added on top yet
    appliedValid_ = true;
  }
}

void GridSelection::EndDrag() {
  dragging_ = false;
  appliedValid_ = false;
  savedRows_.Clear();
  savedCells_.clear();
}

void GridSelection::RemoveRowsFrom(int row) {
  appliedValid_ = false;
  // INT_MAX as the end removes every row from row on.
  rows_.Remove(row, INT_MAX);
  savedRows_.Remove(row, INT_MAX);
  std::erase_if(cells_, [row](uint64_t key) { return FromKey(key).row >= row; });
  std::erase_if(savedCells_, [row](uint64_t key) { return FromKey(key).row >= row; });
  // An anchor or focus in the removed part resets to a default CellRef.
  if (anchor_.row >= row) anchor_ = {};
  if (focus_.row >= row) focus_ = {};
}

void GridSelection::RemoveColumnsFrom(int col) {
  appliedValid_ = false;
  // The row-mode sets are left alone, because every row survives a column removal.
  std::erase_if(cells_, [col](uint64_t key) { return FromKey(key).col >= col; });
  std::erase_if(savedCells_, [col](uint64_t key) { return FromKey(key).col >= col; });
  if (anchor_.col >= col) anchor_ = {};
  if (focus_.col >= col) focus_ = {};
}

CellRange GridSelection::Bounds(int rowCount, int columnCount, int firstColumn) const {
  // An empty result is inverted: top and left sit past the last index, and bottom and right are
  // -1.
  const CellRange none{rowCount, columnCount, -1, -1};
  if (rowMode_) {
    // Row mode with no column from firstColumn on yields nothing.
    if (rows_.IsEmpty() || firstColumn >= columnCount) return none;
    return {rows_.First(), firstColumn, rows_.Last(), columnCount - 1};
  }
  if (cells_.empty()) return none;
  // top and left start at INT_MAX so that the first cell sets them.
  CellRange bounds{INT_MAX, INT_MAX, -1, -1};
  for (const uint64_t key : cells_) {
    const CellRef cell = FromKey(key);
    bounds.top = std::min(bounds.top, cell.row);
    bounds.bottom = std::max(bounds.bottom, cell.row);
    bounds.left = std::min(bounds.left, cell.col);
    bounds.right = std::max(bounds.right, cell.col);
  }
  return bounds;
}

std::vector<int> GridSelection::SelectedRows() const {
  std::vector<int> rows;
  if (rowMode_) {
    // Runs come in ascending order, so the rows do too.
    for (const auto& [first, end] : rows_.Runs()) {
      for (int r = first; r < end; ++r) rows.push_back(r);
    }
    return rows;
  }
  for (const uint64_t key : cells_) rows.push_back(FromKey(key).row);
  std::sort(rows.begin(), rows.end());
  // Several cells can share a row and the hash set is unordered, so the rows are sorted and
  // deduplicated.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

int GridSelection::NextSelectedRow(int row) const {
  // A negative row starts the search at row 0; otherwise the search starts after row.
  const int from = row < 0 ? 0 : row + 1;
  if (rowMode_) return rows_.Next(from);
  int next = -1;
  for (const uint64_t key : cells_) {
    const int r = FromKey(key).row;
    if (r >= from && (next < 0 || r < next)) next = r;
  }
  return next;
}

std::vector<CellRef> GridSelection::SelectedCells() const {
  std::vector<CellRef> cells;
  if (rowMode_) {
    // Row mode has no columns, so each row is reported with column -1.
    for (const int r : SelectedRows()) cells.push_back({r, -1});
    return cells;
  }
  std::vector<uint64_t> keys(cells_.begin(), cells_.end());
  std::sort(keys.begin(), keys.end());  // the key orders by row, then column
  cells.reserve(keys.size());
  for (const uint64_t key : keys) cells.push_back(FromKey(key));
  return cells;
}

}  // namespace bv
