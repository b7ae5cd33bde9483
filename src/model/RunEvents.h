// What a run tells while it goes on. The runs (list, download, retry), the
// crawlers, the page parsers and the download pool report through this port
// and never reach a widget or a console: each front end implements it and
// decides how to show each event (the window on its controls, the command
// line in its lines, the tests in a record).
//
// Events come from the run's worker thread (and from the pool's manager
// thread for the pool's progress), in the order they happen. Calls return at
// once, except the ones that wait for the user (a problem told in a message
// box waits until it is closed). Cancel() ends every such wait for good, so
// that whoever joins the workers never waits for a worker that waits for
// the user; after it, events are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/Outcomes.h"

namespace bv {

// How a problem the user is told about weighs.
enum class Severity {
  kPlain,        // a bare notice: no caption, no icon
  kInformation,  // nothing went wrong, but there is nothing to do
  kWarning,      // the run goes on or ends without harm
  kError,        // something the program could not do
};

// The two histories a run records in: listed addresses and save folders.
enum class History { kAddresses, kSaveFolders };

// A marketplace page that asked for a human check instead of its content.
struct VerifyRequest {
  std::u16string service;   // "淘宝", "天猫" or "1688"
  std::u16string kindText;  // what the check is, as the user reads it
  std::u16string address;   // where the user passes it
  bool again = false;       // the check came again right after the user passed one
};

class RunEvents {
 public:
  virtual ~RunEvents() = default;

  // Ends every wait for good (see above); from any thread, any number of
  // times.
  virtual void Cancel() = 0;

  // Phases. A list run is busy from its first page to its last; it then
  // tells how many records it holds. A download (or retry) run is busy from
  // its first item to its end. What the user reads about them comes as
  // steps.
  virtual void ListBusy() = 0;
  virtual void ListIdle(std::size_t records) = 0;
  virtual void DownloadBusy() = 0;
  virtual void DownloadIdle(RunEnd end) = 0;

  // Progress: the current step of the run, and the detail within it.
  virtual void Step(std::u16string_view text) = 0;
  virtual void Detail(std::u16string_view text) = 0;

  // The listing: emptied when a list run begins, a record added (by its
  // index), complete when the run has added its last, and every record
  // chosen for a download the list run starts itself.
  virtual void ListCleared() = 0;
  virtual void Listed(std::size_t index) = 0;
  virtual void ListComplete() = 0;
  virtual void AllChosen() = 0;

  // The pool has ended a batch of `total` pictures after `seconds`.
  virtual void PicturesDone(int64_t seconds, std::size_t total) = 0;

  // A history now holds these entries, newest first.
  virtual void HistoryChanged(History which, const std::vector<std::u16string>& entries) = 0;

  // The folder a finished download asks to be shown.
  virtual void ShowFolder(std::u16string_view path) = 0;

  // Something the user must be told; waits until the user has seen it.
  virtual void Problem(Severity severity, std::u16string_view text) = 0;
  // A page asked for a human check: waits while the user passes it (in the
  // login window, or in a browser whose cookies are then imported). True:
  // fetch the page again with the cookies as they are now; false: the user
  // cannot or will not, and the run ends so that it can be resumed.
  virtual bool PassVerification(const VerifyRequest& request) = 0;
  // A listing of this address was cut short earlier, at `records` records
  // with page `nextPage` to come: true to go on with it, false to start over.
  // Only a front end that asks the user goes on; a command is told (--resume).
  virtual bool GoOnWithListing(std::u16string_view /*address*/, int /*nextPage*/,
                               std::size_t /*records*/) {
    return false;
  }

  // A run has ended with this outcome (its very last event).
  virtual void ListFinished(const ListOutcome& outcome) = 0;
  virtual void DownloadFinished(const DownloadOutcome& outcome) = 0;
};

// Drops every event: for runs nobody watches, and a base for events that
// pass on only a few kinds.
class NullEvents : public RunEvents {
 public:
  void Cancel() override {}
  void ListBusy() override {}
  void ListIdle(std::size_t /*records*/) override {}
  void DownloadBusy() override {}
  void DownloadIdle(RunEnd /*end*/) override {}
  void Step(std::u16string_view /*text*/) override {}
  void Detail(std::u16string_view /*text*/) override {}
  void ListCleared() override {}
  void Listed(std::size_t /*index*/) override {}
  void ListComplete() override {}
  void AllChosen() override {}
  void PicturesDone(int64_t /*seconds*/, std::size_t /*total*/) override {}
  void HistoryChanged(History /*which*/, const std::vector<std::u16string>& /*entries*/) override {}
  void ShowFolder(std::u16string_view /*path*/) override {}
  void Problem(Severity /*severity*/, std::u16string_view /*text*/) override {}
  bool PassVerification(const VerifyRequest& /*request*/) override { return false; }
  void ListFinished(const ListOutcome& /*outcome*/) override {}
  void DownloadFinished(const DownloadOutcome& /*outcome*/) override {}
};

}  // namespace bv
