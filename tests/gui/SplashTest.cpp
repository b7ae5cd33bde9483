// The splash screen and the about box on real widgets (offscreen): the
// outline built from the picture, the placement, the fades, hiding on input
// and on time-out, Esc ending the program (in a child process), the text over
// the picture and the about box's texts.
#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <memory>

#include "AboutDlg.h"
#include "MyCode/EncipheredTexts.h"
#include "SplashWnd.h"

using namespace bv;

namespace {

const QColor kClear = QColor::fromRgb(kSplashTransparent);

// A picture from rows of characters: '.' the transparent colour, '#' black,
// '~' a colour one step off the transparent one.
QImage Picture(const QStringList& rows) {
  QImage image(static_cast<int>(rows.front().size()), static_cast<int>(rows.size()),
               QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QChar c = rows[y][x];
      image.setPixel(x, y,
                     c == u'.'   ? kClear.rgb()
                     : c == u'~' ? qRgb(212, 120, 121)
                                 : qRgb(0, 0, 0));
    }
  }
  return image;
}

QRegion Rects(const QList<QRect>& rects) {
  QRegion region;
  for (const QRect& rect : rects) region += rect;
  return region;
}

// The child's part of the Esc test: shows the main splash, types `key` into
// it, and ends with 3 if nothing else ends the program within 5 s.
int RunKeyChild(const char* key) {
  SplashWnd* splash = SplashWnd::CreateMain(nullptr);
  splash->Show();
  const Qt::Key code = std::strcmp(key, "esc") == 0 ? Qt::Key_Escape : Qt::Key_A;
  QTimer::singleShot(50, splash, [splash, code] { QTest::keyClick(splash, code); });
  QTimer::singleShot(5000, [] { QCoreApplication::exit(3); });
  const int status = QApplication::exec();
  delete splash;
  return status;
}

}  // namespace

class SplashTest : public QObject {
  Q_OBJECT

