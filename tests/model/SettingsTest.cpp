#include "model/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "MyCode/StringCtrl.h"
#include "RecordingWindow.h"
#include "runs/OwnSettings.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

// A fresh data folder per test, removed afterwards.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("brisvane-settings-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_.dataDir = FromUtf8(dir_.string() + "/");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path PathOf(std::u16string_view name) const { return dir_ / ToUtf8(name); }
  fs::path SoftDat() const { return PathOf(kSavedSettingsFileName); }

  void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good());
  }
  std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ExtendedSettings LoadIni(const std::string& bytes) {
    WriteFile(PathOf(kExtendedSettingsFileName), bytes);
    LoadExtendedSettings(state_);
    return state_.SnapshotExt();
  }

  fs::path dir_;
  AppState state_;
  RecordingWindow window_;
};

// ---------------------------------------------------------------------------
// Extended settings file
// ---------------------------------------------------------------------------

using Field = int64_t (*)(const ExtendedSettings&);
int64_t V2(const ExtendedSettings& e) {
  return e.v2Encoding;
}
int64_t V3(const ExtendedSettings& e) {
  return e.v3Encoding;
}
int64_t SiteName(const ExtendedSettings& e) {
  return e.siteNameMode;
}
int64_t Price(const ExtendedSettings& e) {
  return e.priceInName;
}
int64_t Delta(const ExtendedSettings& e) {
  return e.priceDelta;
}
int64_t Instagram(const ExtendedSettings& e) {
  return e.instagramFetchMode;
}
int64_t Jd(const ExtendedSettings& e) {
  return e.jdFetchMode;
}

void ExpectDefaults(const ExtendedSettings& e) {
  EXPECT_EQ(e.v2Encoding, 0);
  EXPECT_EQ(e.v3Encoding, 0);
  EXPECT_EQ(e.siteNameMode, 1);
  EXPECT_FALSE(e.priceInName);
  EXPECT_EQ(e.priceDelta, 0);
  EXPECT_EQ(e.instagramFetchMode, 1);
  EXPECT_EQ(e.jdFetchMode, 1);
}

