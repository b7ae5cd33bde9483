// What a listing and a download run end in. The drivers return these values
// and hand them to the window interface at the end of a run; the window's
// status text, the command line's summary and exit status, and the tests all
// read them instead of guessing from what was shown.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "MyCode/URLSource2.h"

namespace bv {

// Counts of fetch results by kind.
struct KindCounts {
  std::array<uint32_t, kFetchKindCount> counts{};

  void Add(FetchKind kind, uint32_t n = 1) { counts[static_cast<std::size_t>(kind)] += n; }
  uint32_t operator[](FetchKind kind) const { return counts[static_cast<std::size_t>(kind)]; }
  KindCounts& operator+=(const KindCounts& other);
  // "write 2, timeout-read 1", kinds in their declared order; empty when none.
  std::string Describe() const;
  // The same in the program's language: "连接失败2张，超时1张" (`unit` is the
  // counter word: "张" for pictures, "个" for item pages).
  std::u16string DescribeForUser(std::u16string_view unit = u"张") const;
};

// The pictures of one item (or of one pool run).
struct PictureCounts {
  uint32_t saved = 0;
  uint32_t failed = 0;
  uint32_t filtered = 0;    // refused by the user's size limits
  uint32_t notFetched = 0;  // left out by a stop: neither saved nor failed
  KindCounts failures;      // the failed ones, by kind

  // Counts one picture's result.
  void Add(const FetchResult& result);
  PictureCounts& operator+=(const PictureCounts& other);
};

// How a run ended as a whole.
enum class RunEnd : uint8_t {
  kCompleted,  // ran to its end (some parts may still have failed)
  kStopped,    // the user (or the window closing) stopped it
  kRefused,    // ended at once with an error message (bad address, nothing selected …)
  kFailed,     // ended early with an error message that every further item would meet too
  kVerify,     // the marketplace asked for a human check that was not passed (需要验证);
               // the run can be resumed once it is
};

struct DownloadOutcome {
  RunEnd end = RunEnd::kCompleted;
  std::u16string error;  // the message that refused or ended the run (kRefused, kFailed)
  uint32_t items = 0;    // items worked on
  // Items whose page could not be fetched or read, so none of their pictures
  // is known; by kind (kBadPage: a page the parser could not read).
  uint32_t itemsFailed = 0;
  KindCounts itemFailures;
  std::vector<std::string> itemFailureReasons;  // one line per failed item page
  uint32_t listsWritten = 0;                    // download lists instead of pictures
  PictureCounts pictures;
  // Of the saved pictures, those now a hard link to another file of the save
  // folder with the same bytes (dedupe=link).
  uint32_t picturesLinked = 0;
  uint32_t handedOff = 0;         // pictures aria2 took over to download in the program's place
  std::u16string lastItemFolder;  // folder of the last item that queued pictures
  // Why the shop's manifest.csv could not be written (its last failure);
  // empty when it was, or when none was asked for.
  std::string manifestProblem;

  // Everything asked for was done.
  bool Complete() const {
    return end == RunEnd::kCompleted && itemsFailed == 0 && pictures.failed == 0;
  }
};

// What a listing crawled before shows now, against its last complete crawl.
struct ChangeCounts {
  bool compared = false;  // there was a complete crawl to compare with
  std::size_t added = 0;  // 新
  std::size_t priceChanged = 0;
  std::size_t pictureChanged = 0;
  std::size_t gone = 0;
  std::size_t Total() const { return added + priceChanged + pictureChanged + gone; }
};

struct ListOutcome {
  RunEnd end = RunEnd::kCompleted;
  std::u16string error;  // the message shown, when the listing gave nothing usable
  std::size_t records = 0;
  std::size_t pages = 0;  // listing pages fetched
  // Why the crawl ended while the pager still offered a next page (nothing
  // new on a page, or the page limit), as the status line showed it.
  std::u16string ended;
  // Transport failures met on the way (the page fetch that ended the crawl,
  // or a single item's page); each one's reason names the host.
  std::vector<FetchResult> failures;
  ChangeCounts changes;
};

// One line: "done: 3 items, 10 pictures saved, 2 failed: write 2, 1 filtered
// by size" (the failure part names each kind and count); linked pictures are
// told after the saved ones: "10 pictures saved（其中2张与已有图片相同，已链接）".
std::string DownloadSummary(const DownloadOutcome& outcome);

}  // namespace bv
