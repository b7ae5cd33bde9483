// The settings files as a stranger (or a damaged disk) may leave them: the INI
// reader and the soft.dat reader, then picture naming with the name rules the
// soft.dat image carries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "MyCode/StringCtrl.h"
#include "model/Settings.h"
#include "runs/AppState.h"
#include "sites/ChangeSource.h"

namespace bv::fuzz {
namespace {

constexpr std::u16string_view kMissing = u"\x01missing\x02";

// The number rule of the INI reader, from the value text.
int32_t NumberReference(std::u16string_view value) {
  value = value.substr(0, 64);
  const bool negative = !value.empty() && value[0] == u'-';
  int64_t n = 0;
  for (std::size_t i = negative ? 1 : 0; i < value.size(); ++i) {
    if (value[i] < u'0' || value[i] > u'9') break;
    n = std::min<int64_t>(n * 10 + (value[i] - u'0'), int64_t{1} << 32);
  }
  if (negative) n = -n;
  return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

std::u16string UpperAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text;
}

void CheckIniKey(const CIni& ini, const std::u16string& section, const std::u16string& key) {
  const std::u16string value = ini.ReadString(section, key, kMissing);
  const int32_t number = ini.ReadNumber(section, key, 12345);
  if (value == kMissing || value.empty()) {
    FUZZ_CHECK(number == 12345);
  } else {
    FUZZ_CHECK(number == NumberReference(value));
  }
  FUZZ_CHECK(ini.ReadString(UpperAscii(section), UpperAscii(key), kMissing) == value);
}

// The settings image from the input: a file of the input's length, or (sparse)
// the full image with pieces of the input written at offsets it names.
std::string ImageOf(Input& in, bool sparse) {
  if (!sparse) return in.Rest();
  std::string image(kSavedSettingsSize, '\0');
  while (in.Left() > 0) {
    const std::size_t at = in.Word() % kSavedSettingsSize;
    const std::string piece = in.Field();
    image.replace(at, std::min(piece.size(), image.size() - at), piece, 0,
                  std::min(piece.size(), image.size() - at));
  }
  return image;
}

}  // namespace
}  // namespace bv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace bv;
  using namespace bv::fuzz;
  const RunFolders folders = FreshRunFolders();
  const std::filesystem::path dataDir = Scratch::Get().Root() / "data";
  const std::u16string& save = folders.save;

  Input in(data, size);
  const uint8_t flags = in.Byte();
  const std::size_t pictures = 1 + ((flags & 1) ? in.Word() % 3000 : in.Byte() % 16);
  const std::u16string recordName = FromUtf8(in.Field());
  const std::u16string pictureName = FromUtf8(in.Field());
  const std::u16string section = FromUtf8(in.Field(32));
  const std::u16string key = FromUtf8(in.Field(32));
  const std::string iniBytes = in.Field();
  WriteFile(dataDir / ToUtf8(kExtendedSettingsFileName), iniBytes);
  const std::string image = ImageOf(in, (flags & 2) != 0);
  const std::filesystem::path softDat = dataDir / ToUtf8(kSavedSettingsFileName);
  WriteFile(softDat, image);

  // The INI reader: numbers agree with the value text, names ignore case.
  const CIni ini(FromUtf8(ToUtf8(dataDir.u16string()) + "/") +
                 std::u16string(kExtendedSettingsFileName));
  CheckIniKey(ini, section, key);
  CheckIniKey(ini, u"淘宝", u"价格增减");
  CheckIniKey(ini, u"淘宝", u"图片名中是否有价格");

  // soft.dat: repaired on reading, written back whole, and read back the same.
  AppState state;
  state.dataDir = folders.data;
  NullEvents events;
  LoadExtendedSettings(state);
  LoadSavedSettings(state);
  const SavedSettings saved = state.SnapshotSaved();
  for (const DownloadParams& p : saved.downloadParams) {
    FUZZ_CHECK(p.threadCount >= kMinThreads && p.threadCount <= kMaxThreads);
    FUZZ_CHECK(p.timeoutSec >= kMinTimeoutSec);
  }
  const std::string written = ReadFile(softDat);
  FUZZ_CHECK(written.size() == kSavedSettingsSize);
  FUZZ_CHECK(std::memcmp(written.data(), &saved, kSavedSettingsSize) == 0);
  {
    AppState again;
    again.dataDir = state.dataDir;
    LoadSavedSettings(again);
    const SavedSettings reread = again.SnapshotSaved();
    FUZZ_CHECK(std::memcmp(&reread, &saved, kSavedSettingsSize) == 0);
  }

  // Naming with the image's marketplace rules: every picture below the save
  // folder under its own safe name.
  ItemList items;
  ST_PERLISTRECORD record;
  record.name = recordName;
  AppendListRecord(items, record);
  ItemJob job;
  job.record = items.Get(0);
  job.rules = saved.nameRules[kMarketplaceKind];
  job.ext = state.SnapshotExt();
  job.shopName = u"shop";
  job.selectedCount = 1;
  job.listSize = 1;
  job.folder = save;
  job.dataDir = state.dataDir;
  PictureListBuilder builder(job, events);
  // Addresses and suggested names as the item page parser makes them; the
  // address's last part is the page's, and so is the price in the name.
  const std::u16string address = u"http://img.example/" + pictureName;
  for (std::size_t i = 0; i < pictures; ++i) {
    const std::u16string suggested =
        u"价格" + pictureName + u"元_主图_" + FromUtf8(std::to_string(i + 1));
    if (!builder.Add(address, suggested, u"")) break;
  }
  CheckBatchBelow(builder.Batch(), save);
  CheckRunConfined();
  return 0;
}