TEST_F(SettingsFiles, IniValuesConvert) {
  const struct {
    const char* ini;
    Field field;
    int64_t expected;
  } cases[] = {
      // Encoding keywords: first one the value begins with, case-sensitive.
      {"[QQ空间]\nV2编码=UTF8\n", V2, 2},
      {"[QQ空间]\nV2编码=utf8\n", V2, 0},
      {"[QQ空间]\nV2编码=BIG5-HKSCS\n", V2, 8},
      {"[QQ空间]\nV2编码=AUTO\n", V2, 16},
      {"[QQ空间]\nV2编码=GBK\n", V2, 0},
      {"[QQ空间]\nV2编码=\n", V2, 0},
      {"[QQ空间]\nV3编码=UTF8ANSI\n", V3, 2},
      // Price flag.
      {"[淘宝]\n图片名中是否有价格=有\n", Price, 1},
      {"[淘宝]\n图片名中是否有价格=有价格\n", Price, 1},
      {"[淘宝]\n图片名中是否有价格=没有\n", Price, 0},
      {"[淘宝]\n图片名中是否有价格=无\n", Price, 0},
      // Numbers: leading digits, a leading minus, empty gives the default,
      // 32 bits for the price delta and the low 8 bits elsewhere.
      {"[淘宝]\n价格增减=-5\n", Delta, -5},
      {"[淘宝]\n价格增减=12元\n", Delta, 12},
      {"[淘宝]\n价格增减=abc\n", Delta, 0},
      {"[淘宝]\n价格增减=-\n", Delta, 0},
      {"[淘宝]\n价格增减=+3\n", Delta, 0},
      {"[淘宝]\n价格增减=300\n", Delta, 300},
      {"[淘宝]\n价格增减=99999999999\n", Delta, INT_MAX},
      {"[淘宝]\n价格增减=-99999999999\n", Delta, INT_MIN},
      {"[QQ空间]\n取原始名方式=3\n", SiteName, 3},
      {"[QQ空间]\n取原始名方式=300\n", SiteName, 44},
      {"[QQ空间]\n取原始名方式=\n", SiteName, 1},
      {"[QQ空间]\n取原始名方式=abc\n", SiteName, 0},
      {"[京东]\n图片获取方式=2\n", Jd, 2},
      {"[京东]\n图片获取方式=2\n", Instagram, 1},
      // Profile rules: names ignore case, blanks and one pair of quotes go,
      // the first section and the first key win.
      {"[instagram]\n图片获取方式='7'\n", Instagram, 7},
      {"[QQ空间]\nv2编码=UTF8\n", V2, 2},
      {"  [ 淘宝 ]  \n\t价格增减   =   8  \n", Delta, 8},
      {"[淘宝]\n价格增减=\"-9\"\n", Delta, -9},
      {"[QQ空间]\nV2编码=\"UTF8\"\n", V2, 2},
      {"[淘宝]\n价格增减=\"5\n", Delta, 0},
      {"[淘宝]\n价格增减=1\n价格增减=2\n", Delta, 1},
      {"[淘宝]\n价格=1\n[淘宝]\n价格增减=3\n", Delta, 0},
      {"[淘宝]\r\n;价格增减=4\r\n价格增减=5\r\n", Delta, 5},
      {"[淘宝]\r价格增减=6\r", Delta, 6},
      {"价格增减=6\n[淘宝]\n", Delta, 0},
      {"[QQ空间]\n价格增减=7\n", Delta, 0},
      {"[淘宝]\n价格增减\n", Delta, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    EXPECT_EQ(c.field(LoadIni(c.ini)), c.expected);
  }
}

TEST_F(SettingsFiles, IniReadsEveryTextEncoding) {
  const std::u16string text =
      u"[QQ空间]\r\nV2编码=UTF8\r\n[淘宝]\r\n图片名中是否有价格=有\r\n价格增减=-3\r\n"
      u"[京东]\r\n图片获取方式=4\r\n";
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : text) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  const std::string gbk = WideToGbk(text);
  ASSERT_EQ(IsUtf8Text(gbk.data(), gbk.size()), 0);  // really exercises the GBK path

  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"UTF-8", ToUtf8(text)},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + ToUtf8(text)},
      {"UTF-16LE with BOM", utf16},
      {"GBK", gbk},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const ExtendedSettings e = LoadIni(f.bytes);
    EXPECT_EQ(e.v2Encoding, 2);
    EXPECT_TRUE(e.priceInName);
    EXPECT_EQ(e.priceDelta, -3);
    EXPECT_EQ(e.jdFetchMode, 4);
    EXPECT_EQ(e.instagramFetchMode, 1);
  }
}

// Each run re-reads the file: edits take effect, a removed file or key
// brings the defaults back rather than keeping the last values.
TEST_F(SettingsFiles, IniIsReReadEachTime) {
  LoadExtendedSettings(state_);
  ExpectDefaults(state_.SnapshotExt());

  EXPECT_EQ(LoadIni("[淘宝]\n图片名中是否有价格=有\n价格增减=5\n").priceDelta, 5);
  const ExtendedSettings edited = LoadIni("[淘宝]\n价格增减=7\n");
  EXPECT_EQ(edited.priceDelta, 7);
  EXPECT_FALSE(edited.priceInName);

  ExpectDefaults(LoadIni(""));
  ExpectDefaults(LoadIni("[淘宝]\n[QQ空间]\n[京东]\n[Instagram]\n"));

  LoadIni("[淘宝]\n价格增减=5\n");
  fs::remove(PathOf(kExtendedSettingsFileName));
  LoadExtendedSettings(state_);
  ExpectDefaults(state_.SnapshotExt());
}

