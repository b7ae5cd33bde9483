// The window module's entry point: the program loads this library only when
// it is started without a command, so the commands never load Qt, or as the
// window's login process. The core it works with is the program's own,
// taken from the executable.
#include <cstdio>
#include <cstring>

#include "LoginProcess.h"
#include "TavrinDlg.h"
#include "WindowPlugin.h"

extern "C" __attribute__((visibility("default"))) int brisvane_run_window(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], bv::kLoginWindowCommand) == 0) {
    if (argc != 4) {
      std::fprintf(stderr, "brisvane: %s takes an address and a cookie file\n",
                   bv::kLoginWindowCommand);
      return 2;
    }
    return bv::RunLoginProgram(argc, argv, QString::fromLocal8Bit(argv[2]),
                               QString::fromLocal8Bit(argv[3]));
  }
  return bv::RunWindowProgram(argc, argv);
}
