/*
 * Works out the geometry and colours for drawing a GridModel's cells with a GridStyle: where a
 * cell's image, text and sort arrow go, how a line is elided, whether text is cut off, and how
 * wide or tall a cell needs to be. LayoutCell and the extent functions share the same arithmetic:
 * a margin all round, one margin plus a pixel between image and text, and arrow room at the right
 * of the sorted header. The AutoSize functions write their results through the model's
 * SetColumnWidth and SetRowHeight, each of which notifies the model's observer.
 */
#include "GridStyle.h"

#include <QFontMetrics>
#include <QStringView>
#include <QtMath>
#include <algorithm>

#include "GridModel.h"

namespace bv {

namespace {

int LineCount(const QString& text) {
  // Empty text counts as one line, and a trailing newline adds an empty line.
  return static_cast<int>(text.count(u'\n')) + 1;
}

// The widest line's width in whole pixels, rounded up: horizontalAdvance()
// rounds to the nearest pixel, and a column that much wide would cut a text
// whose glyphs end a fraction past it.
int TextWidth(const QFontMetrics& metrics, const QString& text) {
  const QFontMetricsF exact(metrics);
  qreal width = 0;
  // Each line is measured on its own, and the widest one wins.
  for (const QStringView line : QStringView(text).split(u'\n')) {
    width = std::max(width, exact.horizontalAdvance(line.toString()));
  }
  return qCeil(width);
}

int TextHeight(const QFontMetrics& metrics, const QString& text) {
  // This is line count times line height, with nothing added between lines.
  return LineCount(text) * metrics.height();
}

bool SortedHeader(const GridModel& model, int row, int col) {
  // Only row 0, and only when it is a fixed row, shows the arrow, and only in the sort column; a
  // sort column of -1 never matches.
  return row == 0 && row < model.FixedRowCount() && col == model.SortColumn();
}

// Room between the sort arrow and the cell's right edge, and the text.
constexpr int kArrowGap = 2;

}  // namespace

QColor CellTextColour(const GridStyle& style, const GridCell* cell, bool selected) {
  // The cell's own colour wins even when the cell is selected.
  if (cell != nullptr && cell->textColour.isValid()) return cell->textColour;
  return selected ? style.selectionText : style.text;
}

QSize DefaultCellSize(const GridStyle& style) {
  const QFontMetrics metrics(style.font);
  // The width is that of a fixed sample string in the style's font, and the height is 1.5 lines; a
  // line height of 14 gives 21.
  return {metrics.horizontalAdvance(QStringLiteral(" XXXXXXXXXXXX ")), metrics.height() * 3 / 2};
}

CellLayout LayoutCell(const GridModel& model, const GridStyle& style, int row, int col,
                      const QRect& rect) {
  CellLayout layout;
  const GridCell* cell = model.Cell(row, col);
  const int m = style.margin;
  QRect inner = rect.adjusted(m, m, -m, -m);
  // For a bad index, the whole inner area is text.
  if (cell == nullptr) {
    layout.text = inner;
    return layout;
  }
  if (const QPixmap* image = model.ImageAt(cell->image)) {
    // Drawn at the top left when it fits across; the text then starts one
    // margin past it, beside it or under it.
    const QSize size = image->deviceIndependentSize().toSize();
    // An image wider than the inner area is skipped, and the text keeps the full area.
    if (size.width() <= inner.width()) {
      layout.image = QRect(inner.topLeft(), size);
      if (cell->textUnderImage) {
        // QRect::bottom() is top + height - 1, so this is one pixel past the image, then a margin,
        // then one pixel more. With inner top 3, margin 3 and a 16-pixel image, the text starts at
        // 18 + 1 + 3 + 1 = 23.
        inner.setTop(layout.image.bottom() + 1 + m + 1);
      } else {
        inner.setLeft(layout.image.right() + 1 + m + 1);
      }
    }
  }
  if (SortedHeader(model, row, col)) {
    // At the cell's right end, within its margin as far as it goes.
    const QFontMetrics metrics(style.font);
    // The arrow is a square four pixels smaller than the shorter of the line and cell heights; no
    // arrow is drawn when that size is zero or less.
    const int size = std::min(metrics.height() - 4, rect.height() - 4);
    if (size > 0) {
      const int gap = std::min(m, kArrowGap);
      // With the cell's right edge at 99, size 10 and gap 2, the arrow spans 88..97 and is centred
      // vertically.
      layout.arrow =
          QRect(rect.right() - gap - size + 1, rect.top() + (rect.height() - size) / 2, size, size);
      // The text ends gap + 1 pixels before the arrow and is never widened.
      inner.setRight(std::min(inner.right(), layout.arrow.left() - gap - 1));
    }
  }
  layout.text = inner;
  return layout;
}

QString ShownLine(const GridStyle& style, const QString& line, int width) {
  const QFontMetrics metrics(style.font);
  // The rounded-up width is checked first, so a line that fits is shown as it is; otherwise Qt
  // cuts it at the right with an ellipsis.
  if (TextWidth(metrics, line) <= width) return line;
  return metrics.elidedText(line, Qt::ElideRight, width);
}

bool TextCutOff(const GridModel& model, const GridStyle& style, int row, int col,
                const QRect& rect) {
  const GridCell* cell = model.Cell(row, col);
  // Missing or empty text is never cut off.
  if (cell == nullptr || cell->text.isEmpty()) return false;
  const QRect text = LayoutCell(model, style, row, col, rect).text;
  const QFontMetrics metrics(style.font);
  // Height is compared against at least one line, so single-line text counts as cut off only by
  // width.
  return TextWidth(metrics, cell->text) > text.width() ||
         TextHeight(metrics, cell->text) > std::max(text.height(), metrics.height());
}

namespace {

int ExtentWidth(const QFontMetrics& metrics, const GridModel& model, const GridStyle& style,
                int row, int col) {
  const GridCell* cell = model.Cell(row, col);
  if (cell == nullptr) return 0;
  int width = TextWidth(metrics, cell->text);
  if (const QPixmap* image = model.ImageAt(cell->image)) {
    const int imageWidth = image->deviceIndependentSize().toSize().width();
    // An image under the text takes the wider of the two; beside the text, it adds the image, a
    // margin and one pixel, matching LayoutCell.
    width =
        cell->textUnderImage ? std::max(width, imageWidth) : imageWidth + style.margin + 1 + width;
  }
  int extent = width + 2 * style.margin;
  if (SortedHeader(model, row, col)) {
    const int gap = std::min(style.margin, kArrowGap);
    // The sorted header needs the text, a left margin, two gaps, one pixel and the arrow. With
    // margin 3, line height 14 and text width 50, that is 68 against 56.
    extent = std::max(extent, width + style.margin + 2 * gap + 1 + metrics.height() - 4);
  }
  return extent;
}

int ExtentHeight(const QFontMetrics& metrics, const GridModel& model, const GridStyle& style,
                 int row, int col) {
  const GridCell* cell = model.Cell(row, col);
  if (cell == nullptr) return 0;
  int height = TextHeight(metrics, cell->text);
  if (const QPixmap* image = model.ImageAt(cell->image)) {
    const int imageHeight = image->deviceIndependentSize().toSize().height();
    // This mirrors ExtentWidth with height and width swapped.
    height = cell->textUnderImage ? imageHeight + style.margin + 1 + height
                                  : std::max(height, imageHeight);
  }
  return height + 2 * style.margin;
}

void SizeColumn(const QFontMetrics& metrics, GridModel& model, const GridStyle& style, int col) {
  int width = 0;
  for (int row = 0; row < model.RowCount(); ++row) {
    // Header rows count too. A column with rows gets at least two margins; with no rows, it gets
    // 0.
    width = std::max(width, ExtentWidth(metrics, model, style, row, col));
  }
  model.SetColumnWidth(col, width);
}

void SizeRow(const QFontMetrics& metrics, GridModel& model, const GridStyle& style, int row) {
  int height = 0;
  for (int col = 0; col < model.ColumnCount(); ++col) {
    height = std::max(height, ExtentHeight(metrics, model, style, row, col));
  }
  model.SetRowHeight(row, height);
}

}  // namespace

int CellExtentWidth(const GridModel& model, const GridStyle& style, int row, int col) {
  // Builds metrics per call, while the batch functions below build them once and share them.
  return ExtentWidth(QFontMetrics(style.font), model, style, row, col);
}

int CellExtentHeight(const GridModel& model, const GridStyle& style, int row, int col) {
  return ExtentHeight(QFontMetrics(style.font), model, style, row, col);
}

void AutoSizeColumn(GridModel& model, const GridStyle& style, int col) {
  // An out-of-range column is ignored.
  if (col >= 0 && col < model.ColumnCount())
    SizeColumn(QFontMetrics(style.font), model, style, col);
}

void AutoSizeRow(GridModel& model, const GridStyle& style, int row) {
  if (row >= 0 && row < model.RowCount()) SizeRow(QFontMetrics(style.font), model, style, row);
}

void AutoSizeColumns(GridModel& model, const GridStyle& style) {
  const QFontMetrics metrics(style.font);
  for (int col = 0; col < model.ColumnCount(); ++col) {
    // Columns of width 0 are skipped, so hidden columns stay hidden.
    if (model.ColumnWidth(col) > 0) SizeColumn(metrics, model, style, col);
  }
}

void AutoSizeRows(GridModel& model, const GridStyle& style) {
  const QFontMetrics metrics(style.font);
  for (int row = 0; row < model.RowCount(); ++row) {
    // Rows of height 0 are likewise left at 0.
    if (model.RowHeight(row) > 0) SizeRow(metrics, model, style, row);
  }
}

}  // namespace bv
