#include "DlgDownSet.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "QtText.h"
#include "WindowInterface.h"
#include "model/Settings.h"

namespace bv {

namespace {

QLineEdit* NumberEdit(QWidget* parent, int id, uint16_t value) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QStringLiteral("edit%1").arg(id));
  edit->setText(QString::number(value));
  edit->setMinimumWidth(80);
  return edit;
}

}  // namespace

CDlgDownSet::CDlgDownSet(QWidget* parent, const DownloadParams& params)
    : QDialog(parent), params_(params) {
  setWindowTitle(QStringLiteral("设置"));
  setModal(true);

  auto* group = new QGroupBox(QStringLiteral("下载参数设置"), this);
  auto* grid = new QGridLayout(group);
  minSize_ = NumberEdit(group, kMinSizeEdit, params.minSizeKb);
  maxSize_ = NumberEdit(group, kMaxSizeEdit, params.maxSizeKb);
  threads_ = NumberEdit(group, kThreadsEdit, params.threadCount);
  timeout_ = NumberEdit(group, kTimeoutEdit, params.timeoutSec);
  const struct {
    const char16_t* label;
    QLineEdit* edit;
  } rows[] = {
      {u"图片最小值(K)：", minSize_},
      {u"图片最大值(K)：", maxSize_},
      {u"线程数(1~15)：", threads_},
      {u"超时(S, >=10)：", timeout_},
  };
  int row = 0;
  for (const auto& r : rows) {
    auto* label = new QLabel(QString::fromUtf16(r.label), group);
    label->setBuddy(r.edit);
    grid->addWidget(label, row, 0);
    grid->addWidget(r.edit, row, 1);
    ++row;
  }

  ok_ = new QPushButton(QStringLiteral("确 定"), this);
  ok_->setObjectName(QStringLiteral("button%1").arg(kOkButton));
  ok_->setDefault(true);
  ok_->setAutoDefault(true);
  connect(ok_, &QPushButton::clicked, this, [this] { OnOk(); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  threads_->setFocus();
}

QLineEdit* CDlgDownSet::Edit(int id) const {
  switch (id) {
    case kMinSizeEdit:
      return minSize_;
    case kMaxSizeEdit:
      return maxSize_;
    case kThreadsEdit:
      return threads_;
    case kTimeoutEdit:
      return timeout_;
    default:
      return nullptr;
  }
}

void CDlgDownSet::OnOk() {
  DownloadParams typed = params_;
  typed.threadCount = ReadSettingsNumber(FromQString(threads_->text()));
  typed.timeoutSec = ReadSettingsNumber(FromQString(timeout_->text()));
  typed.minSizeKb = ReadSettingsNumber(FromQString(minSize_->text()));
  typed.maxSizeKb = ReadSettingsNumber(FromQString(maxSize_->text()));
  if (!DownloadParamsAcceptable(typed)) {
    // The values stay in the boxes for correction; the record is untouched.
    QMessageBox::warning(this, ToQString(kMessageCaption), QStringLiteral("参数错误"));
    return;
  }
  params_ = typed;
  accept();
}

}  // namespace bv
