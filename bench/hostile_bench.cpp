// Input shaped to make the list and picture naming and the description
// scanner slow: CPU time per element at one size and at ten times that size.
//
//   hostile_bench [--quick] [--only listing|names|description] [--limit SECONDS]
//
// For a linear piece of work the time per element stays the same when the
// input grows tenfold; the ratio 10x / 1x shows it. Each group has a peer
// measured in the same run on friendly input of the same sizes, so that what
// the memory caches add as the data outgrows them can be told from the work
// itself: the "peer" column is the ratio divided by the peer's, and that is
// what is judged ("NOT MET" above 2). At --quick sizes the smaller input of
// the listing fits the caches and the larger does not, so the bare ratio of
// even the friendly input doubles there; the peer's ratio takes that out.
//   - listing: 100,000 records of one title appended through AppendListRecord,
//     against as many distinct titles;
//   - picture names: 2,000 pictures whose addresses end in the same file name,
//     named by the picture list builder from their address, against pictures
//     whose addresses all end differently;
//   - description: the picture addresses of a description of 16,000 <img>
//     tags, of as many tags that are never closed, and of as many background
//     pictures whose url( is never closed, against one plain search pass over
//     the first document.
// --quick divides every size by ten; --only runs one group. Every measurement
// runs in a child process of its own (a fresh heap) and is given up after
// --limit seconds (default 120), which counts as not met. Times are the
// thread's CPU time, the best of three rounds.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MyCode/StringCtrl.h"
#include "RecordingWindow.h"
#include "runs/AppState.h"
#include "sites/ChangeSource.h"

using namespace bv;

