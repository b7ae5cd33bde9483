// The album list's row texts and its CSV export, shared by the window and the
// headless front end so both show the same rows and write the same file.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "MyCode/AtomicFile.h"
#include "model/ItemList.h"

namespace bv {

// Names longer than this are cut when they are shown, and the cut is kept.
constexpr std::size_t kAlbumNameWidth = 80;

// Number, name, count, remark and two empty columns.
using AlbumRow = std::array<std::u16string, 6>;

// The row of record `index` shown as row `rowNumber` (from 1). Cuts the
// record's name to kAlbumNameWidth characters in the list itself first.
// Nothing when the list has no record `index` (a row of a list since cleared).
std::optional<AlbumRow> MakeAlbumRow(ItemList& items, std::size_t index, std::size_t rowNumber);

// The export of the item rows: per row every column with control characters
// (C0, DEL, C1) and apostrophes removed,
// double quotes doubled and commas written as apostrophe-comma-apostrophe,
// each followed by a comma; GBK; CR LF after each line; no header.
std::string AlbumCsvBytes(const std::vector<AlbumRow>& rows);

// Writes the export to `path`, replacing the file as a whole: on failure the
// earlier file stays as it was and the result says why.
WriteResult ExportAlbumCsv(const std::u16string& path, const std::vector<AlbumRow>& rows);

}  // namespace bv
