#include "delivery/Manifest.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include "MyCode/AtomicFile.h"
#include "MyCode/FolderLock.h"
#include "MyCode/PictureStore.h"
#include "MyCode/StringCtrl.h"

namespace bv {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::size_t kCells = 8;
constexpr std::size_t kFileCell = 6;

bool NeedsQuotes(std::string_view text) {
  return text.find_first_of(",\"\r\n") != std::string_view::npos;
}

// Reads one record from `pos` into `cells`; `pos` then stands after its line
// end (or at the end of the bytes). False for quoting that breaks the rules.
bool ReadRecord(std::string_view bytes, std::size_t& pos, std::vector<std::string>& cells) {
  cells.clear();
  for (;;) {
    std::string cell;
    if (pos < bytes.size() && bytes[pos] == '"') {
      ++pos;
      for (;;) {
        const std::size_t quote = bytes.find('"', pos);
        if (quote == std::string_view::npos) return false;  // never closed
        cell.append(bytes.substr(pos, quote - pos));
        pos = quote + 1;
        if (pos < bytes.size() && bytes[pos] == '"') {
          cell += '"';
          ++pos;
          continue;
        }
        break;
      }
    } else {
      const std::size_t end = std::min(bytes.find_first_of(",\r\n", pos), bytes.size());
      cell.assign(bytes.substr(pos, end - pos));
      if (cell.find('"') != std::string::npos) return false;  // a stray quote
      pos = end;
    }
    cells.push_back(std::move(cell));
    if (pos >= bytes.size()) return true;
    if (bytes[pos] == ',') {
      ++pos;
      continue;
    }
    if (bytes.substr(pos).starts_with("\r\n")) {
      pos += 2;
      return true;
    }
    if (bytes[pos] == '\n') {
      ++pos;
      return true;
    }
    return false;  // text after a closing quote, or a lone CR
  }
}

}  // namespace

std::string ProtectedCellText(std::string_view text) {
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    return "'" + std::string(text);
  }
  return std::string(text);
}

