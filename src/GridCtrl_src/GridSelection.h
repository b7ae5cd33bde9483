// Which cells of the grid are selected, the selection's anchor and the focus
// cell. In row mode (the grid's list mode) whole rows are selected and kept
// as a set of row intervals, so selecting all of a long list is one interval;
// otherwise single cells are kept in a hash set. Row and column numbers are
// plain ints, so any row count works.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_set>
#include <vector>

#include "GridTypes.h"

namespace bv {

// A set of rows kept as disjoint half-open intervals [start, end).
class RowSet {
 public:
  void Add(int first, int end);
  void Remove(int first, int end);
  bool Contains(int row) const;
  // The first row >= row in the set; -1 when none.
  int Next(int row) const;
  bool IsEmpty() const { return runs_.empty(); }
  int First() const { return runs_.empty() ? -1 : runs_.begin()->first; }
  int Last() const { return runs_.empty() ? -1 : runs_.rbegin()->second - 1; }
  void Clear() { runs_.clear(); }
  const std::map<int, int>& Runs() const { return runs_; }
  friend bool operator==(const RowSet&, const RowSet&) = default;

 private:
  std::map<int, int> runs_;  // start -> end
};

class GridSelection {
 public:
  // Row mode selects whole rows. Switching clears the selection.
  void SetRowMode(bool rows);
  bool RowMode() const { return rowMode_; }

  // In row mode the column is ignored.
  bool IsSelected(int row, int col) const;
  bool IsRowSelected(int row) const;
  bool IsEmpty() const { return rowMode_ ? rows_.IsEmpty() : cells_.empty(); }

  void Select(int row, int col, bool on);
  void Toggle(int row, int col) { Select(row, col, !IsSelected(row, col)); }
  // The selection saved by SaveForDrag() (none outside a drag) plus `range`:
  // cells outside both are deselected.
  void SelectRange(const CellRange& range);
  // Replaces the selection by every cell of `range`.
  void SelectOnly(const CellRange& range);
  void Clear();

  // A drag-selection starts: later SelectRange() calls build on the selection
  // as it is now. EndDrag() forgets it.
  void SaveForDrag();
  void EndDrag();
  bool Dragging() const { return dragging_; }

  // Forgets rows or columns from `row` or `col` on (they were deleted).
  void RemoveRowsFrom(int row);
  void RemoveColumnsFrom(int col);

  // The bounding range of the selection. Row mode spans the columns from
  // `firstColumn` to the last. Nothing selected: (rowCount, columnCount) to
  // (-1, -1).
  CellRange Bounds(int rowCount, int columnCount, int firstColumn) const;
  // Rows with any selected cell, top to bottom.
  std::vector<int> SelectedRows() const;
  // The first row after `row` with any selected cell; -1 when none.
  int NextSelectedRow(int row) const;
  // Selected cells row by row, left to right (cell mode; in row mode the
  // selected rows with column -1).
  std::vector<CellRef> SelectedCells() const;

  // Where a range selection starts (the last plain click or key move).
  CellRef Anchor() const { return anchor_; }
  void SetAnchor(CellRef cell) { anchor_ = cell; }
  CellRef Focus() const { return focus_; }
  void SetFocus(CellRef cell) { focus_ = cell; }

 private:
  static uint64_t Key(int row, int col) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 32) | static_cast<uint32_t>(col);
  }
  static CellRef FromKey(uint64_t key) {
    return {static_cast<int>(key >> 32), static_cast<int>(key & 0xFFFFFFFFu)};
  }

  bool rowMode_ = false;
  RowSet rows_;
  RowSet savedRows_;
  std::unordered_set<uint64_t> cells_;
  std::unordered_set<uint64_t> savedCells_;
  bool dragging_ = false;
  // Cell mode: the range the last SelectRange() added on top of the saved
  // cells, so the next one only touches the two ranges.
  CellRange applied_;
  bool appliedValid_ = false;
  CellRef anchor_;
  CellRef focus_;
};

}  // namespace bv