TEST_F(SettingsFiles, IniReaderReturnsWholeValuesAndReadsFirst64Characters) {
  const std::string longValue(2000, 'x');
  WriteFile(dir_ / "a.ini", "[S]\nlong=" + longValue + "\nempty=\nzeros=" + std::string(64, '0') +
                                "7\nshort=" + std::string(63, '0') + "7\n");
  const CIni ini(FromUtf8((dir_ / "a.ini").string()));
  EXPECT_EQ(ini.ReadString(u"S", u"long", u"d"), FromUtf8(longValue));
  EXPECT_EQ(ini.ReadString(u"S", u"empty", u"d"), u"");
  EXPECT_EQ(ini.ReadString(u"S", u"missing", u"d"), u"d");
  EXPECT_EQ(ini.ReadString(u"T", u"long", u"d"), u"d");
  EXPECT_EQ(ini.ReadNumber(u"S", u"empty", 42), 42);
  EXPECT_EQ(ini.ReadNumber(u"S", u"zeros", 42), 0);
  EXPECT_EQ(ini.ReadNumber(u"S", u"short", 42), 7);

  const CIni absent(FromUtf8((dir_ / "none.ini").string()));
  EXPECT_EQ(absent.ReadString(u"S", u"long", u"d"), u"d");
  EXPECT_EQ(absent.ReadNumber(u"S", u"long", 9), 9);
}

// ---------------------------------------------------------------------------
// soft.dat
// ---------------------------------------------------------------------------

constexpr std::size_t kNameRules = 192;
constexpr std::size_t kUrlHistoryAt = 11808;
constexpr std::size_t kSavePathHistoryAt = 15808;

void Put16(std::string& image, std::size_t at, uint16_t v) {
  image[at] = static_cast<char>(v & 0xFF);
  image[at + 1] = static_cast<char>(v >> 8);
}
void PutText(std::string& image, std::size_t at, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) Put16(image, at + 2 * i, text[i]);
}
std::size_t RulesAt(int kind) {
  return kNameRules + 484 * static_cast<std::size_t>(kind);
}

// An image whose every kind has valid download parameters, so nothing in it
// needs repairing.
std::string ValidImage() {
  std::string image(kSavedSettingsSize, '\0');
  for (int k = 0; k < kServiceKindCount; ++k) {
    Put16(image, 8 * k + 0, static_cast<uint16_t>(3 * k));
    Put16(image, 8 * k + 2, static_cast<uint16_t>(1000 + k));
    Put16(image, 8 * k + 4, static_cast<uint16_t>(1 + k % 15));
    Put16(image, 8 * k + 6, static_cast<uint16_t>(10 + k));
  }
  return image;
}

std::string Bytes(const SavedSettings& s) {
  return std::string(reinterpret_cast<const char*>(&s), sizeof s);
}

