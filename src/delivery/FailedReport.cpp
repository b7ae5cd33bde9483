#include "delivery/FailedReport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "MyCode/FolderLock.h"
#include "MyCode/PictureStore.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/Trace.h"
#include "MyCode/URLSource2.h"
#include "model/TextFormat.h"

namespace bv {

namespace {

// The header of reports of older versions, which name no manifest rows.
constexpr std::string_view kShortHeader = "address\talternative\tpath\tkind\treason\ttime";
constexpr std::string_view kHeader =
    "address\talternative\tpath\tkind\treason\ttime\tsave_folder\tmanifest\titem_number\t"
    "item_name\titem_page\tprice\tpicture_class\tpicture_number";
constexpr std::uintmax_t kMaxReportBytes = std::uintmax_t{64} << 20;
// No line a run writes comes near this (a path is at most 4 KiB).
constexpr std::size_t kMaxLineBytes = 64 * 1024;
constexpr std::size_t kShortFieldCount = 6;
constexpr std::size_t kFieldCount = 14;
constexpr std::size_t kManifestField = 7;

// A field as one cell: TAB, CR and LF become spaces.
std::string Cell(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

std::vector<std::string> SplitTabs(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', pos);
    fields.emplace_back(line.substr(pos, tab == std::string_view::npos ? tab : tab - pos));
    if (tab == std::string_view::npos) return fields;
    pos = tab + 1;
  }
}

std::string ClassName(PictureClass c) {
  return c == PictureClass::kMain ? "main" : "description";
}

// A count of the report: digits only, and not too many of them.
std::optional<int> Count(const std::string& text) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoi(text);
}

bool IsFolderPath(std::u16string_view path) {
  return path.starts_with(u'/') && path.ends_with(u'/');
}

// The manifest cells of a report line (fields 7 to 13): all empty, or a shop
// folder (absolute, ending with "/") with the item's and picture's cells.
bool ReadManifestCells(const std::vector<std::string>& fields, FailedPicture& p) {
  if (std::all_of(fields.begin() + kManifestField, fields.end(),
                  [](const auto& f) { return f.empty(); })) {
    return true;
  }
  p.manifestFolder = FromUtf8(fields[7]);
  const std::optional<int> item = Count(fields[8]);
  const std::optional<int> number = Count(fields[13]);
  const std::string& pictureClass = fields[12];
  if (!IsFolderPath(p.manifestFolder) || !item || !number ||
      (pictureClass != "main" && pictureClass != "description")) {
    return false;
  }
  p.row.itemNumber = *item;
  p.row.itemName = fields[9];
  p.row.itemPage = fields[10];
  p.row.price = fields[11];
  p.row.pictureClass = pictureClass == "main" ? PictureClass::kMain : PictureClass::kDescription;
  p.row.pictureNumber = *number;
  return true;
}

}  // namespace

std::string LocalTimeText(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  std::array<char, 40> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string result(text.data(), n);
  // "+0800" as ISO 8601's extended form "+08:00".
  if (result.size() >= 5) result.insert(result.size() - 2, ":");
  return result;
}

void CollectFailures(const DownloadBatch& batch, const PoolOutcome& outcome, std::time_t when,
                     std::vector<FailedPicture>& into, const std::u16string& saveFolder,
                     const ItemManifest* manifest) {
  const std::size_t count = std::min(batch.Size(), outcome.results.size());
  for (std::size_t i = 0; i < count; ++i) {
    const FetchResult& result = outcome.results[i];
    if (result.Succeeded() || result.Filtered() || result.kind == FetchKind::kStopped) continue;
    const PictureJob job = MakePictureJob(batch, DownloadRunParams{}, i);
    FailedPicture failed{job.address,   job.alternative,
                         job.savePath,  std::string(FetchKindName(result.kind)),
                         result.reason, LocalTimeText(when)};
    failed.saveFolder = saveFolder;
    if (manifest) {
      failed.manifestFolder = manifest->folder;
      failed.row = manifest->row(i);
    }
    into.push_back(std::move(failed));
  }
}

