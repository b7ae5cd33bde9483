// The picture list builder: every picture a page parser finds gets its file
// name here and joins the current item's download batch.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "MyCode/FileName.h"
#include "MyCode/ListFiles.h"
#include "MyCode/PictureStore.h"
#include "MyCode/StringCtrl.h"
#include "model/RunEvents.h"
#include "model/Settings.h"
#include "model/TextFormat.h"
#include "sites/ChangeSource.h"
#include "sites/PictureAddress.h"

namespace bv {

namespace {

constexpr unsigned kTimeStampFallback = 0xFFFF;

// Extensions a name may bring with it; any other name gets ".jpg".
constexpr std::array<std::u16string_view, 6> kPictureExtensions = {u".jpeg", u".jpg", u".bmp",
                                                                   u".gif",  u".png", u".tif"};

struct EscapeValues {
  std::u16string recordName;
  int pictureNumber;
  int sequence;  // position in the list, from 1
  int rating;
  int salesNumber;
  int selectedCount;
  int listSize;
  std::u16string shopName;
};

// Expands "?1" … "?9" in order; folder names take only ?1, ?3 and ?9.
void ExpandEscapes(std::u16string& text, const EscapeValues& v, bool folderName) {
  ReplaceAll(text, u"?1", v.recordName);
  if (!folderName) ReplaceAll(text, u"?2", FormatText(u"%d", v.pictureNumber));
  ReplaceAll(text, u"?3", FormatText(u"%d", v.sequence));
  if (!folderName) {
    ReplaceAll(text, u"?4", FormatText(u"%d", v.rating));
    ReplaceAll(text, u"?5", FormatText(u"%d", v.salesNumber));
    ReplaceAll(text, u"?6", FormatText(u"%d", v.selectedCount));
    ReplaceAll(text, u"?7", FormatText(u"%d", v.listSize));
    ReplaceAll(text, u"?8", v.shopName);
  }
  ReplaceAll(text, u"?9", FormatText(u"%04d", v.sequence));
}

}  // namespace

std::u16string ItemFolderOf(const ItemJob& job) {
  const NameRules& rules = job.rules;
  const EscapeValues values{job.record.name, 1, job.record.sequence + 1, 0, 0, 0, 0, u""};
  std::u16string folder = job.folder;
  std::u16string folderName = FixedText(rules.folderPrefix) +
                              (rules.folderNameMode == kFolderPerItem ? job.record.name : u"") +
                              FixedText(rules.folderSuffix);
  ExpandEscapes(folderName, values, true);
  MakeValidFileName(folderName, 0, false);
  if (!folderName.empty()) {
    // Room is kept in the path for "/" and a picture name inside the folder.
    const std::size_t used = Utf8Size(folder) + 1 + kMaxComponentBytes;
    const std::size_t room = used < kMaxPathBytes - 1 ? kMaxPathBytes - 1 - used : 0;
    folderName = FitPathComponent(folderName, std::min(kMaxComponentBytes, room));
    if (!folderName.empty()) folder += folderName + u"/";
  }
  return folder;
}

PictureListBuilder::PictureListBuilder(const ItemJob& job, RunEvents& events)
    : job_(job),
      events_(events),
      confinement_(job.saveFolder.empty() ? job.folder : job.saveFolder) {
  batch_.folder = job.folder;
}

bool PictureListBuilder::Ended() const {
  if (reachedDownloaded_ || !outsidePath_.empty()) return true;
  return job_.stop.stop_requested();
}

bool PictureListBuilder::Taken(const std::u16string& fileName) const {
  return takenNames_.count(FoldedCase(fileName)) != 0;
}

bool PictureListBuilder::Confined(const std::u16string& path) {
  if (confinement_.Within(path)) return true;
  outsidePath_ = path;
  batch_.ClearPictures();
  batch_.folder = job_.folder;
  takenNames_.clear();
  return false;
}

// Creates the item folder on the item's first picture and reads its marker.
void PictureListBuilder::OpenItemFolder() {
  batch_.folder = ItemFolderOf(job_);
  if (!Confined(batch_.folder)) return;
  // A folder that cannot be created still becomes the batch's folder; its
  // pictures then fail on their own, and the driver counts them as failed.
  if (!EnsureDirectoryPath(batch_.folder)) return;
  SetFolderTimes(batch_.folder, static_cast<int64_t>(std::time(nullptr)));
  ReadFirstUrlMarker(marker_, batch_.folder);
}

bool PictureListBuilder::Add(std::u16string_view address, std::u16string_view suggestedName,
                             std::u16string_view headerText) {
  if (Ended()) return false;
  // Asked for originals, every picture is fetched at its original size.
  const std::u16string picture =
      job_.originalPictures ? OriginalPictureAddress(address) : std::u16string(address);
  const ST_PERLISTRECORD& record = job_.record;
  const NameRules& rules = job_.rules;
  const int pictureNumber = static_cast<int>(batch_.Size()) + 1;
  const EscapeValues values{record.name,   pictureNumber,      record.sequence + 1,
                            record.rating, record.salesNumber, job_.selectedCount,
                            job_.listSize, job_.shopName};

  // The name before its extension and any counter.
  std::u16string name;
  const bool absolute = !suggestedName.empty() && suggestedName.front() == u'/';
  if (absolute) {
    name = suggestedName;
  } else {
    std::u16string base;
    if (rules.fileNameBase == kNameFromDescription) {
      base = suggestedName;
      MakeValidFileName(base, 0, false);
      if (base.empty()) base = record.name;
    } else if (rules.fileNameBase == kNameFromAddress) {
      const std::size_t slash = picture.rfind(u'/');
      base = slash != std::u16string::npos && slash > 0 ? picture.substr(slash + 1)
                                                        : FormatText(u"%d", pictureNumber);
    } else {
      base = FormatText(u"%d", pictureNumber);
    }
    name = FixedText(rules.filePrefix) + base + FixedText(rules.fileSuffix);
    ExpandEscapes(name, values, false);
    ReplaceByList(name, FixedText(rules.replaceFrom), FixedText(rules.replaceTo));
    MakeValidFileName(name, kTimeStampFallback, true);
  }
  const std::u16string numberingBase = name;

  if (batch_.Size() == 0) {
    OpenItemFolder();
    if (!outsidePath_.empty()) return false;
  }

  // The extension the name brings, or ".jpg".
  std::u16string extension = u".jpg";
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos) {
    const std::u16string_view tail = std::u16string_view(name).substr(dot);
    for (const std::u16string_view known : kPictureExtensions) {
      if (tail.size() == known.size() && EqualIgnoringCase(tail, known)) {
        extension = tail;
        name.resize(dot);
        break;
      }
    }
  }

