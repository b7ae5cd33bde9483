#include "ControlEvents.h"

#include "MyCode/EncipheredTexts.h"
#include "MyCode/StringCtrl.h"
#include "model/Settings.h"
#include "model/TextFormat.h"
#include "runs/OwnSettings.h"
#include "sites/SourceRecognition.h"

namespace bv {

namespace {

// The links a list run holds.
constexpr int kLinkIds[] = {ctl::kPraiseLink1, ctl::kPraiseLink2, ctl::kPraiseLink3,
                            ctl::kFindLink,    ctl::kFilterLink,  ctl::kExportLink};

// The controls a download holds.
constexpr int kDownloadBusyIds[] = {
    ctl::kServiceBox,  ctl::kGetListButton, ctl::kChooseFolderButton, ctl::kAddressBox,
    ctl::kSavePathBox, ctl::kPraiseLink1,   ctl::kPraiseLink2,        ctl::kPraiseLink3};

std::u16string Trimmed(std::u16string text) {
  TrimWhiteSpace(text);
  return text;
}

}  // namespace

void ControlEvents::Cancel() {
  cancelled_ = true;
  window_.Cancel();
}

void ControlEvents::ListBusy() {
  for (const int id :
       {ctl::kServiceBox, ctl::kDownloadButton, ctl::kAddressBox, ctl::kThumbnailCheck}) {
    window_.EnableControl(id, false);
  }
  window_.SetCheck(ctl::kSelectAllCheck, false);
  window_.SetControlText(ctl::kGetListButton, u"终止获取");
  window_.SetControlText(ctl::kAlbumGroup, u"相册列表");
  window_.ShowControl(ctl::kNoticeLabel, false);
  for (const int id : kLinkIds) window_.EnableControl(id, false);
}

void ControlEvents::ListIdle(std::size_t records) {
  window_.SetControlText(ctl::kAlbumGroup,
                         FormatText(u"相册列表(共%d个)", static_cast<int>(records)));
  window_.EnableControl(ctl::kServiceBox, true);
  window_.EnableControl(ctl::kDownloadButton, records > 0);
  window_.SetControlText(ctl::kGetListButton, u"获取相册");
  window_.EnableControl(ctl::kAddressBox, true);
  window_.EnableControl(ctl::kThumbnailCheck, true);
  for (const int id : kLinkIds) window_.EnableControl(id, true);
}

void ControlEvents::DownloadBusy() {
  window_.SetControlText(ctl::kDownloadButton, u"终止下载");
  for (const int id : kDownloadBusyIds) window_.EnableControl(id, false);
}

void ControlEvents::DownloadIdle(RunEnd) {
  window_.SetControlText(ctl::kDownloadButton, u"下载");
  for (const int id : kDownloadBusyIds) window_.EnableControl(id, true);
}

void ControlEvents::Step(std::u16string_view text) {
  window_.SetControlText(ctl::kStatusLine, text);
}

void ControlEvents::Detail(std::u16string_view text) {
  window_.SetControlText(ctl::kStatusDetail, text);
}

void ControlEvents::ListCleared() {
  window_.ResetAlbumList();
}

void ControlEvents::Listed(std::size_t index) {
  window_.AddItemRow(index);
}

void ControlEvents::ListComplete() {
  window_.RefreshAlbumList();
}

void ControlEvents::AllChosen() {
  window_.SelectAllRecords();
}

void ControlEvents::PicturesDone(int64_t seconds, std::size_t total) {
  window_.SendNotification(kMsgBatchFinished, static_cast<intptr_t>(seconds),
                           static_cast<intptr_t>(total));
}

void ControlEvents::HistoryChanged(History which, const std::vector<std::u16string>& entries) {
  window_.SetComboItems(which == History::kAddresses ? ctl::kAddressBox : ctl::kSavePathBox,
                        entries);
}

void ControlEvents::ShowFolder(std::u16string_view path) {
  window_.OpenFolder(path);
}

void ControlEvents::Problem(Severity severity, std::u16string_view text) {
  switch (severity) {
    case Severity::kPlain:
      window_.MessageBox(text, u"", kMbOk);
      break;
    case Severity::kInformation:
      window_.MessageBox(text, kMessageCaption, kMbOk | kMbIconInformation);
      break;
    case Severity::kWarning:
      window_.MessageBox(text, kMessageCaption, kMbOk | kMbIconWarning);
      break;
    case Severity::kError:
      window_.MessageBox(text, kMessageCaption, kMbOk | kMbIconError);
      break;
  }
}

bool ControlEvents::PassVerification(const VerifyRequest& request) {
  window_.SetControlText(
      ctl::kStatusLine,
      request.again
          ? request.service + u"仍然要求验证：请在打开的窗口中再次完成验证，然后关闭窗口继续"
          : request.service + u"要求验证：请在打开的窗口中完成验证，然后关闭窗口继续");
  window_.SetControlText(ctl::kStatusDetail, request.kindText + u"：" + request.address);
  // The login window shares the program's cookie store, so what the check
  // sets is there for the page fetched again. Closing the program (Cancel)
  // ends the wait with no answer.
  const int shown = window_.RunWebLogin(request.address);
  window_.SetControlText(ctl::kStatusDetail, u"");
  return shown >= 0 && !cancelled_;
}

bool ControlEvents::GoOnWithListing(std::u16string_view /*address*/, int nextPage,
                                    std::size_t records) {
  const std::u16string text = FormatText(
      u"上次获取这个地址的相册列表没有完成（已有%d个，下一页是第%d页）。\n\n"
      u"是：继续获取\n否：重新获取",
      static_cast<int>(records), nextPage);
  return window_.MessageBox(text, kMessageCaption, kMbYesNo | kMbIconQuestion) == kIdYes;
}

void ControlEvents::ListFinished(const ListOutcome& outcome) {
  window_.ListFinished(outcome);
}

void ControlEvents::DownloadFinished(const DownloadOutcome& outcome) {
  window_.DownloadFinished(outcome);
}

ListRequest MakeListRequest(const AppState& state, IMainWindow& window) {
  ListRequest request;
  request.address = TrimmedAddress(window.ControlText(ctl::kAddressBox));
  if (window.IsControlVisible(ctl::kAlbumTypeBox)) {
    request.albumType = window.ComboSelection(ctl::kAlbumTypeBox);
  }
  request.serviceKind = kMarketplaceKind;
  request.saveFolder = Trimmed(window.ControlText(ctl::kSavePathBox));
  SnapshotKindSettings(state, request.serviceKind, request.params, request.rules);
  request.own = LoadOwnSettings(state.dataDir);
  return request;
}

DownloadRequest MakeDownloadRequest(const AppState& state, IMainWindow& window) {
  DownloadRequest request;
  request.serviceKind = state.serviceKind;
  request.subKind = state.subKind;
  request.saveFolder = Trimmed(window.ControlText(ctl::kSavePathBox));
  request.records = window.SelectedRecords();
  request.listing = state.Listing();
  SnapshotKindSettings(state, request.serviceKind, request.params, request.rules);
  request.own = LoadOwnSettings(state.dataDir);
  return request;
}

void StartListAcquisition(AppState& state, ControlEvents& events) {
  if (!state.ready || StopListRun(state)) return;
  StartListAcquisition(state, events, MakeListRequest(state, events.Window()));
}

void StartDownloadRun(AppState& state, ControlEvents& events) {
  if (StopDownloadRun(state)) return;
  StartDownloadRun(state, events, MakeDownloadRequest(state, events.Window()));
}

void LoadSavedSettings(AppState& state, IMainWindow& window) {
  const SavedHistories histories = LoadSavedSettings(state);
  // The window call may wait for the window thread, so no lock is held here.
  window.SetComboItems(ctl::kAddressBox, histories.addresses);
  window.SetComboItems(ctl::kSavePathBox, histories.saveFolders);
}

void RecognizeService(AppState& state, IMainWindow& window) {
  const std::u16string address = window.ControlText(ctl::kAddressBox);
  const Recognition r = RecognizeAddress(address, window.ComboSelection(ctl::kServiceBox));
  if (!r.changes) return;
  window.SetComboSelection(ctl::kServiceBox, r.kind);
  OnServiceChanged(state, window);
  if (r.kind == 0 && r.albumType >= 0) window.SetComboSelection(ctl::kAlbumTypeBox, r.albumType);
}

void OnServiceChanged(AppState& state, IMainWindow& window) {
  state.serviceKind = kMarketplaceKind;
  if (window.ComboSelection(ctl::kServiceBox) != 0) {
    // The window widens the address box over the hidden album-type box.
    window.ShowControl(ctl::kAlbumTypeBox, false);
    return;
  }
  window.SetComboItems(ctl::kAlbumTypeBox,
                       std::vector<std::u16string>(kAlbumTypeTexts.begin(), kAlbumTypeTexts.end()));
  window.ShowControl(ctl::kAlbumTypeBox, true);
  window.SetComboSelection(ctl::kAlbumTypeBox, kAlbumQzone);
}

}  // namespace bv
