#include "RecordingWindow.h"

#include "MyCode/StringCtrl.h"

namespace bv {

// Takes no lock: each caller already holds mutex_, and locking here would deadlock because
// std::mutex is not recursive. Calling it without the lock would race on calls_.
void RecordingWindow::Record(std::string call) {
  calls_.push_back(std::move(call));
}

void RecordingWindow::Cancel() {
  std::lock_guard lock(mutex_);
  // A second Cancel() changes nothing, so "cancel" appears in Calls() at most once.
  if (cancelled_) return;
  cancelled_ = true;
  Record("cancel");
}

bool RecordingWindow::Cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void RecordingWindow::SetControlText(int id, std::u16string_view text) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  // texts_ keeps only the latest text, which ControlText answers; textHistory_ keeps every text in
  // order.
  texts_[id] = std::u16string(text);
  textHistory_[id].emplace_back(text);
  Record("text " + std::to_string(id) + " " + ToUtf8(text));
}

std::u16string RecordingWindow::ControlText(int id) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return {};
  auto it = texts_.find(id);
  // An id that was never given text reads as an empty string.
  return it == texts_.end() ? std::u16string() : it->second;
}

void RecordingWindow::EnableControl(int id, bool enable) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  enabled_[id] = enable;
  Record("enable " + std::to_string(id) + (enable ? " 1" : " 0"));
}

bool RecordingWindow::IsControlEnabled(int id) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  auto it = enabled_.find(id);
  // A control counts as enabled until EnableControl(id, false) is called; after Cancel() every
  // control reads as disabled.
  return it == enabled_.end() || it->second;
}

void RecordingWindow::ShowControl(int id, bool show) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  visible_[id] = show;
  Record("show " + std::to_string(id) + (show ? " 1" : " 0"));
}

bool RecordingWindow::IsControlVisible(int id) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  auto it = visible_.find(id);
  // Same default as IsControlEnabled: visible unless hidden, and hidden for every control after
  // Cancel().
  return it == visible_.end() || it->second;
}

void RecordingWindow::SetComboItems(int id, const std::vector<std::u16string>& items) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  comboItems_[id] = items;
  // New items clear the selection to -1, so a selection made on the old list never points into the
  // new one.
  comboSelection_[id] = -1;
  Record("items " + std::to_string(id) + " " + std::to_string(items.size()));
}

int RecordingWindow::ComboSelection(int id) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return -1;
  auto it = comboSelection_.find(id);
  // -1 means no selection, both for an id that never got items and after Cancel().
  return it == comboSelection_.end() ? -1 : it->second;
}

void RecordingWindow::SetComboSelection(int id, int index) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  comboSelection_[id] = index;
  Record("select " + std::to_string(id) + " " + std::to_string(index));
}

void RecordingWindow::AddItemRow(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  rows_.push_back(index);
  Record("row " + std::to_string(index));
}

void RecordingWindow::ResetAlbumList() {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  // Clearing selection_ along with rows_ keeps SelectedRecords from answering records that are no
  // longer listed.
  rows_.clear();
  selection_.clear();
  Record("reset list");
}

void RecordingWindow::RefreshAlbumList() {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  Record("refresh list");
}

void RecordingWindow::SelectAllRecords() {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  // Copies the record indexes given to AddItemRow, not list positions. Rows 7 and 3 added in that
  // order select {7, 3}.
  selection_ = rows_;
  Record("select all");
}

std::vector<std::size_t> RecordingWindow::SelectedRecords() {
  std::lock_guard lock(mutex_);
  if (cancelled_) return {};
  return selection_;
}

// Neither checks cancelled_ nor records a call, so a test can set the selection at any time.
void RecordingWindow::SetSelection(std::vector<std::size_t> records) {
  std::lock_guard lock(mutex_);
  selection_ = std::move(records);
}

void RecordingWindow::SetCheck(int id, bool checked) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  checked_[id] = checked;
  Record("check " + std::to_string(id) + (checked ? " 1" : " 0"));
}

