// Pictures of the album search dialog for the README: the find dialog over
// the main window with a found row, and the filter dialog. Run under
// xvfb-run; writes find-dialog.png and filter-dialog.png into the folder
// given (docs/screenshots by default).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <thread>

#include "DlgFind.h"
#include "MyGridCtrl.h"
#include "QtText.h"
#include "TavrinDlg.h"
#include "runs/AppState.h"

using namespace bv;

namespace {

void Settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The main window with `over` drawn where it stands on the screen.
QPixmap Compose(QWidget& window, QWidget& over) {
  QPixmap picture = window.grab();
  QPainter painter(&picture);
  painter.drawPixmap(over.frameGeometry().topLeft() - window.frameGeometry().topLeft(),
                     over.grab());
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString out =
      argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
  QDir().mkpath(out);
  const QString outDir = QDir(out).absolutePath();

  QTemporaryDir scratch;
  qputenv("HOME", scratch.path().toUtf8());
  QDir().mkpath(scratch.path() + "/data");
  QDir::setCurrent(scratch.path() + "/data");

  CTavrinDlg window;
  window.SetUrlOpener([](const QUrl&) {});
  window.Initialise();
  Settle(1500);
  InstallFindDialog(window);

  const char16_t* names[] = {u"2024夏季新款碎花连衣裙 收腰显瘦",
                             u"纯棉短袖T恤 男女同款",
                             u"法式复古方领连衣裙 泡泡袖",
                             u"高腰阔腿牛仔裤 九分",
                             u"真丝印花丝巾 小方巾",
                             u"针织开衫 薄款外搭",
                             u"小香风粗花呢连衣裙 秋冬",
                             u"帆布托特包 大容量"};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (const char16_t* name : names) {
      ST_PERLISTRECORD record;
      record.name = name;
      record.pictureCount = static_cast<int32_t>(std::u16string_view(name).size());
      window.Window().AddItemRow(window.State().items.AppendUniquelyNamed(record) - 1);
    }
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  worker.join();
  Settle(300);

  // Find: "连衣裙" twice, so the second match is the selected row.
  window.Hooks().find();
  CDlgFind* find = FindDialogOf(window);
  qobject_cast<QLineEdit*>(find->Control(CDlgFind::kKeywordEdit))
      ->setText(QStringLiteral("连衣裙"));
  find->FindNext();
  find->FindNext();
  Settle(300);
  bool ok = Compose(window, *find).save(outDir + "/find-dialog.png");

  // Filter: the same dialog reduced to the keyword box and "筛选".
  window.Hooks().hideFind();
  CDlgFind filter(&window);
  filter.SetMode(CDlgFind::Mode::kFilter);
  qobject_cast<QLineEdit*>(filter.Control(CDlgFind::kKeywordEdit))
      ->setText(QStringLiteral("连衣裙"));
  filter.show();
  QRect frame = filter.frameGeometry();
  frame.moveCenter(window.frameGeometry().center());
  filter.move(frame.topLeft());
  Settle(300);
  ok = Compose(window, filter).save(outDir + "/filter-dialog.png") && ok;
  filter.hide();
  std::printf("%s\n", ok ? "written" : "not written");
  return ok ? 0 : 1;
}