 private slots:
  void regionFromImage_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QRegion>("expected");
    QTest::newRow("all transparent: empty") << QStringList{"....", "...."} << QRegion();
    QTest::newRow("last pixel of a row kept")
        << QStringList{"...#", "...."} << Rects({QRect(3, 0, 1, 1)});
    QTest::newRow("run reaching the row's end")
        << QStringList{"..##", "#..."} << Rects({QRect(2, 0, 2, 1), QRect(0, 1, 1, 1)});
    QTest::newRow("two runs in a row")
        << QStringList{"##.#", "...."} << Rects({QRect(0, 0, 2, 1), QRect(3, 0, 1, 1)});
    QTest::newRow("all opaque") << QStringList{"###", "###"} << QRegion(0, 0, 3, 2);
    QTest::newRow("near colour is opaque")
        << QStringList{".~..", "...."} << Rects({QRect(1, 0, 1, 1)});
  }
  void regionFromImage() {
    QFETCH(QStringList, rows);
    QFETCH(QRegion, expected);
    const QRegion region = RegionFromImage(Picture(rows), kClear);
    QCOMPARE(region, expected);
  }

  // The program's picture: corners outside, the body inside, nothing of the
  // surround left over.
  void pictureOutline() {
    const QImage picture = SplashPicture();
    const QRegion region = RegionFromImage(picture, kClear);
    QCOMPARE(region.boundingRect(), picture.rect());
    QVERIFY(!region.contains(QPoint(0, 0)));
    QVERIFY(!region.contains(QPoint(picture.width() - 1, picture.height() - 1)));
    QVERIFY(region.contains(QPoint(picture.width() / 2, picture.height() / 2)));
    QVERIFY(region.contains(QPoint(0, picture.height() / 2)));
  }

  void placement_data() {
    QTest::addColumn<unsigned>("style");
    QTest::addColumn<QString>("centre");
    QTest::newRow("centre on screen") << unsigned{kSplashCentreScreen} << "screen";
    QTest::newRow("centre on parent") << unsigned{kSplashCentreParent} << "parent";
    QTest::newRow("no centring") << 0U << "origin";
  }
  void placement() {
    QFETCH(unsigned, style);
    QFETCH(QString, centre);
    QWidget parent;
    parent.setGeometry(100, 120, 700, 500);
    SplashWnd splash(&parent, QStringLiteral("x"), 0, style);
    const QImage picture = SplashPicture();
    splash.SetBitmap(picture, kClear);
    QCOMPARE(splash.size(), picture.size());
    QCOMPARE(splash.mask(), RegionFromImage(picture, kClear));
    QVERIFY(splash.isWindow());
    QVERIFY(splash.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(splash.testAttribute(Qt::WA_ShowWithoutActivating));
    QRect area(0, 0, picture.width(), picture.height());
    if (centre == "screen") area = QGuiApplication::primaryScreen()->availableGeometry();
    if (centre == "parent") area = parent.frameGeometry();
    const QPoint offset = splash.geometry().center() - area.center();
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));
  }

  // The main splash: its text is the deciphered one, drawn in white (near
  // white where smoothed) inside its rectangle only, over the unchanged
  // picture; a picture painted ahead on its own thread is the same picture.
  void mainSplashDrawing_data() {
    QTest::addColumn<bool>("ahead");
    QTest::newRow("painted when made") << false;
    QTest::newRow("painted ahead") << true;
  }
  void mainSplashDrawing() {
    QFETCH(bool, ahead);
    if (ahead) SplashWnd::PaintMainAhead();
    std::unique_ptr<SplashWnd> splash(SplashWnd::CreateMain(nullptr));
    QCOMPARE(splash->Text(), QString::fromStdU16String(Message(MessageId::kSplashText)));
    QVERIFY(!splash->Text().isEmpty());
    QCOMPARE(splash->Style(), 0x0BU);
    const QImage drawn = splash->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage picture = SplashPicture();
    QCOMPARE(drawn.size(), picture.size());
    int white = 0;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) {
        if (drawn.pixel(x, y) == picture.pixel(x, y)) continue;
        QVERIFY2(splash->TextRect().contains(x, y),
                 qPrintable(QStringLiteral("changed at %1,%2").arg(x).arg(y)));
        const QColor colour = QColor::fromRgb(drawn.pixel(x, y));
        if (std::min({colour.red(), colour.green(), colour.blue()}) >= 230) ++white;
      }
    }
    QVERIFY2(white > 20, qPrintable(QString::number(white)));
  }

  // Show and Hide return at once; the fades run on the event loop.
  void fades_data() {
    QTest::addColumn<unsigned>("style");
    QTest::newRow("fade in and out") << unsigned{kSplashFadeIn | kSplashFadeOut};
    QTest::newRow("no fading") << 0U;
  }
  void fades() {
    QFETCH(unsigned, style);
    const bool fading = style != 0 && SplashWnd::PlatformFades();
    SplashWnd splash(nullptr, QStringLiteral("x"), 0, style);
    splash.SetBitmap(SplashPicture(), kClear);
    QSignalSpy hidden(&splash, &SplashWnd::hidden);
    splash.Show();
    QVERIFY(splash.isVisible());
    QCOMPARE(splash.windowOpacity() < 0.5, fading);
    QTRY_COMPARE_WITH_TIMEOUT(splash.windowOpacity(), 1.0, 3000);
    splash.Hide();
    QCOMPARE(splash.isVisible(), fading);
    QTRY_VERIFY_WITH_TIMEOUT(!splash.isVisible(), 3000);
    QCOMPARE(hidden.count(), 1);
  }

  void hideOnInput_data() {
    QTest::addColumn<unsigned>("style");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("hides");
    for (const QString input : {"left", "right", "middle", "key"}) {
      QTest::addRow("0x20 %s", qPrintable(input))
          << unsigned{kSplashHideOnInput | kSplashFadeOut} << input << true;
      QTest::addRow("0x0B %s", qPrintable(input)) << 0x0BU << input << false;
    }
  }
  void hideOnInput() {
    QFETCH(unsigned, style);
    QFETCH(QString, input);
    QFETCH(bool, hides);
    SplashWnd splash(nullptr, QStringLiteral("x"), 0, style);
    splash.SetBitmap(SplashPicture(), kClear);
    QSignalSpy hidden(&splash, &SplashWnd::hidden);
    splash.Show();
    const QPoint inside(160, 100);
    if (input == "left") QTest::mouseClick(&splash, Qt::LeftButton, {}, inside);
    if (input == "right") QTest::mouseClick(&splash, Qt::RightButton, {}, inside);
    if (input == "middle") QTest::mouseClick(&splash, Qt::MiddleButton, {}, inside);
    if (input == "key") QTest::keyClick(&splash, Qt::Key_Space);
    if (hides) {
      QTRY_VERIFY_WITH_TIMEOUT(!splash.isVisible(), 3000);
      QCOMPARE(hidden.count(), 1);
    } else {
      QTest::qWait(400);
      QVERIFY(splash.isVisible());
      QCOMPARE(hidden.count(), 0);
    }
  }

  void timeOut_data() {
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("0 never hides") << 0;
    QTest::newRow("150 ms") << 150;
  }
  void timeOut() {
    QFETCH(int, timeoutMs);
    SplashWnd splash(nullptr, QStringLiteral("x"), timeoutMs, 0x0B);
    splash.SetBitmap(SplashPicture(), kClear);
    splash.Show();
    if (timeoutMs == 0) {
      QTest::qWait(1200);
      QVERIFY(splash.isVisible());
    } else {
      QVERIFY(splash.isVisible());
      QTRY_VERIFY_WITH_TIMEOUT(!splash.isVisible(), 3000);
    }
  }

  // Esc ends the program through its event loop with status 0; another key
  // does not (the child then ends on its own fallback, status 3).
  void escEndsProgram_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("status");
    QTest::newRow("Esc") << "esc" << 0;
    QTest::newRow("other key") << "a" << 3;
  }
  void escEndsProgram() {
    QFETCH(QString, key);
    QFETCH(int, status);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--key-child"), key});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), status);
  }

  void aboutBox() {
    AboutDlg about;
    QCOMPARE(about.windowTitle(), QStringLiteral("关于"));
    QCOMPARE(about.VersionText(), QStringLiteral("版本号：15.10.28.01"));
    QCOMPARE(about.SecondLine(), QString::fromStdU16String(Message(MessageId::kAboutText)));
    QVERIFY(!about.SecondLine().isEmpty());
    QVERIFY(!about.ProductText().isEmpty());
    QPushButton* ok = nullptr;
    for (QPushButton* button : about.findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("确定")) ok = button;
    }
    QVERIFY(ok != nullptr);
    about.show();
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(about.result(), int{QDialog::Accepted});
    QVERIFY(!about.isVisible());
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--key-child") == 0) return RunKeyChild(argv[2]);
  SplashTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "SplashTest.moc"
