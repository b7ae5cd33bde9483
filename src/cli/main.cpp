// Entry point of build/brisvane. This build knows its version and usage only:
// the window and the list, download and set commands come with later parts
// of the program, and until then the executable says so instead of pretending.
#include <cstdio>
#include <cstring>

#include "MyCode/URLSource2.h"

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "Brisvane %s - batch downloader for the pictures of shop listings\n"
               "\n"
               "Usage:\n"
               "  brisvane --version   print the version\n"
               "  brisvane --help      print this text\n"
               "\n"
               "The window and the list, download and set commands are not part of this\n"
               "build yet.\n",
               BRISVANE_VERSION);
}

}  // namespace

int main(int argc, char** argv) {
  bv::InitHttpClient();
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("brisvane %s\n", BRISVANE_VERSION);
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintUsage(stdout);
    return 0;
  }
  if (argc == 1) {
    std::fprintf(stderr, "brisvane: the window is not part of this build yet\n\n");
  } else {
    std::fprintf(stderr, "brisvane: unknown or not yet available command '%s'\n\n", argv[1]);
  }
  PrintUsage(stderr);
  return 2;
}
