#include "DlgFind.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include "MyGridCtrl.h"
#include "QtText.h"
#include "TavrinDlg.h"

namespace bv {

namespace {

constexpr char kFindDialogName[] = "findDialog";
// The painted frame and the title line's ground.
const QColor kFrameColour(118, 130, 146);
const QColor kTitleColour(226, 234, 242);

}  // namespace

CDlgFind::CDlgFind(QWidget* parent) : QDialog(parent) {
  // Borderless: the title line and the frame are the dialog's own.
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  setWindowTitle(QStringLiteral("相册搜索"));

  title_ = new QLabel(QStringLiteral("相册搜索"), this);
  title_->setAlignment(Qt::AlignCenter);
  QFont titleFont = title_->font();
  titleFont.setBold(true);
  title_->setFont(titleFont);

  closeButton_ = new QPushButton(QStringLiteral("×"), this);
  closeButton_->setObjectName(QStringLiteral("close"));
  closeButton_->setFlat(true);
  closeButton_->setAutoDefault(false);
  closeButton_->setFocusPolicy(Qt::NoFocus);
  closeButton_->setFixedSize(22, 20);

  auto* label = new QLabel(QStringLiteral("关键字:"), this);
  keywordEdit_ = new QLineEdit(this);
  keywordEdit_->setObjectName(QStringLiteral("keyword"));
  label->setBuddy(keywordEdit_);
  matchCase_ = new QCheckBox(QStringLiteral("区分大小写"), this);
  matchCase_->setObjectName(QStringLiteral("matchCase"));
  wholeCell_ = new QCheckBox(QStringLiteral("全字匹配"), this);
  wholeCell_->setObjectName(QStringLiteral("wholeCell"));
  previous_ = new QPushButton(QStringLiteral("上一个"), this);
  previous_->setObjectName(QStringLiteral("previous"));
  next_ = new QPushButton(QStringLiteral("下一个"), this);
  next_->setObjectName(QStringLiteral("next"));
  next_->setDefault(true);

  auto* titleLine = new QHBoxLayout;
  titleLine->setContentsMargins(0, 0, 0, 0);
  // As wide as the close button, so the title stays centred.
  titleLine->addSpacing(closeButton_->width());
  titleLine->addWidget(title_, 1);
  titleLine->addWidget(closeButton_);

  auto* keywordLine = new QHBoxLayout;
  keywordLine->addWidget(label);
  keywordLine->addWidget(keywordEdit_, 1);

  auto* checks = new QHBoxLayout;
  checks->addWidget(matchCase_);
  checks->addWidget(wholeCell_);
  checks->addStretch();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(previous_);
  buttons->addWidget(next_);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(10, 6, 10, 10);
  body->addLayout(keywordLine);
  body->addLayout(checks);
  body->addLayout(buttons);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(1, 1, 1, 1);
  outer->setSpacing(0);
  outer->addLayout(titleLine);
  outer->addLayout(body);
  setMinimumWidth(260);

  connect(next_, &QPushButton::clicked, this, [this] { OnNextOrFilter(); });
  connect(previous_, &QPushButton::clicked, this, [this] { FindPrevious(); });
  connect(closeButton_, &QPushButton::clicked, this, [this] { OnClose(); });
}

void CDlgFind::SetMode(Mode mode) {
  mode_ = mode;
  const bool find = mode == Mode::kFind;
  matchCase_->setVisible(find);
  wholeCell_->setVisible(find);
  previous_->setVisible(find);
  next_->setText(find ? QStringLiteral("下一个") : QStringLiteral("筛选"));
  adjustSize();
}

void CDlgFind::ShowFind(CMyGridCtrl& grid) {
  SetGrid(&grid);
  grid.SetSingleRowSelection(true);
  SetMode(Mode::kFind);
  show();
  if (QWidget* over = parentWidget()) {
    QRect frame = frameGeometry();
    frame.moveCenter(over->frameGeometry().center());
    move(frame.topLeft());
  }
  raise();
  activateWindow();
  keywordEdit_->setFocus();
}

QWidget* CDlgFind::Control(int id) const {
  switch (id) {
    case kCloseButton:
      return closeButton_;
    case kKeywordEdit:
      return keywordEdit_;
    case kMatchCaseCheck:
      return matchCase_;
    case kWholeCellCheck:
      return wholeCell_;
    case kPreviousButton:
      return previous_;
    case kNextButton:
      return next_;
    default:
      return nullptr;
  }
}

void CDlgFind::OnNextOrFilter() {
  if (mode_ == Mode::kFilter) {
    keyword_ = keywordEdit_->text().trimmed();
    accept();
    return;
  }
  FindNext();
}

void CDlgFind::FindNext() {
  Find(true);
}

void CDlgFind::FindPrevious() {
  Find(false);
}

void CDlgFind::Find(bool forward) {
  if (!grid_) return;
  const std::u16string keyword = FromQString(keywordEdit_->text().trimmed());
  const bool ignoreCase = !matchCase_->isChecked();
  const bool wholeCell = wholeCell_->isChecked();
  const int top = grid_->NextSelectedRow(grid_->FixedRowCount() - 1);
  const int start = top < 0 ? grid_->RowCount() : top;
  if (grid_->FindRow(start, keyword, forward, ignoreCase, wholeCell)) return;
  // Round once: "next" goes on from the first item row, "previous" from the
  // last row.
  const int wrap = forward ? grid_->FixedRowCount() - 1 : grid_->RowCount();
  grid_->FindRow(wrap, keyword, forward, ignoreCase, wholeCell);
}

void CDlgFind::OnClose() {
  if (mode_ == Mode::kFilter) {
    reject();
  } else {
    hide();
  }
}

void CDlgFind::hideEvent(QHideEvent* event) {
  // Every hide of the find dialog — ×, Esc, the filter link, the thumbnail
  // switch — gives the list back its toggling clicks. A hide by the window
  // system (the main window minimised) is not a close.
  if (mode_ == Mode::kFind && grid_ && !event->spontaneous()) {
    grid_->SetSingleRowSelection(false);
  }
  dragging_ = false;
  QDialog::hideEvent(event);
}

void CDlgFind::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  const int titleBottom = title_->geometry().bottom() + 1;
  painter.fillRect(QRect(0, 0, width(), titleBottom), kTitleColour);
  painter.setPen(kFrameColour);
  painter.drawLine(0, titleBottom, width() - 1, titleBottom);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CDlgFind::mousePressEvent(QMouseEvent* event) {
  // A press outside the controls moves the window, as a caption would.
  if (event->button() != Qt::LeftButton) {
    QDialog::mousePressEvent(event);
    return;
  }
  QWindow* handle = windowHandle();
  if (handle != nullptr && handle->startSystemMove()) return;
  dragging_ = true;
  dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CDlgFind::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton)) {
    move(event->globalPosition().toPoint() - dragOffset_);
    return;
  }
  QDialog::mouseMoveEvent(event);
}

