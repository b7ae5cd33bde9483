/*
 * Puts the grid model on screen in a scroll area and routes its input through the controller. The
 * controller's signals drive the window: changed() repaints, geometryChanged() queues one layout
 * per event-loop turn, and scrolled() moves the scroll bars. Scroll-bar drags go back to the
 * controller through scrollContentsBy(). Painting draws the visible scrolled cells first and the
 * fixed rows and columns over them. SuspendDrawing() and ResumeDrawing() hold back repaints and
 * layout until the outermost resume.
 */
#include "GridCtrl.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

namespace bv {

// controller_ is declared after model_, selection_ and style_, so those three already exist when
// it takes references to them.
CGridCtrl::CGridCtrl(QWidget* parent)
    : QAbstractScrollArea(parent), controller_(model_, selection_, style_) {
  // StrongFocus lets key presses reach keyPressEvent() after a click or a tab.
  setFocusPolicy(Qt::StrongFocus);
  // Tracking delivers moves with no button held, so mouseMoveEvent() can update the resize cursor
  // over dividers.
  viewport()->setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // Must run before the margin line, which measures style_.font as set here.
  FollowFont();
  style_.margin = QFontMetrics(style_.font).horizontalAdvance(u' ');
  controller_.SetViewportSize(viewport()->size());

  connect(&controller_, &GridController::changed, this, &CGridCtrl::Repaint);
  connect(&controller_, &GridController::geometryChanged, this, &CGridCtrl::ScheduleLayout);
  // The controller's scroll position is authoritative; the bars are only updated to match it.
  connect(&controller_, &GridController::scrolled, this, [this] {
    SyncScrollBars();
    Repaint();
  });
  connect(&controller_, &GridController::clicked, this, &CGridCtrl::clicked);
  connect(&controller_, &GridController::rightClicked, this, &CGridCtrl::rightClicked);
  connect(&controller_, &GridController::headerClicked, this, &CGridCtrl::headerClicked);
  connect(&controller_, &GridController::selectionChanging, this, &CGridCtrl::selectionChanging);
  connect(&controller_, &GridController::selectionChanged, this, &CGridCtrl::selectionChanged);
}

CGridCtrl::~CGridCtrl() = default;

// Copies the widget font into the style and gives the model the default cell size measured from
// it.
void CGridCtrl::FollowFont() {
  style_.font = font();
  const QSize size = DefaultCellSize(style_);
  model_.SetDefaultCellSize(size.width(), size.height());
}

void CGridCtrl::SetCellMargin(int margin) {
  style_.margin = std::max(margin, 0);
  Repaint();
}

void CGridCtrl::SortByHeader(int col) {
  // The override cursor is set before and restored after the sort, so it spans the whole sort.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  model_.SortByColumn(col, model_.NextSortAscending(col));
  QApplication::restoreOverrideCursor();
}

CellRange CGridCtrl::SelectedCellRange() const {
  return selection_.Bounds(model_.RowCount(), model_.ColumnCount(), model_.FixedColumnCount());
}

void CGridCtrl::SetSelectedRange(const CellRange& range) {
  selection_.EndDrag();
  selection_.SelectOnly(range);
  Repaint();
}

void CGridCtrl::SetFocusCell(int row, int col) {
  // An invalid row or column clears the focus rather than being rejected.
  selection_.SetFocus(model_.IsValid(row, col) ? CellRef{row, col} : CellRef{});
  Repaint();
}

void CGridCtrl::SetScrollPos(QPoint pos) {
  // Applies any queued layout first, so the controller clamps against the current viewport size
  // and scroll range.
  if (layoutPending_) ApplyLayout();
  controller_.SetScrollPos(pos);
}

bool CGridCtrl::CanScrollVertically() const {
  return controller_.MaxScroll().y() > 0;
}

void CGridCtrl::SuspendDrawing() {
  ++suspended_;
}

void CGridCtrl::ResumeDrawing() {
  // A resume with no matching suspend is ignored. Only the resume that brings the count to zero
  // lays out and repaints. For example, two suspends and then a resume leave the count at 1 and
  // return.
  if (suspended_ == 0 || --suspended_ > 0) return;
  ApplyLayout();
  viewport()->update();
}

void CGridCtrl::Repaint() {
  // Updates dropped while suspended are covered by the single update in ResumeDrawing().
  if (suspended_ == 0) viewport()->update();
}

void CGridCtrl::ScheduleLayout() {
  Repaint();
  // Several geometryChanged() signals in one event-loop turn post only one ApplyLayout(). While
  // suspended nothing is posted, because ResumeDrawing() lays out directly.
  if (layoutPending_ || suspended_ > 0) return;
  layoutPending_ = true;
  QMetaObject::invokeMethod(this, &CGridCtrl::ApplyLayout, Qt::QueuedConnection);
}

void CGridCtrl::ApplyLayout() {
  layoutPending_ = false;
  controller_.SetViewportSize(viewport()->size());
  SyncScrollBars();
}

void CGridCtrl::SyncScrollBars() {
  // setValue() below can call scrollContentsBy(), and this flag stops that call from writing the
  // value back into the controller.
  syncing_ = true;
  const QPoint max = controller_.MaxScroll();
  const QPoint pos = controller_.ScrollPos();
  const QSize view = viewport()->size();
  verticalScrollBar()->setRange(0, max.y());
  // A page is the viewport minus the fixed rows, never below 1; with a 300-pixel view and 20-pixel
  // headers it is 280.
  verticalScrollBar()->setPageStep(std::max(1, view.height() - model_.FixedRowsHeight()));
  verticalScrollBar()->setSingleStep(std::max(1, model_.DefaultRowHeight()));
  verticalScrollBar()->setValue(pos.y());
  horizontalScrollBar()->setRange(0, max.x());
  horizontalScrollBar()->setPageStep(std::max(1, view.width() - model_.FixedColumnsWidth()));
  // One horizontal arrow step is a quarter of the default column width, never below 1.
  horizontalScrollBar()->setSingleStep(std::max(1, model_.DefaultColumnWidth() / 4));
  horizontalScrollBar()->setValue(pos.x());
  syncing_ = false;
}

// Ignores the deltas and reads both bars' absolute values, so the controller ends at the bars'
// position whichever bar moved.
void CGridCtrl::scrollContentsBy(int /*dx*/, int /*dy*/) {
  if (!syncing_) {
    controller_.SetScrollPos({horizontalScrollBar()->value(), verticalScrollBar()->value()});
  }
  Repaint();
}

void CGridCtrl::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A resize lays out at once instead of queueing, so the scroll ranges match the new size before
  // the next paint.
  ApplyLayout();
}

