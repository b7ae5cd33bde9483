#include "WindowClose.h"

#include <unistd.h>
#include <QCloseEvent>
#include <QDialog>
#include <cstdio>
#include <mutex>

#include "MyGridCtrl.h"

namespace bv {
namespace {

// How often a close looks whether the workers have ended.
constexpr int kClosePollMs = 20;

}  // namespace

CWindowClose::CWindowClose(QDialog& dialog, AppState& state, CWidgetWindow& window,
                           CMyGridCtrl& grid, const CTavrinDlg::DialogHooks& dialogs,
                           const QPointer<SplashWnd>& splash)
    : dialog_(dialog),
      state_(state),
      window_(window),
      grid_(grid),
      dialogs_(dialogs),
      splash_(splash),
      exitNow_([] {
        // The workers may still use the state: leave without destroying it.
        std::fflush(nullptr);
        _exit(0);
      }) {
  closeTimer_.setInterval(kClosePollMs);
  QObject::connect(&closeTimer_, &QTimer::timeout, &closeTimer_, [this] { Poll(); });
}

void CWindowClose::SetBound(std::chrono::milliseconds bound, std::function<void()> exitNow) {
  closeBound_ = bound;
  exitNow_ = std::move(exitNow);
}

void CWindowClose::OnCloseEvent(QCloseEvent& event) {
  if (closed_) {
    event.accept();
    return;
  }
  event.ignore();
  if (closing_ || askingToClose_) return;
  if (ConfirmClose()) BeginClose();
}

bool CWindowClose::ConfirmClose() {
  std::u16string_view question;
  if (state_.downloadState != kDownloadIdle) {
    question = u"正在下载，确定要退出吗？";
  } else if (state_.listState != kIdle) {
    question = u"正在获取相册，确定要退出吗？";
  } else {
    return true;
  }
  // A second Esc or close while the question is open asks nothing more.
  askingToClose_ = true;
  const int answer = window_.MessageBox(question, kMessageCaption, kMbYesNo | kMbIconQuestion);
  askingToClose_ = false;
  return answer == kIdYes;
}

void CWindowClose::BeginClose() {
  closing_ = true;
  closeStarted_ = std::chrono::steady_clock::now();
  // Every worker is asked to stop and every fetch ends at once; questions
  // from workers are answered No and boxes are not shown, calls that wait
  // return at once.
  state_.StopEverything();
  grid_.StopRefill();
  if (dialogs_.hideFind) dialogs_.hideFind();
  if (splash_) splash_->hide();
  dialog_.hide();
  if (WorkersEnded()) {
    FinishClose();
  } else {
    closeTimer_.start();
  }
}

bool CWindowClose::WorkersEnded() {
  std::lock_guard lock(state_.workersMutex);
  for (const AppState::WorkerThread& worker : state_.workers) {
    if (!*worker.done) return false;
  }
  return true;
}

void CWindowClose::Poll() {
  if (WorkersEnded()) {
    FinishClose();
  } else if (!boundReached_ && std::chrono::steady_clock::now() - closeStarted_ >= closeBound_) {
    boundReached_ = true;
    exitNow_();
  }
}

void CWindowClose::FinishClose() {
  closeTimer_.stop();
  state_.JoinWorkers();
  state_.download.Cancel();
  closed_ = true;
  dialog_.done(QDialog::Rejected);
}

}  // namespace bv