void CDlgFind::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
  QDialog::mouseReleaseEvent(event);
}

CDlgFind* FindDialogOf(CTavrinDlg& window) {
  return window.findChild<CDlgFind*>(QLatin1String(kFindDialogName), Qt::FindDirectChildrenOnly);
}

void InstallFindDialog(CTavrinDlg& window) {
  window.UpdateDialogHooks([&window](CTavrinDlg::DialogHooks& hooks) {
    hooks.find = [&window] {
      CDlgFind* dialog = FindDialogOf(window);
      if (dialog == nullptr) {
        dialog = new CDlgFind(&window);
        dialog->setObjectName(QLatin1String(kFindDialogName));
      }
      dialog->ShowFind(window.Grid());
    };
    hooks.hideFind = [&window] {
      if (CDlgFind* dialog = FindDialogOf(window)) dialog->hide();
    };
    hooks.filter = [&window] {
      if (CDlgFind* found = FindDialogOf(window)) found->hide();
      CDlgFind dialog(&window);
      dialog.SetMode(CDlgFind::Mode::kFilter);
      dialog.setModal(true);
      {
        QRect frame = dialog.frameGeometry();
        frame.moveCenter(window.frameGeometry().center());
        dialog.move(frame.topLeft());
      }
      if (dialog.exec() != QDialog::Accepted) return;
      window.ApplyListFilter(FromQString(dialog.FilterKeyword()));
    };
  });
}

}  // namespace bv
