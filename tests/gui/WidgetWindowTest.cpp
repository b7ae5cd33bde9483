/*
 * Tests that CWidgetWindow carries calls from a worker thread to real Qt widgets, each bound under
 * a number. The fixture parents every widget to one top widget and binds it to the number that the
 * tests then pass to the window's calls. FromWorker runs a worker while this thread pumps events,
 * so calls the worker queues for the window thread get served. The tests cover text, enabling and
 * combo calls, service recognition, a modal message box, notifications and album rows.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <thread>

#include "ControlEvents.h"
#include "QtText.h"
#include "WidgetWindow.h"
#include "runs/AppState.h"
#include "sites/SourceRecognition.h"

namespace bv {
namespace {

class WidgetWindowTest : public testing::Test {
 protected:
  // The window takes the top widget, and every bound widget is its child, so they are all deleted
  // with it.
  WidgetWindowTest() : window(&top) {
    address = new QComboBox(&top);
    address->setEditable(true);
    service = new QComboBox(&top);
    albumType = new QComboBox(&top);
    getList = new QPushButton(ToQString(u"获取相册"), &top);
    status = new QLabel(&top);
    group = new QGroupBox(&top);
    window.Bind(1001, address);
    window.Bind(1002, service);
    window.Bind(1035, albumType);
    window.Bind(1004, getList);
    window.Bind(1009, status);
    window.Bind(1011, group);
  }

  // Runs `work` on a worker thread while this thread serves the window.
  template <typename Fn>
  void FromWorker(Fn work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      work();
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    QCoreApplication::processEvents();  // what was posted last
  }

  // Declared before the window, the top widget exists when the window is built with it and
  // outlives the window at teardown.
  QWidget top;
  CWidgetWindow window;
  QComboBox* address;
  QComboBox* service;
  QComboBox* albumType;
  QPushButton* getList;
  QLabel* status;
  QGroupBox* group;
};

TEST_F(WidgetWindowTest, WorkerCallsReachTheWidgets) {
  std::u16string readBack;
  // -2 is neither a real index nor -1, so reading it back proves ComboSelection really answered.
  int selection = -2;
  FromWorker([&] {
    window.SetControlText(1009, u"已下载3/12......");
    window.SetControlText(1004, u"终止获取");
    window.SetControlText(1011, u"相册列表(共5个)");
    window.SetControlText(1001, u"https://shop1.taobao.com/");
    window.EnableControl(1004, false);
    window.SetComboItems(1002, {u"甲", u"乙", u"丙"});
    window.SetComboSelection(1002, 2);
    // Reads wait for the window thread, after the calls queued before them.
    readBack = window.ControlText(1009);
    selection = window.ComboSelection(1002);
  });
  EXPECT_EQ(readBack, u"已下载3/12......");
  EXPECT_EQ(selection, 2);
  EXPECT_EQ(status->text(), ToQString(u"已下载3/12......"));
  EXPECT_EQ(getList->text(), ToQString(u"终止获取"));
  EXPECT_FALSE(getList->isEnabled());
  EXPECT_EQ(group->title(), ToQString(u"相册列表(共5个)"));
  EXPECT_EQ(address->currentText(), ToQString(u"https://shop1.taobao.com/"));
  EXPECT_EQ(service->count(), 3);
}

TEST_F(WidgetWindowTest, RecognitionDrivesTheRealBoxes) {
  AppState state;
  std::vector<std::u16string> names(kServiceNames.begin(), kServiceNames.end());
  window.SetComboItems(1002, names);
  // Selecting 11 first makes the recognition's change visible: the qun.qq.com address must move it
  // to 0, then the taobao address brings back 11.
  window.SetComboSelection(1002, 11);
  address->setEditText(ToQString(u"http://qun.qq.com/air/"));
  RecognizeService(state, window);
  EXPECT_EQ(service->currentIndex(), 0);
  EXPECT_FALSE(albumType->isHidden());
  EXPECT_EQ(albumType->count(), 3);
  EXPECT_EQ(albumType->currentText(), ToQString(u"QQ群相册"));
  EXPECT_EQ(state.serviceKind, kMarketplaceKind);

  address->setEditText(ToQString(u"https://item.taobao.com/item.htm?id=1"));
  RecognizeService(state, window);
  EXPECT_EQ(service->currentIndex(), 11);
  EXPECT_TRUE(albumType->isHidden());
}

TEST_F(WidgetWindowTest, MessageBoxFromAWorkerWaitsForTheAnswer) {
  // Fires inside the box's own modal loop, about 50 ms after the worker opens it; clicking Yes
  // ends that loop and the worker's wait.
  QTimer::singleShot(50, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), ToQString(u"是否中断?"));
    box->button(QMessageBox::Yes)->click();
  });
  int answer = 0;
  FromWorker(
      [&] { answer = window.MessageBox(u"是否中断?", u"提示", kMbYesNo | kMbIconQuestion); });
  EXPECT_EQ(answer, kIdYes);
}

TEST_F(WidgetWindowTest, NotificationsAndRowsReachTheirHandlers) {
  std::vector<int> seen;
  // Returns 1 for batch-finished and echoes wparam otherwise, so sent == 1 shows SendNotification
  // hands back the handler's value.
  window.SetNotificationHandler([&](int message, intptr_t wparam, intptr_t) -> intptr_t {
    seen.push_back(message);
    return message == kMsgBatchFinished ? 1 : wparam;
  });
  std::vector<std::size_t> rows;
  CWidgetWindow::AlbumList album;
  album.addRow = [&](std::size_t index) { rows.push_back(index); };
  // Returns the rows added so far, so an equal result shows both AddItemRow calls ran before
  // SelectedRecords was answered.
  album.selected = [&] { return rows; };
  window.SetAlbumList(album);
  std::vector<std::size_t> selected;
  intptr_t sent = 0;
  FromWorker([&] {
    window.PostNotification(kMsgStartupFinished, 0, 0);
    window.AddItemRow(0);
    window.AddItemRow(1);
    selected = window.SelectedRecords();
    sent = window.SendNotification(kMsgBatchFinished, 12, 40);
  });
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(seen, (std::vector<int>{kMsgStartupFinished, kMsgBatchFinished}));
  EXPECT_EQ(rows, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(selected, rows);
}

}  // namespace
}  // namespace bv
