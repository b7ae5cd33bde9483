// Entry point of build/brisvane. With a subcommand it runs without any display
// and shows the runs on the console: "list" and "download" start the same runs
// as the window's buttons, "set" changes the marketplace settings as the menus
// and dialogs do. Without a command it opens the window (when this build has
// one).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "CatalogueCommand.h"
#include "ConsoleEvents.h"
#include "CookiesCommand.h"
#include "MyCode/CookieStore.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"
#include "SettingsCommand.h"
#include "catalogue/Catalogue.h"
#include "delivery/FailedReport.h"
#include "model/Settings.h"
#include "runs/Drivers.h"
#include "runs/RetryRun.h"
#include "sites/SourceRecognition.h"
#ifdef BRISVANE_WITH_WINDOW
#include <dlfcn.h>

#include "WindowPlugin.h"
#endif

namespace {

using namespace bv;

void PrintUsage(std::FILE* out) {
  std::fprintf(
      out,
      "Brisvane %s - batch downloader for the pictures of shop listings\n"
      "\n"
      "Usage:\n"
      "  brisvane list URL [--csv FILE] [--changes] [--resume] [--on-verify=ask|stop]\n"
      "      get the album list of a Taobao, Tmall or 1688 listing and print it.\n"
      "      A listing crawled before is compared with its last complete crawl:\n"
      "      the remark column marks 新 (new), 变价 old→new (price), 改图 (list\n"
      "      picture) and 下架 (gone, listed at the end); --changes prints only\n"
      "      the marked rows.\n"
      "      --resume goes on with the listing kept in the data folder where it\n"
      "      was cut short (a check, a stop, a network fault, a crash); URL may\n"
      "      then be left out. When the marketplace asks for a human check, a\n"
      "      terminal shows its address and waits for Enter (pass it in a\n"
      "      browser and import its cookies meanwhile); --on-verify=stop, or no\n"
      "      terminal, ends with exit status 4 instead\n"
      "  brisvane download URL [--select LIST] [--save-path DIR] [--fast]\n"
      "                   [--only-changed] [--resume] [--on-verify=ask|stop]\n"
      "                   [--aria2-rpc URL [--aria2-secret-file FILE] [--aria2-dir DIR]]\n"
      "      get the album list and download the records of LIST (row numbers\n"
      "      and ranges such as 1,3-5; default: all) into DIR; with --aria2-rpc\n"
      "      a running aria2 downloads them (--aria2-dir: the save folder as that\n"
      "      aria2 sees it). --aria2-secret-file reads aria2's secret from FILE\n"
      "      (- for standard input; a trailing newline is dropped); --aria2-secret\n"
      "      TOKEN also works but shows the secret to every user of `ps`. The\n"
      "      private way to keep it is `brisvane set aria2-secret=TOKEN`, which\n"
      "      stores it in brisvane.ini readable by you alone. --fast: fast mode\n"
      "      for this run (see fast-mode below). --only-changed takes only the\n"
      "      items marked new, price changed or picture changed\n"
      "  brisvane retry [--fast]\n"
      "      download again the pictures that failed.tsv lists, to the paths they\n"
      "      were meant for, and keep in it only those that still fail\n"
      "  brisvane set [KEY=VALUE ...]\n"
      "      change the marketplace settings; without arguments print them\n"
      "      (keys below)\n"
      "  brisvane cookies import firefox|chromium [--profile DIR]\n"
      "      take the Taobao, Tmall and 1688 cookies of your browser (its default\n"
      "      profile, or the profile folder DIR) into cookies.txt, also while it\n"
      "      runs; Chromium's \"v11\" cookies need the desktop keyring and cannot\n"
      "      be read\n"
      "  brisvane cookies list [DOMAIN]\n"
      "  brisvane cookies clear [DOMAIN]\n"
      "      print the cookies (of DOMAIN and its subdomains), each value only by\n"
      "      its first characters; or remove them\n"
      "  brisvane export URL|--all --format csv|jsonl [--since DATE] [--output FILE]\n"
      "      the catalogue's items (of the listing URL, or all) with their prices\n"
      "      over time and their saved pictures' paths and SHA-256 hashes, one\n"
      "      line each; --since (2026-12-14 or 2026-12-14 08:30, local time) only\n"
      "      the items seen since then\n"
      "  brisvane export URL|--all --manifest\n"
      "      write each shop folder's manifest.csv again from the catalogue\n"
      "  brisvane catalogue check\n"
      "      SQLite's integrity check of catalogue.db\n"
      "  brisvane --version | --help\n"
      "\n"
      "Settings of brisvane set (switches take on or off):\n"
      "  threads=1..15            pictures downloaded at once\n"
      "  timeout=10..65535        seconds a picture may send nothing\n"
      "  min-kb=N, max-kb=N       skip pictures under / over N KiB (0: no limit)\n"
      "  file-prefix, file-suffix, replace-from, replace-to, folder-prefix,\n"
      "  folder-suffix=TEXT       name rules (38 characters; ?1 ... ?9 escapes)\n"
      "  name-base=description|sequence|address   what a picture's name is made of\n"
      "  folder-name=item|none    a folder per item, or none\n"
      "  fix-format               each picture gets the extension its content shows\n"
      "  fix-order                file times in list order, the first picture newest\n"
      "  name-list-file           each picture's source name in <item>.txt\n"
      "  thunder-list-only        <item>.lst for Thunder instead of downloading\n"
      "  open-folder-when-done    print the last item's folder at the end\n"
      "  main-pictures-only       only an item's main pictures\n"
      "  description-pictures-only  only the pictures of an item's description\n"
      "  skip-downloaded          only the pictures added since an item's last download\n"
      "  original-pictures        every picture at full size (no thumbnail suffix)\n"
      "  manifest                 manifest.csv per shop: a row per saved picture\n"
      "  aria2-list-only          <item>.aria2 input files for aria2 instead of\n"
      "                           downloading\n"
      "  aria2-rpc=URL, aria2-secret=TOKEN, aria2-dir=DIR\n"
      "                           hand the pictures to a running aria2\n"
      "  fast-mode                item pages fetched ahead while pictures download,\n"
      "                           no pause after each network read; the same files\n"
      "  fast-ahead=N             how many items fast mode fetches ahead (1-8; 2)\n"
      "  rate-limit=KB            the most a download or retry reads, in KiB per\n"
      "                           second, all its fetches together (0: no limit)\n"
      "  page-delay-ms=MIN-MAX    the spacing of page requests to one host, a random\n"
      "                           wait in between (300-800; one number: fixed; 0: none)\n"
      "  max-retry-after-s=N      the longest wait for a busy server (429/503) that\n"
      "                           asks to be asked later (0-3600; 300)\n"
      "  catalogue                every listing and download recorded in catalogue.db\n"
      "                           (on by default; off: nothing recorded or compared)\n"
      "  dedupe=off|link          link: a picture whose bytes are already saved in the\n"
      "                           save folder becomes a hard link to that file\n"
      "\n"
      "The data folder (soft.dat, the INI file, cookies, dumps) is the current\n"
      "folder. Without a command, brisvane opens its window.\n"
      "\n"
      "At the end of a download one summary line goes to standard error:\n"
      "  brisvane: done: 3 items, 17 pictures saved, 1 failed: write 1, 0 filtered by size\n"
      "\n"
      "Exit status: 0 when everything asked for was done, 1 when the command ended\n"
      "with an error message (also when aria2 cannot be reached or refuses), 2 for\n"
      "a usage error, 3 when a download finished but some pictures or items\n"
      "failed, or when a listing that found items was cut short (a page failed,\n"
      "or was read only up to 8 MiB) (for retry: 0 also when there is nothing\n"
      "to retry, 1 when failed.tsv is unreadable, 3 when some pictures still\n"
      "fail), 4 when the marketplace asked for a human check that was not passed\n"
      "(the listing is kept: go on with --resume once it is passed).\n",
      BRISVANE_VERSION);
}

int UsageError(const char* what) {
  std::fprintf(stderr, "brisvane: %s\n\n", what);
  PrintUsage(stderr);
  return 2;
}

#ifdef BRISVANE_WITH_WINDOW
// Loads the window module (beside the executable, then in the installed
// plugin folder) and runs the window program from it. The module takes the
// core's functions from this executable, and its symbols stay global, so the
// login module it loads later finds the same.
int RunWindow(int argc, char** argv) {
  std::string own;
  if (char* self = realpath("/proc/self/exe", nullptr)) {
    own = self;
    std::free(self);
    own.erase(own.rfind('/') + 1);
  }
  std::string errors;
  for (const std::string& folder : {own, own + BRISVANE_PLUGIN_DIR_FROM_BIN + "/"}) {
    const std::string path = folder + kWindowPluginName;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (module == nullptr) {
      errors += std::string("\n  ") + dlerror();
      continue;
    }
    const auto entry = reinterpret_cast<WindowPluginEntry>(dlsym(module, kWindowPluginEntry));
    if (entry == nullptr) {
      errors += std::string("\n  ") + dlerror();
      continue;
    }
    return entry(argc, argv);
  }
  std::fprintf(stderr, "brisvane: cannot load the window:%s\n", errors.c_str());
  return 1;
}
#endif

// Row numbers from 1, as "first-last" ranges.
using RowRanges = std::vector<std::pair<std::size_t, std::size_t>>;

// "1,3-5" as ranges of row numbers; nothing when the text is not such a list.
// The ranges stay ranges, so "1-999999999" costs nothing.
std::optional<RowRanges> ParseSelection(const std::string& text) {
  RowRanges ranges;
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
    ranges.emplace_back(*first, *last);
    pos = comma + 1;
  }
  return ranges;
}