TEST_F(SettingsFiles, HandBuiltImageReadsIntoFieldsAndWritesBackIdentical) {
  std::string image = ValidImage();
  PutText(image, RulesAt(11) + 0, u"前缀?1_");
  PutText(image, RulesAt(11) + 2 * 8, u"leftover");  // after the NUL: kept as it is
  PutText(image, RulesAt(11) + 400, u"(店)");
  Put16(image, RulesAt(11) + 480, 0x0123);
  image[RulesAt(11) + 482] = 2;
  image[RulesAt(11) + 483] = 1;
  PutText(image, RulesAt(23) + 240, u"替换");
  Put16(image, RulesAt(23) + 480, 0xFFFF);
  PutText(image, kUrlHistoryAt, u"https://shop123.taobao.com/");
  PutText(image, kUrlHistoryAt + 4 * 800, u"https://detail.1688.com/offer/1.html");
  PutText(image, kSavePathHistoryAt + 800, u"/home/user/图片/");
  PutText(image, kSavePathHistoryAt + 4 * 800, u"/tmp/最后");
  WriteFile(SoftDat(), image);

  LoadSavedSettings(state_, window_);
  const SavedSettings s = state_.SnapshotSaved();
  EXPECT_EQ(s.downloadParams[3].minSizeKb, 9);
  EXPECT_EQ(s.downloadParams[3].maxSizeKb, 1003);
  EXPECT_EQ(s.downloadParams[3].threadCount, 4);
  EXPECT_EQ(s.downloadParams[3].timeoutSec, 13);
  EXPECT_EQ(s.downloadParams[23].threadCount, 9);
  EXPECT_EQ(FixedText(s.nameRules[11].filePrefix), u"前缀?1_");
  EXPECT_EQ(FixedText(s.nameRules[11].folderSuffix), u"(店)");
  EXPECT_EQ(s.nameRules[11].options, 0x0123);
  EXPECT_EQ(s.nameRules[11].fileNameBase, 2);
  EXPECT_EQ(s.nameRules[11].folderNameMode, 1);
  EXPECT_EQ(FixedText(s.nameRules[23].replaceTo), u"替换");
  EXPECT_EQ(s.nameRules[23].options, 0xFFFF);
  EXPECT_EQ(FixedText(s.urlHistory[0]), u"https://shop123.taobao.com/");
  EXPECT_EQ(FixedText(s.urlHistory[1]), u"");
  EXPECT_EQ(FixedText(s.savePathHistory[1]), u"/home/user/图片/");

  // The boxes list the non-empty entries, newest first.
  EXPECT_EQ(window_.ComboItems(ctl::kAddressBox),
            (std::vector<std::u16string>{u"https://shop123.taobao.com/",
                                         u"https://detail.1688.com/offer/1.html"}));
  EXPECT_EQ(window_.ComboItems(ctl::kSavePathBox),
            (std::vector<std::u16string>{u"/home/user/图片/", u"/tmp/最后"}));

  // Loading saved the file, and saving again changes nothing.
  EXPECT_EQ(ReadFile(SoftDat()), image);
  EXPECT_EQ(Bytes(s), image);
  ASSERT_TRUE(SaveSavedSettings(state_));
  EXPECT_EQ(ReadFile(SoftDat()), image);
}

TEST_F(SettingsFiles, FirstRunCreatesTheFileWithDefaults) {
  LoadSavedSettings(state_, window_);
  ASSERT_EQ(fs::file_size(SoftDat()), 19808u);
  EXPECT_EQ(ReadFile(SoftDat()), Bytes(FirstRunSettings()));
  EXPECT_TRUE(window_.ComboItems(ctl::kAddressBox).empty());
  EXPECT_TRUE(window_.ComboItems(ctl::kSavePathBox).empty());

  // A second start reads the defaults back from the file.
  AppState second;
  second.dataDir = state_.dataDir;
  RecordingWindow window;
  LoadSavedSettings(second, window);
  const SavedSettings s = second.SnapshotSaved();
  EXPECT_EQ(s.nameRules[11].options, 0x0012);
  EXPECT_EQ(s.nameRules[7].options, 0x0092);
  EXPECT_EQ(s.nameRules[0].options, 0x0010);
  EXPECT_EQ(s.nameRules[8].fileNameBase, 1);
  EXPECT_EQ(FixedText(s.nameRules[17].filePrefix), u"?2) ");
  for (const DownloadParams& p : s.downloadParams) {
    EXPECT_EQ(p.threadCount, 5);
    EXPECT_EQ(p.timeoutSec, 30);
  }
}

TEST_F(SettingsFiles, RepairsAreWrittenBackAtOnce) {
  const struct {
    int kind;
    uint16_t threads, timeout, expectThreads, expectTimeout;
  } cases[] = {
      {3, 0, 30, 5, 30}, {4, 16, 30, 5, 30},    {5, 15, 9, 15, 30},
      {6, 1, 10, 1, 10}, {7, 0xFFFF, 0, 5, 30},
  };
  std::string image = ValidImage();
  std::string repaired = image;
  for (const auto& c : cases) {
    Put16(image, 8 * c.kind + 4, c.threads);
    Put16(image, 8 * c.kind + 6, c.timeout);
    Put16(repaired, 8 * c.kind + 4, c.expectThreads);
    Put16(repaired, 8 * c.kind + 6, c.expectTimeout);
  }
  WriteFile(SoftDat(), image);

  LoadSavedSettings(state_, window_);
  const SavedSettings s = state_.SnapshotSaved();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(s.downloadParams[c.kind].threadCount, c.expectThreads);
    EXPECT_EQ(s.downloadParams[c.kind].timeoutSec, c.expectTimeout);
  }
  // The file already holds the repairs and nothing else changed; an existing
  // file never gets the first-run options.
  EXPECT_EQ(ReadFile(SoftDat()), repaired);
  EXPECT_EQ(s.nameRules[11].options, 0);
}