namespace {

constexpr int kRounds = 3;
constexpr double kLimitRatio = 2.0;

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A window that takes every call and keeps nothing, so the figures are the
// builder's and the list's own.
class QuietWindow : public RecordingWindow {
 public:
  void SetControlText(int, std::u16string_view) override {}
  void AddItemRow(std::size_t) override {}
};

// One piece of work on `size` elements; returns a count that the caller checks
// (records, pictures, addresses), so nothing is optimised away.
using Work = std::function<std::size_t(std::size_t size)>;

struct Case {
  const char* name;
  Work work;
  std::function<std::size_t(std::size_t)> expected;  // the count for a size
};

// What a child reports through its pipe.
struct Measured {
  double bestMs = 0;
  std::size_t count = 0;
  bool countsAgree = true;
};

// The best CPU time of kRounds runs of `work` on `size` elements, in
// microseconds per element, measured in a child process; nothing when the
// child took longer than `limitSeconds` or failed.
std::optional<double> MicrosPerElement(const Case& c, std::size_t size, int limitSeconds,
                                       int& failures) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(fds[0]);
    Measured m;
    const std::size_t expected = c.expected(size);
    for (int round = 0; round < kRounds; ++round) {
      const double start = ThreadCpuMs();
      const std::size_t got = c.work(size);
      const double ms = ThreadCpuMs() - start;
      if (got != expected) {
        m.countsAgree = false;
        m.count = got;
      }
      if (round == 0 || ms < m.bestMs) m.bestMs = ms;
    }
    const bool written = write(fds[1], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  pollfd wait{fds[0], POLLIN, 0};
  const bool answered = poll(&wait, 1, limitSeconds * 1000) == 1;
  Measured m;
  const bool read = answered && ::read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
  close(fds[0]);
  if (!read) kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (!read) return std::nullopt;
  if (!m.countsAgree) {
    std::fprintf(stderr, "  %s, size %zu: counted %zu, expected %zu\n", c.name, size, m.count,
                 c.expected(size));
    ++failures;
  }
  return m.bestMs * 1e3 / static_cast<double>(size);
}

std::string Figure(const std::optional<double>& us, int limitSeconds) {
  char text[32];
  if (us) {
    std::snprintf(text, sizeof text, "%9.3f us", *us);
  } else {
    std::snprintf(text, sizeof text, "  over %ds", limitSeconds);
  }
  return text;
}

// Prints one case at 1x and 10x and returns its ratio (nothing when a size
// was given up). With a peer's ratio, also the ratio divided by it.
// A peer (`isPeer`) is what the others are judged against, not judged.
std::optional<double> Report(const Case& c, std::size_t size, int limitSeconds, bool& allMet,
                             int& failures, std::optional<double> peerRatio = std::nullopt,
                             bool isPeer = false) {
  const std::optional<double> small = MicrosPerElement(c, size, limitSeconds, failures);
  const std::optional<double> large = MicrosPerElement(c, size * 10, limitSeconds, failures);
  std::optional<double> ratio;
  if (small && large && *small > 0) ratio = *large / *small;
  // Judged against the peer's growth where there is a peer.
  std::optional<double> judged = ratio;
  if (ratio && peerRatio && *peerRatio > 0) judged = *ratio / *peerRatio;
  const bool met = judged && *judged <= kLimitRatio;
  allMet &= met;
  std::printf("  %-28s %7zu: %s %8zu: %s  10x/1x ", c.name, size,
              Figure(small, limitSeconds).c_str(), size * 10, Figure(large, limitSeconds).c_str());
  if (ratio) {
    std::printf("%6.2f", *ratio);
  } else {
    std::printf("     -");
  }
  if (ratio && peerRatio && *peerRatio > 0) std::printf("  peer %5.2f", *ratio / *peerRatio);
  std::printf("%s\n", met || isPeer ? "" : "  NOT MET");
  return ratio;
}

// --- Listing ---------------------------------------------------------------

std::size_t AppendTitles(std::size_t count, bool sameTitle) {
  ItemList items;
  ST_PERLISTRECORD scratch;
  scratch.pageUrl = u"http://item.taobao.com/item.htm?id=1";
  for (std::size_t i = 0; i < count; ++i) {
    scratch.name = sameTitle ? std::u16string(u"2024春季新款碎花连衣裙 女")
                             : u"2024春季新款碎花连衣裙 女 " + FromUtf8(std::to_string(i));
    AppendListRecord(items, scratch);
  }
  return items.Size();
}

// --- Picture names -----------------------------------------------------------

std::size_t NamePictures(std::size_t count, bool sameName, const std::u16string& root) {
  static int folderNumber = 0;
  ItemJob job;
  job.record.name = u"同款连衣裙 " + FromUtf8(std::to_string(++folderNumber));
  job.rules = NameRules{};
  job.rules.fileNameBase = kNameFromAddress;
  job.rules.folderNameMode = kFolderPerItem;
  job.folder = root;
  job.dataDir = root;
  QuietWindow window;
  PictureListBuilder builder(job, window);
  for (std::size_t i = 0; i < count; ++i) {
    const std::u16string number = FromUtf8(std::to_string(i));
    const std::u16string address =
        sameName ? u"http://img.alicdn.com/imgextra/i" + number + u"/O1CN01/TB2_!!0-item_pic.jpg"
                 : u"http://img.alicdn.com/imgextra/i1/O1CN01/TB2_" + number + u"-item_pic.jpg";
    builder.Add(address, u"", u"");
  }
  return builder.Batch().Size();
}

// --- Descriptions ------------------------------------------------------------

enum class Shape { kTags, kUnclosedTags, kUnclosedUrls };

std::u16string Description(std::size_t pictures, Shape shape) {
  std::u16string document = u"<div class=\"desc\"><p>宝贝详情</p>\n";
  for (std::size_t i = 0; i < pictures; ++i) {
    const std::u16string address =
        u"//img.alicdn.com/imgextra/i3/2200/O1CN01" + FromUtf8(std::to_string(i)) + u".jpg";
    switch (shape) {
      case Shape::kTags:
        document += u"<p><img align=\"absmiddle\" src=\"" + address + u"\" style=\"\"></p>\n";
        break;
      case Shape::kUnclosedTags:
        document += u"<img align=absmiddle src=\"" + address + u"\" ";
        break;
      case Shape::kUnclosedUrls:
        document += u"<div style=\"background:url(" + address + u" no-repeat\">\n";
        break;
    }
  }
  document += u"</div>\n";
  // One closing parenthesis at the very end, which every unclosed url( reaches.
  if (shape == Shape::kUnclosedUrls) document += u")";
  return document;
}

// The description of a shape and size, built once so that the later rounds
// time only the scan.
const std::u16string& CachedDescription(std::size_t pictures, Shape shape) {
  static std::map<std::pair<std::size_t, Shape>, std::u16string> cache;
  auto [it, added] = cache.try_emplace({pictures, shape});
  if (added) it->second = Description(pictures, shape);
  return it->second;
}

// The peer: one pass over the document that finds every "<img".
std::size_t CountTags(std::u16string_view document) {
  std::size_t count = 0;
  for (std::size_t at = document.find(u"<img"); at != std::u16string_view::npos;
       at = document.find(u"<img", at + 4)) {
    ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string only;  // one group: listing, names or description
  int limit = 120;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc) limit = std::atoi(argv[++i]);
  }
  if (limit < 1) limit = 1;
  const auto run = [&only](const char* group) { return only.empty() || only == group; };
  const std::size_t scale = quick ? 10 : 1;
  int failures = 0;
  bool allMet = true;
  bool peersMet = true;  // not part of the verdict

