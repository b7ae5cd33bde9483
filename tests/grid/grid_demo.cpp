// Draws two grids as the album list uses them — the list with a header,
// sorted by its count column with two rows selected, and thumbnails with
// captions under them — and saves the window as a PNG:
//
//   xvfb-run -a build/tests/grid/grid_demo docs/screenshots/grid.png
#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

#include "GridCtrl.h"

namespace {

// Seven items are described by index across kNames, kCounts and kRemarks: entry i of each belongs
// to the same item, and both grids use all seven.
const char16_t* const kNames[] = {
    u"2024夏季新款碎花连衣裙 女 收腰显瘦中长款",
    u"纯棉宽松短袖T恤 男女同款 & 情侣装",
    u"日系复古帆布包 大容量单肩包",
    u"儿童防晒衣 轻薄透气 UPF50+",
    u"手工陶瓷马克杯 带盖带勺 礼盒装",
    u"真丝桑蚕丝睡衣套装 长袖 家居服",
    u"北欧风实木小茶几 客厅边几",
};
// The counts are stored as text already padded to four characters, and one entry is not a number
// at all.
const char16_t* const kCounts[] = {u"  12", u"   3", u"未知", u"  27", u"   8", u" 105", u"   5"};
const char16_t* const kRemarks[] = {u"", u"加密相册", u"", u"好友可见", u"", u"私密相册", u""};

// A made-up thumbnail: a soft gradient in the item's own colour.
QPixmap Thumbnail(int i) {
  // The picture is 113 by 120; FillThumbnails makes each column 113 + 16 wide, which is the
  // picture plus twice the cell margin of 8.
  QPixmap picture(113, 120);
  QPainter painter(&picture);
  QLinearGradient gradient(0, 0, 113, 120);
  // Hues step 47 degrees per item and wrap at 360, so item 6 runs from hue 282 to 322.
  gradient.setColorAt(0, QColor::fromHsv((i * 47) % 360, 90, 250));
  gradient.setColorAt(1, QColor::fromHsv((i * 47 + 40) % 360, 160, 190));
  painter.fillRect(picture.rect(), gradient);
  painter.setPen(QColor(255, 255, 255, 200));
  // A 57-pixel circle placed near the centre: (113 − 57) / 2 = 28 across.
  painter.drawEllipse(QRect(28, 30, 57, 57));
  return picture;
}

void FillList(bv::CGridCtrl& grid) {
  grid.SetCellMargin(8);
  grid.SetColumnCount(6);
  grid.SetFixedRowCount(1);
  grid.SetRowCount(1);
  const char16_t* const headers[] = {u"序号", u"名称", u"数量", u"备注", u"", u""};
  // Columns 4 and 5 get width 0, so only the first four columns show.
  const int widths[] = {50, 400, 50, 100, 0, 0};
  for (int col = 0; col < 6; ++col) {
    grid.SetItemText(0, col, QString::fromUtf16(headers[col]));
    grid.SetColumnWidth(col, widths[col]);
  }
  for (int i = 0; i < 7; ++i) {
    const int row = grid.AppendRow();
    grid.SetItemText(row, 1, QString::fromUtf16(kNames[i]));
    grid.SetItemText(row, 2, QString::fromUtf16(kCounts[i]));
    grid.SetItemText(row, 3, QString::fromUtf16(kRemarks[i]));
    // Column 0 keeps the item's table index, so a row can still be matched to its item after
    // sorting.
    grid.SetItemData(row, 0, i);
  }
  grid.SetListMode(true);
  grid.SortByColumn(2, true);
  for (int row = 1; row < grid.RowCount(); ++row) {
    // Numbering runs after the sort so the numbers follow the shown order; row 3 becomes "0003".
    grid.SetItemText(row, 0, QStringLiteral("%1").arg(row, 4, 10, QChar(u'0')));
  }
  grid.AutoSizeRows();
  // Selects rows 3 and 4 across all six columns.
  grid.SetSelectedRange({3, 0, 4, 5});
}

void FillThumbnails(bv::CGridCtrl& grid) {
  grid.SetCellMargin(8);
  grid.SetColumnCount(4);
  for (int col = 0; col < 4; ++col) grid.SetColumnWidth(col, 113 + 16);
  for (int i = 0; i < 7; ++i) {
    grid.AddImage(Thumbnail(i));
    // A row is appended only before items 0 and 4, which gives two rows of four cells; the last
    // cell stays empty.
    if (i % 4 == 0) grid.AppendRow();
    const int row = i / 4;
    const int col = i % 4;
    grid.SetItemImage(row, col, i);
    grid.SetTextUnderImage(row, col, true);
    grid.SetItemText(row, col,
                     QStringLiteral("%1.%2").arg(i + 1).arg(QString::fromUtf16(kNames[i])));
    grid.SetItemData(row, col, i);
  }
  grid.AutoSizeRows();
  grid.SetSelectedRange({0, 1, 0, 1});
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString file = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("grid.png");
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* list = new bv::CGridCtrl(&window);
  auto* thumbnails = new bv::CGridCtrl(&window);
  layout->addWidget(list, 1);
  layout->addWidget(thumbnails, 1);
  FillList(*list);
  FillThumbnails(*thumbnails);
  window.resize(640, 660);
  window.show();
  // Let the window be mapped and laid out before it is grabbed.
  for (int i = 0; i < 20; ++i) {
    // Up to twenty passes of at most 20 ms each.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // The exit status reports whether the PNG was written.
  const bool saved = window.grab().save(file);
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
  return saved ? 0 : 1;
}
