// The dialog of 导入/导出 → "历史记录…": the listings the catalogue holds,
// the most recently crawled first (地址, 店铺, 最近获取, 宝贝数, 变化数).
// 打开 or a double click puts the chosen listing's last crawl into the album
// list, marks and all, without fetching anything, and closes the dialog.
// A catalogue that is switched off or cannot be used, or one without a
// listing yet, is said in one line instead of an empty table.
//
// Threads: the window thread only. The listings are read when the dialog is
// made; the catalogue's reads wait only for its queued writes (a page or an
// item's rows), never for a run.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace bv {

class CDlgHistory : public QDialog {
  Q_OBJECT

 public:
  // What the dialog asks of the main window.
  struct Hooks {
    // Whether the album list may be replaced now: no list acquisition and
    // no download runs. 打开 is disabled while it may not.
    std::function<bool()> canOpen;
    // Opens the listing of `address` from the catalogue in the album list;
    // false when the catalogue holds no records of it.
    std::function<bool(const std::u16string& address)> open;
  };

  // `catalogue` null: the catalogue is switched off.
  CDlgHistory(std::shared_ptr<Catalogue> catalogue, Hooks hooks, QWidget* parent = nullptr);

  QTableWidget* Table() const { return table_; }
  QPushButton* OpenButton() const { return open_; }
  QPushButton* CloseButton() const { return close_; }
  // The one line shown instead of the table, or why 打开 cannot open.
  QLabel* MessageLine() const { return message_; }
  const std::vector<ListingSummary>& Listings() const { return listings_; }

 private:
  void Fill();
  void FitToContent();
  void UpdateOpenButton();
  void OpenRow(int row);

  std::shared_ptr<Catalogue> catalogue_;
  Hooks hooks_;
  std::vector<ListingSummary> listings_;
  QLabel* message_ = nullptr;
  QTableWidget* table_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* close_ = nullptr;
  QTimer* watch_ = nullptr;
};

}  // namespace bv
