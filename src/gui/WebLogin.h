// The login entries of the main window and the window interface's login
// requests, over a login window made by a factory. The program's factory
// loads the browser part (Qt WebEngine) from a plugin at the first login, so
// neither the commands nor the window's start pay for the browser engine.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>

namespace bv {

class CTavrinDlg;

// Makes a login window owned by `parent` on `address` (empty: none); null
// when it cannot (the reason already told).
using WebLoginFactory = std::function<QDialog*(const QString& address, QWidget* parent)>;

// Sets the main window's login hook and the window interface's login handler:
// with "登录方式1" on, a modeless window kept until the next login or the end;
// off, a modal one over the main window, destroyed when closed. A login
// window still open is destroyed before the next one opens. The cookie file
// is written when a login window closes and when the program quits.
void InstallWebLogin(CTavrinDlg& window, const WebLoginFactory& make);

// The factory that loads the login plugin from `folder` (the program's own
// folder, then the installed plugin folder, when empty) on first use. A
// plugin that cannot be loaded is told in a box; no login window opens.
WebLoginFactory PluginWebLoginFactory(const QString& folder = {});

// The plugin's file name and its one entry point.
inline constexpr char kWebLoginPluginName[] = "libbrisvane-weblogin.so";
inline constexpr char kWebLoginPluginEntry[] = "brisvane_make_web_login";
using WebLoginPluginEntry = QDialog* (*)(const QString& address, QWidget* parent);

}  // namespace bv
