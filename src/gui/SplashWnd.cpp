#include "SplashWnd.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScreen>
#include <future>
#include <utility>

#include "AboutDlg.h"
#include "MyCode/EncipheredTexts.h"

namespace bv {

QRegion RegionFromImage(const QImage& image, QColor transparent) {
  const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
  const QRgb clear = transparent.rgb() & 0x00FFFFFFU;
  QRegion region;
  for (int y = pixels.height() - 1; y >= 0; --y) {
    const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    int x = 0;
    while (x < pixels.width()) {
      if ((row[x] & 0x00FFFFFFU) == clear) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < pixels.width() && (row[x] & 0x00FFFFFFU) != clear) ++x;
      region += QRect(start, y, x - start, 1);
    }
  }
  return region;
}

QImage SplashPicture() {
  constexpr int kWidth = 321;
  constexpr int kHeight = 210;
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(kSplashTransparent);
  QPainter painter(&image);

  // The body: a rounded card drawn without smoothing, so that its edge holds
  // no blend with the transparent colour and the outline stays clean.
  QPainterPath card;
  card.addRoundedRect(QRectF(0, 0, kWidth, kHeight), 22, 22);
  QLinearGradient body(0, 0, kWidth, kHeight);
  body.setColorAt(0.0, QColor(24, 74, 112));
  body.setColorAt(1.0, QColor(14, 36, 64));
  painter.setPen(Qt::NoPen);
  painter.setBrush(body);
  painter.drawPath(card);

  // Soft light circles inside the card; clipped to it so that the smoothing
  // never reaches the outline.
  painter.setClipPath(card);
  painter.setRenderHint(QPainter::Antialiasing);
  QRadialGradient glow(QPointF(270, 30), 130);
  glow.setColorAt(0.0, QColor(90, 170, 210, 120));
  glow.setColorAt(1.0, QColor(90, 170, 210, 0));
  painter.setBrush(glow);
  painter.drawEllipse(QPointF(270, 30), 130, 130);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(255, 255, 255, 28), 2));
  painter.drawEllipse(QPointF(-20, 230), 120, 120);
  painter.drawEllipse(QPointF(-20, 230), 150, 150);

  // The title line with the program's mark, and a foot line.
  painter.drawImage(QPoint(26, 12), ProgramIconImage(32));
  QFont title = QApplication::font();
  title.setPixelSize(22);
  title.setBold(true);
  painter.setFont(title);
  painter.setPen(Qt::white);
  painter.drawText(QRect(66, 10, 240, 36), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Brisvane"));
  painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
  painter.drawLine(30, 172, 291, 172);
  QFont foot = QApplication::font();
  foot.setPixelSize(11);
  painter.setFont(foot);
  painter.setPen(QColor(200, 222, 236));
  painter.drawText(QRect(30, 176, 261, 24), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("网店图片批量下载"));
  return image;
}

SplashWnd::SplashWnd(QWidget* parent, QString text, int timeoutMs, unsigned style)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      text_(std::move(text)),
      timeoutMs_(timeoutMs),
      style_(style),
      font_(QApplication::font()) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setCursor(Qt::ArrowCursor);
  resize(0, 0);
  timeout_.setSingleShot(true);
  connect(&timeout_, &QTimer::timeout, this, &SplashWnd::Hide);
}

void SplashWnd::SetBitmap(const QImage& image, QColor transparent) {
  bitmap_ = image;
  const QSize size = image.size();
  QPoint position(0, 0);
  if ((style_ & kSplashCentreScreen) != 0) {
    const QScreen* screen =
        parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
      const QRect area = screen->availableGeometry();
      position = area.topLeft() +
                 QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
    }
  } else if ((style_ & kSplashCentreParent) != 0 && parentWidget() != nullptr) {
    const QRect area = parentWidget()->frameGeometry();
    position = area.topLeft() +
               QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
  }
  setGeometry(QRect(position, size));
  setMask(RegionFromImage(image, transparent));
}

