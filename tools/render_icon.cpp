// Draws the program's mark into the PNG sizes of an icon theme, for the
// installation: brisvane_render_icon DIR NAME SIZE... writes
// DIR/<SIZE>x<SIZE>/apps/NAME.png for every SIZE. Painting a QImage needs no
// application object, so this runs without a display.
#include <QByteArray>
#include <QDir>
#include <QString>
#include <cstddef>
#include <cstdio>
#include <span>

#include "AboutDlg.h"

int main(int argc, char** argv) {
  const std::span<char*> args(argv, static_cast<std::size_t>(argc));
  if (args.size() < 4) {
    std::fputs("usage: brisvane_render_icon DIR NAME SIZE...\n", stderr);
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(args[1]);
  const QString name = QString::fromLocal8Bit(args[2]);
  for (char* arg : args.subspan(3)) {
    bool ok = false;
    const int size = QByteArray(arg).toInt(&ok);
    if (!ok || size < 1 || size > 1024) {
      std::fprintf(stderr, "brisvane_render_icon: not a size: %s\n", arg);
      return 2;
    }
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(dir).arg(size);
    const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!QDir().mkpath(folder) || !bv::ProgramIconImage(size).save(file, "PNG")) {
      std::fprintf(stderr, "brisvane_render_icon: cannot write %s\n",
                   file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