// The records of the selected rows, each once, top to bottom; rows past the
// list are left out.
std::vector<std::size_t> SelectedRecords(RowRanges ranges, const std::vector<std::size_t>& shown) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::size_t> records;
  std::size_t next = 1;  // the first row not taken yet
  for (const auto& [first, last] : ranges) {
    for (std::size_t row = std::max(first, next); row <= std::min(last, shown.size()); ++row) {
      records.push_back(shown[row - 1]);
    }
    next = std::max(next, last + 1);
  }
  return records;
}

// The whole of `path` ("-": standard input) without its trailing newline;
// nothing, with the reason, when it cannot be read.
std::optional<std::string> ReadSecretFile(const std::string& path, std::string& reason) {
  std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rbe");
  if (!in) {
    reason = "cannot read " + path + ": " + std::generic_category().message(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(in) != 0;
  const int error = errno;
  if (in != stdin) std::fclose(in);
  if (failed) {
    reason = "cannot read " + path + ": " + std::generic_category().message(error);
    return std::nullopt;
  }
  if (text.ends_with('\n')) text.pop_back();
  if (text.ends_with('\r')) text.pop_back();
  return text;
}

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;    // ended with an error message
constexpr int kExitPartial = 3;  // a download finished but some of it failed
constexpr int kExitVerify = 4;   // the marketplace asked for a check that was not passed

// The application as the window starts it, with the console showing its runs.
struct Session {
  Session(bool printRows, std::optional<bool> askOnVerify) : events(state, printRows) {
    if (askOnVerify) events.SetAskOnVerify(*askOnVerify);
    char cwd[4096];
    state.dataDir = FromUtf8(getcwd(cwd, sizeof cwd) ? cwd : ".");
    if (state.dataDir.empty() || state.dataDir.back() != u'/') state.dataDir += u'/';
    // A cookie file that must not be replaced is said once; the run goes on
    // without saving cookies.
    if (const WriteResult cookies = SetCookieFile(ToUtf8(state.dataDir) + kCookieFileName);
        !cookies) {
      std::fprintf(stderr, "brisvane: cookies: %s\n", cookies.reason.c_str());
    }
    LoadSavedSettings(state);
    state.ready = true;
  }

  // The save folder of a download: the one given, else the last one
  // remembered, else the default (which may create the documents folder's
  // "Quellan").
  std::u16string SaveFolder(const std::optional<std::string>& given) {
    if (given) return FromUtf8(*given);
    std::u16string remembered;
    {
      std::lock_guard lock(state.settingsMutex);
      remembered = FixedText(state.saved.savePathHistory[0]);
    }
    return remembered.empty() ? DefaultSaveFolder(state.dataDir) : remembered;
  }

  // Gets the album list of `url`, as the get-list button does.
  ListOutcome GetList(const std::string& url, bool downloadSingleRecord,
                      std::u16string saveFolder) {
    ListRequest request;
    request.address = TrimmedAddress(FromUtf8(url));
    request.serviceKind = kMarketplaceKind;
    request.downloadSingleRecord = downloadSingleRecord;
    request.saveFolder = std::move(saveFolder);
    SnapshotKindSettings(state, request.serviceKind, request.params, request.rules);
    request.own = OwnSettingsOfRun();
    request.resume = resume;
    StartListAcquisition(state, events, std::move(request));
    WaitForWorkers(state);
    events.FinishProgress();
    return events.LastListOutcome().value_or(ListOutcome{});
  }

  // brisvane.ini, with what the command line says instead.
  OwnSettings OwnSettingsOfRun() const {
    OwnSettings own = LoadOwnSettings(state.dataDir);
    if (aria2Rpc) own.aria2Rpc = *aria2Rpc;
    if (aria2Secret) own.aria2Secret = *aria2Secret;
    if (aria2Dir) own.aria2Dir = *aria2Dir;
    if (fast) own.fastMode = true;
    return own;
  }

  AppState state;
  ConsoleEvents events;
  std::optional<std::string> aria2Rpc;
  std::optional<std::string> aria2Secret;
  std::optional<std::string> aria2Dir;
  bool fast = false;    // --fast
  bool resume = false;  // --resume
};

// Exit status of a listing on its own: 3 when it listed items but was cut
// short on the way (a page that failed, or was read only up to the page cap).
int ListStatus(const ListOutcome& outcome) {
  if (outcome.end == RunEnd::kVerify) return kExitVerify;
  if (outcome.end != RunEnd::kCompleted || !outcome.error.empty() || outcome.records == 0) {
    return kExitError;
  }
  return outcome.failures.empty() ? kExitOk : kExitPartial;
}

// Prints the run's summary and the reasons of the items that failed; returns
// the exit status.
int ReportDownload(const DownloadOutcome& outcome) {
  // The reasons name files and addresses, which come from the network.
  for (const std::string& reason : outcome.itemFailureReasons) {
    std::fprintf(stderr, "%s\n", ToShownUtf8(FromUtf8(reason)).c_str());
  }
  if (outcome.end == RunEnd::kRefused) return kExitError;
  if (!outcome.manifestProblem.empty()) {
    std::fprintf(stderr, "brisvane: manifest: %s\n",
                 ToShownUtf8(FromUtf8(outcome.manifestProblem)).c_str());
  }
  std::fprintf(stderr, "brisvane: %s\n", DownloadSummary(outcome).c_str());
  if (outcome.end == RunEnd::kFailed) return kExitError;
  if (outcome.end == RunEnd::kVerify) return kExitVerify;
  return outcome.Complete() ? kExitOk : kExitPartial;
}

// "--on-verify=ask" or "=stop" as whether to ask; false for anything else,
// with `bad` set.
bool AskOnVerifyOf(const char* arg, bool& bad) {
  const std::string_view value = arg + std::strlen("--on-verify=");
  bad = value != "ask" && value != "stop";
  return value == "ask";
}

int ListCommand(int argc, char** argv) {
  std::optional<std::string> url;
  std::optional<std::string> csv;
  std::optional<bool> askOnVerify;
  bool resume = false;
  bool changesOnly = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
      csv = argv[++i];
    } else if (std::strcmp(argv[i], "--resume") == 0) {
      resume = true;
    } else if (std::strcmp(argv[i], "--changes") == 0) {
      changesOnly = true;
    } else if (std::strncmp(argv[i], "--on-verify=", 12) == 0) {
      bool bad = false;
      askOnVerify = AskOnVerifyOf(argv[i], bad);
      if (bad) return UsageError("list: --on-verify takes ask or stop");
    } else if (!url && (argv[i][0] != '-' || argv[i][1] == '\0')) {
      url = argv[i];
    } else {
      return UsageError("list: unexpected argument");
    }
  }
  if (!url && !resume) return UsageError("list: the address is missing");
  Session session(true, askOnVerify);
  session.resume = resume;
  session.events.SetChangesOnly(changesOnly);
  const ListOutcome outcome = session.GetList(url.value_or(""), false, u"");
  if (csv) {
    if (const WriteResult written = ExportAlbumCsv(FromUtf8(*csv), session.events.Rows());
        !written) {
      std::fprintf(stderr, "brisvane: %s\n", written.reason.c_str());
      return kExitError;
    }
  }
  return ListStatus(outcome);
}

