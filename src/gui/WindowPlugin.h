// The window module as the program finds it: its file, looked for beside the
// executable and then in the installed plugin folder, and its entry point,
// which runs the window program and returns its exit status.
#pragma once

namespace bv {

inline constexpr char kWindowPluginName[] = "libbrisvane-window.so";
inline constexpr char kWindowPluginEntry[] = "brisvane_run_window";
using WindowPluginEntry = int (*)(int argc, char** argv);
// The window's login process: `brisvane --login-window ADDRESS COOKIEFILE`.
inline constexpr char kLoginWindowCommand[] = "--login-window";

}  // namespace bv
