/*
 * Adds up and words run results. KindCounts holds one counter per FetchKind, indexed by the enum's
 * value, and PictureCounts sorts each picture's FetchResult into one bucket. DownloadSummary joins
 * an outcome's counts into one summary line.
 */
#include "model/Outcomes.h"

#include "MyCode/StringCtrl.h"

namespace bv {

KindCounts& KindCounts::operator+=(const KindCounts& other) {
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += other.counts[i];
  return *this;
}

std::string KindCounts::Describe() const {
  std::string text;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] == 0) continue;
    if (!text.empty()) text += ", ";
    text += FetchKindName(static_cast<FetchKind>(i));
    text += ' ';
    text += std::to_string(counts[i]);
  }
  return text;
}

std::u16string KindCounts::DescribeForUser(std::u16string_view unit) const {
  std::u16string text;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] == 0) continue;
    // Parts are joined with a full-width comma, with the count and unit following the name without
    // a space.
    if (!text.empty()) text += u"，";
    text += FetchKindUserName(static_cast<FetchKind>(i));
    text += FromUtf8(std::to_string(counts[i]));
    text += unit;
  }
  return text;
}

void PictureCounts::Add(const FetchResult& result) {
  // The checks run in this order, so each result lands in exactly one bucket. A stopped fetch
  // counts as not fetched rather than failed, and only failed results reach failures.
  if (result.Succeeded()) {
    ++saved;
  } else if (result.Filtered()) {
    ++filtered;
  } else if (result.kind == FetchKind::kStopped) {
    ++notFetched;
  } else {
    ++failed;
    failures.Add(result.kind);
  }
}

PictureCounts& PictureCounts::operator+=(const PictureCounts& other) {
  saved += other.saved;
  failed += other.failed;
  filtered += other.filtered;
  notFetched += other.notFetched;
  failures += other.failures;
  return *this;
}

std::string DownloadSummary(const DownloadOutcome& outcome) {
  // Any end other than stopped, failed or verification, kRefused included, opens with "done: ".
  std::string line = outcome.end == RunEnd::kStopped  ? "stopped: "
                     : outcome.end == RunEnd::kFailed ? "ended early: "
                     : outcome.end == RunEnd::kVerify ? "需要验证 (verification needed): "
                                                      : "done: ";
  line += std::to_string(outcome.items) + (outcome.items == 1 ? " item" : " items");
  if (outcome.itemsFailed > 0) {
    line += " (" + std::to_string(outcome.itemsFailed) +
            " failed: " + outcome.itemFailures.Describe() + ")";
  }
  const PictureCounts& p = outcome.pictures;
  line += ", " + std::to_string(p.saved) + (p.saved == 1 ? " picture" : " pictures") + " saved";
  if (outcome.picturesLinked > 0) {
    line += "（其中" + std::to_string(outcome.picturesLinked) + "张与已有图片相同，已链接）";
  }
  if (outcome.handedOff > 0) {
    line += ", " + std::to_string(outcome.handedOff) +
            (outcome.handedOff == 1 ? " picture" : " pictures") + " handed to aria2";
  }
  // Failed and filtered counts always appear, even at zero; linked, handed-off, not-fetched and
  // list counts appear only above zero. One item with one saved picture gives "done: 1 item, 1
  // picture saved, 0 failed, 0 filtered by size".
  line += ", " + std::to_string(p.failed) + " failed";
  if (p.failed > 0) line += ": " + p.failures.Describe();
  line += ", " + std::to_string(p.filtered) + " filtered by size";
  if (p.notFetched > 0) line += ", " + std::to_string(p.notFetched) + " not fetched";
  if (outcome.listsWritten > 0) {
    line += ", " + std::to_string(outcome.listsWritten) + " download list" +
            (outcome.listsWritten == 1 ? "" : "s") + " written";
  }
  return line;
}

}  // namespace bv
