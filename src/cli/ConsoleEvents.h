// How the command line shows a run: records are printed as they are added,
// problems and the status lines (the step, and its detail after it) go to
// standard error, in place on a terminal and a line each in a log. Every
// text is printed with its control characters shown as escapes
// (ToShownUtf8), since titles, addresses and reasons come from the network.
// No event ever waits for another thread; after Cancel() nothing is printed
// or kept.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/AlbumList.h"
#include "model/RunEvents.h"
#include "runs/AppState.h"

namespace bv {

class ConsoleEvents : public RunEvents {
 public:
  // `printRows`: print each record line to standard output as it arrives.
  ConsoleEvents(AppState& state, bool printRows);

  void Cancel() override;
  void ListBusy() override {}
  void ListIdle(std::size_t) override {}
  void DownloadBusy() override {}
  void DownloadIdle(RunEnd) override {}
  void Step(std::u16string_view text) override;
  void Detail(std::u16string_view text) override;
  void ListCleared() override;
  void Listed(std::size_t index) override;
  void ListComplete() override {}
  void AllChosen() override {}
  void PicturesDone(int64_t, std::size_t) override {}
  void HistoryChanged(History, const std::vector<std::u16string>&) override {}
  // The folder is printed to standard output: nothing to open it in.
  void ShowFolder(std::u16string_view path) override;
  void Problem(Severity severity, std::u16string_view text) override;
  // On a terminal, and unless told not to ask: prints the check's address
  // and waits for Enter (the user passes the check in a browser and imports
  // its cookies meanwhile), then takes in the cookie file as it is now.
  // Otherwise, or at the end of the input, the run ends.
  bool PassVerification(const VerifyRequest& request) override;
  // Whether PassVerification asks (default: when standard input and
  // standard error are terminals).
  void SetAskOnVerify(bool ask) { askOnVerify_ = ask; }
  // Print only the rows whose record carries a change mark (list --changes).
  void SetChangesOnly(bool only) { changesOnly_ = only; }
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
  void SetStatus(std::u16string& part, std::u16string_view text);
  void ShowStatus();
  void EndProgressLine();

  AppState& state_;
  const bool printRows_;
  const bool terminal_;
  mutable std::mutex mutex_;
  std::u16string step_;
  std::u16string detail_;
  std::vector<AlbumRow> rows_;
  std::vector<std::size_t> rowRecords_;
  std::optional<ListOutcome> listOutcome_;
  std::optional<DownloadOutcome> downloadOutcome_;
  bool progressOpen_ = false;
  std::string lastBare_;  // the last status line printed without a detail
  std::atomic<bool> cancelled_{false};
  bool askOnVerify_;
  bool changesOnly_ = false;
};

}  // namespace bv
