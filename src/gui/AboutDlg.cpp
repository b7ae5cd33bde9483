#include "AboutDlg.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "MyCode/EncipheredTexts.h"

namespace bv {

QImage ProgramIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 32.0, size / 32.0);

  // A picture frame: sky, a hill and a sun.
  painter.setPen(QPen(QColor(250, 250, 250), 1.5));
  painter.setBrush(QColor(96, 178, 226));
  painter.drawRoundedRect(QRectF(2, 3, 24, 20), 3, 3);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 214, 92));
  painter.drawEllipse(QPointF(19, 9), 3, 3);
  QPainterPath hill;
  hill.moveTo(3, 22);
  hill.lineTo(11, 12);
  hill.lineTo(17, 18);
  hill.lineTo(20, 15);
  hill.lineTo(25, 22);
  hill.closeSubpath();
  painter.setBrush(QColor(58, 150, 92));
  painter.drawPath(hill);

  // A down arrow in an orange disc over the frame's corner.
  painter.setBrush(QColor(242, 120, 40));
  painter.setPen(QPen(QColor(250, 250, 250), 1.5));
  painter.drawEllipse(QPointF(23, 23), 8, 8);
  painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawLine(QPointF(23, 18.5), QPointF(23, 27));
  painter.drawLine(QPointF(19.5, 23.5), QPointF(23, 27));
  painter.drawLine(QPointF(26.5, 23.5), QPointF(23, 27));
  return image;
}

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("关于"));
  setModal(true);

  group_ = new QGroupBox(QStringLiteral("Brisvane 网店图片批量下载"), this);
  auto* icon = new QLabel(group_);
  icon->setPixmap(QPixmap::fromImage(ProgramIconImage(32)));
  icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  version_ = new QLabel(QString::fromUtf16(kAboutVersion), group_);
  version_->setObjectName(QStringLiteral("version"));
  line_ = new QLabel(QString::fromStdU16String(Message(MessageId::kAboutText)), group_);
  line_->setObjectName(QStringLiteral("aboutLine"));
  line_->setWordWrap(true);

  // The mark at the left of the group, the two lines beside it.
  auto* texts = new QVBoxLayout;
  texts->addWidget(version_);
  texts->addWidget(line_);
  texts->addStretch();
  auto* inside = new QHBoxLayout(group_);
  inside->addWidget(icon, 0, Qt::AlignTop);
  inside->addSpacing(10);
  inside->addLayout(texts, 1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group_);
  layout->addWidget(buttons);
  setMinimumWidth(320);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString AboutDlg::ProductText() const {
  return group_->title();
}
QString AboutDlg::VersionText() const {
  return version_->text();
}
QString AboutDlg::SecondLine() const {
  return line_->text();
}

}  // namespace bv