std::string CsvCell(std::string_view text, bool freeText) {
  std::string cell = freeText ? ProtectedCellText(text) : std::string(text);
  if (!NeedsQuotes(cell)) return cell;
  std::string quoted = "\"";
  for (const char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string ManifestLine(const ManifestRow& row) {
  const std::string cells[kCells] = {
      std::to_string(row.itemNumber),
      row.itemName,
      row.itemPage,
      row.price,
      row.pictureClass == PictureClass::kMain ? "main" : "description",
      std::to_string(row.pictureNumber),
      ManifestFileCell(row.file),
      row.pictureAddress};
  std::string line;
  for (std::size_t i = 0; i < kCells; ++i) {
    if (i > 0) line += ',';
    // The file column is a path, made safe by ManifestFileCell.
    line += CsvCell(cells[i], i != kFileCell);
  }
  line += "\r\n";
  return line;
}

std::string ManifestFileCell(std::string_view path) {
  if (ProtectedCellText(path) != path) return "./" + std::string(path);
  return std::string(path);
}

std::string ManifestFilePath(std::u16string_view path, std::u16string_view shopFolder) {
  return ToUtf8(path.starts_with(shopFolder) ? path.substr(shopFolder.size()) : path);
}

ManifestRow PictureManifestRow(const ST_PERLISTRECORD& record, std::u16string_view price,
                               const DownloadBatch& batch, std::size_t i,
                               std::size_t descriptionStart, std::u16string_view shopFolder) {
  std::u16string priceText(price);
  TrimWhiteSpace(priceText);
  // The title as listed, on one line; a record made without one has its name.
  std::u16string title = record.title.empty() ? record.name : record.title;
  for (char16_t& c : title) {
    if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
  }
  ManifestRow row;
  row.itemNumber = record.sequence + 1;
  row.itemName = ToUtf8(title);
  row.itemPage = ToUtf8(record.pageUrl);
  row.price = ToUtf8(priceText);
  const bool description = i >= descriptionStart;
  row.pictureClass = description ? PictureClass::kDescription : PictureClass::kMain;
  row.pictureNumber = static_cast<int>(description ? i - descriptionStart + 1 : i + 1);
  row.file = ManifestFilePath(batch.PicturePath(i), shopFolder);
  const std::u16string& address = batch.urls[i];
  row.pictureAddress = ToUtf8(std::u16string_view(address).substr(0, address.find(u"\r\n")));
  return row;
}

std::vector<ManifestRow> ItemManifestRows(const ST_PERLISTRECORD& record, std::u16string_view price,
                                          const DownloadBatch& batch,
                                          const std::vector<FetchResult>& results,
                                          std::size_t descriptionStart,
                                          std::u16string_view shopFolder) {
  std::vector<ManifestRow> rows;
  const std::size_t count = std::min(batch.Size(), results.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (results[i].Succeeded()) {
      rows.push_back(PictureManifestRow(record, price, batch, i, descriptionStart, shopFolder));
    }
  }
  return rows;
}

bool ReadManifestFiles(std::string_view bytes, std::unordered_set<std::string>& files) {
  if (!bytes.starts_with(kBom)) return false;
  std::size_t pos = kBom.size();
  std::vector<std::string> cells;
  if (!ReadRecord(bytes, pos, cells)) return false;
  std::string header;
  for (std::size_t i = 0; i < cells.size(); ++i) header += (i > 0 ? "," : "") + cells[i];
  if (header != kManifestHeader) return false;
  while (pos < bytes.size()) {
    if (!ReadRecord(bytes, pos, cells) || cells.size() != kCells) return false;
    // Files of older manifests carry the formula guard "'" before a path
    // that starts like a formula; today's carry "./".
    std::string& file = cells[kFileCell];
    if (file.size() > 1 && file.front() == '\'' &&
        ProtectedCellText(file.substr(1)) != file.substr(1)) {
      file = "./" + file.substr(1);
    }
    files.insert(std::move(file));
  }
  return true;
}

ShopManifest::ShopManifest(std::u16string saveFolder, std::u16string shopFolder)
    : root_(std::move(saveFolder)), folder_(std::move(shopFolder)) {}

std::u16string ShopManifest::Path() const {
  return folder_ + std::u16string(kManifestFileName);
}

ShopManifest::Identity ShopManifest::IdentityOf(const struct stat& st) {
  return {true, static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

ShopManifest::Identity ShopManifest::Current() const {
  struct stat st {};
  if (stat(ToUtf8(Path()).c_str(), &st) != 0) return {};
  return IdentityOf(st);
}

bool ShopManifest::Load() {
  loaded_ = true;
  refused_ = false;
  bytes_.clear();
  files_.clear();
  const std::string path = ToUtf8(Path());
  if (!IsWithinFolder(root_, Path())) {
    problem_ = "cannot write " + path + ": outside the save folder";
    refused_ = true;
    return false;
  }
  // One look at the file gives both what it is and the identity that later
  // Adds compare with.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    seen_ = {};
    if (errno == ENOENT) {
      bytes_ = std::string(kBom) + std::string(kManifestHeader) + "\r\n";
      return true;
    }
    problem_ = "cannot read " + path + ": " + std::generic_category().message(errno);
    refused_ = true;
    return false;
  }
  seen_ = IdentityOf(st);
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxBytes) {
    problem_ = path + " is not a manifest of this program (or too large); left as it is";
    refused_ = true;
    return false;
  }
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    problem_ = "cannot read " + path + ": " + std::generic_category().message(errno);
    refused_ = true;
    return false;
  }
  char buffer[64 * 1024];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
    bytes_.append(buffer, n);
    if (bytes_.size() > kMaxBytes) break;
  }
  if (std::ferror(file.get()) != 0) {
    problem_ = "cannot read " + path;
    refused_ = true;
    return false;
  }
  if (bytes_.size() > kMaxBytes || !ReadManifestFiles(bytes_, files_)) {
    problem_ = path + " is not a manifest of this program (or too large); left as it is";
    refused_ = true;
    bytes_.clear();
    files_.clear();
    return false;
  }
  // A last row without its line end (edited by hand) gets one before new rows.
  if (!bytes_.ends_with('\n')) bytes_ += "\r\n";
  return true;
}

WriteResult ShopManifest::Add(const std::vector<ManifestRow>& rows) {
  // Rows stay pending until a write has put them in the file.
  pending_.insert(pending_.end(), rows.begin(), rows.end());
  const FolderLock lock(ToUtf8(folder_));
  // Another run may have written the file since: its rows are read first.
  if (((!loaded_ || Current() != seen_) && !Load()) || refused_) {
    return WriteResult::Failure(0, problem_);
  }
  const std::size_t before = bytes_.size();
  std::vector<std::string> added;
  for (const ManifestRow& row : pending_) {
    std::string file = ManifestFileCell(row.file);
    if (files_.insert(file).second) {
      bytes_ += ManifestLine(row);
      added.push_back(std::move(file));
    }
  }
  // Nothing new: the file is not touched, and a shop without a saved
  // picture gets no manifest.
  if (added.empty()) {
    pending_.clear();
    return WriteResult::Success();
  }
  if (WriteResult written = ReplaceFileContents(Path(), bytes_); !written) {
    // The file is as it was; the rows go with the next Add that can write.
    bytes_.resize(before);
    for (const std::string& file : added) files_.erase(file);
    problem_ = written.reason;
    return written;
  }
  pending_.clear();
  seen_ = Current();
  problem_.clear();
  return WriteResult::Success();
}

}  // namespace bv
