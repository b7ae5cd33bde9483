// The one way the core reaches the main window. The drivers, crawlers, parsers
// and the download pool never touch a widget: they address controls by their
// ids through this interface. The Qt window implements it by running each call
// on the window thread, the headless front end on the console, and the tests
// with a recorder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/Outcomes.h"

namespace bv {

// Caption of the window's message boxes.
inline constexpr std::u16string_view kMessageCaption = u"提示";

// Control ids of the main window.
namespace ctl {
constexpr int kSavePathBox = 1000;
constexpr int kAddressBox = 1001;
constexpr int kServiceBox = 1002;
constexpr int kAlbumGrid = 1003;
constexpr int kGetListButton = 1004;
constexpr int kDownloadButton = 1005;
constexpr int kStatusDetail = 1006;  // status line 2: per-picture progress
constexpr int kChooseFolderButton = 1007;
constexpr int kOpenFolderButton = 1008;
constexpr int kStatusLine = 1009;  // status line 1: progress of the current step
constexpr int kAlbumGroup = 1011;
constexpr int kSelectAllCheck = 1012;
constexpr int kNoticeLabel = 1013;
constexpr int kThumbnailCheck = 1014;
constexpr int kPraiseLink1 = 1027;  // created hidden, never shown
constexpr int kPraiseLink2 = 1028;
constexpr int kPraiseLink3 = 1029;
constexpr int kHomeLink = 1032;
constexpr int kFindLink = 1034;
constexpr int kAlbumTypeBox = 1035;
constexpr int kFilterLink = 1036;
constexpr int kExportLink = 1037;
}  // namespace ctl

// Notifications the workers send to the window.
constexpr int kMsgBatchFinished = 1437;  // a download pool has finished
constexpr int kMsgRunWebLogin = 1438;    // run the web login dialog on an address
constexpr int kMsgStartupFinished = 1439;

// Message box buttons and icons, and the answers.
enum MessageBoxFlags : unsigned {
  kMbOk = 0x0,
  kMbYesNo = 0x4,
  kMbIconError = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconWarning = 0x30,
  kMbIconInformation = 0x40,
};
enum MessageBoxAnswer : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

// Calls that answer something (reads, message boxes, sent notifications)
// wait for the window; the others only change something and never wait.
//
// Cancel() ends every wait for good, so that whoever joins the workers (the
// window thread itself when the window closes) never waits for a worker that
// waits for the window. After it, every call that waits returns its default
// at once, whether it was already waiting or comes later:
//   ControlText ............ empty text
//   IsControlEnabled ....... false
//   IsControlVisible ....... false
//   ComboSelection ......... -1
//   SelectedRecords ........ no records
//   MessageBox ............. kIdNo for a yes/no box, kIdOk for any other
//   SendNotification ....... 0
//   RunWebLogin ............ 0 (a login view that is open is closed)
// and every call that does not wait is dropped. A message box that is open
// when Cancel() comes is closed with its default answer. Cancel() may be
// called from any thread, any number of times.
class IMainWindow {
 public:
  virtual ~IMainWindow() = default;

  // Ends every wait on the window, as described above.
  virtual void Cancel() = 0;

  // Caption of a button, label, link or group box; the edit text of a combo box.
  virtual void SetControlText(int id, std::u16string_view text) = 0;
  virtual std::u16string ControlText(int id) = 0;
  virtual void EnableControl(int id, bool enable) = 0;
  virtual bool IsControlEnabled(int id) = 0;
  virtual void ShowControl(int id, bool show) = 0;
  virtual bool IsControlVisible(int id) = 0;

  // Entries and selection of a combo box (-1: nothing selected).
  virtual void SetComboItems(int id, const std::vector<std::u16string>& items) = 0;
  virtual int ComboSelection(int id) = 0;
  virtual void SetComboSelection(int id, int index) = 0;

  // Shows the listing record with this index in the album list (a new row,
  // or a thumbnail cell in the thumbnail view).
  virtual void AddItemRow(std::size_t index) = 0;

  // Empties the album list and lays it out again for the current view.
  virtual void ResetAlbumList() = 0;
  // Redraws the album list after a batch of new rows.
  virtual void RefreshAlbumList() = 0;
  // Selects every record of the album list ("全选").
  virtual void SelectAllRecords() = 0;
  // The selected records' indexes, in the order the album list shows them.
  virtual std::vector<std::size_t> SelectedRecords() = 0;
  // Ticks or clears a check box.
  virtual void SetCheck(int id, bool checked) = 0;
  // Shows a folder in the system's file browser.
  virtual void OpenFolder(std::u16string_view path) = 0;

  // Shows a message box and waits for the answer.
  virtual int MessageBox(std::u16string_view text, std::u16string_view caption, unsigned flags) = 0;

  // Sends a notification and waits for the window's answer.
  virtual intptr_t SendNotification(int message, intptr_t wparam, intptr_t lparam) = 0;
  // Posts a notification and returns at once.
  virtual void PostNotification(int message, intptr_t wparam, intptr_t lparam) = 0;

  // Runs the web login view modally on this address (none: no address) and
  // waits until the user closes it; answers the view's result, -1 where no
  // view can be shown (1438).
  virtual int RunWebLogin(std::optional<std::u16string> address) = 0;

  // A list acquisition or a download run has ended with this outcome (called
  // by the worker at its very end; returns at once).
  virtual void ListFinished(const ListOutcome& outcome) = 0;
  virtual void DownloadFinished(const DownloadOutcome& outcome) = 0;
};

}  // namespace bv