bool RecordingWindow::IsChecked(int id) const {
  std::lock_guard lock(mutex_);
  // An id never passed to SetCheck reads as unchecked. Like the other readers, this still answers
  // after Cancel().
  auto it = checked_.find(id);
  return it != checked_.end() && it->second;
}

void RecordingWindow::OpenFolder(std::u16string_view path) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  openedFolders_.emplace_back(path);
  Record("open " + ToUtf8(path));
}

std::vector<std::u16string> RecordingWindow::OpenedFolders() const {
  std::lock_guard lock(mutex_);
  return openedFolders_;
}

std::vector<std::size_t> RecordingWindow::Rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

int RecordingWindow::MessageBox(std::u16string_view text, std::u16string_view caption,
                                unsigned flags) {
  std::lock_guard lock(mutex_);
  // Only the low four bits, the button set, choose the answer: a yes/no box answers kIdNo, and any
  // other box answers kIdOk. Nothing is stored or recorded.
  if (cancelled_) return (flags & 0xF) == kMbYesNo ? kIdNo : kIdOk;
  messageBoxes_.push_back({std::u16string(text), std::u16string(caption), flags});
  Record("messagebox " + ToUtf8(text));
  // Answers are used in the order they were queued. Once the queue runs out, each box answers
  // kIdOk.
  if (answers_.empty()) return kIdOk;
  int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

intptr_t RecordingWindow::SendNotification(int message, intptr_t wparam, intptr_t lparam) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return 0;
  // posted is false here and true in PostNotification, so tests can tell a send from a post within
  // one list.
  notifications_.push_back({message, wparam, lparam, false});
  Record("send " + std::to_string(message));
  return sendResult_;
}

int RecordingWindow::RunWebLogin(std::optional<std::u16string> address) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return 0;
  Record("login " + (address ? ToUtf8(*address) : std::string("-")));
  // Uses the same sendResult_ as SendNotification (1 unless a test sets it) and narrows it to int.
  return static_cast<int>(sendResult_);
}

void RecordingWindow::PostNotification(int message, intptr_t wparam, intptr_t lparam) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  notifications_.push_back({message, wparam, lparam, true});
  Record("post " + std::to_string(message));
}

void RecordingWindow::QueueAnswer(int answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

void RecordingWindow::SetSendResult(intptr_t result) {
  std::lock_guard lock(mutex_);
  sendResult_ = result;
}

std::vector<RecordingWindow::MessageBoxCall> RecordingWindow::MessageBoxes() const {
  std::lock_guard lock(mutex_);
  return messageBoxes_;
}

std::vector<RecordingWindow::Notification> RecordingWindow::Notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::vector<std::u16string> RecordingWindow::TextHistory(int id) const {
  std::lock_guard lock(mutex_);
  auto it = textHistory_.find(id);
  return it == textHistory_.end() ? std::vector<std::u16string>() : it->second;
}

std::vector<std::u16string> RecordingWindow::ComboItems(int id) const {
  std::lock_guard lock(mutex_);
  auto it = comboItems_.find(id);
  return it == comboItems_.end() ? std::vector<std::u16string>() : it->second;
}

std::vector<std::string> RecordingWindow::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingWindow::ListFinished(const ListOutcome& outcome) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  // Outcomes are kept for ListOutcomes but add no line to Calls().
  listOutcomes_.push_back(outcome);
}

void RecordingWindow::DownloadFinished(const DownloadOutcome& outcome) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  downloadOutcomes_.push_back(outcome);
}

std::vector<ListOutcome> RecordingWindow::ListOutcomes() const {
  std::lock_guard lock(mutex_);
  return listOutcomes_;
}

std::vector<DownloadOutcome> RecordingWindow::DownloadOutcomes() const {
  std::lock_guard lock(mutex_);
  return downloadOutcomes_;
}

}  // namespace bv