// A short file leaves the rest zero (then repaired), a long one is cut to the
// image size; either way the file is rewritten whole.
TEST_F(SettingsFiles, ShortAndLongFiles) {
  std::string image = ValidImage();
  PutText(image, kUrlHistoryAt, u"https://a.example/");
  for (std::size_t size :
       {std::size_t{0}, std::size_t{5}, std::size_t{100}, std::size_t{kUrlHistoryAt + 10},
        kSavedSettingsSize - 1, kSavedSettingsSize + 500}) {
    SCOPED_TRACE(size);
    std::string file = image.substr(0, size);
    file.resize(size, 'Z');
    WriteFile(SoftDat(), file);

    SavedSettings expected;
    std::memset(&expected, 0, sizeof expected);
    std::memcpy(&expected, image.data(), std::min(size, kSavedSettingsSize));
    RepairDownloadParams(expected);

    RecordingWindow window;
    LoadSavedSettings(state_, window);
    EXPECT_EQ(Bytes(state_.SnapshotSaved()), Bytes(expected));
    EXPECT_EQ(ReadFile(SoftDat()), Bytes(expected));
    EXPECT_EQ(state_.SnapshotSaved().nameRules[11].options, 0);  // not a first run
  }
}

// Values out of range other than threads and time-outs are kept; a text
// without a NUL in its width is read to its width and written back as it was.
TEST_F(SettingsFiles, DamagedFieldsAreKeptAsRead) {
  std::string image = ValidImage();
  const std::u16string full(kHistoryUnits, u'界');
  PutText(image, kUrlHistoryAt + 800, full);
  PutText(image, RulesAt(2), std::u16string(kNameRuleTextUnits, u'n'));
  image[RulesAt(2) + 482] = 7;
  WriteFile(SoftDat(), image);

  LoadSavedSettings(state_, window_);
  const SavedSettings s = state_.SnapshotSaved();
  EXPECT_EQ(FixedText(s.urlHistory[1]), full);
  EXPECT_EQ(FixedText(s.nameRules[2].filePrefix), std::u16string(kNameRuleTextUnits, u'n'));
  EXPECT_EQ(s.nameRules[2].fileNameBase, 7);
  EXPECT_EQ(window_.ComboItems(ctl::kAddressBox), std::vector<std::u16string>{full});
  EXPECT_EQ(ReadFile(SoftDat()), image);
}

// A settings file that exists but cannot be opened is not overwritten with
// defaults at start-up.
TEST_F(SettingsFiles, UnopenableFileIsNotReplacedByDefaults) {
  fs::create_symlink(SoftDat(), SoftDat());  // opening it fails (symlink loop)
  LoadSavedSettings(state_, window_);
  EXPECT_EQ(Bytes(state_.SnapshotSaved()), Bytes(FirstRunSettings()));
  EXPECT_TRUE(fs::is_symlink(SoftDat()));
}

