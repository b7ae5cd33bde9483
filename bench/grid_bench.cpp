// The album list against a plain Qt table doing the same work, offscreen:
//   1. 10,000 records added one by one from a worker thread (through the
//      window interface for ours) until shown;
//   2. a sort by 名称;
//   3. a find of the last name, selected and scrolled to.
// The peer is what a Qt programmer would write for it: a QAbstractTableModel
// over two vectors under a QTableView. The worker appends under a lock and
// posts one queued flush while none is pending; the flush inserts every row
// that came meanwhile in one beginInsertRows/endInsertRows. It sorts its rows
// itself (one layout change) and finds by a scan of its names.
//
//   build/bench/grid_bench [--rounds N] [--records N]
//
// Every figure is the median of the rounds with min–max; each round runs
// both, the order changing from round to round. The target is under 100 ms
// per step.
#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "MyCode/StringCtrl.h"
#include "MyGridCtrl.h"
#include "WidgetWindow.h"
#include "model/TextFormat.h"
#include "runs/AppState.h"

namespace {

struct Steps {
  double add = 0;
  double sort = 0;
  double find = 0;
};

std::u16string Name(int i) {
  // Names that do not sort in list order.
  return bv::FormatText(u"宝贝 %05d 款式", (i * 7919) % 100000);
}

double Ms(const QElapsedTimer& timer) {
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Serves the window thread until `shown` holds, then paints once.
template <typename Pred>
void ServeUntil(QWidget& widget, Pred shown) {
  while (!shown()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  widget.repaint();
}

Steps RunOurs(int records) {
  bv::AppState state;
  state.ready = true;
  state.dataDir = u"/tmp/";
  QWidget top;
  top.resize(900, 600);
  bv::CWidgetWindow window(&top);
  bv::CMyGridCtrl grid(state, {}, &top);
  grid.setGeometry(0, 0, 900, 600);
  window.SetAlbumList(grid.AlbumHooks());
  top.show();
  QCoreApplication::processEvents();

  Steps steps;
  QElapsedTimer timer;
  timer.start();
  std::thread worker([&] {
    for (int i = 0; i < records; ++i) {
      bv::ST_PERLISTRECORD record;
      record.name = Name(i);
      window.AddItemRow(state.items.AppendUniquelyNamed(record) - 1);
    }
  });
  ServeUntil(grid, [&] { return grid.RowCount() == records + 1; });
  steps.add = Ms(timer);
  worker.join();

  timer.restart();
  grid.OnHeaderClicked(1);
  grid.repaint();
  steps.sort = Ms(timer);

  const std::u16string last = Name(records - 1);
  timer.restart();
  grid.FindRow(0, last, true, false, false);
  grid.repaint();
  steps.find = Ms(timer);
  return steps;
}

// The peer's model: the rows' texts in two vectors, and rows a worker has
// added that the view has not been told of yet.
class PeerModel : public QAbstractTableModel {
 public:
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(names_.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 6; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    switch (index.column()) {
      case 0:
        return numbers_[row];
      case 1:
        return names_[row];
      case 2:
        return QStringLiteral("未知");
      default:
        return {};
    }
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    static const char* const kTitles[] = {"序号", "名称", "数量", "备注", "", ""};
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section > 5) {
      return {};
    }
    return QString::fromUtf8(kTitles[section]);
  }
  void sort(int column, Qt::SortOrder order) override {
    if (column != 1) return;
    emit layoutAboutToBeChanged();
    std::vector<std::size_t> by(names_.size());
    std::iota(by.begin(), by.end(), std::size_t{0});
    std::stable_sort(by.begin(), by.end(), [&](std::size_t a, std::size_t b) {
      return order == Qt::AscendingOrder ? names_[a] < names_[b] : names_[b] < names_[a];
    });
    std::vector<QString> numbers;
    std::vector<QString> names;
    numbers.reserve(by.size());
    names.reserve(by.size());
    for (const std::size_t r : by) {
      numbers.push_back(numbers_[r]);
      names.push_back(names_[r]);
    }
    numbers_.swap(numbers);
    names_.swap(names);
    emit layoutChanged();
  }
  int Find(const QString& name) const {
    for (std::size_t r = 0; r < names_.size(); ++r) {
      if (names_[r].contains(name)) return static_cast<int>(r);
    }
    return -1;
  }

  // From the worker: one row, and one flush posted while none is pending.
  void Add(QString number, QString name) {
    {
      std::lock_guard lock(mutex_);
      pendingNumbers_.push_back(std::move(number));
      pendingNames_.push_back(std::move(name));
      if (flushPosted_) return;
      flushPosted_ = true;
    }
    QMetaObject::invokeMethod(
        this, [this] { Flush(); }, Qt::QueuedConnection);
  }

 private:
  void Flush() {
    std::vector<QString> numbers;
    std::vector<QString> names;
    {
      std::lock_guard lock(mutex_);
      numbers.swap(pendingNumbers_);
      names.swap(pendingNames_);
      flushPosted_ = false;
    }
    if (names.empty()) return;
    const int first = static_cast<int>(names_.size());
    beginInsertRows({}, first, first + static_cast<int>(names.size()) - 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
      numbers_.push_back(std::move(numbers[i]));
      names_.push_back(std::move(names[i]));
    }
    endInsertRows();
  }

  std::vector<QString> numbers_;
  std::vector<QString> names_;
  std::mutex mutex_;
  std::vector<QString> pendingNumbers_;
  std::vector<QString> pendingNames_;
  bool flushPosted_ = false;
};

Steps RunPeer(int records) {
  PeerModel model;
  QTableView table;
  table.setModel(&model);
  table.setSelectionBehavior(QAbstractItemView::SelectRows);
  table.resize(900, 600);
  table.show();
  QCoreApplication::processEvents();

  Steps steps;
  QElapsedTimer timer;
  timer.start();
  std::thread worker([&] {
    for (int i = 0; i < records; ++i) {
      model.Add(QString::asprintf("%04d", i + 1), QString::fromStdU16String(Name(i)));
    }
  });
  ServeUntil(table, [&] { return model.rowCount({}) == records; });
  steps.add = Ms(timer);
  worker.join();

  timer.restart();
  table.sortByColumn(1, Qt::AscendingOrder);
  table.repaint();
  steps.sort = Ms(timer);

  const QString last = QString::fromStdU16String(Name(records - 1));
  timer.restart();
  const int row = model.Find(last);
  if (row >= 0) {
    table.clearSelection();
    table.selectRow(row);
    table.scrollTo(model.index(row, 1), QAbstractItemView::PositionAtTop);
  }
  table.repaint();
  steps.find = Ms(timer);
  return steps;
}

struct Stat {
  double median;
  double min;
  double max;
};

Stat Of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int records = 10000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--records") == 0) records = std::max(1, std::atoi(argv[++i]));
  }
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  std::vector<double> ours[3];
  std::vector<double> peer[3];
  for (int r = 0; r < rounds; ++r) {
    // The order turns from round to round, so neither always runs first.
    Steps a;
    Steps b;
    if (r % 2 == 0) {
      a = RunOurs(records);
      b = RunPeer(records);
    } else {
      b = RunPeer(records);
      a = RunOurs(records);
    }
    ours[0].push_back(a.add);
    ours[1].push_back(a.sort);
    ours[2].push_back(a.find);
    peer[0].push_back(b.add);
    peer[1].push_back(b.sort);
    peer[2].push_back(b.find);
  }
  std::printf(
      "album list vs QAbstractTableModel + QTableView (batched inserts), %d records, median of "
      "%d rounds in alternating order (min-max)\n",
      records, rounds);
  const char* names[] = {"add from a worker until shown", "sort by the name column",
                         "find the last name"};
  for (int step = 0; step < 3; ++step) {
    const Stat a = Of(ours[step]);
    const Stat b = Of(peer[step]);
    std::printf(
        "  %-30s album list %8.1f ms (%.1f-%.1f)  model/view %8.1f ms (%.1f-%.1f)  "
        "ratio %.2f  target < 100 ms%s\n",
        names[step], a.median, a.min, a.max, b.median, b.min, b.max, a.median / b.median,
        a.median < 100 ? "" : "  NOT MET");
  }
  return 0;
}
