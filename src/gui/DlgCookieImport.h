// The dialog of 登录 → "从浏览器导入Cookie…": the user picks Firefox or
// Chromium and, if not the default profile, a profile folder, and imports
// the marketplaces' cookies of that browser into the program's cookie store
// (BrowserCookies.h). The result line says how many came in, or why none.
//
// Threads: the import (a copy of the browser's database read and decrypted)
// runs on a worker thread of its own, so a large database never holds up the
// window; its result comes back to the window thread as a queued call. While
// it runs the dialog cannot be closed, so its destructor never waits long.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <thread>

#include "MyCode/BrowserCookies.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace bv {

class CDlgCookieImport : public QDialog {
  Q_OBJECT

 public:
  explicit CDlgCookieImport(QWidget* parent = nullptr);
  ~CDlgCookieImport() override;
  CDlgCookieImport(const CDlgCookieImport&) = delete;
  CDlgCookieImport& operator=(const CDlgCookieImport&) = delete;

  // What "浏览…" asks for a profile folder (given the folder to start in);
  // the system's folder dialog unless replaced. An empty answer changes
  // nothing.
  void SetFolderChooser(std::function<QString(const QString&)> chooser);

  QRadioButton* FirefoxButton() const { return firefox_; }
  QRadioButton* ChromiumButton() const { return chromium_; }
  QLineEdit* ProfileEdit() const { return profile_; }
  QPushButton* BrowseButton() const { return browse_; }
  QPushButton* ImportButton() const { return import_; }
  QPushButton* CloseButton() const { return close_; }
  // The import's outcome: "已从Firefox导入…", "导入失败：…", or "正在导入…".
  QLabel* ResultLine() const { return result_; }
  bool Importing() const { return worker_.joinable(); }

  // Refused while an import runs (the close box, Esc, 关闭).
  void reject() override;

 private:
  Browser Chosen() const;
  void OnBrowse();
  void OnImport();
  void ShowResult(Browser browser, const Result<ImportReport>& imported);

  QRadioButton* firefox_ = nullptr;
  QRadioButton* chromium_ = nullptr;
  QLineEdit* profile_ = nullptr;
  QPushButton* browse_ = nullptr;
  QPushButton* import_ = nullptr;
  QPushButton* close_ = nullptr;
  QLabel* result_ = nullptr;
  std::function<QString(const QString&)> chooseFolder_;
  std::thread worker_;
};

}  // namespace bv
