// The one place where what a run tells becomes the main window's controls:
// the window and the command line's console both show a run through its
// controls, so both take its events through this mapping. The requests that
// the window's controls describe, and the window's reactions to its own
// address and service boxes, live here too.
#pragma once

#include <atomic>

#include "WindowInterface.h"
#include "model/RunEvents.h"
#include "runs/AppState.h"
#include "runs/Drivers.h"

namespace bv {

class ControlEvents : public RunEvents {
 public:
  explicit ControlEvents(IMainWindow& window) : window_(window) {}

  IMainWindow& Window() const { return window_; }

  void Cancel() override;
  void ListBusy() override;
  void ListIdle(std::size_t records) override;
  void DownloadBusy() override;
  void DownloadIdle(RunEnd end) override;
  void Step(std::u16string_view text) override;
  void Detail(std::u16string_view text) override;
  void ListCleared() override;
  void Listed(std::size_t index) override;
  void ListComplete() override;
  void AllChosen() override;
  void PicturesDone(int64_t seconds, std::size_t total) override;
  void HistoryChanged(History which, const std::vector<std::u16string>& entries) override;
  void ShowFolder(std::u16string_view path) override;
  void Problem(Severity severity, std::u16string_view text) override;
  // Opens the login window at the check's address, on the shared cookies,
  // and waits until the user closes it.
  bool PassVerification(const VerifyRequest& request) override;
  // Asks whether to go on ("继续获取") or start over.
  bool GoOnWithListing(std::u16string_view address, int nextPage, std::size_t records) override;
  void ListFinished(const ListOutcome& outcome) override;
  void DownloadFinished(const DownloadOutcome& outcome) override;

 private:
  IMainWindow& window_;
  std::atomic<bool> cancelled_{false};
};

// The requests the window's controls describe: the address, album type and
// save folder as typed, the selected records, and the settings of the kind.
ListRequest MakeListRequest(const AppState& state, IMainWindow& window);
DownloadRequest MakeDownloadRequest(const AppState& state, IMainWindow& window);

// The "获取相册" and "下载" buttons: stop the run that is going on, or start
// one on what the controls hold.
void StartListAcquisition(AppState& state, ControlEvents& events);
void StartDownloadRun(AppState& state, ControlEvents& events);

// Reads soft.dat (see the core's LoadSavedSettings) and fills the address
// and save-path boxes with their histories.
void LoadSavedSettings(AppState& state, IMainWindow& window);

// Runs on every edit of the address box: selects the recognised kind in the
// service box, runs OnServiceChanged and, for QQ, picks the album type.
void RecognizeService(AppState& state, IMainWindow& window);

// Runs on every selection change of the service box: the working kind is
// always the marketplace; the album-type box shows for kind 0 only.
void OnServiceChanged(AppState& state, IMainWindow& window);

}  // namespace bv
