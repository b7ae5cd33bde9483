// A window for tests: keeps the state of every control the core addresses,
// records each call in order, and answers message boxes from a queue. After
// Cancel() it keeps the interface's contract: waiting calls answer their
// defaults, the others are neither applied nor recorded.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ControlEvents.h"
#include "WindowInterface.h"

namespace bv {

class RecordingWindow : public IMainWindow {
 public:
  RecordingWindow() = default;
  RecordingWindow(const RecordingWindow&) = delete;
  RecordingWindow& operator=(const RecordingWindow&) = delete;

  // A run reports to the recorder as it reports to the program's window:
  // its events shown on the controls (so a recorder stands where a run
  // wants its events).
  operator ControlEvents&() { return events_; }  // NOLINT(google-explicit-constructor)
  ControlEvents& Events() { return events_; }

  struct MessageBoxCall {
    std::u16string text;
    std::u16string caption;
    unsigned flags;
  };
  struct Notification {
    int message;
    intptr_t wparam;
    intptr_t lparam;
    bool posted;
  };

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
  // Recorded as "login <address>" ("login -" without one); answers
  // the send result, 0 after Cancel().
  int RunWebLogin(std::optional<std::u16string> address) override;
  void ListFinished(const ListOutcome& outcome) override;
  void DownloadFinished(const DownloadOutcome& outcome) override;

  // Every outcome handed over, oldest first.
  std::vector<ListOutcome> ListOutcomes() const;
  std::vector<DownloadOutcome> DownloadOutcomes() const;

  bool Cancelled() const;
  // Answers for the next message boxes; kIdOk once the queue is empty.
  void QueueAnswer(int answer);
  // Answer that SendNotification returns.
  void SetSendResult(intptr_t result);

  std::vector<MessageBoxCall> MessageBoxes() const;
  std::vector<Notification> Notifications() const;
  // Every text a control was given, oldest first.
  std::vector<std::u16string> TextHistory(int id) const;
  std::vector<std::u16string> ComboItems(int id) const;
  // Record indexes shown with AddItemRow since the last ResetAlbumList.
  std::vector<std::size_t> Rows() const;
  // The selection SelectedRecords answers (SelectAllRecords selects every row).
  void SetSelection(std::vector<std::size_t> records);
  bool IsChecked(int id) const;
  std::vector<std::u16string> OpenedFolders() const;
  // One line per call ("text 1009 ...", "enable 1005 1", "show 1035 0" …).
  std::vector<std::string> Calls() const;

 private:
  void Record(std::string call);

  mutable std::mutex mutex_;
  std::map<int, std::u16string> texts_;
  std::map<int, std::vector<std::u16string>> textHistory_;
  std::map<int, bool> enabled_;
  std::map<int, bool> visible_;
  std::map<int, std::vector<std::u16string>> comboItems_;
  std::map<int, int> comboSelection_;
  std::vector<std::size_t> rows_;
  std::vector<std::size_t> selection_;
  std::map<int, bool> checked_;
  std::vector<std::u16string> openedFolders_;
  std::vector<MessageBoxCall> messageBoxes_;
  std::deque<int> answers_;
  std::vector<Notification> notifications_;
  intptr_t sendResult_ = 1;
  std::vector<std::string> calls_;
  std::vector<ListOutcome> listOutcomes_;
  std::vector<DownloadOutcome> downloadOutcomes_;
  bool cancelled_ = false;
  ControlEvents events_{*this};
};

}  // namespace bv
