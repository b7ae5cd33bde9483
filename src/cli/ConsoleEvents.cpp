/*
 * Implements the console run events, where every event but Cancel takes mutex_ before it prints or
 * keeps anything. The status line is built from step_ and detail_. On a terminal it is redrawn in
 * place, and progressOpen_ records that it has no line end yet. EndProgressLine then ends it
 * before any other output, so problems and record lines never land on top of it. Listed rows and
 * the last outcomes are kept for Rows, RowRecords and the Last*Outcome readers.
 */
#include "ConsoleEvents.h"

#include <unistd.h>

#include "MyCode/CookieStore.h"
#include "MyCode/StringCtrl.h"

namespace bv {

ConsoleEvents::ConsoleEvents(AppState& state, bool printRows)
    : state_(state),
      printRows_(printRows),
      terminal_(isatty(fileno(stderr)) != 0),
      askOnVerify_(terminal_ && isatty(fileno(stdin)) != 0) {}

void ConsoleEvents::Cancel() {
  cancelled_ = true;
}

void ConsoleEvents::EndProgressLine() {
  if (progressOpen_) {
    std::fputc('\n', stderr);
    progressOpen_ = false;
  }
}

// Called with mutex_ held. "\r" returns to the line start and "\x1b[K" erases what is left of a
// longer earlier status.
void ConsoleEvents::ShowStatus() {
  // The step and, after it, its detail.
  const std::string line =
      ToShownUtf8(step_) + (detail_.empty() ? "" : "  " + ToShownUtf8(detail_));
  if (terminal_) {
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    progressOpen_ = true;
  } else if (!line.empty()) {
    // In a log, a detail that comes and goes would repeat the step as it
    // stood before ("获取相册列表完成，共6个" twice).
    const bool bare = detail_.empty();
    // With step "A": detail "x" prints "A  x". Clearing the detail would print "A" again, but
    // lastBare_ already holds "A", so nothing is printed.
    if (bare && line == lastBare_) return;
    if (bare) lastBare_ = line;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
}

void ConsoleEvents::FinishProgress() {
  std::lock_guard lock(mutex_);
  EndProgressLine();
}

void ConsoleEvents::SetStatus(std::u16string& part, std::u16string_view text) {
  if (cancelled_) return;
  std::lock_guard lock(mutex_);
  // An unchanged step or detail prints nothing, so repeated calls with the same text cost no
  // output.
  if (part == text) return;
  part = text;
  ShowStatus();
}

void ConsoleEvents::Step(std::u16string_view text) {
  SetStatus(step_, text);
}

void ConsoleEvents::Detail(std::u16string_view text) {
  SetStatus(detail_, text);
}

void ConsoleEvents::ListCleared() {
  if (cancelled_) return;
  std::lock_guard lock(mutex_);
  rows_.clear();
  rowRecords_.clear();
}

void ConsoleEvents::Listed(std::size_t index) {
  if (cancelled_) return;
  std::lock_guard lock(mutex_);
  // Rows are numbered from 1 in the order they are shown. A record that MakeAlbumRow turns down is
  // neither kept nor printed.
  const std::optional<AlbumRow> made = MakeAlbumRow(state_.items, index, rows_.size() + 1);
  if (!made) return;
  const AlbumRow& row = *made;
  rows_.push_back(row);
  rowRecords_.push_back(index);
  // The row is kept for Rows() even when it is not printed or the change filter drops it.
  if (!printRows_) return;
  const std::optional<ST_PERLISTRECORD> record = state_.items.Find(index);
  // With the change filter on, a row whose record cannot be found is not printed either.
  if (changesOnly_ && (!record || record->change == ChangeMark::kNone)) return;
  EndProgressLine();
  // Every field is shown escaped, a tab in one too: the tabs between them
  // are the only ones of the line.
  const std::string line = ToShownUtf8(row[0]) + "\t" + ToShownUtf8(row[1]) + "\t" +
                           ToShownUtf8(row[2]) + "\t" + ToShownUtf8(row[3]) + "\t" +
                           ToShownUtf8(record ? record->pageUrl : u"");
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

void ConsoleEvents::ShowFolder(std::u16string_view path) {
  if (cancelled_) return;
  std::lock_guard lock(mutex_);
  std::fprintf(stdout, "%s\n", ToShownUtf8(path).c_str());
  std::fflush(stdout);
}

void ConsoleEvents::Problem(Severity, std::u16string_view text) {
  if (cancelled_) return;
  std::lock_guard lock(mutex_);
  EndProgressLine();
  std::fprintf(stderr, "%s\n", ToShownUtf8(text).c_str());
  std::fflush(stderr);
}

bool ConsoleEvents::PassVerification(const VerifyRequest& request) {
  if (cancelled_ || !askOnVerify_) return false;
  {
    std::lock_guard lock(mutex_);
    EndProgressLine();
    std::fprintf(stderr,
                 "%s%s（%s）：请在浏览器中打开下面的地址完成验证，用 brisvane cookies import "
                 "导入浏览器的 Cookie，然后按回车继续（Ctrl-D 结束）：\n  %s\n",
                 ToShownUtf8(request.service).c_str(), request.again ? "仍然要求验证" : "要求验证",
                 ToShownUtf8(request.kindText).c_str(), ToShownUtf8(request.address).c_str());
    std::fflush(stderr);
  }
  int c = 0;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
  // Cancel can arrive while this waits for Enter, so cancelled_ is checked again after the input.
  if (c == EOF || cancelled_) return false;
  // The cookies imported meanwhile are in the file: a save takes in what
  // others wrote there.
  SaveCookies();
  return true;
}

std::vector<AlbumRow> ConsoleEvents::Rows() const {
  // Returns a copy taken under the lock, so the caller can use it while events keep adding rows.
  std::lock_guard lock(mutex_);
  return rows_;
}

std::vector<std::size_t> ConsoleEvents::RowRecords() const {
  std::lock_guard lock(mutex_);
  return rowRecords_;
}

void ConsoleEvents::ListFinished(const ListOutcome& outcome) {
  std::lock_guard lock(mutex_);
  // After Cancel the outcome is not kept, so LastListOutcome still returns the one from before.
  if (cancelled_) return;
  listOutcome_ = outcome;
}

void ConsoleEvents::DownloadFinished(const DownloadOutcome& outcome) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  downloadOutcome_ = outcome;
}

std::optional<ListOutcome> ConsoleEvents::LastListOutcome() const {
  std::lock_guard lock(mutex_);
  return listOutcome_;
}

std::optional<DownloadOutcome> ConsoleEvents::LastDownloadOutcome() const {
  std::lock_guard lock(mutex_);
  return downloadOutcome_;
}

}  // namespace bv
