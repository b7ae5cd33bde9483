// Writes PNG pictures of the window pieces that exist so far, as the user
// sees them, into the folder given (docs/screenshots by default):
//
//   xvfb-run -a build/tests/gui/gui_screenshots docs/screenshots
//
// Each box is opened through the window interface from a worker thread, as
// the drivers open it, grabbed once it is on screen, then answered.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdio>
#include <thread>

#include "PageSupport.h"
#include "WidgetWindow.h"
#include "WindowInterface.h"

namespace {

// Shows a box through `window` from a worker thread and saves it as `file`.
bool Shoot(bv::CWidgetWindow& window, const QString& file, std::u16string_view text,
           unsigned flags) {
  std::atomic<bool> done{false};
  bool saved = false;
  std::thread worker([&] {
    window.MessageBox(text, bv::kMessageCaption, flags);
    done = true;
  });
  // The box runs its own event loop inside the queued call, so the grab
  // comes from a timer that fires in that loop.
  bool shot = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (shot || !box || !box->isVisible()) return;
    shot = true;
    saved = box->grab().save(file);
    if (auto* message = qobject_cast<QMessageBox*>(box)) message->done(QMessageBox::Ok);
  });
  poll.start(200);
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : "docs/screenshots";
  QDir().mkpath(folder);
  QWidget top;
  top.resize(640, 480);
  top.show();
  bv::CWidgetWindow window(&top);
  bool ok = Shoot(window, folder + "/outside-save-folder.png",
                  u"路径超出了保存文件夹，未写入：/home/user/图片/五号店/../../victim.jpg",
                  bv::kMbOk | bv::kMbIconWarning);
  ok &= Shoot(window, folder + "/write-failed.png",
              u"无法写入文件 /home/user/图片/五号店/连衣裙/主图_1.jpg (No space left on device)",
              bv::kMbOk | bv::kMbIconError);
  return ok ? 0 : 1;
}
