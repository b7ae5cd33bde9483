// The splash screen shown while the program starts: a frameless window shaped
// by its picture, with one line of text over it, faded in and out through the
// window opacity.
//
// The window never takes the focus or activates itself. Its outline is the set
// of picture pixels whose colour is not the transparent one. Show() and Hide()
// return at once; a fade runs on the event loop and `hidden` is emitted once
// the window is gone. Esc typed into the splash ends the program normally
// (QCoreApplication::exit(0)), whatever the style.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace bv {

// Style bits of the splash.
enum SplashStyle : unsigned {
  kSplashFadeIn = 0x01,
  kSplashFadeOut = 0x02,
  kSplashShadow = 0x04,  // left to the window manager here
  kSplashCentreScreen = 0x08,
  kSplashCentreParent = 0x10,
  kSplashHideOnInput = 0x20,
};

// The outline of `image`: every pixel whose RGB differs exactly from
// `transparent` (alpha ignored), as one-pixel-high runs joined into a region.
QRegion RegionFromImage(const QImage& image, QColor transparent);

// The program's own splash picture (drawn here, 321×210), its surround in the
// transparent colour kSplashTransparent.
QImage SplashPicture();
inline constexpr QRgb kSplashTransparent = 0xFFD47878;  // RGB(212,120,120)

class SplashWnd : public QWidget {
  Q_OBJECT

 public:
  // `timeoutMs` 0 keeps the splash until its owner hides it.
  SplashWnd(QWidget* parent, QString text, int timeoutMs, unsigned style);

  // The picture: its size becomes the window size, the window is centred as
  // the style says and shaped by the pixels that are not `transparent`.
  void SetBitmap(const QImage& image, QColor transparent);
  void SetTextFont(const QFont& font);
  void SetTextRect(const QRect& rect);
  void SetTextColour(QColor colour);
  void SetTextFlags(int flags);

  void Show();
  void Hide();

  // False where the platform cannot change a window's opacity: then Show and
  // Hide do without the fade.
  static bool PlatformFades();

  const QString& Text() const { return text_; }
  const QRect& TextRect() const { return textRect_; }
  unsigned Style() const { return style_; }

  // The main window's splash: centred on the screen, fading in and out, no
  // time-out, the program's picture and the deciphered splash text in white.
  static SplashWnd* CreateMain(QWidget* parent);
  // Starts painting the main splash's picture on a thread of its own, so that
  // the window is made meanwhile; CreateMain takes it. Window thread only.
  static void PaintMainAhead();

 signals:
  // The splash has gone (after its fade-out, if any).
  void hidden();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Finish();

  QString text_;
  int timeoutMs_;
  unsigned style_;
  QImage bitmap_;
  QRect textRect_;
  int textFlags_ = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap;
  QColor textColour_ = Qt::black;
  QFont font_;
  QTimer timeout_;
  QPointer<QPropertyAnimation> fade_;
  bool hiding_ = false;
};

}  // namespace bv