  // Names fit the file system's limits; a counter is never cut off.
  std::u16string fileName =
      absolute ? name : FitNameUnder(batch_.folder, name, Utf8Size(extension));
  fileName += extension;
  // A name already in the batch gets the first free "(n)" after the numbering
  // base. The names tried for the counters of one number of digits are the
  // same for every base that is cut to the same text for them (long names
  // that differ only past the cut), so the search goes on where the last one
  // for that cut base ended: each taken name is passed over once at most,
  // however many bases share it.
  if (batch_.Size() > 0 && Taken(fileName)) {
    bool found = false;
    for (uint64_t first = 1, digits = 1; !found && first <= UINT_MAX; first *= 10, ++digits) {
      const std::u16string base =
          absolute ? numberingBase
                   : FitNameUnder(batch_.folder, numberingBase, digits + 2 + Utf8Size(extension));
      // Neither a name nor an extension holds a NUL: the key stands for one
      // cut base, extension and number of digits.
      unsigned& next = nextCounter_[FoldedCase(base) + u'\0' + FoldedCase(extension) + u'\0' +
                                    static_cast<char16_t>(digits)];
      const uint64_t end = std::min<uint64_t>(first * 10, uint64_t{UINT_MAX} + 1);
      for (uint64_t n = std::max<uint64_t>(next, first); n < end; ++n) {
        ++counterNamesTried_;
        fileName = base;
        fileName += FormatText(u"(%u)", static_cast<unsigned>(n));
        fileName += extension;
        next = static_cast<unsigned>(std::min<uint64_t>(n + 1, UINT_MAX));
        if (!Taken(fileName)) {
          found = true;
          break;
        }
      }
    }
  }

  const uint16_t options = rules.options;
  if ((options & OptSkipDownloadedBefore) && picture == marker_) {
    reachedDownloaded_ = true;
    return false;
  }

  // Nothing of the item is written outside the save folder.
  const std::u16string namesPath =
      (options & OptNameListFile) ? SourceNamePath(batch_.folder, record.name) : u"";
  if (!Confined(PictureFilePath(batch_.folder, fileName)) ||
      (!namesPath.empty() && !Confined(namesPath))) {
    return false;
  }

  batch_.urls.push_back(picture);
  takenNames_.insert(FoldedCase(fileName));
  batch_.fileNames.push_back(std::move(fileName));
  batch_.headerTexts.emplace_back(headerText);
  events_.Detail(FormatText(u"已获取到%d张图片信息", static_cast<int>(batch_.Size())));

  if (!namesPath.empty()) AppendSourceName(namesPath, suggestedName, batch_.Size() == 1);
  return !Ended();
}

}  // namespace bv
