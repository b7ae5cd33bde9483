// The startup benchmark's peer: the least a Qt Widgets program does to show a
// window titled "Brisvane", built with the same flags as the product.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  const QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Brisvane"));
  window.resize(640, 480);
  window.show();
  return QApplication::exec();
}