std::string FailedReportText(const std::vector<FailedPicture>& pictures) {
  std::string text(kHeader);
  text += '\n';
  for (const FailedPicture& p : pictures) {
    text += Cell(ToUtf8(p.address)) + '\t' + Cell(ToUtf8(p.alternative)) + '\t' +
            Cell(ToUtf8(p.path)) + '\t' + Cell(p.kind) + '\t' + Cell(p.reason) + '\t' +
            Cell(p.time) + '\t' + Cell(ToUtf8(p.saveFolder)) + '\t';
    if (p.manifestFolder.empty()) {
      text += "\t\t\t\t\t\t\n";
      continue;
    }
    const ManifestRow& r = p.row;
    text += Cell(ToUtf8(p.manifestFolder)) + '\t' + std::to_string(r.itemNumber) + '\t' +
            Cell(r.itemName) + '\t' + Cell(r.itemPage) + '\t' + Cell(r.price) + '\t' +
            ClassName(r.pictureClass) + '\t' + std::to_string(r.pictureNumber) + '\n';
  }
  return text;
}

namespace {

// Reads one line of the report (without its line end), or says why it is
// not one of the report's.
Result<FailedPicture> ParseReportLine(std::string_view line) {
  using Line = Result<FailedPicture>;
  if (line.find('\0') != std::string_view::npos) return Line::Failure(EINVAL, "holds a NUL byte");
  if (ToUtf8(FromUtf8(line)) != line) return Line::Failure(EINVAL, "is not UTF-8");
  const std::vector<std::string> fields = SplitTabs(line);
  FailedPicture p;
  bool ok = fields.size() == kShortFieldCount || fields.size() == kFieldCount;
  if (ok) {
    p = {FromUtf8(fields[0]), FromUtf8(fields[1]), FromUtf8(fields[2]),
         fields[3],           fields[4],           fields[5]};
    ok = !p.address.empty() && p.path.starts_with(u'/') && !p.path.ends_with(u'/');
  }
  if (ok && fields.size() == kFieldCount) {
    p.saveFolder = FromUtf8(fields[6]);
    ok = (p.saveFolder.empty() || IsFolderPath(p.saveFolder)) && ReadManifestCells(fields, p);
  }
  if (!ok) {
    return Line::Failure(EINVAL,
                         "not an address, alternative, absolute file path, kind, reason and time "
                         "(and the save folder and the cells of a manifest row)");
  }
  return Line::Success(std::move(p));
}

// Feeds the report's lines to `take` one by one, each checked and read,
// skipping the header, a byte-order mark and blank lines. Stops at the first
// line that is not the report's, past kMaxReportPictures pictures or at a line
// longer than kMaxLineBytes, with Error() naming the line.
class ReportReader {
 public:
  // One line of the text (without its LF); false to stop.
  bool Line(std::string_view line, const std::function<void(FailedPicture&&)>& take) {
    ++number_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (number_ == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    if (line.empty() || (number_ == 1 && (line == kHeader || line == kShortHeader))) return true;
    if (line.size() > kMaxLineBytes)
      return Fail("longer than " + std::to_string(kMaxLineBytes) + " bytes");
    if (++pictures_ > kMaxReportPictures) {
      return Fail("more than " + std::to_string(kMaxReportPictures) + " pictures");
    }
    Result<FailedPicture> read = ParseReportLine(line);
    if (!read) return Fail(read.reason);
    take(std::move(read.value));
    return true;
  }
  bool Fail(const std::string& why) {
    error_ = "line " + std::to_string(number_) + ": " + why;
    return false;
  }
  const std::string& Error() const { return error_; }

 private:
  std::string error_;
  std::size_t number_ = 0;
  std::size_t pictures_ = 0;
};

}  // namespace

ReportRead ParseFailedReport(std::string_view text) {
  std::vector<FailedPicture> pictures;
  ReportReader reader;
  const auto take = [&pictures](FailedPicture&& p) { pictures.push_back(std::move(p)); };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (!reader.Line(text.substr(pos, end - pos), take)) {
      return ReportRead::Failure(EINVAL, reader.Error());
    }
    pos = end + 1;
  }
  return ReportRead::Success(std::move(pictures));
}

