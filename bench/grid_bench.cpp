// The album list against a QTableWidget doing the same work, offscreen:
//   1. 10,000 records added one by one from a worker thread (through the
//      window interface for ours, queued calls for the peer) until shown;
//   2. a sort by 名称;
//   3. a find of the last name, selected and scrolled to.
//
//   build/bench/grid_bench [--rounds N] [--records N]
//
// Every figure is the median of the rounds (interleaved: ours, then the
// peer, each round) with min–max; the target is under 100 ms per step.
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableWidget>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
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

Steps RunPeer(int records) {
  QTableWidget table(0, 6);
  table.resize(900, 600);
  table.setHorizontalHeaderLabels({"序号", "名称", "数量", "备注", "", ""});
  table.show();
  QCoreApplication::processEvents();

  Steps steps;
  QElapsedTimer timer;
  timer.start();
  std::thread worker([&] {
    for (int i = 0; i < records; ++i) {
      const QString number = QString::asprintf("%04d", i + 1);
      const QString name = QString::fromStdU16String(Name(i));
      QMetaObject::invokeMethod(
          &table,
          [&table, number, name] {
            const int row = table.rowCount();
            table.insertRow(row);
            table.setItem(row, 0, new QTableWidgetItem(number));
            table.setItem(row, 1, new QTableWidgetItem(name));
            table.setItem(row, 2, new QTableWidgetItem(QStringLiteral("未知")));
            table.setItem(row, 3, new QTableWidgetItem(QString()));
          },
          Qt::QueuedConnection);
    }
  });
  ServeUntil(table, [&] { return table.rowCount() == records; });
  steps.add = Ms(timer);
  worker.join();

  timer.restart();
  table.sortItems(1);
  table.repaint();
  steps.sort = Ms(timer);

  const QString last = QString::fromStdU16String(Name(records - 1));
  timer.restart();
  const QList<QTableWidgetItem*> found = table.findItems(last, Qt::MatchContains);
  if (!found.isEmpty()) {
    table.clearSelection();
    table.selectRow(found.first()->row());
    table.scrollToItem(found.first(), QAbstractItemView::PositionAtTop);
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
    const Steps a = RunOurs(records);
    const Steps b = RunPeer(records);
    ours[0].push_back(a.add);
    ours[1].push_back(a.sort);
    ours[2].push_back(a.find);
    peer[0].push_back(b.add);
    peer[1].push_back(b.sort);
    peer[2].push_back(b.find);
  }
  std::printf("album list vs QTableWidget, %d records, median of %d interleaved rounds (min-max)\n",
              records, rounds);
  const char* names[] = {"add from a worker until shown", "sort by the name column",
                         "find the last name"};
  for (int step = 0; step < 3; ++step) {
    const Stat a = Of(ours[step]);
    const Stat b = Of(peer[step]);
    std::printf(
        "  %-30s album list %8.1f ms (%.1f-%.1f)  QTableWidget %8.1f ms (%.1f-%.1f)  "
        "ratio %.2f  target < 100 ms%s\n",
        names[step], a.median, a.min, a.max, b.median, b.min, b.max, a.median / b.median,
        a.median < 100 ? "" : "  NOT MET");
  }
  return 0;
}
