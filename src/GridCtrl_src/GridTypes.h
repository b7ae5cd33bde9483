// Small value types shared by the grid's model, selection, controller and view.
#pragma once

namespace bv {

// A cell by row and column; (-1, -1) is no cell.
struct CellRef {
  int row = -1;
  int col = -1;

  bool IsValid() const { return row >= 0 && col >= 0; }
  friend bool operator==(const CellRef&, const CellRef&) = default;
};

// Rows top..bottom and columns left..right, all inclusive. Empty when
// bottom < top or right < left.
struct CellRange {
  int top = 0;
  int left = 0;
  int bottom = -1;
  int right = -1;

  bool IsEmpty() const { return bottom < top || right < left; }
  bool Contains(int row, int col) const {
    return row >= top && row <= bottom && col >= left && col <= right;
  }
  friend bool operator==(const CellRange&, const CellRange&) = default;
};

// The range spanned by two corner cells, in any order.
inline CellRange RangeOf(CellRef a, CellRef b) {
  return {a.row < b.row ? a.row : b.row, a.col < b.col ? a.col : b.col,
          a.row < b.row ? b.row : a.row, a.col < b.col ? b.col : a.col};
}

}  // namespace bv