  std::printf("CPU time per element at 1x and 10x the size (best of %d rounds)\n", kRounds);
  const auto same = [](std::size_t n) { return n; };

  if (run("listing")) {
    std::printf("listing (AppendListRecord):\n");
    const std::optional<double> peer = Report(
        {"distinct titles (peer)", [](std::size_t n) { return AppendTitles(n, false); }, same},
        100000 / scale, limit, peersMet, failures, std::nullopt, true);
    Report({"one title", [](std::size_t n) { return AppendTitles(n, true); }, same}, 100000 / scale,
           limit, allMet, failures, peer);
  }

  if (run("names")) {
    std::printf("picture names (PictureListBuilder, name-base=address):\n");
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() /
        ("hostile-bench-" + std::to_string(static_cast<long>(getpid())));
    std::filesystem::create_directories(root);
    const std::u16string rootText = FromUtf8(root.string()) + u"/";
    const std::optional<double> peer =
        Report({"distinct file names (peer)",
                [&](std::size_t n) { return NamePictures(n, false, rootText); }, same},
               2000 / scale, limit, peersMet, failures, std::nullopt, true);
    Report({"one file name", [&](std::size_t n) { return NamePictures(n, true, rootText); }, same},
           2000 / scale, limit, allMet, failures, peer);
    std::filesystem::remove_all(root);
  }

  if (run("description")) {
    std::printf("description pictures (DescriptionPictureAddresses):\n");
    const std::optional<double> peer =
        Report({"plain search pass (peer)",
                [](std::size_t n) { return CountTags(CachedDescription(n, Shape::kTags)); }, same},
               16000 / scale, limit, peersMet, failures, std::nullopt, true);
    const struct {
      const char* name;
      Shape shape;
    } shapes[] = {{"<img> tags", Shape::kTags},
                  {"tags never closed", Shape::kUnclosedTags},
                  {"url( never closed", Shape::kUnclosedUrls}};
    for (const auto& s : shapes) {
      Report({s.name,
              [shape = s.shape](std::size_t n) {
                return DescriptionPictureAddresses(CachedDescription(n, shape)).size();
              },
              // An unclosed url( is no picture, except the last, which the
              // closing parenthesis at the end closes.
              [shape = s.shape](std::size_t n) {
                return shape == Shape::kUnclosedUrls ? std::size_t{1} : n;
              }},
             16000 / scale, limit, allMet, failures, peer);
    }
  }

  std::printf("%s\n", allMet ? "linear: met" : "linear: NOT MET");
  if (failures) std::printf("%d count(s) differed from the expected\n", failures);
  return failures == 0 && allMet ? 0 : 1;
}
