// Hooks the settings dialogs into the main window's settings menu
// (下载参数设置, 文件名设置 and aria2远程下载设置…).
#pragma once

namespace bv {

class CTavrinDlg;

// Sets the window's downloadSettings and nameSettings hooks. Each opens its
// dialog on a copy of the current service kind's record; an accepted OK puts
// the copy into the settings and saves soft.dat (a failed save is told in a
// message box), anything else changes nothing. The aria2Settings hook opens
// the aria2 dialog, which checks and writes brisvane.ini itself on OK.
void InstallSettingsDialogs(CTavrinDlg& window);

}  // namespace bv
