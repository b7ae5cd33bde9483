// The relisting manifest: "manifest.csv" in a shop's folder, one row per
// saved picture with the item's data beside the file, for people who list
// the items again elsewhere. UTF-8 with a byte-order mark (spreadsheet
// programs then read it as UTF-8), RFC 4180 quoting, CR LF line ends, and
// cells that a spreadsheet would take for a formula made plain text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "delivery/DownProc.h"
#include "model/ItemList.h"

struct stat;

namespace bv {

inline constexpr std::u16string_view kManifestFileName = u"manifest.csv";
// The first line of every manifest, after the byte-order mark.
inline constexpr std::string_view kManifestHeader =
    "item_number,item_name,item_page,price,picture_class,picture_number,file,picture_address";

// Where a picture comes from on its item page.
enum class PictureClass : uint8_t { kMain, kDescription };

// One saved picture. Texts are UTF-8.
struct ManifestRow {
  int itemNumber = 0;  // the item's number in the listing, from 1
  std::string itemName;
  std::string itemPage;
  std::string price;  // empty when the page gave none
  PictureClass pictureClass = PictureClass::kMain;
  int pictureNumber = 0;  // within its class, from 1
  std::string file;       // relative to the shop folder, "/" between levels
  std::string pictureAddress;

  bool operator==(const ManifestRow&) const = default;
};

// A cell's text made safe for spreadsheets: a text starting with "=", "+",
// "-", "@", a TAB or a CR gets a "'" in front, so it is never read as a
// formula. Not yet quoted.
std::string ProtectedCellText(std::string_view text);

// A cell as written to the file: protected (free text only), then quoted
// when it holds a comma, a double quote, a CR or an LF (its quotes doubled).
std::string CsvCell(std::string_view text, bool freeText = true);

// A relative path as the file column holds it: exact, so that scripts can
// use it; one that a spreadsheet would take for a formula starts with "./".
std::string ManifestFileCell(std::string_view path);

// A whole line of the file, ending with CR LF.
std::string ManifestLine(const ManifestRow& row);

// The manifest of one shop folder over a run. Each Add takes the shop
// folder's lock, reads the file again when another run has changed it since,
// appends the rows whose file is not in the manifest yet and writes the whole
// file again through the atomic writer, so runs at once lose none of each
// other's rows.
// A file that is not a manifest of this program (no byte-order mark and
// header, broken quoting, rows of another width, too large to hold) is left
// as it is, and every Add of the run fails with the reason.
class ShopManifest {
 public:
  // Both folders end with "/"; the manifest is written only when its path
  // (a symbolic link followed) stays within `saveFolder`.
  ShopManifest(std::u16string saveFolder, std::u16string shopFolder);

  // Adds the new rows among `rows` and writes the file. Works when the file
  // holds them all now; otherwise says why (a refused file's reason, for
  // every Add of the run), and the rows are written with the next Add that
  // can write.
  WriteResult Add(const std::vector<ManifestRow>& rows);
  std::u16string Path() const;

  // Larger files are not read.
  static constexpr std::size_t kMaxBytes = 32u << 20;

 private:
  // The file as the system has it now: which file, how long, when written.
  struct Identity {
    bool exists = false;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const Identity&) const = default;
  };
  Identity Current() const;
  static Identity IdentityOf(const struct stat& st);
  bool Load();

  std::u16string root_;
  std::u16string folder_;
  bool loaded_ = false;
  bool refused_ = false;                   // a foreign or damaged file: never written
  Identity seen_;                          // the file as last read or written here
  std::string bytes_;                      // the file as it is to be written
  std::unordered_set<std::string> files_;  // the file cells already there, unquoted
  std::vector<ManifestRow> pending_;       // rows given but not yet in the file
  std::string problem_;
};

// The row of picture `i` of an item's batch: the item's number is its
// record's sequence + 1 (the number `list` prints and `--select` takes), its
// name the title as listed (line breaks as blanks), the class and number come
// from `descriptionStart` (the builder's), the file is the picture's path
// relative to `shopFolder` (its full path when it lies elsewhere), the address
// is the picture's first address.
ManifestRow PictureManifestRow(const ST_PERLISTRECORD& record, std::u16string_view price,
                               const DownloadBatch& batch, std::size_t i,
                               std::size_t descriptionStart, std::u16string_view shopFolder);

// The file column's text of `path` (absolute) in the manifest of
// `shopFolder`.
std::string ManifestFilePath(std::u16string_view path, std::u16string_view shopFolder);

// The rows of one item's saved pictures (results kSaved or kDone, in batch
// order), after the fixes gave them their final names.
std::vector<ManifestRow> ItemManifestRows(const ST_PERLISTRECORD& record, std::u16string_view price,
                                          const DownloadBatch& batch,
                                          const std::vector<FetchResult>& results,
                                          std::size_t descriptionStart,
                                          std::u16string_view shopFolder);

// The file cells (unquoted, as ManifestFileCell writes them) of a manifest's rows, or false when
// `bytes` is not a manifest: no byte-order mark and header line, quoting that
// is not closed, or a row without exactly eight cells.
bool ReadManifestFiles(std::string_view bytes, std::unordered_set<std::string>& files);

}  // namespace bv
