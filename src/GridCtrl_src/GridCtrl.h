// The grid window: a scroll area that paints the model's visible cells, with
// fixed (header) rows and columns that stay put, and hands its mouse, wheel
// and key events to the controller. Repaints are coalesced: changes to the
// model only mark the window dirty, and scroll ranges follow once per turn
// of the event loop. Used from the UI thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QList>
#include <QPixmap>
#include <vector>

#include "GridController.h"
#include "GridModel.h"
#include "GridSelection.h"
#include "GridStyle.h"
#include "GridTypes.h"

namespace bv {

class CGridCtrl : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit CGridCtrl(QWidget* parent = nullptr);
  ~CGridCtrl() override;

  // The four parts, for what the calls below do not cover.
  GridModel& Model() { return model_; }
  const GridModel& Model() const { return model_; }
  GridSelection& Selection() { return selection_; }
  const GridSelection& Selection() const { return selection_; }
  GridController& Controller() { return controller_; }
  const GridStyle& Style() const { return style_; }

  // ---- Rows, columns and sizes
  int RowCount() const { return model_.RowCount(); }
  int ColumnCount() const { return model_.ColumnCount(); }
  int FixedRowCount() const { return model_.FixedRowCount(); }
  int FixedColumnCount() const { return model_.FixedColumnCount(); }
  bool SetRowCount(int count) { return model_.SetRowCount(count); }
  bool SetColumnCount(int count) { return model_.SetColumnCount(count); }
  bool SetFixedRowCount(int count) { return model_.SetFixedRowCount(count); }
  bool SetFixedColumnCount(int count) { return model_.SetFixedColumnCount(count); }
  // Clears the selection and every cell, size and count, the scroll position
  // and the sort column.
  void DeleteAllItems() { model_.DeleteAll(); }
  // A row at the bottom with the default height; its index.
  int AppendRow() { return model_.AppendRow(); }
  bool SetColumnWidth(int col, int width) { return model_.SetColumnWidth(col, width); }
  bool SetRowHeight(int row, int height) { return model_.SetRowHeight(row, height); }
  int ColumnWidth(int col) const { return model_.ColumnWidth(col); }
  int RowHeight(int row) const { return model_.RowHeight(row); }
  // Fit to contents; the plural forms leave zero-sized rows or columns hidden.
  void AutoSizeRows() { bv::AutoSizeRows(model_, style_); }
  void AutoSizeColumns() { bv::AutoSizeColumns(model_, style_); }
  void AutoSizeRow(int row) { bv::AutoSizeRow(model_, style_, row); }
  void AutoSizeColumn(int col) { bv::AutoSizeColumn(model_, style_, col); }
  // Margin around every cell's content (the font's space width by default).
  void SetCellMargin(int margin);

  // ---- Cells. Text, data or image set in the sort column clears it.
  bool SetItemText(int row, int col, const QString& text) { return model_.SetText(row, col, text); }
  QString ItemText(int row, int col) const { return model_.Text(row, col); }
  bool SetItemData(int row, int col, intptr_t data) { return model_.SetData(row, col, data); }
  intptr_t ItemData(int row, int col) const { return model_.Data(row, col); }
  // `image` indexes the image list; -1 for none.
  bool SetItemImage(int row, int col, int image) { return model_.SetImage(row, col, image); }
  int ItemImage(int row, int col) const { return model_.Image(row, col); }
  bool SetTextUnderImage(int row, int col, bool under) {
    return model_.SetTextUnderImage(row, col, under);
  }
  // A cell's own text colour (an invalid colour: the style's), and the
  // colour its text is drawn in when it is not selected.
  bool SetItemTextColour(int row, int col, const QColor& colour) {
    return model_.SetTextColour(row, col, colour);
  }
  QColor ItemTextColour(int row, int col) const {
    return CellTextColour(style_, model_.Cell(row, col), false);
  }
  void SetImageList(QList<QPixmap> images) { model_.SetImageList(std::move(images)); }
  int AddImage(const QPixmap& image) { return model_.AddImage(image); }

  // ---- Modes
  // List mode: clicks select whole rows. Clears the selection and the sort column.
  void SetListMode(bool on) { controller_.SetListMode(on); }
  bool ListMode() const { return selection_.RowMode(); }
  void SetSingleRowSelection(bool on) { controller_.SetSingleRowSelection(on); }
  bool SingleRowSelection() const { return controller_.SingleRowSelection(); }
  void SetTitleTips(bool on) { style_.titleTips = on; }

  // ---- Sorting
  void SetCompareFunction(GridModel::CompareFn compare) {
    model_.SetCompareFunction(std::move(compare));
  }
  bool SortByColumn(int col, bool ascending) { return model_.SortByColumn(col, ascending); }
  // What a header click does in a sorting list: sorts by `col`, ascending or
  // the other way round from the last sort of it, under a wait cursor.
  void SortByHeader(int col);
  int SortColumn() const { return model_.SortColumn(); }
  bool SortAscending() const { return model_.SortAscending(); }

  // ---- Selection and focus
  // The bounding range; nothing selected: (rows, columns) to (-1, -1).
  CellRange SelectedCellRange() const;
  // Replaces the selection by the range.
  void SetSelectedRange(const CellRange& range);
  void SelectAllCells() { controller_.SelectAll(); }
  void ClearSelection() { controller_.ClearSelection(); }
  std::vector<int> SelectedRows() const { return selection_.SelectedRows(); }
  int NextSelectedRow(int row) const { return selection_.NextSelectedRow(row); }
  std::vector<CellRef> SelectedCells() const { return selection_.SelectedCells(); }
  bool IsCellSelected(int row, int col) const { return selection_.IsSelected(row, col); }
  void SetFocusCell(int row, int col);
  CellRef FocusCell() const { return selection_.Focus(); }
  // Puts the selected cells' text on the clipboard; false when none.
  bool CopySelection() { return controller_.Copy(); }

  // ---- Scrolling (pixels of the non-fixed part)
  QPoint ScrollPos() const { return controller_.ScrollPos(); }
  void SetScrollPos(QPoint pos);
  bool CanScrollVertically() const;
  void EnsureVisible(int row, int col) { controller_.EnsureVisible(row, col); }

  // Batches many changes into one repaint at ResumeDrawing(); pairs nest.
  void SuspendDrawing();
  void ResumeDrawing();

  // The title tip for a point of the viewport: the cell's whole text when it
  // does not fit; empty otherwise.
  QString TitleTipAt(QPoint pos) const;

  // Rows the last paint drew, fixed rows included.
  int PaintedRows() const { return paintedRows_; }

 signals:
  void clicked(int row, int col);
  void rightClicked(int row, int col);
  void headerClicked(int col);
  void selectionChanging();
  void selectionChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void changeEvent(QEvent* event) override;

 private:
  void FollowFont();
  void Repaint();
  void ScheduleLayout();
  void ApplyLayout();
  void SyncScrollBars();
  void PaintCell(QPainter& painter, int row, int col);

  GridModel model_;
  GridSelection selection_;
  GridStyle style_;
  GridController controller_;
  int suspended_ = 0;
  bool layoutPending_ = false;
  bool syncing_ = false;
  int paintedRows_ = 0;
};

}  // namespace bv
