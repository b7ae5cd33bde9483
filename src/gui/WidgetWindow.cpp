#include "WidgetWindow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QThread>
#include <QUrl>
#include <memory>
#include <optional>

#include <sys/eventfd.h>
#include <unistd.h>

#include "HistoryCombo.h"
#include "QtText.h"

namespace bv {

CWidgetWindow::CWidgetWindow(QWidget* owner) : owner_(owner) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ >= 0) {
    wakeNotifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
    QObject::connect(wakeNotifier_, &QSocketNotifier::activated, this, [this] {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
      RunQueued();
      if (Cancelled()) CloseOpenBoxes();
    });
  }
}

CWidgetWindow::~CWidgetWindow() {
  // Nobody may be left waiting for a window that is gone.
  Cancel();
  delete wakeNotifier_;
  if (wakeFd_ >= 0) close(wakeFd_);
}

std::size_t CWidgetWindow::QueuedCalls() const {
  std::lock_guard lock(queueMutex_);
  return queue_.size();
}

bool CWidgetWindow::Cancelled() const {
  std::lock_guard lock(queueMutex_);
  return cancelled_;
}

void CWidgetWindow::Cancel() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queueMutex_);
    cancelled_ = true;
    dropped.swap(queue_);
  }
  answered_.notify_all();
  // A box's own event loop is on the window thread: from elsewhere, wake it
  // and let the wake handler close the boxes.
  if (OnWindowThread()) {
    CloseOpenBoxes();
  } else {
    Wake();
  }
}