int DownloadCommand(int argc, char** argv) {
  std::optional<std::string> url;
  std::optional<std::string> select;
  std::optional<std::string> savePath;
  std::optional<std::string> aria2Rpc;
  std::optional<std::string> aria2Secret;
  std::optional<std::string> aria2SecretFile;
  std::optional<std::string> aria2Dir;
  bool fast = false;
  bool resume = false;
  bool onlyChanged = false;
  std::optional<bool> askOnVerify;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fast") == 0) {
      fast = true;
    } else if (std::strcmp(argv[i], "--resume") == 0) {
      resume = true;
    } else if (std::strcmp(argv[i], "--only-changed") == 0) {
      onlyChanged = true;
    } else if (std::strncmp(argv[i], "--on-verify=", 12) == 0) {
      bool bad = false;
      askOnVerify = AskOnVerifyOf(argv[i], bad);
      if (bad) return UsageError("download: --on-verify takes ask or stop");
    } else if (std::strcmp(argv[i], "--select") == 0 && i + 1 < argc) {
      select = argv[++i];
    } else if (std::strcmp(argv[i], "--save-path") == 0 && i + 1 < argc) {
      savePath = argv[++i];
    } else if (std::strcmp(argv[i], "--aria2-rpc") == 0 && i + 1 < argc) {
      aria2Rpc = argv[++i];
    } else if (std::strcmp(argv[i], "--aria2-secret") == 0 && i + 1 < argc) {
      aria2Secret = argv[++i];
    } else if (std::strcmp(argv[i], "--aria2-secret-file") == 0 && i + 1 < argc) {
      aria2SecretFile = argv[++i];
    } else if (std::strcmp(argv[i], "--aria2-dir") == 0 && i + 1 < argc) {
      aria2Dir = argv[++i];
    } else if (!url && (argv[i][0] != '-' || argv[i][1] == '\0')) {
      url = argv[i];
    } else {
      return UsageError("download: unexpected argument");
    }
  }
  if (!url && !resume) return UsageError("download: the address is missing");
  std::optional<RowRanges> rows;
  if (select) {
    rows = ParseSelection(*select);
    if (!rows) return UsageError("download: --select takes row numbers such as 1,3-5");
  }
  if (aria2SecretFile) {
    if (aria2Secret) {
      return UsageError("download: give --aria2-secret or --aria2-secret-file, not both");
    }
    std::string reason;
    aria2Secret = ReadSecretFile(*aria2SecretFile, reason);
    if (!aria2Secret) {
      std::fprintf(stderr, "brisvane: download: --aria2-secret-file: %s\n", reason.c_str());
      return kExitError;
    }
  }
  // What is given checks as `brisvane set` checks it.
  OwnSettings given;
  for (const auto& [key, value] : {std::pair{"aria2-rpc", &aria2Rpc},
                                   {"aria2-secret", &aria2Secret},
                                   {"aria2-dir", &aria2Dir}}) {
    if (!*value) continue;
    if (const Result<> set = SetOwnSetting(given, key, **value); !set) {
      return UsageError(("download: " + set.reason).c_str());
    }
  }
  if ((aria2Secret || aria2Dir) && !aria2Rpc) {
    return UsageError(
        "download: --aria2-secret, --aria2-secret-file and --aria2-dir go with --aria2-rpc");
  }
  // A save folder of blanks only is refused before anything is fetched or made.
  if (savePath && TrimmedAddress(FromUtf8(*savePath)).empty()) {
    std::fprintf(stderr, "请先设置保存路径\n");
    return kExitError;
  }
  Session session(false, askOnVerify);
  session.resume = resume;
  session.aria2Rpc = aria2Rpc;
  session.aria2Secret = aria2Secret;
  session.aria2Dir = aria2Dir;
  session.fast = fast;
  const std::u16string saveFolder = session.SaveFolder(savePath);
  // Only the changed items: a single item is not downloaded before it is known
  // to have changed.
  const ListOutcome listed = session.GetList(url.value_or(""), !onlyChanged, saveFolder);
  // A listing cut short by a check is not downloaded: it goes on with --resume.
  if (listed.end == RunEnd::kVerify) return kExitVerify;
  const std::size_t count = session.state.items.Size();
  if (count == 0) return kExitError;
  std::vector<std::size_t> chosen = session.events.RowRecords();
  if (rows) chosen = SelectedRecords(*rows, chosen);
  if (onlyChanged) {
    std::erase_if(chosen, [&session](std::size_t record) {
      const ChangeMark mark = session.state.items.Get(record).change;
      return mark == ChangeMark::kNone || mark == ChangeMark::kGone;
    });
    if (chosen.empty()) {
      std::fprintf(stderr, "brisvane: 没有新的或有变化的宝贝%s\n",
                   listed.changes.compared ? "" : "（第一次获取这个地址，没有可比较的）");
      return ListStatus(listed) == kExitOk ? kExitOk : kExitPartial;
    }
  }

  // A listing of one record has been downloaded by the list acquisition.
  if (count >= 2 || onlyChanged) {
    DownloadRequest request;
    request.serviceKind = session.state.serviceKind;
    request.subKind = session.state.subKind;
    request.saveFolder = saveFolder;
    request.listing = session.state.Listing();
    SnapshotKindSettings(session.state, request.serviceKind, request.params, request.rules);
    request.own = session.OwnSettingsOfRun();
    request.resume = resume;
    request.records = chosen;
    StartDownloadRun(session.state, session.events, std::move(request));
    WaitForWorkers(session.state);
    session.events.FinishProgress();
  }
  const std::optional<DownloadOutcome> downloaded = session.events.LastDownloadOutcome();
  if (!downloaded) return kExitError;
  const int status = ReportDownload(*downloaded);
  return status == kExitOk && ListStatus(listed) != kExitOk ? kExitPartial : status;
}

