// Entry point of build/brisvane. With a subcommand it runs without any display
// through the console window: "list" and "download" press the same buttons as
// the window, "set" changes the marketplace settings as the menus and dialogs
// do. The window itself is not part of this build yet.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ConsoleWindow.h"
#include "Drivers.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"
#include "Settings.h"
#include "SettingsCommand.h"
#include "SourceRecognition.h"

namespace {

using namespace bv;

constexpr const char* kCookieFile = "cookies.txt";

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "Brisvane %s - batch downloader for the pictures of shop listings\n"
               "\n"
               "Usage:\n"
               "  brisvane list URL [--csv FILE]\n"
               "      get the album list of a Taobao, Tmall or 1688 listing and print it\n"
               "  brisvane download URL [--select LIST] [--save-path DIR]\n"
               "      get the album list and download the records of LIST (row numbers\n"
               "      and ranges such as 1,3-5; default: all) into DIR\n"
               "  brisvane set [KEY=VALUE ...]\n"
               "      change the marketplace settings; without arguments print them\n"
               "  brisvane --version | --help\n"
               "\n"
               "The data folder (soft.dat, the INI file, cookies, dumps) is the current\n"
               "folder. The window is not part of this build yet.\n",
               BRISVANE_VERSION);
}

int UsageError(const char* what) {
  std::fprintf(stderr, "brisvane: %s\n\n", what);
  PrintUsage(stderr);
  return 2;
}

// "1,3-5" as row numbers; nothing when the text is not such a list.
std::optional<std::vector<std::size_t>> ParseSelection(const std::string& text) {
  std::vector<std::size_t> rows;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string part = text.substr(pos, comma - pos);
    const std::size_t dash = part.find('-');
    auto number = [](const std::string& s) -> std::optional<std::size_t> {
      if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      const std::size_t n = std::stoul(s);
      return n == 0 ? std::nullopt : std::optional<std::size_t>(n);
    };
    const auto first = number(part.substr(0, dash));
    const auto last = dash == std::string::npos ? first : number(part.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    for (std::size_t n = *first; n <= *last; ++n) rows.push_back(n);
    pos = comma + 1;
  }
  return rows;
}

// The application as the window starts it, with the console as its window.
struct Session {
  explicit Session(bool printRows) : window(state, printRows) {
    char cwd[4096];
    state.dataDir = FromUtf8(getcwd(cwd, sizeof cwd) ? cwd : ".");
    if (state.dataDir.empty() || state.dataDir.back() != u'/') state.dataDir += u'/';
    SetCookieFile(ToUtf8(state.dataDir) + kCookieFile);
    window.SetControlText(ctl::kSavePathBox, DefaultSaveFolder(state.dataDir));
    LoadSavedSettings(state, window);
    {
      std::lock_guard lock(state.settingsMutex);
      const std::u16string saved = FixedText(state.saved.savePathHistory[0]);
      if (!saved.empty()) window.SetControlText(ctl::kSavePathBox, saved);
    }
    window.SetComboItems(ctl::kServiceBox,
                         std::vector<std::u16string>(kServiceNames.begin(), kServiceNames.end()));
    window.SetComboSelection(ctl::kServiceBox, static_cast<int>(kMarketplaceKind));
  }

  // Types the address, as into the address box, and presses "获取相册".
  void GetList(const std::string& url) {
    window.SetControlText(ctl::kAddressBox, FromUtf8(url));
    RecognizeService(state, window);
    state.ready = true;
    StartListAcquisition(state, window);
    WaitForWorkers(state);
    window.FinishProgress();
  }

  AppState state;
  ConsoleWindow window;
};

int ListCommand(int argc, char** argv) {
  std::optional<std::string> url;
  std::optional<std::string> csv;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
      csv = argv[++i];
    } else if (!url && (argv[i][0] != '-' || argv[i][1] == '\0')) {
      url = argv[i];
    } else {
      return UsageError("list: unexpected argument");
    }
  }
  if (!url) return UsageError("list: the address is missing");
  Session session(true);
  session.state.downloadSingleRecord = false;
  session.GetList(*url);
  if (csv && !ExportAlbumCsv(FromUtf8(*csv), session.window.Rows())) {
    std::fprintf(stderr, "brisvane: cannot write %s\n", csv->c_str());
    return 1;
  }
  return session.window.ShowedMessage() ? 1 : 0;
}

int DownloadCommand(int argc, char** argv) {
  std::optional<std::string> url;
  std::optional<std::string> select;
  std::optional<std::string> savePath;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--select") == 0 && i + 1 < argc) {
      select = argv[++i];
    } else if (std::strcmp(argv[i], "--save-path") == 0 && i + 1 < argc) {
      savePath = argv[++i];
    } else if (!url && (argv[i][0] != '-' || argv[i][1] == '\0')) {
      url = argv[i];
    } else {
      return UsageError("download: unexpected argument");
    }
  }
  if (!url) return UsageError("download: the address is missing");
  std::optional<std::vector<std::size_t>> rows;
  if (select) {
    rows = ParseSelection(*select);
    if (!rows) return UsageError("download: --select takes row numbers such as 1,3-5");
  }
  Session session(false);
  if (savePath) session.window.SetControlText(ctl::kSavePathBox, FromUtf8(*savePath));
  session.GetList(*url);
  // A listing of one record has been downloaded by the list acquisition.
  const std::size_t count = session.state.items.Size();
  if (count >= 2) {
    if (rows) {
      session.window.SelectRows(*rows);
    } else {
      session.window.SelectAllRecords();
    }
    StartDownloadRun(session.state, session.window);
    WaitForWorkers(session.state);
    session.window.FinishProgress();
  }
  return session.window.ShowedMessage() || count == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  bv::InitHttpClient();
  if (argc < 2) {
    return UsageError("the window is not part of this build yet; use a command");
  }
  const std::string command = argv[1];
  if (command == "--version" || command == "-V") {
    std::printf("brisvane %s\n", BRISVANE_VERSION);
    return 0;
  }
  if (command == "--help" || command == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  if (command == "list") return ListCommand(argc - 2, argv + 2);
  if (command == "download") return DownloadCommand(argc - 2, argv + 2);
  if (command == "set") return bv::SettingsCommand(argc - 2, argv + 2);
  return UsageError(("unknown command '" + command + "'").c_str());
}
