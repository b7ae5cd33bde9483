// What the recording window and the console do after Cancel(), and the order
// in which closing the application state stops, cancels and joins.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ConsoleEvents.h"
#include "RecordingWindow.h"
#include "runs/AppState.h"
#include "runs/Drivers.h"

namespace bv {
namespace {

using Clock = std::chrono::steady_clock;

// Gives every waiting call an answer other than its default, so a default
// after Cancel() cannot be an accident.
void GiveRealAnswers(IMainWindow& window) {
  window.SetControlText(ctl::kAddressBox, u"https://shop1.taobao.com/");
  window.EnableControl(ctl::kGetListButton, true);
  window.ShowControl(ctl::kAlbumTypeBox, true);
  window.SetComboItems(ctl::kServiceBox, {u"甲", u"乙", u"丙"});
  window.SetComboSelection(ctl::kServiceBox, 2);
  window.AddItemRow(0);
  window.SelectAllRecords();
}

struct WaitingCall {
  const char* name;
  std::function<bool(IMainWindow&)> answersDefault;
};

const WaitingCall kWaitingCalls[] = {
    {"ControlText", [](IMainWindow& w) { return w.ControlText(ctl::kAddressBox).empty(); }},
    {"IsControlEnabled", [](IMainWindow& w) { return !w.IsControlEnabled(ctl::kGetListButton); }},
    {"IsControlVisible", [](IMainWindow& w) { return !w.IsControlVisible(ctl::kAlbumTypeBox); }},
    {"ComboSelection", [](IMainWindow& w) { return w.ComboSelection(ctl::kServiceBox) == -1; }},
    {"SelectedRecords", [](IMainWindow& w) { return w.SelectedRecords().empty(); }},
    {"MessageBox yes/no",
     [](IMainWindow& w) { return w.MessageBox(u"是否中断?", u"提示", kMbYesNo) == kIdNo; }},
    {"MessageBox ok",
     [](IMainWindow& w) { return w.MessageBox(u"出错", u"提示", kMbIconError) == kIdOk; }},
    {"SendNotification",
     [](IMainWindow& w) { return w.SendNotification(kMsgBatchFinished, 3, 12) == 0; }},
};

// Every call that does not wait, with arguments that would change something.
void CallEveryNonWaiting(IMainWindow& w) {
  w.SetControlText(ctl::kStatusLine, u"已下载1/2......");
  w.EnableControl(ctl::kDownloadButton, false);
  w.ShowControl(ctl::kAlbumTypeBox, false);
  w.SetComboItems(ctl::kServiceBox, {u"丁"});
  w.SetComboSelection(ctl::kServiceBox, 0);
  w.AddItemRow(0);
  w.ResetAlbumList();
  w.RefreshAlbumList();
  w.SelectAllRecords();
  w.SetCheck(ctl::kSelectAllCheck, true);
  w.OpenFolder(u"/tmp/");
  w.PostNotification(kMsgStartupFinished, 0, 0);
}

// Real answers before, defaults after (twice, since a second Cancel() must
// change nothing), and the non-waiting calls dropped.
TEST(WindowCancelContract, WaitingCallsAnswerTheirDefaultsAndTheRestIsDropped) {
  RecordingWindow recorder;
  recorder.QueueAnswer(kIdYes);
  recorder.QueueAnswer(kIdCancel);

  GiveRealAnswers(recorder);
  for (const WaitingCall& call : kWaitingCalls) {
    EXPECT_FALSE(call.answersDefault(recorder)) << call.name << " before Cancel";
  }
  GiveRealAnswers(recorder);
  for (int round = 0; round < 2; ++round) {
    recorder.Cancel();
    for (const WaitingCall& call : kWaitingCalls) {
      EXPECT_TRUE(call.answersDefault(recorder)) << call.name << " after Cancel";
    }
  }

  // Nothing after the cancel reached the recorder's controls or its log.
  const std::vector<std::string> before = recorder.Calls();
  const std::vector<std::size_t> rowsBefore = recorder.Rows();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.back(), "cancel");
  CallEveryNonWaiting(recorder);
  EXPECT_EQ(recorder.Calls(), before);
  EXPECT_EQ(recorder.Rows(), rowsBefore);
  EXPECT_EQ(recorder.TextHistory(ctl::kStatusLine).size(), 0u);
  EXPECT_EQ(recorder.MessageBoxes().size(), 2u);  // the two answered before
  EXPECT_TRUE(recorder.Notifications().size() == 1 && !recorder.Notifications()[0].posted);
}

// The console keeps rows and outcomes until it is cancelled, and none after.
TEST(WindowCancelContract, TheConsoleDropsEventsAfterCancel) {
  AppState state;
  ST_PERLISTRECORD record;
  record.name = u"红裙";
  state.items.Append(record);
  ConsoleEvents console(state, false);
  console.Listed(0);
  console.ListFinished(ListOutcome{});
  ASSERT_EQ(console.Rows().size(), 1u);
  ASSERT_TRUE(console.LastListOutcome());

  for (int round = 0; round < 2; ++round) console.Cancel();
  console.ListCleared();
  console.Listed(0);
  console.DownloadFinished(DownloadOutcome{});
  EXPECT_EQ(console.Rows().size(), 1u);
  EXPECT_FALSE(console.LastDownloadOutcome());
}

// A recorder that notes, when it is cancelled, how far the close had got.
class CloseWatchWindow : public RecordingWindow {
 public:
  CloseWatchWindow(AppState& state, const std::atomic<bool>& workerEnded)
      : state_(state), workerEnded_(workerEnded) {}
  void Cancel() override {
    if (!Cancelled()) {
      stopCodesSet = state_.listState == kStopRequested &&
                     state_.downloadState == kDownloadStopRequested &&
                     state_.listStop.Requested() && state_.downloadStop.Requested();
      workerStillRunning = !workerEnded_;
    }
    RecordingWindow::Cancel();
  }
  std::atomic<bool> stopCodesSet{false};
  std::atomic<bool> workerStillRunning{false};

 private:
  AppState& state_;
  const std::atomic<bool>& workerEnded_;
};

// A worker that stands for one waiting on the window thread: it goes on only
// when the window is cancelled (or, if the close never cancels, after 5 s, so
// the test fails instead of hanging). Closing must stop, then cancel, then
// join; the destructor must close the same way.
TEST(AppStateClose, StopsThenCancelsTheWindowThenJoins) {
  for (const bool byDestructor : {false, true}) {
    SCOPED_TRACE(byDestructor ? "destructor" : "Close()");
    std::atomic<bool> workerEnded{false};
    auto state = std::make_unique<AppState>();
    CloseWatchWindow window(*state, workerEnded);
    state->events = &window.Events();
    state->listState = kRunning;
    state->downloadState = kDownloadRunning;
    bool released = false;
    ASSERT_TRUE(StartWorker(*state, [&] {
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (!window.Cancelled() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      released = window.Cancelled();
      workerEnded = true;
    }));

    const auto start = Clock::now();
    if (byDestructor) {
      state.reset();
    } else {
      state->Close();
    }
    const std::chrono::duration<double> took = Clock::now() - start;

    EXPECT_LT(took.count(), 1.0);
    EXPECT_TRUE(released);
    EXPECT_TRUE(window.stopCodesSet);
    EXPECT_TRUE(window.workerStillRunning);
    if (state) {
      {
        std::lock_guard lock(state->workersMutex);
        EXPECT_TRUE(state->workers.empty());
      }
      state->events = nullptr;  // the window goes before the state
    }
  }
}

}  // namespace
}  // namespace bv
