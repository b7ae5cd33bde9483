#include "DlgHistory.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "MyCode/StringCtrl.h"
#include "QtText.h"

namespace bv {
namespace {

enum Column { kAddress, kShop, kLastCrawl, kItems, kChanges, kColumnCount };

// Rows the table shows before it scrolls.
constexpr int kShownRows = 12;
// How often 打开 follows the runs of the main window.
constexpr int kWatchMs = 200;

QTableWidgetItem* Cell(const QString& text, bool number = false) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  if (number) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return item;
}

}  // namespace

CDlgHistory::CDlgHistory(std::shared_ptr<Catalogue> catalogue, Hooks hooks, QWidget* parent)
    : QDialog(parent), catalogue_(std::move(catalogue)), hooks_(std::move(hooks)) {
  setWindowTitle(QStringLiteral("历史记录"));
  setModal(true);

  message_ = new QLabel(this);
  message_->setTextFormat(Qt::PlainText);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  table_ = new QTableWidget(0, kColumnCount, this);
  table_->setHorizontalHeaderLabels({QStringLiteral("地址"), QStringLiteral("店铺"),
                                     QStringLiteral("最近获取"), QStringLiteral("宝贝数"),
                                     QStringLiteral("变化数")});
  table_->verticalHeader()->hide();
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  table_->horizontalHeader()->setStretchLastSection(false);
  table_->horizontalHeader()->setHighlightSections(false);

  open_ = new QPushButton(QStringLiteral("打开"), this);
  open_->setDefault(true);
  close_ = new QPushButton(QStringLiteral("关闭"), this);
  close_->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(open_);
  buttons->addWidget(close_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(message_);
  layout->addWidget(table_, 1);
  layout->addLayout(buttons);

  connect(open_, &QPushButton::clicked, this, [this] { OpenRow(table_->currentRow()); });
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OpenRow(row); });
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { UpdateOpenButton(); });
  // A run that starts or ends while the dialog is open enables or disables 打开.
  watch_ = new QTimer(this);
  watch_->setInterval(kWatchMs);
  connect(watch_, &QTimer::timeout, this, [this] { UpdateOpenButton(); });

  Fill();
}

void CDlgHistory::Fill() {
  QString problem;
  if (!catalogue_) {
    problem = QStringLiteral("宝贝目录已关闭（设置 catalogue=off），没有历史记录");
  } else {
    if (catalogue_->Usable()) listings_ = catalogue_->Listings();
    // A read can find the catalogue unusable too.
    if (!catalogue_->Usable()) {
      problem = QStringLiteral("无法使用宝贝目录（%1）：%2")
                    .arg(QString::fromStdString(catalogue_->Path()),
                         QString::fromStdString(catalogue_->Problem()));
      listings_.clear();
    } else if (listings_.empty()) {
      problem = QStringLiteral("还没有获取过相册列表");
    }
  }
  if (!problem.isEmpty()) {
    message_->setText(problem);
    table_->hide();
    open_->hide();
    close_->setDefault(true);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    return;
  }

  message_->hide();
  table_->setRowCount(static_cast<int>(listings_.size()));
  for (int row = 0; row < table_->rowCount(); ++row) {
    const ListingSummary& listing = listings_[static_cast<std::size_t>(row)];
    const QString address = QString::fromStdString(listing.address);
    QTableWidgetItem* addressCell = Cell(address);
    addressCell->setToolTip(address);
    table_->setItem(row, kAddress, addressCell);
    table_->setItem(row, kShop, Cell(QString::fromStdString(listing.shop)));
    // In the user's own time zone.
    const QDateTime last = QDateTime::fromSecsSinceEpoch(listing.lastCrawl);
    table_->setItem(row, kLastCrawl, Cell(last.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    table_->setItem(row, kItems, Cell(QString::number(listing.items), true));
    table_->setItem(row, kChanges, Cell(QString::number(listing.changes), true));
  }
  table_->setCurrentCell(0, 0);
  table_->setFocus();
  FitToContent();
  UpdateOpenButton();
  watch_->start();
}

void CDlgHistory::FitToContent() {
  table_->resizeColumnsToContents();
  table_->resizeRowsToContents();
  // Room for one more character in each column: a header's text sits
  // beside its sort-indicator space, and the cells are not cut at the edge.
  const int slack = table_->fontMetrics().horizontalAdvance(u'M');
  int width = 2 * table_->frameWidth();
  for (int col = 0; col < kColumnCount; ++col) {
    table_->setColumnWidth(col, table_->columnWidth(col) + slack);
    width += table_->columnWidth(col);
  }
  const int shown = std::min(table_->rowCount(), kShownRows);
  int height = 2 * table_->frameWidth() + table_->horizontalHeader()->sizeHint().height();
  for (int row = 0; row < shown; ++row) height += table_->rowHeight(row);
  if (table_->rowCount() > shown) width += table_->verticalScrollBar()->sizeHint().width();
  // At most most of the screen: a longer address is cut with "…" and shown
  // whole in its tip, with a scroll bar to reach it.
  if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    const QRect room = screen->availableGeometry();
    if (width > room.width() * 9 / 10) {
      width = room.width() * 9 / 10;
      height += table_->horizontalScrollBar()->sizeHint().height();
    }
  }
  table_->setMinimumSize(width, height);
  // Just the room the content needs; the table grows with the dialog.
  resize(layout()->totalMinimumSize());
}

void CDlgHistory::UpdateOpenButton() {
  if (listings_.empty()) return;
  const bool allowed = !hooks_.canOpen || hooks_.canOpen();
  open_->setEnabled(allowed && table_->currentRow() >= 0);
  const QString busy = QStringLiteral("正在获取相册列表或下载，结束后才能打开");
  if (!allowed) {
    message_->setText(busy);
    message_->show();
  } else if (message_->text() == busy) {
    message_->hide();
  }
}

void CDlgHistory::OpenRow(int row) {
  if (row < 0 || row >= static_cast<int>(listings_.size()) || !hooks_.open) return;
  // A double click is refused while the list may not be replaced, as 打开 is.
  if (hooks_.canOpen && !hooks_.canOpen()) return;
  if (!hooks_.open(FromUtf8(listings_[static_cast<std::size_t>(row)].address))) {
    message_->setText(QStringLiteral("宝贝目录中没有这个地址的宝贝"));
    message_->show();
    return;
  }
  accept();
}

}  // namespace bv
