/*
 * Builds the album grid's row texts from list records and turns rows into the CSV export bytes,
 * which ExportAlbumCsv writes through ReplaceFileContents. MakeAlbumRow shortens a name inside the
 * list itself, so later rows see the shortened name.
 */
#include "model/AlbumList.h"

#include "MyCode/PictureStore.h"
#include "MyCode/StringCtrl.h"
#include "model/TextFormat.h"

namespace bv {

std::optional<AlbumRow> MakeAlbumRow(ItemList& items, std::size_t index, std::size_t rowNumber) {
  ST_PERLISTRECORD record;
  const bool found = items.Update(index, [&](ST_PERLISTRECORD& r) {
    if (r.name.size() > kAlbumNameWidth) {
      // Lengths count UTF-16 units; if the last kept unit (index 79) is a high surrogate, only 79
      // units are kept.
      std::size_t cut = kAlbumNameWidth;
      // Never keep half of a surrogate pair.
      if (r.name[cut - 1] >= 0xD800 && r.name[cut - 1] <= 0xDBFF) --cut;
      r.name.resize(cut);
    }
    record = r;
  });
  if (!found) return std::nullopt;
  return AlbumRow{FormatText(u"%04d", static_cast<int>(rowNumber)),
                  record.name,
                  PictureCountText(record.pictureCount),
                  RemarkText(record),
                  u"",
                  u""};
}

std::string AlbumCsvBytes(const std::vector<AlbumRow>& rows) {
  std::string bytes;
  for (const AlbumRow& row : rows) {
    std::u16string line;
    for (std::u16string cell : row) {
      // No control character reaches the file, a line break least of all.
      std::erase_if(cell, IsControlCharacter);
      // Apostrophes are removed before commas are rewritten, so the only apostrophes left are the
      // ones the comma rewrite adds.
      std::erase(cell, u'\'');
      ReplaceAll(cell, u"\"", u"\"\"");
      ReplaceAll(cell, u",", u"','");
      line += cell;
      line += u',';
    }
    bytes += WideToGbk(line);
    bytes += "\r\n";
  }
  return bytes;
}

WriteResult ExportAlbumCsv(const std::u16string& path, const std::vector<AlbumRow>& rows) {
  return ReplaceFileContents(path, AlbumCsvBytes(rows));
}

}  // namespace bv