int RetryCommand(int argc, char** argv) {
  bool fast = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fast") != 0) return UsageError("retry: unexpected argument");
    fast = true;
  }
  Session session(false, std::nullopt);
  RetryRequest request = MakeRetryRequest(session.state);
  if (fast) request.fast = true;
  const DownloadOutcome outcome = RetryFailedPictures(session.state, session.events, request);
  session.events.FinishProgress();
  // Nothing to retry has been said in its own line; no summary of nothing.
  if (outcome.end == RunEnd::kCompleted && outcome.items == 0) return kExitOk;
  return ReportDownload(outcome);
}

int WithCookiesSaved(int status) {
  FlushCookies();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit a write fails (and the file is left as it was)
  // instead of the process being killed.
  signal(SIGXFSZ, SIG_IGN);
  bv::InitHttpClient();
  bv::Catalogue::SetUpSqlite();
#ifdef BRISVANE_WITH_WINDOW
  // Without a command the window; the window starts its login process so.
  if (argc < 2 || std::strcmp(argv[1], bv::kLoginWindowCommand) == 0) return RunWindow(argc, argv);
#else
  if (argc < 2) return UsageError("the window is not part of this build yet; use a command");
#endif
  const std::string command = argv[1];
  if (command == "--version" || command == "-V") {
    std::printf("brisvane %s\n", BRISVANE_VERSION);
    return 0;
  }
  if (command == "--help" || command == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  // The last cookie changes of a command are saved before it ends.
  if (command == "list") return WithCookiesSaved(ListCommand(argc - 2, argv + 2));
  if (command == "download") return WithCookiesSaved(DownloadCommand(argc - 2, argv + 2));
  if (command == "retry") return WithCookiesSaved(RetryCommand(argc - 2, argv + 2));
  if (command == "set") return bv::SettingsCommand(argc - 2, argv + 2);
  if (command == "cookies") return bv::CookiesCommand(argc - 2, argv + 2);
  if (command == "catalogue") return bv::CatalogueCommand(argc - 2, argv + 2);
  if (command == "export") return bv::ExportCommand(argc - 2, argv + 2);
  return UsageError(("unknown command '" + command + "'").c_str());
}
