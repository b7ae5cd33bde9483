// The grid's look (font, margin, colours) and the measurements that follow
// from it: where a cell's image, text and sort arrow go, how big a cell's
// content is, and auto-sizing rows and columns to their contents. Shared by
// the controller (auto-size on a divider) and the view (painting, title tips).
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

namespace bv {

class GridModel;
struct GridCell;

struct GridStyle {
  QFont font;
  int margin = 3;  // on each side of a cell's content
  QColor background{255, 255, 255};
  QColor gridLines{192, 192, 192};
  QColor text{0, 0, 0};
  QColor selectionBackground{199, 227, 227};
  QColor selectionText{0, 0, 0};
  QColor fixedBackground{240, 240, 240};
  QColor fixedLight{255, 255, 255};
  QColor fixedShadow{160, 160, 160};
  bool titleTips = true;
};

// Where the parts of a cell go inside its rectangle.
struct CellLayout {
  QRect image;  // empty without an image
  QRect text;
  QRect arrow;  // the sort triangle; empty unless this is the sorted header
};

// The colour a cell's text is drawn in: its own colour when it has one (a
// selected cell keeps it, so what it marks stays seen), else the style's text
// or selection text colour.
QColor CellTextColour(const GridStyle& style, const GridCell* cell, bool selected);

// The size of a new cell for `style`'s font: " XXXXXXXXXXXX " wide and one
// and a half lines high.
QSize DefaultCellSize(const GridStyle& style);

CellLayout LayoutCell(const GridModel& model, const GridStyle& style, int row, int col,
                      const QRect& rect);
// One line of text as drawn `width` pixels wide in the style's font: whole
// when it fits by the measure auto-sizing uses, else cut with an ellipsis.
QString ShownLine(const GridStyle& style, const QString& line, int width);
// Whether the cell's text is cut off in `rect` (the title tip then shows it).
bool TextCutOff(const GridModel& model, const GridStyle& style, int row, int col,
                const QRect& rect);

// The room the cell's content needs, margins included.
int CellExtentWidth(const GridModel& model, const GridStyle& style, int row, int col);
int CellExtentHeight(const GridModel& model, const GridStyle& style, int row, int col);

// Fit to the widest or tallest cell. AutoSizeRows() and AutoSizeColumns()
// leave hidden (zero-sized) rows and columns hidden.
void AutoSizeColumn(GridModel& model, const GridStyle& style, int col);
void AutoSizeRow(GridModel& model, const GridStyle& style, int row);
void AutoSizeColumns(GridModel& model, const GridStyle& style);
void AutoSizeRows(GridModel& model, const GridStyle& style);

}  // namespace bv
