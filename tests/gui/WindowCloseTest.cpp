// Closing while workers wait for the window thread: the real widget window on
// this thread (the window thread), workers started the way the drivers start
// them, and the state closed on this thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "ControlEvents.h"
#include "QtText.h"
#include "WidgetWindow.h"
#include "runs/AppState.h"
#include "runs/Drivers.h"

namespace bv {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Sleeps (without serving the window) until `ready` or 2 s have passed.
bool SleepUntil(const std::function<bool()>& ready) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!ready()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Serves the window until `done` or 5 s have passed.
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Calls `fn` (inside whatever event loop runs) once a message box is shown.
// A box still open 3 s later is closed with "Yes" and counted, so a box that
// nothing else closes fails the test instead of hanging it.
class BoxWatch {
 public:
  explicit BoxWatch(std::function<void(QMessageBox*)> fn) {
    QObject::connect(&timer_, &QTimer::timeout, [this, fn = std::move(fn)] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      timer_.stop();
      QTimer::singleShot(3000, box, [this, box] {
        ++leftOpen;
        box->done(QMessageBox::Yes);
      });
      fn(box);
    });
    timer_.start(5);
  }
  int leftOpen = 0;

 private:
  QTimer timer_;
};

class WindowCloseTest : public testing::Test {
 protected:
  WindowCloseTest() : window(&top) {
    address = new QComboBox(&top);
    address->setEditable(true);
    address->setEditText(ToQString(u"https://shop1.taobao.com/"));
    service = new QComboBox(&top);
    service->addItems({ToQString(u"甲"), ToQString(u"乙"), ToQString(u"丙")});
    service->setCurrentIndex(2);
    getList = new QPushButton(ToQString(u"获取相册"), &top);
    status = new QLabel(ToQString(u"就绪"), &top);
    window.Bind(ctl::kAddressBox, address);
    window.Bind(ctl::kServiceBox, service);
    window.Bind(ctl::kGetListButton, getList);
    window.Bind(ctl::kStatusLine, status);
    window.SetNotificationHandler([this](int message, intptr_t, intptr_t) -> intptr_t {
      ++handled;
      return message == kMsgBatchFinished ? 1 : 0;
    });
    CWidgetWindow::AlbumList album;
    album.selected = [] { return std::vector<std::size_t>{0, 1}; };
    window.SetAlbumList(album);
  }

  QWidget top;
  CWidgetWindow window;
  ControlEvents events{window};
  QComboBox* address;
  QComboBox* service;
  QPushButton* getList;
  QLabel* status;
  int handled = 0;  // window thread only
};

// Three workers wait for the window thread — one in a message box that is
// open, one in a control read and one in the batch-finished notification,
// both queued while the window thread is busy — and the window thread closes
// the state without serving its queue.
TEST_F(WindowCloseTest, ClosingOnTheWindowThreadReleasesEveryWaitingWorker) {
  auto state = std::make_unique<AppState>();
  state->events = &events;

  std::atomic<int> boxAnswer{0};
  std::u16string read = u"(not read)";
  intptr_t sent = -1;
  ASSERT_TRUE(StartWorker(*state, [&] {
    boxAnswer = window.MessageBox(u"是否中断?", u"提示", kMbYesNo | kMbIconQuestion);
  }));

  bool closed = false;
  std::size_t queuedAtClose = 0;
  double closeSeconds = -1;
  int boxClosedWith = -1;
  QPointer<QMessageBox> shownBox;
  BoxWatch watch([&](QMessageBox* box) {
    // Runs inside the box's own event loop; from here on the window thread
    // does not go back to any event loop until the state is closed.
    shownBox = box;
    QObject::connect(box, &QDialog::finished, [&](int result) { boxClosedWith = result; });
    StartWorker(*state, [&] { read = window.ControlText(ctl::kAddressBox); });
    StartWorker(*state, [&] { sent = window.SendNotification(kMsgBatchFinished, 3, 12); });
    SleepUntil([&] { return window.QueuedCalls() == 2; });
    queuedAtClose = window.QueuedCalls();
    const auto start = Clock::now();
    state.reset();
    closeSeconds = Seconds(Clock::now() - start).count();
    closed = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return closed; }));

  EXPECT_EQ(queuedAtClose, 2u);
  EXPECT_GE(closeSeconds, 0.0);
  EXPECT_LT(closeSeconds, 1.0);
  EXPECT_EQ(boxAnswer, kIdNo);
  EXPECT_EQ(read, u"");
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(handled, 0);
  // The open box was closed with its default answer.
  EXPECT_TRUE(PumpUntil([&] { return shownBox.isNull(); }));
  EXPECT_EQ(watch.leftOpen, 0);
  EXPECT_EQ(boxClosedWith, static_cast<int>(QMessageBox::No));
}