void SplashWnd::SetTextFont(const QFont& font) {
  font_ = font;
  update();
}

void SplashWnd::SetTextRect(const QRect& rect) {
  textRect_ = rect;
  update();
}

void SplashWnd::SetTextColour(QColor colour) {
  textColour_ = colour;
  update();
}

void SplashWnd::SetTextFlags(int flags) {
  textFlags_ = flags;
  update();
}

bool SplashWnd::PlatformFades() {
  // Only these platforms carry a window's opacity to the screen; the others
  // (Wayland, offscreen, framebuffers) ignore it with a warning.
  const QString platform = QGuiApplication::platformName();
  return platform == QStringLiteral("xcb") || platform == QStringLiteral("windows") ||
         platform == QStringLiteral("cocoa");
}

void SplashWnd::Show() {
  if (fade_ != nullptr) fade_->stop();
  hiding_ = false;
  if ((style_ & kSplashFadeIn) != 0 && PlatformFades()) {
    setWindowOpacity(0.0);
    show();
    fade_ = new QPropertyAnimation(this, "windowOpacity", this);
    fade_->setDuration(500);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->start(QAbstractAnimation::DeleteWhenStopped);
  } else {
    setWindowOpacity(1.0);
    show();
  }
  if (timeoutMs_ != 0) timeout_.start(timeoutMs_);
}

void SplashWnd::Hide() {
  timeout_.stop();
  if (hiding_ || !isVisible()) return;
  if (fade_ != nullptr) fade_->stop();
  if ((style_ & kSplashFadeOut) != 0 && PlatformFades()) {
    hiding_ = true;
    fade_ = new QPropertyAnimation(this, "windowOpacity", this);
    fade_->setDuration(200);
    fade_->setStartValue(windowOpacity());
    fade_->setEndValue(0.0);
    connect(fade_, &QPropertyAnimation::finished, this, &SplashWnd::Finish);
    fade_->start(QAbstractAnimation::DeleteWhenStopped);
  } else {
    Finish();
  }
}

void SplashWnd::Finish() {
  hiding_ = false;
  hide();
  setWindowOpacity(1.0);
  emit hidden();
}

void SplashWnd::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), bitmap_);
  painter.setFont(font_);
  painter.setPen(textColour_);
  painter.drawText(textRect_, textFlags_, text_);
}

void SplashWnd::mousePressEvent(QMouseEvent* event) {
  if ((style_ & kSplashHideOnInput) != 0) {
    Hide();
    return;
  }
  QWidget::mousePressEvent(event);
}

void SplashWnd::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    QCoreApplication::exit(0);
    return;
  }
  if ((style_ & kSplashHideOnInput) != 0) {
    Hide();
    return;
  }
  QWidget::keyPressEvent(event);
}

namespace {

// The main splash's picture being painted ahead; not valid when none is.
std::future<QImage>& MainPictureAhead() {
  static std::future<QImage> picture;
  return picture;
}

}  // namespace

void SplashWnd::PaintMainAhead() {
  std::future<QImage>& ahead = MainPictureAhead();
  if (!ahead.valid()) ahead = std::async(std::launch::async, SplashPicture);
}

SplashWnd* SplashWnd::CreateMain(QWidget* parent) {
  const std::u16string text = Message(MessageId::kSplashText);
  auto* splash = new SplashWnd(parent, QString::fromStdU16String(text), 0,
                               kSplashFadeIn | kSplashFadeOut | kSplashCentreScreen);
  std::future<QImage>& ahead = MainPictureAhead();
  splash->SetBitmap(ahead.valid() ? ahead.get() : SplashPicture(),
                    QColor::fromRgb(kSplashTransparent));
  QFont font = QApplication::font();
  font.setPointSize(10);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  font.setUnderline(false);
  splash->SetTextFont(font);
  splash->SetTextRect(QRect(QPoint(30, 50), QPoint(290, 159)));
  splash->SetTextColour(Qt::white);
  splash->SetTextFlags(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap);
  return splash;
}

}  // namespace bv
