/*
 * Fills a grid from state_.items in one of two layouts, chosen in BuildLayout by state_.thumbMode:
 * a list with a header row and six columns, or thumbnail cells laid out thumbsPerRow to a row.
 * Rows arrive one at a time through AddItemRow, or in chunks from a zero-interval timer in
 * RefillStep; while a refill runs, a new row only extends its end. Thumbnails are requested from a
 * CThumbnailLoader. Its ready and failed handlers cache the image index and drop the request from
 * refillAsked_, so FinishRefillIfDone can return thumbState to kIdle. Filtering, finding, sorting,
 * selection and CSV export all work on the rows currently built.
 */
#include "MyGridCtrl.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

#include "MyCode/StringCtrl.h"
#include "MyCode/Trace.h"
#include "QtText.h"
#include "ThumbnailLoader.h"
#include "model/TextFormat.h"

namespace bv {
namespace {

// The cell margin, also counted into both layouts' row heights and the thumbnail column width.
constexpr int kMargin = 8;
constexpr int kListColumns = 6;
constexpr int kNumberColumn = 0;
constexpr int kCountColumn = 2;
constexpr int kRemarkColumn = 3;
// Rows added per turn of the event loop while refilling.
constexpr std::size_t kRefillChunk = 500;

struct Column {
  const char16_t* header;
  int width;
};
// The last two columns have no header and zero width. They take no room on screen, but their texts
// still go out with ExportRows.
constexpr Column kColumns[kListColumns] = {
    {u"序号", 50}, {u"名称", 575}, {u"数量", 50}, {u"备注", 100}, {u"", 0}, {u"", 0},
};

// The count column orders numbers by value and "未知" after every number;
// the others compare their texts ordinally.
int CompareCells(const GridCell& a, const GridCell& b, int column) {
  // For example, "9" sorts before "12" by value, where text order would put "12" first. Any number
  // sorts before "未知", and surrounding spaces are ignored.
  if (column == kCountColumn) {
    bool aNumber = false;
    bool bNumber = false;
    const qlonglong x = a.text.trimmed().toLongLong(&aNumber);
    const qlonglong y = b.text.trimmed().toLongLong(&bNumber);
    if (aNumber && bNumber) return x < y ? -1 : (x > y ? 1 : 0);
    if (aNumber != bNumber) return aNumber ? -1 : 1;
  }
  // Every other column, and any pair of count cells that are both non-numbers, compares by UTF-16
  // code units.
  return QString::compare(a.text, b.text, Qt::CaseSensitive);
}

}  // namespace

CMyGridCtrl::CMyGridCtrl(AppState& state, Hooks hooks, QWidget* parent)
    : CGridCtrl(parent), state_(state), hooks_(std::move(hooks)) {
  SetCompareFunction(&CompareCells);
  refillTimer_ = new QTimer(this);
  // An interval of zero fires once per turn of the event loop, so a long refill runs in chunks
  // between other events.
  refillTimer_->setInterval(0);
  connect(refillTimer_, &QTimer::timeout, this, [this] { RefillStep(); });
  connect(this, &CGridCtrl::headerClicked, this, [this](int col) { OnHeaderClicked(col); });
  // Scrolling moves the loader's priority to the thumbnails that have come into view.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { TellVisibleRange(); });

  CThumbnailLoader::Options options;
  options.dataDir = state_.dataDir;
  options.width = state_.thumbWidth;
  options.height = state_.thumbHeight;
  CThumbnailLoader::Handlers handlers;
  handlers.ready = [this](uint64_t, std::size_t index, const QImage& image) {
    ShowThumbnail(index, image);
  };
  handlers.failed = [this](uint64_t, std::size_t index) { ThumbnailFailed(index); };
  loader_ = std::make_unique<CThumbnailLoader>(options, handlers);
  // The loader is reset before the first layout is built.
  loader_->Reset();
  BuildLayout();
}

CMyGridCtrl::~CMyGridCtrl() = default;

CWidgetWindow::AlbumList CMyGridCtrl::AlbumHooks() {
  CWidgetWindow::AlbumList album;
  album.addRow = [this](std::size_t index) { AddItemRow(index); };
  album.reset = [this] { ResetList(); };
  album.refresh = [this] { Refresh(); };
  // Besides selecting every cell, this ticks the owner's select-all check box. BuildLayout clears
  // that box again.
  album.selectAll = [this] {
    SelectAllItems(true);
    if (hooks_.setSelectAllCheck) hooks_.setSelectAllCheck(true);
  };
  album.selected = [this] { return SelectedRecords(); };
  return album;
}

void CMyGridCtrl::BuildLayout() {
  if (hooks_.setSelectAllCheck) hooks_.setSelectAllCheck(false);
  // A rebuild abandons any refill and any word filter. thumbState is left unchanged here.
  refillTimer_->stop();
  refillNext_ = refillEnd_ = 0;
  filtered_ = false;
  filterWord_.clear();
  SuspendDrawing();
  DeleteAllItems();
  SetCellMargin(kMargin);
  if (!state_.thumbMode) {
    SetFixedRowCount(1);
    SetFixedColumnCount(0);
    SetColumnCount(kListColumns);
    SetRowCount(1);
    for (int col = 0; col < kListColumns; ++col) {
      SetItemText(0, col, ToQString(kColumns[col].header));
      SetColumnWidth(col, kColumns[col].width);
    }
    // Item rows are one line high, like the header; set as each is added,
    // so rows shown while a listing is crawled are whole.
    listRowHeight_ = QFontMetrics(Style().font).height() + 2 * kMargin;
    SetListMode(true);
  } else {
    SetFixedRowCount(0);
    SetFixedColumnCount(0);
    SetColumnCount(state_.thumbsPerRow);
    SetRowCount(0);
    for (int col = 0; col < state_.thumbsPerRow; ++col) {
      SetColumnWidth(col, state_.thumbWidth + 2 * kMargin);
    }
    // The picture, one margin and a pixel, the caption line, and the margins
    // above and below.
    thumbnailRowHeight_ =
        state_.thumbHeight + 3 * kMargin + 1 + QFontMetrics(Style().font).height();
    SetListMode(false);
  }
  AutoSizeRows();
  ResumeDrawing();
}

void CMyGridCtrl::ResetList() {
  // Unlike BuildLayout alone, this also drops the loader's work, the pending set and every cached
  // thumbnail.
  loader_->Reset();
  refillAsked_.clear();
  // The thumbnails belong to the list; a layout switch keeps them.
  SetImageList({});
  images_.clear();
  BuildLayout();
}

void CMyGridCtrl::AddItemRow(std::size_t index) {
  if (Refilling()) {
    // The refill shows the records in list order; a later one joins it.
    refillEnd_ = std::max(refillEnd_, index + 1);
    return;
  }
  if (state_.thumbMode) {
    AddThumbnailCell(index, false);
  } else {
    AddListRow(index);
  }
}

QColor CMyGridCtrl::MarkColour(ChangeMark mark) {
  switch (mark) {
    case ChangeMark::kNew:
      return {0, 128, 0};  // green
    case ChangeMark::kPriceChanged:
      return {214, 72, 0};  // orange-red
    case ChangeMark::kPictureChanged:
      return {0, 84, 204};  // blue
    case ChangeMark::kGone:
      return {150, 150, 150};  // grey
    case ChangeMark::kNone:
      break;
  }
  return {};
}

// With changes-only on, unmarked records are hidden. The word filter is a case-sensitive substring
// of the name, and an empty filter shows everything.
bool CMyGridCtrl::Shows(const ST_PERLISTRECORD& record) const {
  if (changesOnly_ && record.change == ChangeMark::kNone) return false;
  return state_.listFilter.empty() || record.name.find(state_.listFilter) != std::u16string::npos;
}

void CMyGridCtrl::AddListRow(std::size_t index) {
  const std::optional<ST_PERLISTRECORD> record = state_.items.Find(index);
  if (!record || !Shows(*record)) return;
  // The texts first: a record the list no longer has leaves no empty row.
  // The row to come is numbered by its place below the header.
  const std::optional<AlbumRow> texts =
      MakeAlbumRow(state_.items, index, static_cast<std::size_t>(RowCount()));
  if (!texts) return;
  const int row = AppendRow();
  if (row < 0) return;
  SetRowHeight(row, listRowHeight_);
  for (int col = 0; col < kListColumns; ++col) SetItemText(row, col, ToQString((*texts)[col]));
  // The record index rides on the number cell; SelectedRecords reads it back from there.
  SetItemData(row, kNumberColumn, static_cast<intptr_t>(index));
  // The mark's colour on its remark; a gone item is greyed as a whole.
  const QColor colour = MarkColour(record->change);
  if (record->change == ChangeMark::kGone) {
    for (int col = 0; col < kListColumns; ++col) SetItemTextColour(row, col, colour);
  } else if (colour.isValid()) {
    SetItemTextColour(row, kRemarkColumn, colour);
  }
  // A mark with its prices ("变价 129.00→99.00") is wider than the other
  // remarks: the column grows to show it whole, never shrinks.
  if (record->change != ChangeMark::kNone) {
    const int width = CellExtentWidth(Model(), Style(), row, kRemarkColumn);
    if (width > ColumnWidth(kRemarkColumn)) SetColumnWidth(kRemarkColumn, width);
  }
}

void CMyGridCtrl::AddThumbnailCell(std::size_t index, bool refilling) {
  // A cell's place comes from the record index itself: index 7 with three per row lands at row 2,
  // column 1.
  const std::optional<AlbumRow> texts = MakeAlbumRow(state_.items, index, index + 1);
  if (!texts) return;
  const std::optional<ST_PERLISTRECORD> record = state_.items.Find(index);
  if (!record) return;
  const int perRow = state_.thumbsPerRow;
  const int row = static_cast<int>(index / perRow);
  const int col = static_cast<int>(index % perRow);
  while (RowCount() <= row) {
    const int added = AppendRow();
    if (added < 0) return;
    SetRowHeight(added, thumbnailRowHeight_);
    // Cells without a record carry no index, so selecting them selects nothing.
    for (int c = 0; c < perRow; ++c) SetItemData(added, c, -1);
  }
  SetItemText(row, col, ToQString(FormatText(u"%d.%s", static_cast<int>(index) + 1, (*texts)[1])));
  SetTextUnderImage(row, col, true);
  // A gone item's caption is greyed as its list row is.
  SetItemTextColour(row, col,
                    record->change == ChangeMark::kGone ? MarkColour(record->change) : QColor());
  SetItemData(row, col, static_cast<intptr_t>(index));
  // A cached image is reused. Otherwise the picture is requested, and during a refill the index is
  // also noted so that the refill waits for its answer.
  if (const auto image = images_.find(index); image != images_.end()) {
    SetItemImage(row, col, image->second);
  } else {
    if (refilling) refillAsked_.insert(index);
    loader_->Request(loader_->Generation(), index, record->thumbUrl);
  }
}

// The loader hands over results of its current generation only.
void CMyGridCtrl::ShowThumbnail(std::size_t index, const QImage& image) {
  // The image is cached and recorded on the item even in the list layout. A cell only gets it if
  // it still holds this index.
  refillAsked_.erase(index);
  const int imageIndex = AddImage(QPixmap::fromImage(image));
  images_[index] = imageIndex;
  state_.items.Update(index, [&](ST_PERLISTRECORD& r) { r.thumbIndex = imageIndex; });
  if (state_.thumbMode) {
    const int perRow = state_.thumbsPerRow;
    const int row = static_cast<int>(index / perRow);
    const int col = static_cast<int>(index % perRow);
    if (ItemData(row, col) == static_cast<intptr_t>(index)) SetItemImage(row, col, imageIndex);
  }
  FinishRefillIfDone();
}

void CMyGridCtrl::ThumbnailFailed(std::size_t index) {
  // A failed thumbnail only stops the refill waiting for it; the cell keeps its caption without a
  // picture.
  refillAsked_.erase(index);
  FinishRefillIfDone();
}

// Sets the range to every record and marks the filter to be cleared at the end. With no records,
// it goes straight to kIdle.
void CMyGridCtrl::StartRefill() {
  state_.thumbState = kRunning;
  loader_->CancelPending();
  refillAsked_.clear();
  refillClearsFilter_ = true;
  refillNext_ = 0;
  refillEnd_ = state_.items.Size();
  if (refillEnd_ == 0) {
    FinishRefillIfDone();
    return;
  }
  refillTimer_->start();
}

void CMyGridCtrl::StopRefill() {
  if (state_.thumbState == kIdle) return;
  state_.thumbState = kStopRequested;
  // While rows are still being added, the next RefillStep sees the request. Otherwise only
  // thumbnails are outstanding, and they are cancelled now.
  if (Refilling()) return;  // the next step stops
  FinishRefillIfDone();
}

void CMyGridCtrl::RefillStep() {
  if (state_.thumbState == kStopRequested) {
    // Stopped: the rows shown stay, the thumbnails not yet fetched are dropped.
    refillNext_ = refillEnd_;
    loader_->CancelPending();
    refillAsked_.clear();
  }
  SuspendDrawing();
  // With 1200 records, the steps add indices 0 to 499, then 500 to 999, then 1000 to 1199.
  const std::size_t end = std::min(refillEnd_, refillNext_ + kRefillChunk);
  while (refillNext_ < end) {
    const std::size_t index = refillNext_++;
    if (state_.thumbMode) {
      AddThumbnailCell(index, true);
    } else {
      AddListRow(index);
    }
  }
  ResumeDrawing();
  if (refillNext_ < refillEnd_) return;
  refillTimer_->stop();
  if (!state_.thumbMode) AutoSizeRows();
  // The word filter applies only to the pass that was started with it; filterWord_ keeps a copy
  // for ShowChangesOnly.
  if (refillClearsFilter_) state_.listFilter.clear();
  refillClearsFilter_ = false;
  TellVisibleRange();
  FinishRefillIfDone();
}

void CMyGridCtrl::FinishRefillIfDone() {
  if (Refilling() || state_.thumbState == kIdle) return;
  // The refill stays running until every thumbnail it asked for has arrived or failed, unless a
  // stop was requested.
  if (!refillAsked_.empty() && state_.thumbState != kStopRequested) return;
  if (state_.thumbState == kStopRequested) loader_->CancelPending();
  refillAsked_.clear();
  state_.thumbState = kIdle;
}

void CMyGridCtrl::Refresh() {
  if (!state_.thumbMode) AutoSizeRows();
  TellVisibleRange();
  viewport()->update();
}

void CMyGridCtrl::TellVisibleRange() {
  if (!state_.thumbMode || RowCount() == 0) return;
  const int top = ScrollPos().y();
  // IndexAt gives a negative value past the last row, which is read as the last row. Rows 2 to 4
  // with 5 per row give record indices 10 up to 25.
  const int first = std::max(0, Model().Rows().IndexAt(top));
  int last = Model().Rows().IndexAt(top + viewport()->height());
  if (last < 0) last = RowCount() - 1;
  const std::size_t perRow = state_.thumbsPerRow;
  loader_->Reprioritise(static_cast<std::size_t>(first) * perRow,
                        static_cast<std::size_t>(last + 1) * perRow);
}

std::vector<std::size_t> CMyGridCtrl::SelectedRecords() const {
  std::vector<std::size_t> records;
  const std::size_t size = state_.items.Size();
  auto take = [&](intptr_t data) {
    // This skips the -1 of empty thumbnail cells and any index no longer in the list.
    if (data >= 0 && static_cast<std::size_t>(data) < size) {
      records.push_back(static_cast<std::size_t>(data));
    }
  };
  if (!state_.thumbMode) {
    for (int row = NextSelectedRow(-1); row >= 0; row = NextSelectedRow(row)) {
      take(ItemData(row, kNumberColumn));
    }
  } else {
    for (const CellRef& cell : SelectedCells()) take(ItemData(cell.row, cell.col));
  }
  return records;
}

void CMyGridCtrl::SelectAllItems(bool select) {
  if (select) {
    SelectAllCells();
  } else {
    ClearSelection();
    SetFocusCell(-1, -1);
  }
}

void CMyGridCtrl::SelectRowAndScroll(int row) {
  // A negative row selects every cell instead of one row.
  if (row < 0) {
    SelectAllCells();
    return;
  }
  ClearSelection();
  SetFocusCell(-1, -1);
  SetSelectedRange({row, FixedColumnCount(), row, ColumnCount() - 1});
  if (CanScrollVertically()) {
    // Scrolls so that the found row sits at the top, just below the fixed header.
    SetScrollPos({ScrollPos().x(), Model().Rows().Start(row) - Model().FixedRowsHeight()});
  }
}

bool CMyGridCtrl::FindRow(int start, std::u16string_view keyword, bool forward, bool ignoreCase,
                          bool wholeCell) {
  // An empty keyword reports a message and counts as handled, returning true, although nothing is
  // selected.
  if (keyword.empty()) {
    if (hooks_.message) hooks_.message(u"关键字不能为空");
    return true;
  }
  // Unicode case folding, the same in every locale.
  const QString key = ignoreCase ? ToQString(keyword).toCaseFolded() : ToQString(keyword);
  const auto matches = [&](int row) {
    for (int col = 0; col < ColumnCount(); ++col) {
      const QString text = ignoreCase ? ItemText(row, col).toCaseFolded() : ItemText(row, col);
      if (wholeCell ? text == key : text.contains(key)) return true;
    }
    return false;
  };
  const int first = FixedRowCount();
  if (forward) {
    // The search begins one row past start and never enters the header, so start -1 searches from
    // the first item row.
    for (int row = std::max(start + 1, first); row < RowCount(); ++row) {
      if (matches(row)) {
        SelectRowAndScroll(row);
        return true;
      }
    }
  } else {
    // A start past the end, such as RowCount, begins the backward search at the last row.
    for (int row = std::min(start - 1, RowCount() - 1); row >= first; --row) {
      if (matches(row)) {
        SelectRowAndScroll(row);
        return true;
      }
    }
  }
  return false;
}

void CMyGridCtrl::ApplyFilter(std::u16string keyword) {
  if (state_.thumbMode) return;
  // filterWord_ keeps the word because the refill clears state_.listFilter when it ends.
  filtered_ = !keyword.empty();
  filterWord_ = keyword;
  state_.listFilter = std::move(keyword);
  Refilter();
}

void CMyGridCtrl::ShowChangesOnly(bool on) {
  changesOnly_ = on;
  // The thumbnail layout shows every record; its next list layout filters.
  if (state_.thumbMode) return;
  // A word filter in force stays.
  if (filtered_) state_.listFilter = filterWord_;
  Refilter();
}

void CMyGridCtrl::Refilter() {
  refillTimer_->stop();
  SuspendDrawing();
  // Keeps only the header row, then rebuilds the list rows through the same refill path, without
  // waiting on the timer.
  SetRowCount(1);
  refillClearsFilter_ = true;
  refillNext_ = 0;
  refillEnd_ = state_.items.Size();
  // On the window thread at once: a filter is a short walk over the list.
  while (Refilling()) RefillStep();
  ResumeDrawing();
}

void CMyGridCtrl::OnHeaderClicked(int col) {
  if (state_.thumbMode || FixedRowCount() == 0) return;
  // The number column is not sorted. After a sort on another column, the numbers are rewritten so
  // they follow the shown order.
  if (col != kNumberColumn) SortByHeader(col);
  Renumber();
}

void CMyGridCtrl::Renumber() {
  SuspendDrawing();
  for (int row = FixedRowCount(); row < RowCount(); ++row) {
    // Rows are numbered from 1 with four digits, for example 0001.
    SetItemText(row, kNumberColumn, ToQString(FormatText(u"%04d", row - FixedRowCount() + 1)));
  }
  ResumeDrawing();
}

std::vector<AlbumRow> CMyGridCtrl::ExportRows() {
  std::vector<AlbumRow> rows;
  // The list layout exports what is shown: filtered, sorted and renumbered. The thumbnail layout
  // exports every record from the list.
  if (!state_.thumbMode) {
    for (int row = FixedRowCount(); row < RowCount(); ++row) {
      AlbumRow texts;
      for (int col = 0; col < kListColumns; ++col) texts[col] = FromQString(ItemText(row, col));
      rows.push_back(std::move(texts));
    }
  } else {
    const std::size_t size = state_.items.Size();
    for (std::size_t i = 0; i < size; ++i) {
      if (std::optional<AlbumRow> row = MakeAlbumRow(state_.items, i, i + 1)) {
        rows.push_back(std::move(*row));
      }
    }
  }
  return rows;
}

WriteResult CMyGridCtrl::ExportTo(const std::u16string& path) {
  WriteResult written = ExportAlbumCsv(path, ExportRows());
  // On failure the reason is traced and shown to the user; the result is returned either way.
  if (!written) {
    Trace("export: %s", written.reason.c_str());
    if (hooks_.message) hooks_.message(FormatText(u"导出失败：%s", written.reason));
  }
  return written;
}

void CMyGridCtrl::ExportWithDialog() {
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(ToQString(u"导出后，自行调整列宽(*.csv)"));
  dialog.setDefaultSuffix("csv");
  // A cancelled dialog, or one with no file chosen, exports nothing.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  ExportTo(FromQString(dialog.selectedFiles().first()));
}

}  // namespace bv
