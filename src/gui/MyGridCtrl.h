// The album list: the grid in the middle of the main window, one row (list
// layout) or one cell (thumbnail layout) per listing record. It is fed only
// through the window interface's album-list hooks (AlbumHooks) and the main
// window's handlers, always on the window thread.
//
// Every row and cell carries its record's index in the item list; the grid's
// order may differ from the list's after a sort or a filter, and every
// consumer maps a row back through that index. A new list starts a new
// generation: the refill and the thumbnail loader drop what belongs to an
// older one, and an index the list no longer has is never shown.
#pragma once

#include <QPixmap>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "GridCtrl.h"
#include "MyCode/AtomicFile.h"
#include "WidgetWindow.h"
#include "model/AlbumList.h"
#include "runs/AppState.h"

class QTimer;

namespace bv {

class CThumbnailLoader;

class CMyGridCtrl : public CGridCtrl {
 public:
  // What the album list asks of the main window.
  struct Hooks {
    // Ticks or unticks the "全选" check box (1012) without running its handler.
    std::function<void(bool checked)> setSelectAllCheck;
    // Shows a message box with the program's caption.
    std::function<void(std::u16string_view text)> message;
  };

  CMyGridCtrl(AppState& state, Hooks hooks, QWidget* parent = nullptr);
  ~CMyGridCtrl() override;

  // The hooks behind the window interface's album-list calls.
  CWidgetWindow::AlbumList AlbumHooks();

  // Empties the grid and sets up the layout `state.thumbMode` asks for;
  // unticks "全选".
  void BuildLayout();
  // Shows record `index` (list layout: a row at the bottom, unless the filter
  // hides it; thumbnail layout: its cell). Nothing for an index the list does
  // not have.
  void AddItemRow(std::size_t index);
  // A new list: a new generation, the thumbnails of the old one dropped.
  void ResetList();
  // Adds every record again, in list order, a few hundred per turn of the
  // event loop; `state.thumbState` is 1 until the refill and the thumbnails
  // it asked for are done. Stops early when thumbState becomes 2.
  void StartRefill();
  bool Refilling() const { return refillNext_ < refillEnd_; }
  // The layout switch's "interrupt": the refill stops after its current
  // step, the thumbnails it still waits for are dropped, thumbState is 0.
  void StopRefill();
  // Fits the row heights and repaints (the end of a listing).
  void Refresh();

  // The records of the selected rows, top down (list layout), or of the
  // selected cells row by row, left to right (thumbnail layout).
  std::vector<std::size_t> SelectedRecords() const;
  // "全选": every item cell, or none (and no focus cell).
  void SelectAllItems(bool select);
  // Selects only `row` and scrolls it to the top; -1 selects all.
  void SelectRowAndScroll(int row);
  // Looks for `keyword` from the row after (or before) `start`; a hit is
  // selected and scrolled to the top. An empty keyword shows "关键字不能为空"
  // and counts as handled (true).
  bool FindRow(int start, std::u16string_view keyword, bool forward, bool ignoreCase,
               bool wholeCell);
  // Shows only the records whose name holds `keyword` (case-sensitive) until
  // the next refill; list layout only.
  void ApplyFilter(std::u16string keyword);
  // "只显示有变化的宝贝": only the records with a change mark are shown, through
  // the same filter as ApplyFilter's word, now and in every list to come,
  // until it is switched off; list layout only.
  void ShowChangesOnly(bool on);
  bool ChangesOnly() const { return changesOnly_; }
  // True while a filter leaves its rows shown: a word (until an empty
  // filter, a new layout or a new list), or the changes-only switch in the
  // list layout.
  bool Filtered() const { return filtered_ || (changesOnly_ && !state_.thumbMode); }
  // The item rows shown (list layout).
  int ShownRows() const { return RowCount() - FixedRowCount(); }

  // The rows the export writes: the list layout's item rows as shown, or,
  // in the thumbnail layout, every record's list row in list order.
  std::vector<AlbumRow> ExportRows();
  // Writes them to `path`; a failure shows a box naming the file and why.
  WriteResult ExportTo(const std::u16string& path);
  // Asks for the file ("导出后，自行调整列宽(*.csv)") and exports to it.
  void ExportWithDialog();

  // The header click of the list layout: "序号" renumbers only, any other
  // column sorts (the other way round when clicked again), then renumbers.
  void OnHeaderClicked(int col);

  CThumbnailLoader& Thumbnails() { return *loader_; }

  // The text colour of a record's change mark (its remark cell; a gone
  // record's whole row); invalid for kNone, which keeps the grid's own.
  static QColor MarkColour(ChangeMark mark);

 private:
  // Whether the filter shows the record in the list layout.
  bool Shows(const ST_PERLISTRECORD& record) const;
  // Shows the list layout's rows again through the filter, at once.
  void Refilter();
  void AddListRow(std::size_t index);
  // `refilling`: the refill waits for the thumbnail it asks for.
  void AddThumbnailCell(std::size_t index, bool refilling);
  void Renumber();
  void RefillStep();
  void FinishRefillIfDone();
  void ShowThumbnail(std::size_t index, const QImage& image);
  void ThumbnailFailed(std::size_t index);
  void TellVisibleRange();

  AppState& state_;
  Hooks hooks_;
  // The records' thumbnails as image-list indexes, for the current list.
  std::unordered_map<std::size_t, int> images_;
  int listRowHeight_ = 0;
  int thumbnailRowHeight_ = 0;
  std::size_t refillNext_ = 0;
  std::size_t refillEnd_ = 0;
  bool refillClearsFilter_ = false;
  bool filtered_ = false;
  bool changesOnly_ = false;
  // The word of the filter that filtered_ stands for, so that switching
  // changes-only keeps it.
  std::u16string filterWord_;
  // Records whose thumbnails the refill asked for and has not had answered.
  std::unordered_set<std::size_t> refillAsked_;
  QTimer* refillTimer_ = nullptr;
  std::unique_ptr<CThumbnailLoader> loader_;
};

}  // namespace bv
