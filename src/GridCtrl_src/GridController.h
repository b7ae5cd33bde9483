// The grid's input handling: mouse presses, drags, releases, double clicks,
// the wheel and keys turned into selection, focus, scrolling, column and row
// sizes and notifications. It knows the viewport's size and the scroll
// position, so it can be driven with points and keys in a test without any
// painting; the view feeds it its events and follows its signals.
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>

#include "GridTypes.h"

namespace bv {

class GridModel;
class GridSelection;
struct GridStyle;

class GridController : public QObject {
  Q_OBJECT

 public:
  // Pixels either side of a divider that grab it.
  static constexpr int kResizeCapture = 3;
  // How often a drag-selection scrolls while the pointer is outside the cells.
  static constexpr int kDragScrollMs = 25;

  // Becomes the model's observer. All three must outlive the controller.
  GridController(GridModel& model, GridSelection& selection, const GridStyle& style,
                 QObject* parent = nullptr);
  ~GridController() override;

  // List mode selects whole rows. Switching clears the selection, the focus
  // and the sort column.
  void SetListMode(bool on);
  bool ListMode() const;
  // In list mode: a click replaces the selection by its row instead of
  // toggling it, and at most one row is selected.
  void SetSingleRowSelection(bool on) { singleRow_ = on; }
  bool SingleRowSelection() const { return singleRow_; }

  // ---- Geometry, in viewport coordinates. Fixed rows and columns stay at
  // the top and left; the rest scrolls by ScrollPos() pixels.
  void SetViewportSize(QSize size);
  QSize ViewportSize() const { return viewport_; }
  QPoint ScrollPos() const { return scroll_; }
  QPoint MaxScroll() const;
  // Clamped to 0..MaxScroll(); emits scrolled() when it moves.
  void SetScrollPos(QPoint pos);
  void ClampScroll() { SetScrollPos(scroll_); }
  // Scrolls by whole rows or columns (negative: up or left).
  void ScrollLines(int rows);
  void ScrollColumns(int cols);
  // Scrolls as little as needed to show the cell (fixed parts need none).
  void EnsureVisible(int row, int col);

  // The cell under a point, fixed cells included; (-1, -1) outside.
  CellRef CellAt(QPoint pos) const;
  QRect CellRect(int row, int col) const;
  // The non-fixed rows and columns at least partly in view (empty when none).
  CellRange VisibleRange() const;
  // The column or row whose divider is within reach of the point, on the
  // header rows or columns; -1 when none.
  int ColumnDividerAt(QPoint pos) const;
  int RowDividerAt(QPoint pos) const;
  Qt::CursorShape CursorAt(QPoint pos) const;

  // ---- Input
  void MousePress(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
  void MouseMove(QPoint pos);
  void MouseRelease(QPoint pos, Qt::MouseButton button);
  void MouseDoubleClick(QPoint pos, Qt::MouseButton button);
  // `angleDelta` in eighths of a degree, as QWheelEvent gives it.
  void Wheel(QPoint angleDelta);
  // True when the key was the grid's.
  bool KeyPress(int key, Qt::KeyboardModifiers modifiers);

  // The drag-selection timer: running while a drag holds the pointer outside
  // the cells. A step scrolls one line towards the pointer and extends the
  // selection.
  bool DragTimerActive() const { return dragTimer_.isActive(); }
  void StepDragTimer();

  // ---- Commands
  // Selects every non-fixed cell.
  void SelectAll();
  // Clears the selection and the focus.
  void ClearSelection();
  // The selection as text: over its bounding range, rows with height and
  // columns with width, each selected cell's text (others empty), a tab after
  // each column but the range's last, CR LF between rows.
  QString CopyText() const;
  // Puts CopyText() on the clipboard; false when nothing is selected.
  bool Copy();

 signals:
  void clicked(int row, int col);       // left button released after a press on a cell
  void rightClicked(int row, int col);  // (-1, -1) outside the cells
  void headerClicked(int col);          // left button pressed on a fixed-row cell
  void selectionChanging();
  void selectionChanged();
  void scrolled(QPoint pos);
  void geometryChanged();  // counts or sizes changed: scroll ranges follow
  void changed();          // something to repaint

 private:
  enum class Mode { kNone, kSelecting, kResizeColumn, kResizeRow };

  // The cell nearest to the point inside the non-fixed cells.
  CellRef ClampedCellAt(QPoint pos) const;
  bool OutsideCells(QPoint pos) const;
  CellRange RowRange(int row) const;
  CellRange CellOrRow(CellRef cell) const;
  void ExtendTo(CellRef cell);
  void RightClick(QPoint pos);
  CellRef KeyTarget(int key, CellRef focus) const;
  // Selects from one cell to another (whole rows in list mode) on top of the
  // selection saved at the drag's start.
  void SelectSpan(CellRef from, CellRef to);
  int NextVisibleRow(int row, int step) const;
  int NextVisibleColumn(int col, int step) const;

  GridModel& model_;
  GridSelection& selection_;
  const GridStyle& style_;
  bool singleRow_ = false;
  QSize viewport_{0, 0};
  QPoint scroll_;
  Mode mode_ = Mode::kNone;
  CellRef pressCell_;
  CellRef dragCell_;
  QPoint lastPos_;
  int resizeIndex_ = -1;
  int resizeOrigin_ = 0;  // viewport position of the resized column's left or row's top
  int wheelRemainder_ = 0;
  QTimer dragTimer_;
};

}  // namespace bv
