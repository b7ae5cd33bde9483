/*
 * Clears a batch's picture lists and builds picture paths.
 */
#include "model/PictureBatch.h"

namespace bv {

void DownloadBatch::ClearPictures() {
  urls.clear();
  fileNames.clear();
  headerTexts.clear();
}

std::u16string DownloadBatch::PicturePath(std::size_t i) const {
  if (i >= fileNames.size()) return {};
  const std::u16string& name = fileNames[i];
  // Names starting with '/' stand alone; others get folder prefixed, with no separator added.
  if (!name.empty() && name.front() == u'/') return name;
  return folder + name;
}

}  // namespace bv
