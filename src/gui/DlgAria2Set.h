// The aria2 settings dialog: the JSON-RPC address of a running aria2 that
// downloads the pictures in the program's place, its secret, and the save
// folder as that aria2 sees it. OK checks each value as `brisvane set` does
// and writes brisvane.ini; "测试连接" asks that aria2 for its version on a
// worker thread, so a slow or absent aria2 never holds up the window.
#pragma once

#include <QDialog>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runs/OwnSettings.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace bv {

class CDlgAria2Set : public QDialog {
  Q_OBJECT

 public:
  // Shows the settings of brisvane.ini in `dataDir` (ends with "/").
  CDlgAria2Set(QWidget* parent, std::u16string dataDir);
  // Stops a connection test still running and waits for its thread.
  ~CDlgAria2Set() override;
  CDlgAria2Set(const CDlgAria2Set&) = delete;
  CDlgAria2Set& operator=(const CDlgAria2Set&) = delete;

  QLineEdit* RpcEdit() const { return rpc_; }
  QLineEdit* SecretEdit() const { return secret_; }
  QLineEdit* DirEdit() const { return dir_; }
  QPushButton* TestButton() const { return test_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }
  // "正在连接…", "连接成功" or why aria2 cannot be used.
  QLabel* TestResult() const { return result_; }
  // True while a connection test runs.
  bool Testing() const { return worker_.joinable(); }

 private:
  // "确 定": checks the three values, saves, and closes only when both pass.
  void OnOk();
  // "测试连接": starts the check of the address and secret as typed.
  void OnTest();
  // Takes the worker's answer once there is one.
  void CollectTest();
  void ShowTestResult(const QString& problem);
  void StopTest();

  std::u16string dataDir_;
  QLineEdit* rpc_ = nullptr;
  QLineEdit* secret_ = nullptr;
  QLineEdit* dir_ = nullptr;
  QPushButton* test_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* result_ = nullptr;

  // The test's worker hands its answer over under the mutex; the window
  // thread looks for it on a timer, so nothing of the dialog is touched from
  // the worker and the destructor only has to stop and join it.
  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::mutex answerMutex_;
  std::optional<std::string> answer_;
  QTimer* poll_ = nullptr;
};

}  // namespace bv
