// The window interface over real widgets. Controls are bound to their ids;
// every call from another thread is queued onto the window thread: calls that
// only change something return at once, calls that need an answer wait for it.
// The queue is our own (a locked list, woken through an eventfd watched on the
// window thread), so the hand-over between threads is visible to the race
// detector and calls from one worker keep their order. Cancel() empties the
// queue, releases every waiting caller with its default answer, and closes
// the message boxes that are open (through the same eventfd when it comes
// from another thread).
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "WindowInterface.h"

class QMessageBox;

namespace bv {

class CWidgetWindow : public QObject, public IMainWindow {
 public:
  // `owner` parents the message boxes; it must live on the window thread.
  explicit CWidgetWindow(QWidget* owner);
  ~CWidgetWindow() override;

  // Binds a control id to its widget (window thread only).
  void Bind(int id, QWidget* widget);

  // Handles notifications sent or posted by workers, on the window thread.
  using NotificationHandler =
      std::function<intptr_t(int message, intptr_t wparam, intptr_t lparam)>;
  void SetNotificationHandler(NotificationHandler handler);

  // The album list behind AddItemRow and the other album-list calls; each
  // runs on the window thread.
  struct AlbumList {
    std::function<void(std::size_t index)> addRow;
    std::function<void()> reset;
    std::function<void()> refresh;
    std::function<void()> selectAll;
    std::function<std::vector<std::size_t>()> selected;
  };
  void SetAlbumList(AlbumList album);

  // Receive the outcomes of list and download runs, on the window thread.
  struct OutcomeHandlers {
    std::function<void(const ListOutcome&)> listFinished;
    std::function<void(const DownloadOutcome&)> downloadFinished;
  };
  void SetOutcomeHandlers(OutcomeHandlers handlers);

  // Where OpenFolder shows a folder (the desktop's file browser unless
  // replaced), on the window thread.
  void SetFolderOpener(std::function<void(const QString& path)> opener);

  // Runs the web login view for RunWebLogin on the window thread (modally,
  // returning its result); `close` closes a view that is open, when Cancel()
  // comes. Without a handler RunWebLogin answers 0.
  using WebLoginHandler = std::function<int(const std::optional<QString>& address)>;
  void SetWebLoginHandler(WebLoginHandler run, std::function<void()> close);

  // Calls queued for the window thread and not yet started.
  std::size_t QueuedCalls() const;

  void Cancel() override;
  void SetControlText(int id, std::u16string_view text) override;
  std::u16string ControlText(int id) override;
  void EnableControl(int id, bool enable) override;
  bool IsControlEnabled(int id) override;
  void ShowControl(int id, bool show) override;
  bool IsControlVisible(int id) override;
  void SetComboItems(int id, const std::vector<std::u16string>& items) override;
  int ComboSelection(int id) override;
  void SetComboSelection(int id, int index) override;
  void AddItemRow(std::size_t index) override;
  void ResetAlbumList() override;
  void RefreshAlbumList() override;
  void SelectAllRecords() override;
  std::vector<std::size_t> SelectedRecords() override;
  void SetCheck(int id, bool checked) override;
  void OpenFolder(std::u16string_view path) override;
  int MessageBox(std::u16string_view text, std::u16string_view caption, unsigned flags) override;
  intptr_t SendNotification(int message, intptr_t wparam, intptr_t lparam) override;
  void PostNotification(int message, intptr_t wparam, intptr_t lparam) override;
  int RunWebLogin(std::optional<std::u16string> address) override;
  void ListFinished(const ListOutcome& outcome) override;
  void DownloadFinished(const DownloadOutcome& outcome) override;

 private:
  QWidget* Widget(int id) const;
  bool OnWindowThread() const;
  bool Cancelled() const;
  // Runs fn on the window thread and waits for its result; `fallback` once
  // cancelled.
  template <typename Result, typename Fn>
  Result Call(Fn fn, Result fallback);
  // Runs fn on the window thread without waiting; dropped once cancelled.
  void Post(std::function<void()> fn);
  void Wake();
  // Runs the queued calls, one at a time and in order (a message box's own
  // event loop may run the next ones meanwhile).
  void RunQueued();
  // Closes the open message boxes with their default answers, and the login
  // view.
  void CloseOpenBoxes();

  QPointer<QWidget> owner_;
  QHash<int, QPointer<QWidget>> widgets_;
  NotificationHandler handler_;
  AlbumList album_;
  OutcomeHandlers outcomes_;
  std::function<void(const QString&)> openFolder_;
  WebLoginHandler webLogin_;
  std::function<void()> closeWebLogin_;

  // Boxes shown by MessageBox and not yet closed, innermost last (window
  // thread only).
  std::vector<QMessageBox*> openBoxes_;

  mutable std::mutex queueMutex_;
  std::deque<std::function<void()>> queue_;
  bool cancelled_ = false;  // under queueMutex_
  // Signalled when a queued call has its answer, and on Cancel().
  std::condition_variable answered_;
  int wakeFd_ = -1;
  QSocketNotifier* wakeNotifier_ = nullptr;
};

}  // namespace bv