std::u16string FailedReportPath(const std::u16string& dataDir) {
  std::u16string path = dataDir;
  if (!path.empty() && path.back() != u'/') path += u'/';
  return path + std::u16string(kFailedReportFileName);
}

WriteResult WriteFailedReport(const std::u16string& dataDir,
                              const std::vector<FailedPicture>& pictures) {
  const std::u16string path = FailedReportPath(dataDir);
  if (!pictures.empty()) return ReplaceFileContents(path, FailedReportText(pictures));
  const std::string file = ToUtf8(path);
  if (unlink(file.c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    return WriteResult::Failure(
        error, "cannot remove " + file + ": " + std::generic_category().message(error));
  }
  return WriteResult::Success();
}

ReportRead ReadFailedReport(const std::u16string& dataDir) {
  const std::string file = ToUtf8(FailedReportPath(dataDir));
  const std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in) {
    const int why = errno;
    // No report: no run has left failed pictures behind.
    if (why == ENOENT) return ReportRead::Success({});
    return ReportRead::Failure(why,
                               "cannot read " + file + ": " + std::generic_category().message(why));
  }
  // Read as a stream, a line at a time, so that memory stays bounded by the
  // pictures taken, whatever the file holds.
  std::vector<FailedPicture> pictures;
  std::string readError;
  int readCode = EINVAL;
  ReportReader reader;
  const auto take = [&pictures](FailedPicture&& p) { pictures.push_back(std::move(p)); };
  std::string line;
  std::array<char, 64 * 1024> buffer{};
  bool ok = true;
  std::uintmax_t total = 0;
  for (std::size_t n; ok && (n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0;) {
    total += n;
    if (total > kMaxReportBytes) {
      readError = "larger than " + std::to_string(kMaxReportBytes >> 20) + " MiB";
      ok = false;
      break;
    }
    std::string_view piece(buffer.data(), n);
    for (std::size_t lf; ok && (lf = piece.find('\n')) != std::string_view::npos;) {
      line.append(piece.substr(0, lf));
      ok = reader.Line(line, take);
      line.clear();
      piece.remove_prefix(lf + 1);
    }
    if (!ok) break;
    line.append(piece);
    // A line past the cap is refused before more of it is held.
    if (line.size() > kMaxLineBytes + 1) ok = reader.Line(line, take);
  }
  if (ok && std::ferror(in.get()) != 0) {
    readError = "cannot read";
    readCode = EIO;
    ok = false;
  }
  if (ok && !line.empty()) ok = reader.Line(line, take);
  if (!ok) {
    return ReportRead::Failure(readCode,
                               file + ": " + (readError.empty() ? reader.Error() : readError));
  }
  return ReportRead::Success(std::move(pictures));
}

WriteResult MergeFailedReport(const std::u16string& dataDir,
                              const std::function<bool(const FailedPicture&)>& replaced,
                              const std::vector<FailedPicture>& pictures) {
  std::u16string folder = dataDir;
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  const FolderLock lock(ToUtf8(folder));
  // What other runs left meanwhile stays; a report that cannot be read is
  // replaced, as nothing could retry from it.
  ReportRead read = ReadFailedReport(dataDir);
  if (!read) Trace("failed pictures: %s; replaced", read.reason.c_str());
  std::vector<FailedPicture> merged = std::move(read.value);
  std::erase_if(merged, replaced);
  for (const FailedPicture& p : pictures) {
    if (merged.size() >= kMaxReportPictures) break;
    merged.push_back(p);
  }
  return WriteFailedReport(dataDir, merged);
}

bool HasFailedReport(const std::u16string& dataDir) {
  // Asked whenever a menu opens: a look at the file's size, not a read.
  std::error_code error;
  const auto size = std::filesystem::file_size(ToUtf8(FailedReportPath(dataDir)), error);
  return !error && size > kShortHeader.size() + 1;
}

}  // namespace bv
