// The window module's entry point: the program loads this library only when
// it is started without a command, so the commands never load Qt. The core
// it works with is the program's own, taken from the executable.
#include "WindowPlugin.h"
#include "TavrinDlg.h"

extern "C" __attribute__((visibility("default"))) int brisvane_run_window(int argc, char** argv) {
  return bv::RunWindowProgram(argc, argv);
}
