// The pictures of one item as a run hands them to wherever they go: the
// download pool, aria2 or the list files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bv {

// The pictures of one item. The three lists are parallel: entry i of each
// belongs to picture i.
struct DownloadBatch {
  // Picture address, optionally followed by CR LF and an alternative address.
  std::vector<std::u16string> urls;
  // File name relative to `folder`, or an absolute path (begins with "/").
  std::vector<std::u16string> fileNames;
  // Empty, or one entry per picture: extra request header lines.
  std::vector<std::u16string> headerTexts;
  // The item folder, ending with "/".
  std::u16string folder;

  // Empties the three lists.
  void ClearPictures();
  std::size_t Size() const { return urls.size(); }
  // Where picture i is saved: the file name itself when absolute, else the
  // folder followed by it.
  std::u16string PicturePath(std::size_t i) const;
};

}  // namespace bv