void CGridCtrl::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    FollowFont();
    Repaint();
  }
  QAbstractScrollArea::changeEvent(event);
}

// ---- Painting

void CGridCtrl::paintEvent(QPaintEvent* /*event*/) {
  // Applies any queued layout first, so VisibleRange() uses the current viewport size.
  if (layoutPending_) ApplyLayout();
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), style_.background);
  painter.setFont(style_.font);
  paintedRows_ = 0;

  const CellRange visible = controller_.VisibleRange();
  // The counts are capped by the real row and column counts, so fixed counts larger than the grid
  // do not index past it.
  const int fixedRows = std::min(model_.FixedRowCount(), model_.RowCount());
  const int fixedCols = std::min(model_.FixedColumnCount(), model_.ColumnCount());
  // The scrolled cells first, then the fixed ones over them.
  auto paintRow = [&](int row) {
    // Rows of zero height are hidden; they are neither drawn nor counted in paintedRows_.
    if (model_.RowHeight(row) <= 0) return;
    ++paintedRows_;
    for (int col = visible.left; col <= visible.right; ++col) PaintCell(painter, row, col);
    for (int col = 0; col < fixedCols; ++col) PaintCell(painter, row, col);
  };
  for (int row = visible.top; row <= visible.bottom; ++row) paintRow(row);
  // Fixed rows come last, so headers, including the top-left corner cells, end up over any
  // scrolled cell under them.
  for (int row = 0; row < fixedRows; ++row) paintRow(row);
}

