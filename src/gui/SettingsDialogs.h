// Hooks the two settings dialogs into the main window's settings menu
// (下载参数设置 and 文件名设置).
#pragma once

namespace bv {

class CTavrinDlg;

// Sets the window's downloadSettings and nameSettings hooks. Each opens its
// dialog on a copy of the current service kind's record; an accepted OK puts
// the copy into the settings and saves soft.dat (a failed save is told in a
// message box), anything else changes nothing.
void InstallSettingsDialogs(CTavrinDlg& window);

}  // namespace bv