// A cancel from another thread reaches a box open on the window thread
// through the window's own queue wake-up.
TEST_F(WindowCloseTest, CancelFromAnotherThreadClosesTheOpenBox) {
  std::atomic<int> answer{0};
  std::atomic<bool> answered{false};
  std::thread worker([&] {
    answer = window.MessageBox(u"保存路径无效", u"提示", kMbIconError);
    answered = true;
  });
  QPointer<QMessageBox> shownBox;
  bool sawBox = false;
  std::thread canceller;
  BoxWatch watch([&](QMessageBox* box) {
    shownBox = box;
    sawBox = true;
    canceller = std::thread([&] { window.Cancel(); });
  });
  EXPECT_TRUE(PumpUntil([&] { return sawBox && shownBox.isNull() && answered; }));
  worker.join();
  if (canceller.joinable()) canceller.join();
  EXPECT_EQ(watch.leftOpen, 0);
  EXPECT_EQ(answer, kIdOk);
}

// After a cancel every waiting call answers its default at once, from a
// worker (nobody serves the window meanwhile) and on the window thread, and
// calls that change something are dropped.
TEST_F(WindowCloseTest, AfterCancelCallsAnswerDefaultsAtOnceOnEveryThread) {
  struct Answers {
    std::u16string text;
    bool enabled;
    bool visible;
    int selection;
    std::vector<std::size_t> selected;
    int yesNo;
    int ok;
    intptr_t sent;
  };
  auto ask = [this] {
    window.SetControlText(ctl::kStatusLine, u"已下载1/2......");
    window.EnableControl(ctl::kGetListButton, false);
    window.SetComboSelection(ctl::kServiceBox, 0);
    window.PostNotification(kMsgStartupFinished, 0, 0);
    return Answers{window.ControlText(ctl::kAddressBox),
                   window.IsControlEnabled(ctl::kGetListButton),
                   window.IsControlVisible(ctl::kServiceBox),
                   window.ComboSelection(ctl::kServiceBox),
                   window.SelectedRecords(),
                   window.MessageBox(u"是否中断?", u"提示", kMbYesNo),
                   window.MessageBox(u"出错", u"提示", kMbIconError),
                   window.SendNotification(kMsgBatchFinished, 3, 12)};
  };
  top.show();
  window.Cancel();
  window.Cancel();

  auto fromWorker = std::async(std::launch::async, ask);
  ASSERT_EQ(fromWorker.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  std::vector<Answers> answers{fromWorker.get(), ask()};
  QCoreApplication::processEvents();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "worker" : "window thread");
    const Answers& a = answers[i];
    EXPECT_EQ(a.text, u"");
    EXPECT_FALSE(a.enabled);
    EXPECT_FALSE(a.visible);
    EXPECT_EQ(a.selection, -1);
    EXPECT_TRUE(a.selected.empty());
    EXPECT_EQ(a.yesNo, kIdNo);
    EXPECT_EQ(a.ok, kIdOk);
    EXPECT_EQ(a.sent, 0);
  }
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(status->text(), ToQString(u"就绪"));
  EXPECT_TRUE(getList->isEnabled());
  EXPECT_EQ(service->currentIndex(), 2);
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(window.QueuedCalls(), 0u);
}

// Workers keep calling while a cancel comes from yet another thread: every
// call returns, and once a worker has had a default answer it never reaches
// the window again.
TEST_F(WindowCloseTest, CancelRacingWithWorkersEnteringCalls) {
  constexpr int kWorkers = 4;
  constexpr int kCallsAfterCancel = 50;
  std::vector<std::vector<std::u16string>> seen(kWorkers);
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  workers.reserve(kWorkers);
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      int defaults = 0;
      for (int i = 0; i < 200000 && defaults < kCallsAfterCancel; ++i) {
        window.SetControlText(ctl::kStatusLine, u"x");
        seen[w].push_back(window.ControlText(ctl::kAddressBox));
        if (seen[w].back().empty()) ++defaults;
      }
      ++finished;
    });
  }
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    window.Cancel();
  });
  EXPECT_TRUE(PumpUntil([&] { return finished == kWorkers; }));
  canceller.join();
  for (std::thread& t : workers) t.join();
  for (int w = 0; w < kWorkers; ++w) {
    SCOPED_TRACE(w);
    bool cancelledYet = false;
    for (const std::u16string& text : seen[w]) {
      if (text.empty()) cancelledYet = true;
      EXPECT_EQ(text, cancelledYet ? u"" : u"https://shop1.taobao.com/");
    }
    EXPECT_TRUE(cancelledYet);
  }
}

}  // namespace
}  // namespace bv
