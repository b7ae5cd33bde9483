// The window interface on the console, for the headless front end: control
// texts are kept, records are printed as they are added, message boxes and the
// status lines go to standard error. Every text is printed with its control
// characters shown as escapes (ToShownUtf8), since titles, addresses and
// reasons come from the network. No call ever waits for another thread;
// after Cancel() the calls answer the interface's defaults and print nothing.
#pragma once

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AlbumList.h"
#include "AppState.h"
#include "WindowInterface.h"

namespace bv {

class ConsoleWindow : public IMainWindow {
 public:
  // `printRows`: print each record line to standard output as it arrives.
  ConsoleWindow(AppState& state, bool printRows);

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
  // Nothing to show on a console: nobody logs in (0).
  int RunWebLogin(std::optional<std::u16string> address) override;
  void ListFinished(const ListOutcome& outcome) override;
  void DownloadFinished(const DownloadOutcome& outcome) override;

  // The rows shown so far, in order, and the records behind them.
  std::vector<AlbumRow> Rows() const;
  std::vector<std::size_t> RowRecords() const;
  // The outcomes of the last list acquisition and download run.
  std::optional<ListOutcome> LastListOutcome() const;
  std::optional<DownloadOutcome> LastDownloadOutcome() const;
  // Ends an in-place progress line, so the next output starts on its own line.
  void FinishProgress();

 private:
  void ShowStatus();

  AppState& state_;
  const bool printRows_;
  const bool terminal_;
  mutable std::mutex mutex_;
  std::map<int, std::u16string> texts_;
  std::map<int, bool> enabled_;
  std::map<int, bool> visible_;
  std::map<int, std::vector<std::u16string>> comboItems_;
  std::map<int, int> comboSelection_;
  std::vector<AlbumRow> rows_;
  std::vector<std::size_t> rowRecords_;
  std::vector<std::size_t> selection_;
  std::optional<ListOutcome> listOutcome_;
  std::optional<DownloadOutcome> downloadOutcome_;
  bool progressOpen_ = false;
  std::string lastBare_;  // the last status line printed without a detail
  std::atomic<bool> cancelled_{false};
};

}  // namespace bv
