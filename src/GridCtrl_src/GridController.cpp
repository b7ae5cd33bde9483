/*
 * Turns mouse, wheel and key input on a grid into scrolling, resizing and selection changes,
 * working on a GridModel, GridSelection and GridStyle that it holds by reference. It observes the
 * model so that reorders, removals and resets bring the selection and the scroll position back in
 * line. Positions are viewport pixels: fixed rows and columns stay in place while the rest move by
 * scroll_, and CellAt and CellRect convert between pixels and cells. A left press picks a mode
 * (column resize, row resize or selecting) that later moves and the release act on, and a timer
 * keeps scrolling and extending a drag while the pointer is outside the cells. The signals tell
 * the view what to repaint or report.
 */
#include "GridController.h"

#include <QApplication>
#include <QClipboard>
#include <algorithm>

#include "GridModel.h"
#include "GridSelection.h"
#include "GridStyle.h"

namespace bv {

GridController::GridController(GridModel& model, GridSelection& selection, const GridStyle& style,
                               QObject* parent)
    : QObject(parent), model_(model), selection_(selection), style_(style) {
  dragTimer_.setInterval(kDragScrollMs);
  connect(&dragTimer_, &QTimer::timeout, this, &GridController::StepDragTimer);
  // Every change ends in changed(); the kinds that alter sizes or counts also emit
  // geometryChanged().
  model_.SetObserver([this](GridModel::Change change, int first) {
    switch (change) {
      case GridModel::Change::kContent:
        break;
      case GridModel::Change::kGeometry:
        emit geometryChanged();
        break;
      case GridModel::Change::kReordered:
        // The selected positions no longer hold the rows that were selected.
        selection_.Clear();
        break;
      case GridModel::Change::kRowsRemoved:
        // first is the first removed row, so selection entries from that row on are dropped.
        selection_.RemoveRowsFrom(first);
        emit geometryChanged();
        break;
      case GridModel::Change::kColumnsRemoved:
        selection_.RemoveColumnsFrom(first);
        emit geometryChanged();
        break;
      case GridModel::Change::kReset:
        selection_.Clear();
        // A reset also ends any press in progress and stops the drag timer, so a drag started
        // before the reset cannot go on. SetScrollPos then clamps to the new, possibly empty,
        // model.
        selection_.SetFocus({});
        selection_.SetAnchor({});
        mode_ = Mode::kNone;
        dragTimer_.stop();
        SetScrollPos({0, 0});
        emit geometryChanged();
        break;
    }
    emit changed();
  });
}

GridController::~GridController() {
  // Clears the observer so that the model no longer calls a lambda holding this destroyed
  // controller.
  model_.SetObserver({});
}

// Switching modes drops the focus, the anchor and the sort column, but leaves the selected cells
// as they are.
void GridController::SetListMode(bool on) {
  selection_.SetRowMode(on);
  selection_.SetFocus({});
  selection_.SetAnchor({});
  model_.ClearSortColumn();
  emit changed();
}

bool GridController::ListMode() const {
  return selection_.RowMode();
}

// ---- Geometry

void GridController::SetViewportSize(QSize size) {
  viewport_ = size;
  // A new viewport size changes MaxScroll, so the current position is clamped again.
  ClampScroll();
}

// Both totals and the viewport include the fixed band. For example, columns totalling 900 px in a
// 600 px viewport allow a horizontal scroll of 300.
QPoint GridController::MaxScroll() const {
  return {std::max(0, model_.Columns().Total() - viewport_.width()),
          std::max(0, model_.Rows().Total() - viewport_.height())};
}

void GridController::SetScrollPos(QPoint pos) {
  const QPoint max = MaxScroll();
  pos = {std::clamp(pos.x(), 0, max.x()), std::clamp(pos.y(), 0, max.y())};
  // The signals fire only when the clamped position really changes.
  if (pos == scroll_) return;
  scroll_ = pos;
  emit scrolled(scroll_);
  emit changed();
}

// Scrolls by whole rows, measured from the row at the top edge below the fixed band. With a 20 px
// fixed row, 20 px rows and a scroll of 30, IndexAt(50) gives row 2, which starts at 40 and is
// half hidden. Down by one scrolls to row 3 (scroll 40), while up by one becomes 0 and shows row 2
// whole (scroll 20).
void GridController::ScrollLines(int rows) {
  const GridExtents& extents = model_.Rows();
  const int fixed = model_.FixedRowsHeight();
  const int first = model_.FixedRowCount();
  if (rows == 0 || model_.RowCount() <= first) return;
  int top = extents.IndexAt(fixed + scroll_.y());
  // A negative IndexAt means the position lies past the last row, which is then used as the top
  // row.
  if (top < 0) top = model_.RowCount() - 1;
  // Up from a row that is partly scrolled away first shows that row whole.
  if (rows < 0 && extents.Start(top) - fixed < scroll_.y()) ++rows;
  // The target is kept between the first scrollable row and the last row; SetScrollPos then also
  // limits it to MaxScroll.
  const int target = std::clamp(top + rows, first, model_.RowCount() - 1);
  SetScrollPos({scroll_.x(), extents.Start(target) - fixed});
}

void GridController::ScrollColumns(int cols) {
  const GridExtents& extents = model_.Columns();
  const int fixed = model_.FixedColumnsWidth();
  const int first = model_.FixedColumnCount();
  if (cols == 0 || model_.ColumnCount() <= first) return;
  int left = extents.IndexAt(fixed + scroll_.x());
  if (left < 0) left = model_.ColumnCount() - 1;
  if (cols < 0 && extents.Start(left) - fixed < scroll_.x()) ++cols;
  const int target = std::clamp(left + cols, first, model_.ColumnCount() - 1);
  SetScrollPos({extents.Start(target) - fixed, scroll_.y()});
}

// Fixed rows and columns are always visible, so only scrollable indices move the view. A cell
// larger than the room is aligned by its top or left: with room 100, top 250, bottom 280 and
// scroll 100, the scroll becomes min(250, 180), which is 180.
void GridController::EnsureVisible(int row, int col) {
  QPoint pos = scroll_;
  if (row >= model_.FixedRowCount() && row < model_.RowCount()) {
    const int fixed = model_.FixedRowsHeight();
    const int top = model_.Rows().Start(row) - fixed;
    const int bottom = model_.Rows().Start(row + 1) - fixed;
    const int room = viewport_.height() - fixed;
    if (top < pos.y()) {
      pos.setY(top);
    } else if (bottom > pos.y() + room) {
      pos.setY(std::min(top, bottom - room));
    }
  }
  if (col >= model_.FixedColumnCount() && col < model_.ColumnCount()) {
    const int fixed = model_.FixedColumnsWidth();
    const int left = model_.Columns().Start(col) - fixed;
    const int right = model_.Columns().Start(col + 1) - fixed;
    const int room = viewport_.width() - fixed;
    if (left < pos.x()) {
      pos.setX(left);
    } else if (right > pos.x() + room) {
      pos.setX(std::min(left, right - room));
    }
  }
  SetScrollPos(pos);
}

CellRef GridController::CellAt(QPoint pos) const {
  if (pos.x() < 0 || pos.y() < 0) return {};
  const int fixedWidth = model_.FixedColumnsWidth();
  const int fixedHeight = model_.FixedRowsHeight();
  // Pixels inside the fixed band are not shifted by the scroll; all other pixels are.
  const int col = model_.Columns().IndexAt(pos.x() < fixedWidth ? pos.x() : pos.x() + scroll_.x());
  const int row = model_.Rows().IndexAt(pos.y() < fixedHeight ? pos.y() : pos.y() + scroll_.y());
  if (row < 0 || col < 0) return {};
  return {row, col};
}

QRect GridController::CellRect(int row, int col) const {
  const GridExtents& rows = model_.Rows();
  const GridExtents& cols = model_.Columns();
  const int x = cols.Start(col) - (col < model_.FixedColumnCount() ? 0 : scroll_.x());
  const int y = rows.Start(row) - (row < model_.FixedRowCount() ? 0 : scroll_.y());
  return {x, y, cols.Size(col), rows.Size(row)};
}

// An axis with no scrollable entries or no room beyond the fixed band keeps the default range. The
// first entry is the one that starts at or before the band's edge, so a partly hidden row or
// column counts as visible.
CellRange GridController::VisibleRange() const {
  CellRange range;
  const int fixedHeight = model_.FixedRowsHeight();
  const int fixedWidth = model_.FixedColumnsWidth();
  if (model_.RowCount() > model_.FixedRowCount() && viewport_.height() > fixedHeight) {
    const GridExtents& rows = model_.Rows();
    range.top =
        std::max(rows.LastStartAtOrBefore(fixedHeight + scroll_.y()), model_.FixedRowCount());
    range.bottom = std::min(rows.LastStartAtOrBefore(scroll_.y() + viewport_.height() - 1),
                            model_.RowCount() - 1);
  }
  if (model_.ColumnCount() > model_.FixedColumnCount() && viewport_.width() > fixedWidth) {
    const GridExtents& cols = model_.Columns();
    range.left =
        std::max(cols.LastStartAtOrBefore(fixedWidth + scroll_.x()), model_.FixedColumnCount());
    range.right = std::min(cols.LastStartAtOrBefore(scroll_.x() + viewport_.width() - 1),
                           model_.ColumnCount() - 1);
  }
  return range;
}

namespace {

// The entry whose divider at its end is within reach of `pos`, or -1. Left
// of a divider that is the shown entry before it; right of it, the last
// zero-sized entry there when there is one, so a hidden column or row can be
// dragged open again.
int DividerAt(const GridExtents& extents, int pos) {
  // Takes the last entry that starts within reach to the right of pos; the entry before it ends on
  // that divider. A divider more than kResizeCapture px to the left gives -1.
  int index = extents.LastStartAtOrBefore(pos + GridController::kResizeCapture) - 1;
  if (index < 0) return -1;
  const int edge = extents.Start(index + 1);
  if (edge < pos - GridController::kResizeCapture) return -1;
  if (pos < edge) {
    while (index > 0 && extents.Size(index) == 0) --index;
  }
  return index;
}

}  // namespace

int GridController::ColumnDividerAt(QPoint pos) const {
  // Column dividers are caught only within the fixed header rows.
  if (pos.y() < 0 || pos.y() >= model_.FixedRowsHeight()) return -1;
  const bool fixedPart = pos.x() < model_.FixedColumnsWidth();
  const int col = DividerAt(model_.Columns(), fixedPart ? pos.x() : pos.x() + scroll_.x());
  // A divider inside the fixed band must belong to a fixed column and one outside it to a
  // scrollable column; a mix is rejected because the two parts use different pixel origins.
  if (col < 0 || fixedPart != (col < model_.FixedColumnCount())) return -1;
  return col;
}

int GridController::RowDividerAt(QPoint pos) const {
  if (pos.x() < 0 || pos.x() >= model_.FixedColumnsWidth()) return -1;
  const bool fixedPart = pos.y() < model_.FixedRowsHeight();
  const int row = DividerAt(model_.Rows(), fixedPart ? pos.y() : pos.y() + scroll_.y());
  if (row < 0 || fixedPart != (row < model_.FixedRowCount())) return -1;
  return row;
}

Qt::CursorShape GridController::CursorAt(QPoint pos) const {
  // During a resize the split cursor stays even when the pointer leaves the divider.
  if (mode_ == Mode::kResizeColumn || ColumnDividerAt(pos) >= 0) return Qt::SplitHCursor;
  if (mode_ == Mode::kResizeRow || RowDividerAt(pos) >= 0) return Qt::SplitVCursor;
  return Qt::ArrowCursor;
}

// Pulls a drag position back inside the visible scrollable cells, so a pointer beyond an edge
// selects up to the border cell. When nothing scrollable is visible, the result is an invalid ref.
CellRef GridController::ClampedCellAt(QPoint pos) const {
  const CellRange visible = VisibleRange();
  if (visible.IsEmpty()) return {};
  const QRect first = CellRect(visible.top, visible.left);
  const QRect last = CellRect(visible.bottom, visible.right);
  const int x = std::clamp(pos.x(), std::max(first.left(), model_.FixedColumnsWidth()),
                           std::min(last.right(), viewport_.width() - 1));
  const int y = std::clamp(pos.y(), std::max(first.top(), model_.FixedRowsHeight()),
                           std::min(last.bottom(), viewport_.height() - 1));
  const CellRef cell = CellAt({x, y});
  if (cell.row < model_.FixedRowCount() || cell.col < model_.FixedColumnCount()) return {};
  return cell;
}

bool GridController::OutsideCells(QPoint pos) const {
  return pos.y() < model_.FixedRowsHeight() || pos.y() >= viewport_.height() ||
         pos.x() < model_.FixedColumnsWidth() || pos.x() >= viewport_.width();
}

CellRange GridController::RowRange(int row) const {
  return {row, model_.FixedColumnCount(), row, model_.ColumnCount() - 1};
}

void GridController::SelectSpan(CellRef from, CellRef to) {
  const CellRange range = RangeOf(from, to);
  // In list mode a span covers whole rows across every scrollable column.
  selection_.SelectRange(ListMode() ? CellRange{range.top, model_.FixedColumnCount(), range.bottom,
                                                model_.ColumnCount() - 1}
                                    : range);
}

CellRange GridController::CellOrRow(CellRef cell) const {
  if (ListMode()) return RowRange(cell.row);
  return {cell.row, cell.col, cell.row, cell.col};
}

// ---- Mouse

void GridController::MousePress(QPoint pos, Qt::MouseButton button,
                                Qt::KeyboardModifiers modifiers) {
  // Right presses are ignored here; the right click is handled on release.
  if (button != Qt::LeftButton) return;
  lastPos_ = pos;
  if (const int col = ColumnDividerAt(pos); col >= 0) {
    mode_ = Mode::kResizeColumn;
    resizeIndex_ = col;
    // The origin is the column's left edge in viewport pixels; MouseMove makes the width the
    // pointer's x minus this origin.
    resizeOrigin_ = CellRect(0, col).left();
    return;
  }
  if (const int row = RowDividerAt(pos); row >= 0) {
    mode_ = Mode::kResizeRow;
    resizeIndex_ = row;
    resizeOrigin_ = CellRect(row, 0).top();
    return;
  }
  const CellRef cell = CellAt(pos);
  if (!cell.IsValid()) return;
  if (cell.row < model_.FixedRowCount()) {
    emit headerClicked(cell.col);
    return;
  }
  if (cell.col < model_.FixedColumnCount()) return;

  emit selectionChanging();
  // In single-row list mode a press selects just its row, and any previous selection is dropped.
  if (ListMode() && singleRow_) {
    selection_.SelectOnly(RowRange(cell.row));
    selection_.SetAnchor(cell);
  } else if ((modifiers & Qt::ShiftModifier) && selection_.Anchor().IsValid()) {
    // From the anchor, replacing the selection.
    selection_.EndDrag();
    SelectSpan(selection_.Anchor(), cell);
  } else {
    // A plain press works as with Ctrl: it toggles its row or cell and keeps
    // the rest of the selection.
    selection_.Toggle(cell.row, cell.col);
    selection_.SaveForDrag();
    selection_.SetAnchor(cell);
  }
  selection_.SetFocus(cell);
  pressCell_ = cell;
  dragCell_ = cell;
  // The selecting mode makes moves extend the selection and makes the release emit clicked.
  mode_ = Mode::kSelecting;
  emit changed();
}

void GridController::ExtendTo(CellRef cell) {
  // Acts only when the cell changes, so moves within one cell emit nothing.
  if (!cell.IsValid() || cell == dragCell_) return;
  dragCell_ = cell;
  selection_.SetFocus(cell);
  if (ListMode() && singleRow_) {
    selection_.SelectOnly(RowRange(cell.row));
    selection_.SetAnchor(cell);
  } else {
    SelectSpan(selection_.Anchor(), cell);
  }
  emit changed();
}

void GridController::MouseMove(QPoint pos) {
  lastPos_ = pos;
  switch (mode_) {
    case Mode::kNone:
      return;
    case Mode::kResizeColumn:
      // Widths never drop below 0; a zero-width column can be caught again by DividerAt.
      model_.SetColumnWidth(resizeIndex_, std::max(0, pos.x() - resizeOrigin_));
      return;
    case Mode::kResizeRow:
      model_.SetRowHeight(resizeIndex_, std::max(0, pos.y() - resizeOrigin_));
      return;
    case Mode::kSelecting:
      break;
  }
  // Outside the cells the timer keeps stepping every kDragScrollMs until the pointer comes back or
  // the button is released.
  if (OutsideCells(pos)) {
    if (!dragTimer_.isActive()) dragTimer_.start();
  } else {
    dragTimer_.stop();
  }
  ExtendTo(ClampedCellAt(pos));
}

void GridController::StepDragTimer() {
  // The timer stops itself once the drag has ended or the pointer is back over the cells.
  if (mode_ != Mode::kSelecting || !OutsideCells(lastPos_)) {
    dragTimer_.stop();
    return;
  }
  // Each tick scrolls one line or column on each axis the pointer has left, then extends to the
  // new border cell.
  if (lastPos_.y() < model_.FixedRowsHeight()) {
    ScrollLines(-1);
  } else if (lastPos_.y() >= viewport_.height()) {
    ScrollLines(1);
  }
  if (lastPos_.x() < model_.FixedColumnsWidth()) {
    ScrollColumns(-1);
  } else if (lastPos_.x() >= viewport_.width()) {
    ScrollColumns(1);
  }
  ExtendTo(ClampedCellAt(lastPos_));
}

void GridController::MouseRelease(QPoint pos, Qt::MouseButton button) {
  if (button == Qt::RightButton) {
    RightClick(pos);
    return;
  }
  if (button != Qt::LeftButton) return;
  dragTimer_.stop();
  // The mode is cleared before the check, so the release ends a resize as well.
  const Mode was = mode_;
  mode_ = Mode::kNone;
  if (was != Mode::kSelecting) return;
  selection_.EndDrag();
  // Reports the cell of the press, not the cell of the release.
  emit clicked(pressCell_.row, pressCell_.col);
  emit selectionChanged();
}

void GridController::RightClick(QPoint pos) {
  CellRef cell = CellAt(pos);
  if (cell.IsValid()) {
    // A click on a header is moved to the first scrollable row or column before the validity
    // check.
    cell = {std::max(cell.row, model_.FixedRowCount()),
            std::max(cell.col, model_.FixedColumnCount())};
  }
  if (!model_.IsValid(cell.row, cell.col)) {
    // Outside every cell, the signal carries -1 for both row and column.
    emit rightClicked(-1, -1);
    return;
  }
  selection_.SetFocus(cell);
  emit changed();
  emit rightClicked(cell.row, cell.col);
}

void GridController::MouseDoubleClick(QPoint pos, Qt::MouseButton button) {
  if (button != Qt::LeftButton) return;
  // The mode the press set is cleared, so the double-click does not leave a resize or drag
  // running.
  mode_ = Mode::kNone;
  if (const int col = ColumnDividerAt(pos); col >= 0) {
    AutoSizeColumn(model_, style_, col);
  } else if (const int row = RowDividerAt(pos); row >= 0) {
    AutoSizeRow(model_, style_, row);
  }
}

void GridController::Wheel(QPoint angleDelta) {
  // A notch is 120 eighths of a degree; finer wheels add up to notches.
  wheelRemainder_ += angleDelta.y();
  const int notches = wheelRemainder_ / 120;
  wheelRemainder_ -= notches * 120;
  if (notches != 0) ScrollLines(-notches * QApplication::wheelScrollLines());
  if (const int columns = angleDelta.x() / 120; columns != 0) ScrollColumns(-columns);
}

// ---- Keys

int GridController::NextVisibleRow(int row, int step) const {
  // Skips zero-height rows, and stays on `row` when no visible row exists in that direction. The
  // start may be outside the rows, as with Home and End.
  for (int r = row + step; r >= model_.FixedRowCount() && r < model_.RowCount(); r += step) {
    if (model_.RowHeight(r) > 0) return r;
  }
  return row;
}

int GridController::NextVisibleColumn(int col, int step) const {
  for (int c = col + step; c >= model_.FixedColumnCount() && c < model_.ColumnCount(); c += step) {
    if (model_.ColumnWidth(c) > 0) return c;
  }
  return col;
}

CellRef GridController::KeyTarget(int key, CellRef focus) const {
  const int firstRow = model_.FixedRowCount();
  const int firstCol = model_.FixedColumnCount();
  // The page is the scrollable room, at least 1 px.
  const int page = std::max(1, viewport_.height() - model_.FixedRowsHeight());
  switch (key) {
    case Qt::Key_Up:
      return {NextVisibleRow(focus.row, -1), focus.col};
    case Qt::Key_Down:
      return {NextVisibleRow(focus.row, 1), focus.col};
    case Qt::Key_Left:
      return {focus.row, NextVisibleColumn(focus.col, -1)};
    case Qt::Key_Right:
      return {focus.row, NextVisibleColumn(focus.col, 1)};
    case Qt::Key_PageDown: {
      // The row a page further down, or the last one.
      int row = model_.Rows().IndexAt(model_.Rows().Start(focus.row) + page);
      // A position past the last row lands on the last visible row, and max keeps PageDown from
      // moving up.
      if (row < 0) row = NextVisibleRow(model_.RowCount(), -1);
      return {std::max(row, focus.row), focus.col};
    }
    case Qt::Key_PageUp: {
      const int y = model_.Rows().Start(focus.row) - page;
      // A target above the first scrollable row's top goes to that row, and a hidden row gives way
      // to the next visible one below.
      int row = y < model_.Rows().Start(firstRow) ? firstRow : model_.Rows().IndexAt(y);
      if (model_.RowHeight(row) == 0) row = NextVisibleRow(row, 1);
      return {std::min(row, focus.row), focus.col};
    }
    case Qt::Key_Home:
      return {NextVisibleRow(firstRow - 1, 1), NextVisibleColumn(firstCol - 1, 1)};
    case Qt::Key_End:
      return {NextVisibleRow(model_.RowCount(), -1), NextVisibleColumn(model_.ColumnCount(), -1)};
    default:
      return {};
  }
}

bool GridController::KeyPress(int key, Qt::KeyboardModifiers modifiers) {
  const bool ctrl = modifiers & Qt::ControlModifier;
  if (ctrl && key == Qt::Key_A) {
    SelectAll();
    return true;
  }
  if (ctrl && (key == Qt::Key_C || key == Qt::Key_Insert)) {
    Copy();
    return true;
  }
  if (ctrl && key == Qt::Key_Plus && (modifiers & Qt::KeypadModifier)) {
    AutoSizeColumns(model_, style_);
    return true;
  }
  const CellRef focus = selection_.Focus();
  // Without a valid focus the key is not handled, so the caller can use it.
  if (!model_.IsValid(focus.row, focus.col)) return false;
  const CellRef next = KeyTarget(key, focus);
  // Keys that would leave the scrollable cells, or that this controller does not handle, are not
  // consumed.
  if (!model_.IsValid(next.row, next.col) || next.row < model_.FixedRowCount() ||
      next.col < model_.FixedColumnCount()) {
    return false;
  }
  // Already at the edge: the key is consumed, but nothing changes and no signal is sent.
  if (next == focus) return true;

  emit selectionChanging();
  selection_.SetFocus(next);
  selection_.EndDrag();
  // Shift extends from the anchor, or from the old focus when there is no anchor; single-row list
  // mode ignores Shift.
  if ((modifiers & Qt::ShiftModifier) && !(ListMode() && singleRow_)) {
    if (!selection_.Anchor().IsValid()) selection_.SetAnchor(focus);
    SelectSpan(selection_.Anchor(), next);
  } else {
    selection_.SetAnchor(next);
    selection_.SelectOnly(CellOrRow(next));
  }
  EnsureVisible(next.row, next.col);
  emit changed();
  emit selectionChanged();
  return true;
}

// ---- Commands

void GridController::SelectAll() {
  emit selectionChanging();
  // Covers every scrollable cell, hidden ones included.
  selection_.SelectOnly({model_.FixedRowCount(), model_.FixedColumnCount(), model_.RowCount() - 1,
                         model_.ColumnCount() - 1});
  emit changed();
  emit selectionChanged();
}

void GridController::ClearSelection() {
  selection_.Clear();
  selection_.SetFocus({});
  selection_.SetAnchor({});
  emit changed();
}

// Rows are separated by CRLF and cells by tabs. Hidden rows and columns are left out, and
// unselected cells inside the bounds give empty cells so the columns line up. For example, (1,1)
// "A" and (2,2) "D" selected gives "A\t", CRLF, "\tD".
QString GridController::CopyText() const {
  const CellRange range =
      selection_.Bounds(model_.RowCount(), model_.ColumnCount(), model_.FixedColumnCount());
  QString text;
  if (range.IsEmpty()) return text;
  bool firstRow = true;
  for (int row = range.top; row <= range.bottom; ++row) {
    if (model_.RowHeight(row) <= 0) continue;
    if (!firstRow) text += QStringLiteral("\r\n");
    firstRow = false;
    for (int col = range.left; col <= range.right; ++col) {
      if (model_.ColumnWidth(col) <= 0) continue;
      if (selection_.IsSelected(row, col)) text += model_.Text(row, col);
      if (col != range.right) text += u'\t';
    }
  }
  return text;
}

bool GridController::Copy() {
  // With nothing selected, the clipboard is left untouched and the result is false.
  if (selection_.IsEmpty()) return false;
  QApplication::clipboard()->setText(CopyText());
  return true;
}

}  // namespace bv

// The meta-object code for the signals, compiled with this file.
#include "moc_GridController.cpp"  // NOLINT(bugprone-suspicious-include)