void CWidgetWindow::CloseOpenBoxes() {
  // Innermost first: each box's exec() returns once control is back in its loop.
  for (auto it = openBoxes_.rbegin(); it != openBoxes_.rend(); ++it) {
    QMessageBox* box = *it;
    box->done(box->button(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok);
  }
  if (closeWebLogin_) closeWebLogin_();
}

void CWidgetWindow::RunQueued() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(queueMutex_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

void CWidgetWindow::Post(std::function<void()> fn) {
  if (OnWindowThread()) {
    if (!Cancelled()) fn();
    return;
  }
  {
    std::lock_guard lock(queueMutex_);
    if (cancelled_) return;
    queue_.push_back(std::move(fn));
  }
  Wake();
}

void CWidgetWindow::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void CWidgetWindow::Bind(int id, QWidget* widget) {
  widgets_.insert(id, widget);
}

void CWidgetWindow::SetNotificationHandler(NotificationHandler handler) {
  handler_ = std::move(handler);
}

QWidget* CWidgetWindow::Widget(int id) const {
  return widgets_.value(id);
}

bool CWidgetWindow::OnWindowThread() const {
  return QThread::currentThread() == thread();
}

template <typename Result, typename Fn>
Result CWidgetWindow::Call(Fn fn, Result fallback) {
  if (OnWindowThread()) return Cancelled() ? fallback : Result(fn());
  // The queued call owns what it needs: after a cancel the caller may be gone
  // before a call that had already started (an open message box) ends.
  auto answer = std::make_shared<std::optional<Result>>();
  std::unique_lock lock(queueMutex_);
  if (cancelled_) return fallback;
  queue_.push_back([this, answer, fn = std::move(fn)] {
    Result result = fn();
    std::lock_guard done(queueMutex_);
    *answer = std::move(result);
    answered_.notify_all();
  });
  lock.unlock();
  Wake();
  lock.lock();
  answered_.wait(lock, [&] { return answer->has_value() || cancelled_; });
  return answer->has_value() ? std::move(**answer) : fallback;
}

void CWidgetWindow::SetControlText(int id, std::u16string_view text) {
  Post([this, id, t = ToQString(text)] {
    QWidget* w = Widget(id);
    if (auto* label = qobject_cast<QLabel*>(w)) {
      label->setText(t);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      button->setText(t);
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      group->setTitle(t);
    } else if (auto* history = qobject_cast<CHistoryCombo*>(w)) {
      history->SetText(t);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      if (combo->isEditable()) combo->setEditText(t);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      edit->setText(t);
    } else if (w) {
      w->setWindowTitle(t);
    }
  });
}

std::u16string CWidgetWindow::ControlText(int id) {
  return Call<std::u16string>(
      [this, id]() -> std::u16string {
        QWidget* w = Widget(id);
        QString t;
        if (auto* label = qobject_cast<QLabel*>(w)) {
          t = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
          t = button->text();
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
          t = group->title();
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
          t = combo->currentText();
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
          t = edit->text();
        } else if (w) {
          t = w->windowTitle();
        }
        return FromQString(t);
      },
      {});
}

void CWidgetWindow::EnableControl(int id, bool enable) {
  Post([this, id, enable] {
    if (QWidget* w = Widget(id)) w->setEnabled(enable);
  });
}

bool CWidgetWindow::IsControlEnabled(int id) {
  return Call(
      [this, id] {
        QWidget* w = Widget(id);
        return w && w->isEnabled();
      },
      false);
}

void CWidgetWindow::ShowControl(int id, bool show) {
  Post([this, id, show] {
    if (QWidget* w = Widget(id)) w->setVisible(show);
  });
}

bool CWidgetWindow::IsControlVisible(int id) {
  return Call(
      [this, id] {
        QWidget* w = Widget(id);
        return w && !w->isHidden();
      },
      false);
}

void CWidgetWindow::SetComboItems(int id, const std::vector<std::u16string>& items) {
  QStringList list;
  for (const std::u16string& item : items) list << ToQString(item);
  Post([this, id, list] {
    // A history box keeps its remembered entries itself.
    if (auto* history = qobject_cast<CHistoryCombo*>(Widget(id))) {
      history->SetEntries(list);
      return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(Widget(id))) {
      // The drop-down list changes; what the user typed stays.
      const QString typed = combo->currentText();
      combo->clear();
      combo->addItems(list);
      combo->setCurrentIndex(-1);
      if (combo->isEditable()) combo->setEditText(typed);
    }
  });
}

int CWidgetWindow::ComboSelection(int id) {
  return Call(
      [this, id] {
        auto* combo = qobject_cast<QComboBox*>(Widget(id));
        return combo ? combo->currentIndex() : -1;
      },
      -1);
}

void CWidgetWindow::SetComboSelection(int id, int index) {
  Post([this, id, index] {
    if (auto* combo = qobject_cast<QComboBox*>(Widget(id))) combo->setCurrentIndex(index);
  });
}

void CWidgetWindow::SetAlbumList(AlbumList album) {
  album_ = std::move(album);
}

void CWidgetWindow::AddItemRow(std::size_t index) {
  Post([this, index] {
    if (album_.addRow) album_.addRow(index);
  });
}

void CWidgetWindow::ResetAlbumList() {
  Post([this] {
    if (album_.reset) album_.reset();
  });
}

void CWidgetWindow::RefreshAlbumList() {
  Post([this] {
    if (album_.refresh) album_.refresh();
  });
}

void CWidgetWindow::SelectAllRecords() {
  Post([this] {
    if (album_.selectAll) album_.selectAll();
  });
}

std::vector<std::size_t> CWidgetWindow::SelectedRecords() {
  return Call<std::vector<std::size_t>>(
      [this] { return album_.selected ? album_.selected() : std::vector<std::size_t>(); }, {});
}

void CWidgetWindow::SetCheck(int id, bool checked) {
  Post([this, id, checked] {
    if (auto* button = qobject_cast<QAbstractButton*>(Widget(id))) button->setChecked(checked);
  });
}

void CWidgetWindow::SetFolderOpener(std::function<void(const QString&)> opener) {
  openFolder_ = std::move(opener);
}

void CWidgetWindow::OpenFolder(std::u16string_view path) {
  Post([this, p = ToQString(path)] {
    if (openFolder_) {
      openFolder_(p);
    } else {
      QDesktopServices::openUrl(QUrl::fromLocalFile(p));
    }
  });
}

int CWidgetWindow::MessageBox(std::u16string_view text, std::u16string_view caption,
                              unsigned flags) {
  const bool yesNo = (flags & 0xF) == kMbYesNo;
  const int fallback = yesNo ? kIdNo : kIdOk;
  return Call(
      [this, t = ToQString(text), c = ToQString(caption), flags, yesNo, fallback] {
        QMessageBox box(owner_);
        box.setWindowTitle(c);
        box.setText(t);
        switch (flags & 0xF0) {
          case kMbIconError:
            box.setIcon(QMessageBox::Critical);
            break;
          case kMbIconQuestion:
            box.setIcon(QMessageBox::Question);
            break;
          case kMbIconWarning:
            box.setIcon(QMessageBox::Warning);
            break;
          case kMbIconInformation:
            box.setIcon(QMessageBox::Information);
            break;
          default:
            break;
        }
        if (yesNo) {
          box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
          box.setEscapeButton(QMessageBox::No);
        } else {
          box.setStandardButtons(QMessageBox::Ok);
        }
        // Registered before the cancel check: a cancel from another thread that
        // comes after it finds the box and closes it from inside exec().
        openBoxes_.push_back(&box);
        const int answer = Cancelled() ? -1 : box.exec();
        openBoxes_.pop_back();
        if (Cancelled()) return fallback;
        if (answer == QMessageBox::Yes) return static_cast<int>(kIdYes);
        if (answer == QMessageBox::No) return static_cast<int>(kIdNo);
        return static_cast<int>(kIdOk);
      },
      fallback);
}

intptr_t CWidgetWindow::SendNotification(int message, intptr_t wparam, intptr_t lparam) {
  return Call<intptr_t>(
      [this, message, wparam, lparam]() -> intptr_t {
        return handler_ ? handler_(message, wparam, lparam) : 0;
      },
      0);
}

void CWidgetWindow::PostNotification(int message, intptr_t wparam, intptr_t lparam) {
  Post([this, message, wparam, lparam] {
    if (handler_) handler_(message, wparam, lparam);
  });
}

void CWidgetWindow::SetWebLoginHandler(WebLoginHandler run, std::function<void()> close) {
  webLogin_ = std::move(run);
  closeWebLogin_ = std::move(close);
}

int CWidgetWindow::RunWebLogin(std::optional<std::u16string> address) {
  std::optional<QString> text;
  if (address) text = ToQString(*address);
  return Call(
      [this, text = std::move(text)] {
        const int result = webLogin_ ? webLogin_(text) : 0;
        return Cancelled() ? 0 : result;
      },
      0);
}

void CWidgetWindow::SetOutcomeHandlers(OutcomeHandlers handlers) {
  outcomes_ = std::move(handlers);
}

void CWidgetWindow::ListFinished(const ListOutcome& outcome) {
  Post([this, outcome] {
    if (outcomes_.listFinished) outcomes_.listFinished(outcome);
  });
}

void CWidgetWindow::DownloadFinished(const DownloadOutcome& outcome) {
  Post([this, outcome] {
    if (outcomes_.downloadFinished) outcomes_.downloadFinished(outcome);
  });
}

}  // namespace bv
