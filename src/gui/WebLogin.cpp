#include "WebLogin.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QMessageBox>
#include <QPointer>
#include <memory>
#include <optional>

#include "MyCode/CookieStore.h"
#include "MyCode/URLSource2.h"
#include "QtText.h"
#include "TavrinDlg.h"
#include "WindowInterface.h"

namespace bv {

void InstallWebLogin(CTavrinDlg& window, const WebLoginFactory& make) {
  CTavrinDlg* main = &window;
  // The login window that is open, if any.
  auto current = std::make_shared<QPointer<QDialog>>();
  const auto runModal = [main, current, make](const QString& address) {
    delete current->data();
    QPointer<QDialog> dialog = make(address, main);
    if (!dialog) return -1;
    *current = dialog;
    const int result = dialog->exec();
    delete dialog.data();
    return result;
  };
  window.UpdateDialogHooks([main, current, runModal, make](CTavrinDlg::DialogHooks& hooks) {
    hooks.webLogin = [main, current, runModal, make](const QString& address) {
      if (!main->State().loginMode1) return runModal(address);
      delete current->data();
      QDialog* dialog = make(address, main);
      *current = dialog;
      if (dialog) dialog->show();
      return 0;
    };
  });
  window.Window().SetWebLoginHandler(
      [runModal](const std::optional<QString>& address) {
        return runModal(address.value_or(QString()));
      },
      [current] {
        if (*current) (*current)->reject();
      });
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, main, [] { FlushCookies(); });
}

WebLoginFactory PluginWebLoginFactory(const QString& folder) {
  // Loaded once and kept for the rest of the process: its windows and the
  // browser engine live in it.
  auto entry = std::make_shared<WebLoginPluginEntry>(nullptr);
  return [entry, folder](const QString& address, QWidget* parent) -> QDialog* {
    if (*entry == nullptr) {
      QStringList places;
      const QString own = QCoreApplication::applicationDirPath();
      if (!folder.isEmpty()) {
        places << folder;
      } else {
        places << own << QDir(own).filePath(QStringLiteral(BRISVANE_PLUGIN_DIR_FROM_BIN));
      }
      QString errors;
      for (const QString& place : places) {
        QLibrary library(QDir(place).filePath(QString::fromLatin1(kWebLoginPluginName)));
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        *entry = reinterpret_cast<WebLoginPluginEntry>(library.resolve(kWebLoginPluginEntry));
        if (*entry != nullptr) break;
        errors += u'\n' + library.errorString();
      }
      if (*entry == nullptr) {
        const QString text = QStringLiteral("无法打开登录窗口：") + errors;
        if (CTavrinDlg* main = dynamic_cast<CTavrinDlg*>(parent)) {
          main->Window().MessageBox(FromQString(text), kMessageCaption, kMbOk | kMbIconError);
        } else {
          QMessageBox::critical(parent, ToQString(kMessageCaption), text);
        }
        return nullptr;
      }
    }
    return (*entry)(address, parent);
  };
}

}  // namespace bv