TEST_F(SettingsFiles, SaveReplacesTheFileAndKeepsItsMode) {
  WriteFile(SoftDat(), ValidImage());
  fs::permissions(SoftDat(), fs::perms(0640));
  LoadSavedSettings(state_, window_);
  {
    std::lock_guard lock(state_.settingsMutex);
    state_.saved.downloadParams[0].threadCount = 12;
  }
  ASSERT_TRUE(SaveSavedSettings(state_));
  std::string expected = ValidImage();
  Put16(expected, 4, 12);
  EXPECT_EQ(ReadFile(SoftDat()), expected);
  EXPECT_EQ(fs::status(SoftDat()).permissions(), fs::perms(0640));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A read-only file or a missing data folder: nothing is written, false comes
// back and the settings stay in memory.
TEST_F(SettingsFiles, UnwritableFileIsLeftAlone) {
  std::string image = ValidImage();
  Put16(image, 4, 0);  // needs a repair
  WriteFile(SoftDat(), image);
  fs::permissions(SoftDat(), fs::perms(0444));
  LoadSavedSettings(state_, window_);
  EXPECT_EQ(state_.SnapshotSaved().downloadParams[0].threadCount, 5);
  EXPECT_FALSE(SaveSavedSettings(state_));
  EXPECT_EQ(ReadFile(SoftDat()), image);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  AppState elsewhere;
  elsewhere.dataDir = FromUtf8((dir_ / "missing").string() + "/");
  EXPECT_FALSE(SaveSavedSettings(elsewhere));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// ---------------------------------------------------------------------------
// History
// ---------------------------------------------------------------------------

std::vector<std::u16string> Entries(const char16_t (&entries)[kHistoryEntries][kHistoryUnits]) {
  std::vector<std::u16string> out;
  for (const auto& e : entries) out.push_back(FixedText(e));
  return out;
}

TEST(AddToHistory, RefusesTextsThatDoNotFit) {
  const struct {
    std::size_t length;
    int expected;
  } cases[] = {{399, 1}, {400, 0}, {1000, 0}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    SavedSettings s = FirstRunSettings();
    const std::u16string text(c.length, u'a');
    EXPECT_EQ(AddToHistory(s, kUrlHistory, text), c.expected);
    EXPECT_EQ(FixedText(s.urlHistory[0]), c.expected ? text : u"");
  }
}

TEST(AddToHistory, DuplicatesIgnoringCaseAreRefused) {
  const struct {
    std::u16string_view stored, added;
    int expected;
  } cases[] = {
      {u"https://Shop.Example/A", u"HTTPS://shop.example/a", 0},
      {u"/home/Ünïcode/ÉTÉ", u"/home/üNÏCODE/été", 0},
      {u"Łódź", u"łÓDŹ", 0},
      {u"ΣΟΦΙΑ Άλφα", u"σοφια άΛΦΑ", 0},
      {u"Москва Ёлка", u"москва ёЛКА", 0},
      {u"ＡＢＣ店", u"ａｂｃ店", 0},
      {u"https://shop.example/a", u"https://shop.example/b", 1},
      {u"https://shop.example/a", u"https://shop.example/a/", 1},
      {u"店铺", u"店舖", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.added));
    SavedSettings s = FirstRunSettings();
    ASSERT_EQ(AddToHistory(s, kSavePathHistory, c.stored), 1);
    ASSERT_EQ(AddToHistory(s, kSavePathHistory, u"/newer"), 1);
    const std::string before = Bytes(s);
    EXPECT_EQ(AddToHistory(s, kSavePathHistory, c.added), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(Bytes(s), before);  // the existing entry keeps its place
    } else {
      EXPECT_EQ(FixedText(s.savePathHistory[0]), c.added);
    }
    EXPECT_EQ(FixedText(s.urlHistory[0]), u"");  // the other history is untouched
  }
}

TEST_F(SettingsFiles, SixthEntryDropsTheOldestAndTheOrderSurvivesARestart) {
  LoadSavedSettings(state_, window_);
  {
    std::lock_guard lock(state_.settingsMutex);
    for (const char16_t* url : {u"u1", u"u2", u"u3", u"u4", u"u5", u"u6"}) {
      EXPECT_EQ(AddToHistory(state_.saved, kUrlHistory, url), 1);
    }
    EXPECT_EQ(AddToHistory(state_.saved, kUrlHistory, u"U4"), 0);
    EXPECT_EQ(AddToHistory(state_.saved, 2, u"x"), 0);
    EXPECT_EQ(Entries(state_.saved.urlHistory),
              (std::vector<std::u16string>{u"u6", u"u5", u"u4", u"u3", u"u2"}));
  }
  ASSERT_TRUE(SaveSavedSettings(state_));

  AppState next;
  next.dataDir = state_.dataDir;
  RecordingWindow window;
  LoadSavedSettings(next, window);
  EXPECT_EQ(window.ComboItems(ctl::kAddressBox),
            (std::vector<std::u16string>{u"u6", u"u5", u"u4", u"u3", u"u2"}));
}

// The number rule of the download settings dialog's boxes.
TEST(SettingsNumbers, ReadAsSignedAndKeptTo16Bits) {
  const struct {
    std::u16string_view text;
    uint16_t value;
  } cases[] = {
      {u"15", 15},        {u" 10 ", 10},       {u"+7", 7},    {u"-1", 65535},
      {u"-65536", 0},     {u"65536", 0},       {u"65541", 5}, {u"2147483647", 65535},
      {u"2147483648", 0}, {u"-2147483648", 0}, {u"abc", 0},   {u"12abc", 0},
      {u"", 0},           {u"-", 0},           {u"1 2", 0},   {u"０", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadSettingsNumber(c.text), c.value) << ToUtf8(c.text);
  }
}

TEST(SettingsNumbers, ThreadsAndTimeOutAreCheckedSizesAreNot) {
  const struct {
    DownloadParams params;  // min, max, threads, time-out
    bool accepted;
  } cases[] = {
      {{0, 0, 15, 10}, true},    {{0, 0, 1, 65535}, true},      {{0, 0, 16, 10}, false},
      {{0, 0, 0, 30}, false},    {{0, 0, 5, 9}, false},         {{0, 0, 65535, 30}, false},
      {{900, 100, 5, 30}, true}, {{65535, 65535, 5, 30}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DownloadParamsAcceptable(c.params), c.accepted)
        << c.params.threadCount << " threads, " << c.params.timeoutSec << " s";
  }
  // The command line's typed numbers must fit their fields before that check.
  EXPECT_FALSE(CheckDownloadParams({65541, 30, 0, 0}));
  EXPECT_FALSE(CheckDownloadParams({5, 30, -1, 0}));
  EXPECT_FALSE(CheckDownloadParams({5, 9, 0, 0}));
  const std::optional<DownloadParams> ok = CheckDownloadParams({15, 10, 900, 100});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->threadCount, 15);
  EXPECT_EQ(ok->minSizeKb, 900);
}

