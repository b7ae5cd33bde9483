// The small files a download run leaves in an item folder besides the
// pictures:
// - the Thunder download list "<folder><name>.lst": each picture address in
//   GBK followed by CR LF (an entry with an alternative address after CR LF
//   gives two lines);
// - the source-name file "<folder><name>.txt": UTF-16LE with the byte-order
//   mark FF FE, one source name per picture, each followed by CR LF;
// - the folder marker "<folder>pic.vek": the first address of the item's last
//   completed download, UTF-16LE without byte-order mark and without line end.
// Whole files are written through the atomic writer, so a failed write leaves
// the earlier file intact. The writers return the reason of a failure; the
// download driver does not show it to the user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "MyCode/AtomicFile.h"

namespace bv {

inline constexpr std::u16string_view kMarkerFileName = u"pic.vek";

// "<folder><name>.lst", "<folder><name>.aria2" (the aria2 input file) and
// "<folder><name>.txt", with the record name cut so that the file name and
// the whole path fit the file system's limits.
std::u16string ThunderListPath(std::u16string_view folder, std::u16string_view name);
std::u16string Aria2ListPath(std::u16string_view folder, std::u16string_view name);
std::u16string SourceNamePath(std::u16string_view folder, std::u16string_view name);
// "<folder>pic.vek".
std::u16string MarkerPath(std::u16string_view folder);

// Writes an item's picture addresses as a Thunder download list, replacing any
// earlier file.
WriteResult WriteThunderList(const std::u16string& path, const std::vector<std::u16string>& urls);

// Adds one source name and CR LF to the source-name file. For the item's first
// picture the file is written afresh, starting with FF FE, replacing any
// earlier one; otherwise the name is appended in place to the existing file,
// and nothing is written when it is missing.
WriteResult AppendSourceName(const std::u16string& path, std::u16string_view sourceName,
                             bool firstPicture);

// Writes `address` (the whole first entry of the item's addresses) as the
// folder marker of `folder`, replacing any earlier marker.
WriteResult WriteFirstUrlMarker(std::u16string_view address, const std::u16string& folder);

// Reads the folder marker of `folder` into `text`: the text up to the first
// line feed (without it), or the whole file; empty when there is no marker.
void ReadFirstUrlMarker(std::u16string& text, const std::u16string& folder);

}  // namespace bv
