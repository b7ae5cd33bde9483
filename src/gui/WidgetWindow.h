// The window interface over real widgets. Controls are bound to their ids;
// every call from another thread is queued onto the window thread: calls that
// only change something return at once, calls that need an answer wait for it.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "WindowInterface.h"

namespace bv {

class CWidgetWindow : public QObject, public IMainWindow {
 public:
  // `owner` parents the message boxes; it must live on the window thread.
  explicit CWidgetWindow(QWidget* owner);

  // Binds a control id to its widget (window thread only).
  void Bind(int id, QWidget* widget);

  // Handles notifications sent or posted by workers, on the window thread.
  using NotificationHandler =
      std::function<intptr_t(int message, intptr_t wparam, intptr_t lparam)>;
  void SetNotificationHandler(NotificationHandler handler);

  void SetControlText(int id, std::u16string_view text) override;
  std::u16string ControlText(int id) override;
  void EnableControl(int id, bool enable) override;
  bool IsControlEnabled(int id) override;
  void ShowControl(int id, bool show) override;
  bool IsControlVisible(int id) override;
  void SetComboItems(int id, const std::vector<std::u16string>& items) override;
  int ComboSelection(int id) override;
  void SetComboSelection(int id, int index) override;
  int MessageBox(std::u16string_view text, std::u16string_view caption, unsigned flags) override;
  intptr_t SendNotification(int message, intptr_t wparam, intptr_t lparam) override;
  void PostNotification(int message, intptr_t wparam, intptr_t lparam) override;

 private:
  QWidget* Widget(int id) const;
  bool OnWindowThread() const;
  // Runs fn on the window thread and waits for its result.
  template <typename Fn>
  auto Call(Fn&& fn) -> decltype(fn());
  // Runs fn on the window thread without waiting.
  template <typename Fn>
  void Post(Fn&& fn);

  QPointer<QWidget> owner_;
  QHash<int, QPointer<QWidget>> widgets_;
  NotificationHandler handler_;
};

}  // namespace bv
