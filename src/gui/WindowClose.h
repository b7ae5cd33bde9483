// The main window's close: the close box, Esc and close() all come here.
// During a listing or a download the user is asked first; then every worker
// is told to stop, the window hides at once, and the event loop keeps running
// until the workers have ended. Should they not end within the bound, the
// program ends without waiting for them.
//
// Threads: everything here runs on the window thread; the workers are only
// looked at (their done flags) and joined once they have all ended, so the
// window thread never waits for a worker that still runs.
#pragma once

#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>

#include "TavrinDlg.h"

class QCloseEvent;
class QDialog;

namespace bv {

class CMyGridCtrl;

class CWindowClose {
 public:
  // All of it belongs to the dialog, which outlives the close.
  CWindowClose(QDialog& dialog, AppState& state, CWidgetWindow& window, CMyGridCtrl& grid,
               const CTavrinDlg::DialogHooks& dialogs, const QPointer<SplashWnd>& splash);

  // See CTavrinDlg::SetCloseBound.
  void SetBound(std::chrono::milliseconds bound, std::function<void()> exitNow);

  // The dialog's close event: accepted only once the close has finished;
  // before that it begins the close, or is ignored while one is under way
  // or its question is open.
  void OnCloseEvent(QCloseEvent& event);

  bool Closing() const { return closing_; }
  bool Closed() const { return closed_; }

 private:
  // During a listing or a download, asks whether to quit; true to close.
  bool ConfirmClose();
  void BeginClose();
  bool WorkersEnded();
  void FinishClose();
  // Every poll of a close under way: finishes it, or ends the program once
  // the bound has passed.
  void Poll();

  QDialog& dialog_;
  AppState& state_;
  CWidgetWindow& window_;
  CMyGridCtrl& grid_;
  const CTavrinDlg::DialogHooks& dialogs_;
  const QPointer<SplashWnd>& splash_;

  bool askingToClose_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool boundReached_ = false;
  std::chrono::milliseconds closeBound_{10000};
  std::function<void()> exitNow_;
  std::chrono::steady_clock::time_point closeStarted_;
  QTimer closeTimer_;
};

}  // namespace bv
