// The program's main window as the window tests start it: a data folder of
// its own in a scratch folder, the current directory while the session lasts
// (filled by `prepare` first), and the window started there as the program
// starts it, until it shows. Addresses it opens are recorded, not opened.
#pragma once

#include <QDir>
#include <QList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>

#include "TavrinDlg.h"
#include "Within.h"

namespace bv::test {

struct WindowSession {
  explicit WindowSession(const QString& subfolder = {},
                         const std::function<void(const std::filesystem::path&)>& prepare = {}) {
    previous = QDir::currentPath();
    data = std::filesystem::path(scratch.path().toStdString()) / subfolder.toStdString() / "data";
    std::filesystem::create_directories(data);
    if (prepare) prepare(data);
    QDir::setCurrent(QString::fromStdString(data.string()));
    dlg = std::make_unique<CTavrinDlg>();
    dlg->SetUrlOpener([this](const QUrl& url) { opened << url; });
    dlg->Initialise();
    QVERIFY(Within(2000, [&] { return dlg->isVisible(); }));
  }
  ~WindowSession() {
    dlg.reset();
    QDir::setCurrent(previous);
  }
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  // The data folder as the program holds it (ending with "/").
  std::u16string DataDir() const { return data.u16string() + u"/"; }
  std::filesystem::path SoftDat() const { return data / "soft.dat"; }

  QTemporaryDir scratch;
  QString previous;
  std::filesystem::path data;
  std::unique_ptr<CTavrinDlg> dlg;
  QList<QUrl> opened;
};

}  // namespace bv::test