TEST(SettingsNumbers, NameRuleTextsAreCutAtACharacterBoundary) {
  const std::u16string a37(37, u'a');
  const std::u16string a38(38, u'a');
  const struct {
    std::u16string text;
    std::u16string kept;
  } cases[] = {
      {std::u16string(50, u'x'), std::u16string(38, u'x')},
      {a38, a38},
      {a37 + u"\U0001F600", a37},  // the pair would straddle the cut
      {std::u16string(36, u'a') + u"\U0001F600", std::u16string(36, u'a') + u"\U0001F600"},
      {a37 + u"\U0001F600" + u"b", a37},
      {a37 + u"文件名", a37 + u"文"},
      {a37 + u"\xDE00" + u"b", a37 + u"\xDE00"},  // a lone low half is a unit of its own
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutAtCharacter(c.text, kNameRuleTextLimit), c.kept) << ToUtf8(c.text);
  }
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

// brisvane.ini: written whole, read back, hand edits understood, and
// refused values refused.
TEST_F(SettingsFiles, OwnSettingsRoundTripAndRefuse) {
  EXPECT_EQ(LoadOwnSettings(state_.dataDir), OwnSettings{});  // no file: defaults
  OwnSettings own;
  ASSERT_TRUE(SetOwnSetting(own, "manifest", "on"));
  ASSERT_TRUE(SetOwnSetting(own, "original-pictures", "ON"));
  ASSERT_TRUE(SaveOwnSettings(state_.dataDir, own));
  EXPECT_EQ(LoadOwnSettings(state_.dataDir), own);
  EXPECT_NE(ReadFile(PathOf(kOwnSettingsFileName)).find("manifest=on\n"), std::string::npos);

  // Edited by hand: any case, other words for on, blanks around values.
  WriteFile(PathOf(kOwnSettingsFileName), "[Brisvane]\nORIGINAL-PICTURES = Yes\nmanifest=1\n");
  EXPECT_TRUE(LoadOwnSettings(state_.dataDir).originalPictures);
  EXPECT_TRUE(LoadOwnSettings(state_.dataDir).manifest);
  WriteFile(PathOf(kOwnSettingsFileName), "[brisvane]\nmanifest=off\n");
  EXPECT_FALSE(LoadOwnSettings(state_.dataDir).manifest);
  EXPECT_FALSE(LoadOwnSettings(state_.dataDir).originalPictures);

  // Texts: the aria2 that downloads in the program's place. A secret makes
  // the file its owner's alone, and `set` never shows it.
  ASSERT_TRUE(SetOwnSetting(own, "aria2-rpc", "ws://nas:6800/jsonrpc"));
  ASSERT_TRUE(SetOwnSetting(own, "aria2-secret", "s3cret"));
  ASSERT_TRUE(SetOwnSetting(own, "aria2-dir", "/mnt/pictures"));
  ASSERT_TRUE(SetOwnSetting(own, "aria2-list-only", "on"));
  ASSERT_TRUE(SaveOwnSettings(state_.dataDir, own));
  EXPECT_EQ(LoadOwnSettings(state_.dataDir), own);
  EXPECT_EQ(fs::status(PathOf(kOwnSettingsFileName)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  for (const OwnSettingKey& key : kOwnSettingKeys) {
    EXPECT_EQ(OwnSettingShown(own, key), key.secret ? "********" : OwnSettingText(own, key));
  }

  const struct {
    const char* key;
    const char* value;
  } refused[] = {{"manifest", "maybe"},      {"original-pictures", ""},
                 {"colour", "red"},          {"aria2-rpc", "ftp://nas:6800/jsonrpc"},
                 {"aria2-rpc", "http://"},   {"aria2-rpc", "http://nas:6800/json rpc"},
                 {"aria2-secret", "a\nb=c"}, {"aria2-dir", "pictures"}};
  for (const auto& r : refused) {
    OwnSettings before = own;
    const Result<> set = SetOwnSetting(own, r.key, r.value);
    EXPECT_FALSE(set) << r.key;
    EXPECT_FALSE(set.reason.empty());
    EXPECT_EQ(own, before);
  }
}

// The new file that replaces brisvane.ini is seen when it is created and just
// before it takes the old one's place: with a secret in it, it is never
// readable by others at either moment, whatever mode the old file had.
std::vector<unsigned> gNewFileModes;

void RecordNewFileMode(const std::string& newFile) {
  struct stat info {};
  gNewFileModes.push_back(stat(newFile.c_str(), &info) == 0 ? info.st_mode & 07777 : 01000);
}

TEST_F(SettingsFiles, AFileWithTheSecretIsPrivateFromItsCreation) {
  const fs::path ini = PathOf(kOwnSettingsFileName);
  WriteFile(ini, "[brisvane]\nmanifest=on\n");
  fs::permissions(ini, fs::perms(0644));
  OwnSettings own;
  own.aria2Rpc = "http://nas:6800/jsonrpc";
  own.aria2Secret = "s3cret";
  gNewFileModes.clear();
  SetNewFileObserver(&RecordNewFileMode);
  const WriteResult saved = SaveOwnSettings(state_.dataDir, own);
  SetNewFileObserver(nullptr);
  ASSERT_TRUE(saved) << saved.reason;
  EXPECT_EQ(gNewFileModes, (std::vector<unsigned>{0600, 0600}));
  EXPECT_EQ(fs::status(ini).permissions() & fs::perms::all, fs::perms(0600));

  // Without a secret, the file keeps the mode it had.
  fs::permissions(ini, fs::perms(0640));
  own.aria2Secret.clear();
  ASSERT_TRUE(SaveOwnSettings(state_.dataDir, own));
  EXPECT_EQ(fs::status(ini).permissions() & fs::perms::all, fs::perms(0640));
}

}  // namespace
}  // namespace bv