void CGridCtrl::PaintCell(QPainter& painter, int row, int col) {
  const QRect rect = controller_.CellRect(row, col);
  // Zero-width or zero-height cells, such as hidden columns, draw nothing.
  if (rect.width() <= 0 || rect.height() <= 0) return;
  const GridCell* cell = model_.Cell(row, col);
  if (cell == nullptr) return;
  const bool fixed = row < model_.FixedRowCount() || col < model_.FixedColumnCount();
  // Fixed cells are never shown as selected, even if the selection contains them.
  const bool selected = !fixed && selection_.IsSelected(row, col);

  painter.save();
  // The clip keeps the image, arrow and text inside the cell's rectangle.
  painter.setClipRect(rect);
  if (fixed) {
    // A raised button face.
    painter.fillRect(rect, style_.fixedBackground);
    painter.setPen(style_.fixedLight);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(style_.fixedShadow);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
  } else {
    if (selected) painter.fillRect(rect, style_.selectionBackground);
    // Only the bottom and right edges are drawn, so neighbouring cells share a single grid line.
    painter.setPen(style_.gridLines);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
  }

  const CellLayout layout = LayoutCell(model_, style_, row, col, rect);
  if (!layout.image.isEmpty()) {
    // The image is drawn only when the layout leaves room for it and the image list returns a
    // pixmap for the cell's index.
    if (const QPixmap* image = model_.ImageAt(cell->image)) {
      painter.drawPixmap(layout.image.topLeft(), *image);
    }
  }
  if (!layout.arrow.isEmpty()) {
    // Points up for ascending, down for descending.
    const QRect& a = layout.arrow;
    const int mid = a.left() + a.width() / 2;
    QPolygon triangle;
    if (model_.SortAscending()) {
      triangle << QPoint(mid, a.top()) << QPoint(a.right(), a.bottom())
               << QPoint(a.left(), a.bottom());
    } else {
      triangle << QPoint(a.left(), a.top()) << QPoint(a.right(), a.top())
               << QPoint(mid, a.bottom());
    }
    painter.setPen(style_.fixedShadow);
    painter.setBrush(style_.fixedShadow);
    painter.drawPolygon(triangle);
  }
  if (!cell->text.isEmpty() && !layout.text.isEmpty()) {
    painter.setPen(CellTextColour(style_, cell, selected));
    // Plain drawing: "&" stays a character, no mnemonic. A line that does
    // not fit ends in an ellipsis (the title tip shows it whole).
    if (cell->text.contains(u'\n')) {
      painter.drawText(layout.text, Qt::AlignLeft | Qt::AlignTop, cell->text);
    } else {
      const int vertical = cell->textUnderImage ? Qt::AlignTop : Qt::AlignVCenter;
      const QString shown = ShownLine(style_, cell->text, layout.text.width());
      painter.drawText(layout.text, Qt::AlignLeft | vertical, shown);
    }
  }
  painter.restore();
}

QString CGridCtrl::TitleTipAt(QPoint pos) const {
  // A tip appears only when tips are on, the point is on a cell, and TextCutOff() reports that the
  // cell's text does not fit its rectangle.
  if (!style_.titleTips) return {};
  const CellRef cell = controller_.CellAt(pos);
  if (!cell.IsValid()) return {};
  if (!TextCutOff(model_, style_, cell.row, cell.col, controller_.CellRect(cell.row, cell.col))) {
    return {};
  }
  return model_.Text(cell.row, cell.col);
}

// ---- Input

void CGridCtrl::mousePressEvent(QMouseEvent* event) {
  // The grid takes focus before the controller handles the press, so later keys come to it.
  setFocus(Qt::MouseFocusReason);
  controller_.MousePress(event->position().toPoint(), event->button(), event->modifiers());
}

void CGridCtrl::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // Only drags with the left button reach the controller, but the cursor follows every move.
  if (event->buttons() & Qt::LeftButton) controller_.MouseMove(pos);
  viewport()->setCursor(controller_.CursorAt(pos));
}

void CGridCtrl::mouseReleaseEvent(QMouseEvent* event) {
  controller_.MouseRelease(event->position().toPoint(), event->button());
}

void CGridCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  controller_.MouseDoubleClick(event->position().toPoint(), event->button());
}

void CGridCtrl::wheelEvent(QWheelEvent* event) {
  controller_.Wheel(event->angleDelta());
  // Accepted even when the controller does not scroll, so the wheel never reaches a parent widget.
  event->accept();
}

void CGridCtrl::keyPressEvent(QKeyEvent* event) {
  // Keys the controller does not use go to the base class, which may scroll.
  if (!controller_.KeyPress(event->key(), event->modifiers())) {
    QAbstractScrollArea::keyPressEvent(event);
  }
}

bool CGridCtrl::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = TitleTipAt(help->pos());
    if (tip.isEmpty()) {
      // With no tip, any tip already shown is hidden.
      QToolTip::hideText();
      event->ignore();
    } else {
      const CellRef cell = controller_.CellAt(help->pos());
      // Passing the cell's rectangle makes Qt hide the tip once the pointer leaves that cell.
      QToolTip::showText(help->globalPos(), tip, viewport(),
                         controller_.CellRect(cell.row, cell.col));
    }
    // Returns true with or without a tip, so the base class never shows its own tooltip.
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace bv

// The meta-object code for the signals, compiled with this file.
#include "moc_GridCtrl.cpp"  // NOLINT(bugprone-suspicious-include)
