#include "model/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "MyCode/AtomicFile.h"
#include "MyCode/FolderLock.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/Trace.h"

namespace bv {

namespace {

// ---------------------------------------------------------------------------
// Case folding
// ---------------------------------------------------------------------------

// Simple (one unit to one unit) case folding of the letters users are likely
// to type into an address or a folder name: ASCII, Latin-1, Latin
// Extended-A, Greek, Cyrillic and the full-width Latin letters of CJK input.
char16_t FoldCase(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? c + 0x20 : c;
  if (c < 0x100) {
    if (c == 0xB5) return 0x3BC;  // micro sign → mu
    return (c >= 0xC0 && c <= 0xDE && c != 0xD7) ? c + 0x20 : c;
  }
  if (c < 0x180) {  // Latin Extended-A: upper/lower pairs
    const bool evenUpper = c <= 0x12F || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((evenUpper && c % 2 == 0) || (oddUpper && c % 2 == 1)) return c + 1;
    if (c == 0x178) return 0xFF;
    if (c == 0x17F) return u's';  // long s
    return c;
  }
  if (c >= 0x370 && c < 0x400) {  // Greek
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38E || c == 0x38F) return c + 0x3F;
    if ((c >= 0x3D8 && c <= 0x3EF) || c == 0x370 || c == 0x372 || c == 0x376) {
      return c % 2 == 0 ? c + 1 : c;
    }
    switch (c) {
      case 0x37F:
        return 0x3F3;
      case 0x386:
        return 0x3AC;
      case 0x38C:
        return 0x3CC;
      case 0x3C2:
        return 0x3C3;  // final sigma
      case 0x3CF:
        return 0x3D7;
      case 0x3D0:
        return 0x3B2;
      case 0x3D1:
        return 0x3B8;
      case 0x3D5:
        return 0x3C6;
      case 0x3D6:
        return 0x3C0;
      case 0x3F0:
        return 0x3BA;
      case 0x3F1:
        return 0x3C1;
      case 0x3F4:
        return 0x3B8;
      case 0x3F5:
        return 0x3B5;
      case 0x3F7:
        return 0x3F8;
      case 0x3F9:
        return 0x3F2;
      case 0x3FA:
        return 0x3FB;
      case 0x3FD:
        return 0x37B;
      case 0x3FE:
        return 0x37C;
      case 0x3FF:
        return 0x37D;
      default:
        return c;
    }
  }
  if (c >= 0x400 && c < 0x530) {  // Cyrillic and its supplement
    if (c < 0x410) return c + 0x50;
    if (c < 0x430) return c + 0x20;
    if (c == 0x4C0) return 0x4CF;
    if (c >= 0x4C1 && c <= 0x4CE) return c % 2 == 1 ? c + 1 : c;
    const bool paired = (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || c >= 0x4D0;
    return paired && c % 2 == 0 ? c + 1 : c;
  }
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;  // full-width A-Z
  return c;
}

// ---------------------------------------------------------------------------
// INI reading
// ---------------------------------------------------------------------------

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == 0x1A;
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buf[8192];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

std::u16string Utf16Bytes(std::string_view bytes, bool bigEndian) {
  std::u16string out(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(bytes[2 * i]);
    const auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
    out[i] = bigEndian ? static_cast<char16_t>(b0 << 8 | b1) : static_cast<char16_t>(b1 << 8 | b0);
  }
  return out;
}

// Users edit the file with whatever editor they have: a byte-order mark
// decides, else well-formed UTF-8 is read as UTF-8 and anything else as GBK.
std::u16string DecodeIniText(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return FromUtf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return Utf16Bytes(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return Utf16Bytes(bytes.substr(2), true);
  if (IsUtf8Text(bytes.data(), bytes.size())) return FromUtf8(bytes);
  return BytesToWide(bytes, kCodePageGbk);
}

// The value of `key` in the first section named `section`, as the Windows
// profile functions find it.
std::optional<std::u16string> FindIniValue(std::u16string_view text, std::u16string_view section,
                                           std::u16string_view key) {
  bool inSection = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of(u"\r\n", pos);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;

    if (line.starts_with(u'[')) {
      const std::size_t close = line.rfind(u']');
      if (close != std::u16string_view::npos) {
        if (inSection) return std::nullopt;  // only the first matching section counts
        inSection = EqualIgnoringCase(Trim(line.substr(1, close - 1)), section);
        continue;
      }
    }
    if (!inSection) continue;
    const std::size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos) continue;
    if (!EqualIgnoringCase(Trim(line.substr(0, eq)), key)) continue;
    std::u16string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::u16string(value);
  }
  return std::nullopt;
}

// Leading decimal digits after an optional "-", clamped to 32 signed bits.
int32_t ParseLeadingNumber(std::u16string_view s) {
  constexpr int64_t kLimit = int64_t{1} << 31;
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == u'-';
  if (negative) ++i;
  int64_t value = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    value = std::min(value * 10 + (s[i] - u'0'), kLimit);
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

// Decode option bits named by the encoding keywords: the first keyword the
// value begins with (case-sensitive) wins; none gives 0.
uint8_t EncodingCode(std::u16string_view value) {
  static constexpr struct {
    std::u16string_view word;
    uint8_t code;
  } kKeywords[] = {{u"UTF8", 2}, {u"ANSI", 0}, {u"AUTO", 16}, {u"BIG5", 8}};
  for (const auto& k : kKeywords) {
    if (value.starts_with(k.word)) return k.code;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// soft.dat
// ---------------------------------------------------------------------------

enum class ImageRead {
  kRead,        // read to its end (which may be short of the full size)
  kMissing,     // no such file: a first run
  kOpenFailed,  // the file exists but could not be opened
  kReadFailed,  // a read error; what was read is in the image
};

// Reads up to sizeof(SavedSettings) bytes into `image` (already zeroed).
ImageRead ReadSettingsImage(const std::string& path, SavedSettings& image) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ImageRead::kMissing : ImageRead::kOpenFailed;
  auto* out = reinterpret_cast<unsigned char*>(&image);
  std::size_t got = 0;
  ImageRead result = ImageRead::kRead;
  while (got < sizeof image) {
    const ssize_t n = read(fd, out + got, sizeof image - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = ImageRead::kReadFailed;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  return result;
}

}  // namespace

SavedSettings SettingsState::SnapshotSaved() const {
  std::lock_guard lock(settingsMutex);
  return saved;
}

ExtendedSettings SettingsState::SnapshotExt() const {
  std::lock_guard lock(settingsMutex);
  return ext;
}

std::vector<std::u16string> HistoryEntries(
    const char16_t (&entries)[kHistoryEntries][kHistoryUnits]) {
  std::vector<std::u16string> items;
  for (const auto& entry : entries) {
    std::u16string text = FixedText(entry);
    if (!text.empty()) items.push_back(std::move(text));
  }
  return items;
}

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

std::u16string FoldedCase(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded) c = FoldCase(c);
  return folded;
}

// ---------------------------------------------------------------------------
// CIni
// ---------------------------------------------------------------------------

std::u16string CIni::ReadString(std::u16string_view section, std::u16string_view key,
                                std::u16string_view def) const {
  const std::optional<std::string> bytes = ReadWholeFile(ToUtf8(path_));
  if (!bytes) return std::u16string(def);
  std::optional<std::u16string> value = FindIniValue(DecodeIniText(*bytes), section, key);
  return value ? std::move(*value) : std::u16string(def);
}

int32_t CIni::ReadNumber(std::u16string_view section, std::u16string_view key, int32_t def) const {
  std::u16string value = ReadString(section, key, u"");
  if (value.size() > 64) value.resize(64);
  return value.empty() ? def : ParseLeadingNumber(value);
}

ExtendedSettings LoadExtendedSettings(SettingsState& state) {
  ExtendedSettings ext;  // the values without a file
  const std::u16string path = state.dataDir + std::u16string(kExtendedSettingsFileName);
  std::error_code ec;
  if (std::filesystem::exists(ToUtf8(path), ec)) {
    const CIni ini(path);
    ext.v2Encoding = EncodingCode(ini.ReadString(u"QQ空间", u"V2编码", u"ANSI"));
    ext.v3Encoding = EncodingCode(ini.ReadString(u"QQ空间", u"V3编码", u"ANSI"));
    ext.siteNameMode = static_cast<uint8_t>(ini.ReadNumber(u"QQ空间", u"取原始名方式", 1));
    ext.priceInName = ini.ReadString(u"淘宝", u"图片名中是否有价格", u"无").starts_with(u"有");
    ext.priceDelta = ini.ReadNumber(u"淘宝", u"价格增减", 0);
    ext.instagramFetchMode = static_cast<uint8_t>(ini.ReadNumber(u"Instagram", u"图片获取方式", 1));
    ext.jdFetchMode = static_cast<uint8_t>(ini.ReadNumber(u"京东", u"图片获取方式", 1));
  }
  std::lock_guard lock(state.settingsMutex);
  state.ext = ext;
  return ext;
}

// ---------------------------------------------------------------------------
// soft.dat
// ---------------------------------------------------------------------------

SavedHistories LoadSavedSettings(SettingsState& state) {
  SavedSettings image;
  std::memset(&image, 0, sizeof image);
  const std::string path = ToUtf8(state.dataDir + std::u16string(kSavedSettingsFileName));
  const ImageRead read = ReadSettingsImage(path, image);
  const bool opened = read == ImageRead::kRead || read == ImageRead::kReadFailed;
  if (opened) {
    RepairDownloadParams(image);  // a short or damaged file keeps what was read
  } else {
    image = FirstRunSettings();
  }
  {
    std::lock_guard lock(state.settingsMutex);
    state.saved = image;
  }
  // Defaults or a partial read are not written over a file that exists but
  // could not be read: the user's settings may still be there.
  if (read == ImageRead::kRead || read == ImageRead::kMissing) SaveSavedSettings(state);

  return {HistoryEntries(image.urlHistory), HistoryEntries(image.savePathHistory)};
}

WriteResult SaveSavedSettings(const SettingsState& state) {
  // Serialises whole saves, so an older image never lands after a newer one.
  static std::mutex saveMutex;
  std::lock_guard saveLock(saveMutex);
  const SavedSettings image = state.SnapshotSaved();
  const std::string path = ToUtf8(state.dataDir + std::u16string(kSavedSettingsFileName));
  // A read-only file (or one this user may not write) is the user's choice.
  struct stat old {};
  if (stat(path.c_str(), &old) == 0 &&
      ((old.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0)) {
    return WriteResult::Failure(EACCES, path + " is read-only");
  }
  WriteResult written = WriteFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(&image), sizeof image));
  if (!written) Trace("settings: %s", written.reason.c_str());
  return written;
}

WriteResult ChangeSavedSettings(SettingsState& state,
                                const std::function<bool(SavedSettings&)>& change) {
  std::u16string folder = state.dataDir;
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  const FolderLock lock(ToUtf8(folder));
  // Another run (a command beside the window, a second download) may have
  // saved since this one read the file: its settings are the base, and this
  // run's change goes on top of them.
  SavedSettings onDisk;
  std::memset(&onDisk, 0, sizeof onDisk);
  const std::string path = ToUtf8(folder + std::u16string(kSavedSettingsFileName));
  const bool fresh = ReadSettingsImage(path, onDisk) == ImageRead::kRead;
  bool changed = false;
  {
    std::lock_guard settingsLock(state.settingsMutex);
    if (fresh) {
      RepairDownloadParams(onDisk);
      state.saved = onDisk;
    }
    changed = change(state.saved);
  }
  return changed ? SaveSavedSettings(state) : WriteResult::Success();
}

std::vector<std::u16string> RememberInHistory(SettingsState& state, int which,
                                              std::u16string_view text) {
  std::vector<std::u16string> entries;
  ChangeSavedSettings(state, [&](SavedSettings& saved) {
    const bool changed = AddToHistory(saved, which, text) != 0;
    entries = HistoryEntries(which == kUrlHistory ? saved.urlHistory : saved.savePathHistory);
    return changed;
  });
  return entries;
}

// ---------------------------------------------------------------------------
// History
// ---------------------------------------------------------------------------

int AddToHistory(SavedSettings& saved, int which, std::u16string_view text) {
  if (which != kUrlHistory && which != kSavePathHistory) return 0;
  auto& entries = which == kUrlHistory ? saved.urlHistory : saved.savePathHistory;
  // Only the text before a NUL could be stored; compare what would be stored.
  text = text.substr(0, text.find(u'\0'));
  if (text.empty() || text.size() >= kHistoryUnits) return 0;
  for (const auto& entry : entries) {
    if (EqualIgnoringCase(FixedText(entry), text)) return 0;
  }
  std::memmove(entries[1], entries[0], sizeof entries[0] * (kHistoryEntries - 1));
  SetFixedText(entries[0], text);
  return 1;
}

void SetOption(uint16_t& options, uint16_t bit, bool on) {
  if (!on) {
    options = static_cast<uint16_t>(options & ~bit);
    return;
  }
  if (bit == OptMainPicturesOnly)
    options = static_cast<uint16_t>(options & ~OptDescriptionPicturesOnly);
  if (bit == OptDescriptionPicturesOnly)
    options = static_cast<uint16_t>(options & ~OptMainPicturesOnly);
  options = static_cast<uint16_t>(options | bit);
}

std::optional<DownloadParams> CheckDownloadParams(const TypedDownloadParams& typed) {
  // Typed numbers must fit their 16-bit fields as they are; only then does the
  // dialog's check apply.
  const auto fits = [](int64_t v) { return v >= 0 && v <= UINT16_MAX; };
  if (!fits(typed.threads) || !fits(typed.timeoutSec) || !fits(typed.minKb) || !fits(typed.maxKb)) {
    return std::nullopt;
  }
  DownloadParams params{};
  params.threadCount = static_cast<uint16_t>(typed.threads);
  params.timeoutSec = static_cast<uint16_t>(typed.timeoutSec);
  params.minSizeKb = static_cast<uint16_t>(typed.minKb);
  params.maxSizeKb = static_cast<uint16_t>(typed.maxKb);
  if (!DownloadParamsAcceptable(params)) return std::nullopt;
  return params;
}

uint16_t ReadSettingsNumber(std::u16string_view text) {
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == 0x3000; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  const bool negative = !text.empty() && text.front() == u'-';
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  int64_t value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + (c - u'0');
    if (value > int64_t{1} << 31) return 0;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return 0;
  return static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFF);
}

bool DownloadParamsAcceptable(const DownloadParams& params) {
  return params.threadCount >= kMinThreads && params.threadCount <= kMaxThreads &&
         params.timeoutSec >= kMinTimeoutSec;
}

std::u16string_view CutAtCharacter(std::u16string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // A high surrogate as the last unit kept would lose its partner.
  if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF && text[end] >= 0xDC00 &&
      text[end] <= 0xDFFF) {
    --end;
  }
  return text.substr(0, end);
}

}  // namespace bv
