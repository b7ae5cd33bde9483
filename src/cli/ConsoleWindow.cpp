#include "ConsoleWindow.h"

#include <unistd.h>

#include "MyCode/StringCtrl.h"

namespace bv {

ConsoleWindow::ConsoleWindow(AppState& state, bool printRows)
    : state_(state), printRows_(printRows), terminal_(isatty(fileno(stderr)) != 0) {}

void ConsoleWindow::Cancel() {
  cancelled_ = true;
}

void ConsoleWindow::ShowStatus() {
  // Status line 1 and, after it, the per-picture detail of status line 2.
  const std::string line =
      ToShownUtf8(texts_[ctl::kStatusLine]) +
      (texts_[ctl::kStatusDetail].empty() ? "" : "  " + ToShownUtf8(texts_[ctl::kStatusDetail]));
  if (terminal_) {
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    progressOpen_ = true;
  } else if (!line.empty()) {
    // In a log, a detail that comes and goes would repeat status line 1 as
    // it stood before ("获取相册列表完成，共6个" twice).
    const bool bare = texts_[ctl::kStatusDetail].empty();
    if (bare && line == lastBare_) return;
    if (bare) lastBare_ = line;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
}

void ConsoleWindow::FinishProgress() {
  std::lock_guard lock(mutex_);
  if (progressOpen_) {
    std::fputc('\n', stderr);
    progressOpen_ = false;
  }
}

void ConsoleWindow::SetControlText(int id, std::u16string_view text) {
  if (cancelled_) return;
  std::lock_guard lock(mutex_);
  std::u16string& current = texts_[id];
  if (current == text) return;
  current = text;
  if (id == ctl::kStatusLine || id == ctl::kStatusDetail) ShowStatus();
}

std::u16string ConsoleWindow::ControlText(int id) {
  if (cancelled_) return {};
  std::lock_guard lock(mutex_);
  return texts_[id];
}

void ConsoleWindow::EnableControl(int id, bool enable) {
  if (cancelled_) return;
  std::lock_guard lock(mutex_);
  enabled_[id] = enable;
}

bool ConsoleWindow::IsControlEnabled(int id) {
  if (cancelled_) return false;
  std::lock_guard lock(mutex_);
  auto it = enabled_.find(id);
  return it == enabled_.end() || it->second;
}

void ConsoleWindow::ShowControl(int id, bool show) {
  if (cancelled_) return;
  std::lock_guard lock(mutex_);
  visible_[id] = show;
}

bool ConsoleWindow::IsControlVisible(int id) {
  if (cancelled_) return false;
  std::lock_guard lock(mutex_);
  auto it = visible_.find(id);
  return it != visible_.end() && it->second;
}

void ConsoleWindow::SetComboItems(int id, const std::vector<std::u16string>& items) {
  if (cancelled_) return;
  std::lock_guard lock(mutex_);
  comboItems_[id] = items;
  comboSelection_[id] = -1;
}

int ConsoleWindow::ComboSelection(int id) {
  if (cancelled_) return -1;
  std::lock_guard lock(mutex_);
  auto it = comboSelection_.find(id);
  return it == comboSelection_.end() ? -1 : it->second;
}

void ConsoleWindow::SetComboSelection(int id, int index) {
  if (cancelled_) return;
  std::lock_guard lock(mutex_);
  comboSelection_[id] = index;
}

void ConsoleWindow::AddItemRow(std::size_t index) {
  if (cancelled_) return;
  std::lock_guard lock(mutex_);
  const std::optional<AlbumRow> made = MakeAlbumRow(state_.items, index, rows_.size() + 1);
  if (!made) return;
  const AlbumRow& row = *made;
  rows_.push_back(row);
  rowRecords_.push_back(index);
  if (!printRows_) return;
  if (progressOpen_) {
    std::fputc('\n', stderr);
    progressOpen_ = false;
  }
  // Every field is shown escaped, a tab in one too: the tabs between them
  // are the only ones of the line.
  const std::string line =
      ToShownUtf8(row[0]) + "\t" + ToShownUtf8(row[1]) + "\t" + ToShownUtf8(row[2]) + "\t" +
      ToShownUtf8(row[3]) + "\t" +
      ToShownUtf8(state_.items.Find(index).value_or(ST_PERLISTRECORD{}).pageUrl);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

void ConsoleWindow::ResetAlbumList() {
  if (cancelled_) return;
  std::lock_guard lock(mutex_);
  rows_.clear();
  rowRecords_.clear();
  selection_.clear();
}

void ConsoleWindow::RefreshAlbumList() {}

void ConsoleWindow::SelectAllRecords() {
  if (cancelled_) return;
  std::lock_guard lock(mutex_);
  selection_ = rowRecords_;
}

std::vector<std::size_t> ConsoleWindow::SelectedRecords() {
  if (cancelled_) return {};
  std::lock_guard lock(mutex_);
  return selection_;
}

void ConsoleWindow::SetCheck(int, bool) {}

void ConsoleWindow::OpenFolder(std::u16string_view path) {
  if (cancelled_) return;
  std::lock_guard lock(mutex_);
  std::fprintf(stdout, "%s\n", ToShownUtf8(path).c_str());
  std::fflush(stdout);
}

int ConsoleWindow::MessageBox(std::u16string_view text, std::u16string_view, unsigned flags) {
  if (cancelled_) return (flags & 0xF) == kMbYesNo ? kIdNo : kIdOk;
  std::lock_guard lock(mutex_);
  if (progressOpen_) {
    std::fputc('\n', stderr);
    progressOpen_ = false;
  }
  std::fprintf(stderr, "%s\n", ToShownUtf8(text).c_str());
  std::fflush(stderr);
  // Nobody answers on the console: a question is declined.
  return (flags & 0xF) == kMbYesNo ? kIdNo : kIdOk;
}

intptr_t ConsoleWindow::SendNotification(int message, intptr_t, intptr_t) {
  if (cancelled_) return 0;
  return message == kMsgBatchFinished ? 1 : 0;
}

void ConsoleWindow::PostNotification(int, intptr_t, intptr_t) {}

int ConsoleWindow::RunWebLogin(std::optional<std::u16string> /*address*/) {
  return 0;
}

std::vector<AlbumRow> ConsoleWindow::Rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

std::vector<std::size_t> ConsoleWindow::RowRecords() const {
  std::lock_guard lock(mutex_);
  return rowRecords_;
}

void ConsoleWindow::ListFinished(const ListOutcome& outcome) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  listOutcome_ = outcome;
}

void ConsoleWindow::DownloadFinished(const DownloadOutcome& outcome) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  downloadOutcome_ = outcome;
}

std::optional<ListOutcome> ConsoleWindow::LastListOutcome() const {
  std::lock_guard lock(mutex_);
  return listOutcome_;
}

std::optional<DownloadOutcome> ConsoleWindow::LastDownloadOutcome() const {
  std::lock_guard lock(mutex_);
  return downloadOutcome_;
}

}  // namespace bv
