/*
 * Tests the pieces of application state: the first-run SavedSettings and its byte layout, the
 * repair of download parameters, the fixed-width UTF-16 text fields, the texts shown for a
 * record's picture count and access flags, and ItemList with its appending, lookup, unique naming
 * and use from two threads. Number and FirstFreeName compute expected results on their own.
 * FirstFreeName's plain search is compared with AppendUniquelyNamed after every step of a long
 * sequence of appends and renames.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runs/AppState.h"

namespace bv {
namespace {

// Widens the ASCII digits of n to UTF-16, one unit per digit.
std::u16string Number(unsigned n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

TEST(FirstRunSettings, OptionsNamesThreadsAndTimeouts) {
  const SavedSettings s = FirstRunSettings();
  for (int kind = 0; kind < kServiceKindCount; ++kind) {
    SCOPED_TRACE(kind);
    // Options, base and file prefix differ only for the kinds tested by index here; every other
    // kind shares the same defaults.
    uint16_t expected = 0x0010;
    if (kind == 7) expected = 0x0092;
    if (kind == 11 || kind == 16) expected = 0x0012;
    EXPECT_EQ(s.nameRules[kind].options, expected);
    EXPECT_EQ(s.nameRules[kind].fileNameBase, kind == 8 ? 1 : 0);
    EXPECT_EQ(s.nameRules[kind].folderNameMode, 0);
    EXPECT_EQ(FixedText(s.nameRules[kind].filePrefix), kind == 17 ? u"?2) " : u"");
    // The download parameters are the same for every kind: 5 threads, a 30-second timeout, and
    // both size bounds at 0.
    EXPECT_EQ(s.downloadParams[kind].threadCount, 5);
    EXPECT_EQ(s.downloadParams[kind].timeoutSec, 30);
    EXPECT_EQ(s.downloadParams[kind].minSizeKb, 0);
    EXPECT_EQ(s.downloadParams[kind].maxSizeKb, 0);
  }
  for (std::size_t i = 0; i < kHistoryEntries; ++i) {
    EXPECT_EQ(FixedText(s.urlHistory[i]), u"");
    EXPECT_EQ(FixedText(s.savePathHistory[i]), u"");
  }
}

// Values placed at the file's offsets by hand land in the named fields.
TEST(SavedSettingsLayout, FieldsSitAtTheFileOffsets) {
  // 19808 bytes is the size of SavedSettings, as the static_assert below confirms. put16 stores
  // its value low byte first.
  unsigned char image[19808] = {};
  auto put16 = [&](std::size_t at, uint16_t v) {
    image[at] = v & 0xFF;
    image[at + 1] = v >> 8;
  };
  // The download parameters start at offset 0, 8 bytes per kind, as four 16-bit fields in the
  // order minimum, maximum, threads, timeout.
  put16(8 * 3 + 0, 11);                 // kind 3 minSizeKb
  put16(8 * 3 + 2, 2048);               // kind 3 maxSizeKb
  put16(8 * 3 + 4, 7);                  // kind 3 threadCount
  put16(8 * 3 + 6, 45);                 // kind 3 timeoutSec
  // The name rules start at offset 192, 484 bytes per kind. Within one rule the file suffix is at
  // 80, the folder suffix at 400 and the options at 480, followed by one byte each for the base
  // and the folder mode.
  put16(192 + 484 * 11 + 80, u'S');     // kind 11 fileSuffix
  put16(192 + 484 * 11 + 400, u'F');    // kind 11 folderSuffix
  put16(192 + 484 * 11 + 480, 0x0153);  // kind 11 options
  image[192 + 484 * 11 + 482] = 2;      // kind 11 fileNameBase
  image[192 + 484 * 11 + 483] = 1;      // kind 11 folderNameMode
  // Each history holds 5 entries of 800 bytes (400 UTF-16 units). The address history at 11808
  // therefore ends exactly at 15808, where the save folder history begins, and that one ends at
  // 19808. Entry 4 is the oldest and entry 0 the newest.
  put16(11808 + 800 * 4, u'h');         // oldest address
  put16(15808 + 800 * 0, u'/');         // newest save folder

  SavedSettings s;
  static_assert(sizeof image == sizeof s);
  // Reading the image with memcpy only works if SavedSettings has exactly these offsets, with no
  // padding or extra members.
  std::memcpy(&s, image, sizeof s);
  EXPECT_EQ(s.downloadParams[3].minSizeKb, 11);
  EXPECT_EQ(s.downloadParams[3].maxSizeKb, 2048);
  EXPECT_EQ(s.downloadParams[3].threadCount, 7);
  EXPECT_EQ(s.downloadParams[3].timeoutSec, 45);
  EXPECT_EQ(FixedText(s.nameRules[11].fileSuffix), u"S");
  EXPECT_EQ(FixedText(s.nameRules[11].folderSuffix), u"F");
  EXPECT_EQ(s.nameRules[11].options, 0x0153);
  EXPECT_EQ(s.nameRules[11].fileNameBase, 2);
  EXPECT_EQ(s.nameRules[11].folderNameMode, 1);
  EXPECT_EQ(FixedText(s.urlHistory[4]), u"h");
  EXPECT_EQ(FixedText(s.savePathHistory[0]), u"/");
}

TEST(RepairDownloadParams, ThreadAndTimeoutRules) {
  struct Case {
    uint16_t threads, timeout, wantThreads, wantTimeout;
  };
  // A thread count of 0 or above 15 becomes 5, and a timeout of 0 or under 10 becomes 30. Values
  // within range stay as they are, even a 65535-second timeout. changed is true exactly when a
  // value was replaced.
  const Case cases[] = {
      {0, 30, 5, 30}, {16, 30, 5, 30}, {15, 30, 15, 30}, {1, 30, 1, 30},
      {5, 9, 5, 30},  {5, 10, 5, 10},  {5, 0, 5, 30},    {65535, 65535, 5, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << "/" << c.timeout);
    SavedSettings s = FirstRunSettings();
    s.downloadParams[3].threadCount = c.threads;
    s.downloadParams[3].timeoutSec = c.timeout;
    const bool changed = RepairDownloadParams(s);
    EXPECT_EQ(s.downloadParams[3].threadCount, c.wantThreads);
    EXPECT_EQ(s.downloadParams[3].timeoutSec, c.wantTimeout);
    EXPECT_EQ(changed, c.threads != c.wantThreads || c.timeout != c.wantTimeout);
  }
}

TEST(FixedText, ReadsUpToNulOrTheWholeWidth) {
  char16_t field[kNameRuleTextUnits];
  std::fill(std::begin(field), std::end(field), u'x');
  field[3] = u'\0';
  EXPECT_EQ(FixedText(field), u"xxx");
  // A damaged file may leave no NUL: the read stops at the field's width and
  // does not run into the next field.
  struct {
    char16_t damaged[kNameRuleTextUnits];
    // next follows damaged in the same struct, so a read that overran the field would show NO! in
    // the result.
    char16_t next[4] = {u'N', u'O', u'!', u'\0'};
  } pair;
  std::fill(std::begin(pair.damaged), std::end(pair.damaged), u'x');
  EXPECT_EQ(FixedText(pair.damaged), std::u16string(kNameRuleTextUnits, u'x'));
}

TEST(FixedText, StoresWithinTheWidth) {
  char16_t field[kNameRuleTextUnits];
  std::fill(std::begin(field), std::end(field), u'#');
  EXPECT_TRUE(SetFixedText(field, u"前缀"));
  EXPECT_EQ(FixedText(field), u"前缀");
  // SetFixedText clears every unit after the text, not only the one that ends it.
  EXPECT_TRUE(std::all_of(field + 2, std::end(field), [](char16_t c) { return c == 0; }));

  // The field holds 39 units plus the NUL. A 39-unit text fits and returns true; a 40-unit text is
  // cut to 39 and returns false.
  EXPECT_TRUE(SetFixedText(field, std::u16string(39, u'a')));
  EXPECT_EQ(FixedText(field).size(), 39u);
  EXPECT_FALSE(SetFixedText(field, std::u16string(40, u'b')));
  EXPECT_EQ(FixedText(field), std::u16string(39, u'b'));
  EXPECT_EQ(field[39], u'\0');

  // A surrogate pair straddling the cut is dropped whole.
  std::u16string text(38, u'c');
  // 38 units plus a surrogate pair would need 40. The whole pair is dropped, leaving 38 units, not
  // 39 with a lone high surrogate.
  text += u"\U0001F600";
  EXPECT_FALSE(SetFixedText(field, text));
  EXPECT_EQ(FixedText(field), std::u16string(38, u'c'));
}

TEST(RecordTexts, PictureCountAndRemark) {
  // -1 has its own text. Other counts are right-aligned to width 4, and wider numbers are shown in
  // full.
  EXPECT_EQ(PictureCountText(-1), u"未知");
  EXPECT_EQ(PictureCountText(0), u"   0");
  EXPECT_EQ(PictureCountText(42), u"  42");
  EXPECT_EQ(PictureCountText(123456), u"123456");

  struct Case {
    int32_t flags;
    std::u16string_view remark;
  };
  // Bit 0 wins over bit 1, and bit 1 over bit 2; a bit above these alone gives no remark. When the
  // top bit is set, the flags are not read as bits: the low 31 bits print in decimal, zero-padded
  // to eight digits. So 0x80000007 gives 00000007 and -1 gives 2147483647.
  const Case cases[] = {
      {0, u""},
      {1, u"加密相册"},
      {3, u"加密相册"},
      {2, u"私密相册"},
      {6, u"私密相册"},
      {4, u"好友可见"},
      {8, u""},
      {static_cast<int32_t>(0x80000007u), u"00000007"},
      {-1, u"2147483647"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RemarkText(c.flags), c.remark) << c.flags;
  }
}

TEST(ItemList, AppendGetAndClear) {
  ItemList list;
  ST_PERLISTRECORD r;
  r.name = u"一";
  // Append returns the new size, so the first record returns 1 and sits at index 0.
  EXPECT_EQ(list.Append(r), 1u);
  r.name = u"二";
  EXPECT_EQ(list.Append(r), 2u);
  EXPECT_EQ(list.Get(1).name, u"二");
  // A default record has thumbIndex -1.
  EXPECT_EQ(list.Get(0).thumbIndex, -1);
  list.Update(0, [](ST_PERLISTRECORD& rec) { rec.pictureCount = 9; });
  EXPECT_EQ(list.Get(0).pictureCount, 9);
  // Get checks the index and throws std::out_of_range beyond the end.
  EXPECT_THROW(list.Get(2), std::out_of_range);
  list.Clear();
  EXPECT_EQ(list.Size(), 0u);
  // An index kept from the cleared list finds nothing and changes nothing.
  EXPECT_FALSE(list.Find(1));
  bool ran = false;
  EXPECT_FALSE(list.Update(1, [&](ST_PERLISTRECORD&) { ran = true; }));
  EXPECT_FALSE(ran);
  list.Append(r);
  // After Clear, index 0 is the newly appended record.
  EXPECT_EQ(list.Find(0)->name, u"二");
}

// The numbering as a plain search from 1 for every record gives it.
std::u16string FirstFreeName(const std::vector<std::u16string>& names, const std::u16string& base) {
  const auto taken = [&](const std::u16string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::u16string name = base;
  // Tries base, then base (1), base (2) and so on, until the name is held by no record. A name
  // only counts as taken when some record holds it exactly.
  for (unsigned n = 1; taken(name); ++n) name = base + u" (" + Number(n) + u")";
  return name;
}

TEST(ItemList, NumbersRepeatedNamesAsASearchFromOneWould) {
  // Append a name, or rename record `index` (as the album list does when it
  // cuts a long name) to `name`.
  struct Step {
    int index;  // -1: append
    std::u16string name;
  };
  // Worked example: the second 红裙 becomes 红裙 (1), the literal 红裙 (2) is still free, and the next
  // 红裙 skips both to 红裙 (3). Step 8 gives 红裙 (5), because 红裙 (0) and 红裙 (05) do not block any
  // number. Renaming record 1 to 改名 frees 红裙 (1) for the next append.
  const std::vector<Step> steps = {
      {-1, u"红裙"},
      {-1, u"红裙"},
      {-1, u"红裙 (2)"},
      {-1, u"红裙"},
      {-1, u"红裙"},
      {-1, u"红裙 (1)"},
      {-1, u"红裙 (0)"},
      {-1, u"红裙 (05)"},
      {-1, u"红裙"},
      {1, u"改名"},
      {-1, u"红裙"},
      {-1, u"红裙"},
      {4, u"红裙 (9)"},
      {-1, u"红裙"},
      {-1, u"红裙"},
      {-1, u"红裙"},
      {-1, u"红裙"},
      {-1, u"红裙"},
      {-1, u"红裙"},
      {-1, u"红裙 (1) (1)"},
      {-1, u"红裙 (1)"},
      {-1, u"红裙 (1)"},
      {0, u"蓝裙"},
      {-1, u"红裙"},
      {-1, u"红裙"},
      {-1, u"(1)"},
      {-1, u"(1)"},
      {-1, u""},
      {-1, u""},
      {-1, u" (1)"},
      {-1, u"红裙 (1"},
      {-1, u"红裙 (1"},
      {-1, u"红裙 (4294967295)"},
      {-1, u"红裙 (4294967296)"},
      {-1, u"红裙"},
  };
  ItemList list;
  std::vector<std::u16string> expected;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(i);
    if (step.index < 0) {
      ST_PERLISTRECORD r;
      r.name = step.name;
      expected.push_back(FirstFreeName(expected, step.name));
      // AppendUniquelyNamed returns the new size like Append, and must store the same name the
      // plain search picks.
      EXPECT_EQ(list.AppendUniquelyNamed(r), expected.size());
    } else {
      // Renames go through Update and bypass the numbering, so they can take or free names that
      // the next append must see.
      list.Update(static_cast<std::size_t>(step.index),
                  [&](ST_PERLISTRECORD& r) { r.name = step.name; });
      expected[static_cast<std::size_t>(step.index)] = step.name;
    }
    ASSERT_EQ(list.Size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(list.Get(k).name, expected[k]) << k;
  }
  // A few of them spelled out.
  EXPECT_EQ(expected[2], u"红裙 (2)");
  EXPECT_EQ(expected[3], u"红裙 (3)");
  EXPECT_EQ(expected[4], u"红裙 (9)");
  EXPECT_EQ(expected[5], u"红裙 (1) (1)");
  EXPECT_EQ(expected[9], u"红裙 (1)");
  // After a clear the numbering starts again.
  list.Clear();
  ST_PERLISTRECORD r;
  r.name = u"红裙";
  list.AppendUniquelyNamed(r);
  list.AppendUniquelyNamed(r);
  // After Clear, the second 红裙 gets (1) again instead of continuing from the earlier numbers.
  EXPECT_EQ(list.Get(1).name, u"红裙 (1)");
}

// The list worker appends while the window thread reads rows.
TEST(ItemList, ReadsWhileAnotherThreadAppends) {
  ItemList list;
  constexpr int kCount = 2000;
  std::thread writer([&] {
    for (int i = 0; i < kCount; ++i) {
      ST_PERLISTRECORD r;
      r.sequence = i;
      // Each record's sequence equals its position, so the reader can check that every row arrives
      // whole and in order.
      list.Append(std::move(r));
    }
  });
  std::size_t seen = 0;
  // The reader polls Size and checks each new row as soon as it appears, spinning until all 2000
  // have been seen.
  while (seen < kCount) {
    const std::size_t n = list.Size();
    for (; seen < n; ++seen) ASSERT_EQ(list.Get(seen).sequence, static_cast<int32_t>(seen));
  }
  writer.join();
}

TEST(AppState, StartsEmptyAndIdle) {
  AppState state;
  EXPECT_EQ(state.items.Size(), 0u);
  EXPECT_EQ(state.serviceKind, 0u);
  EXPECT_EQ(state.listState, kIdle);
  EXPECT_EQ(state.downloadState, kDownloadIdle);
  EXPECT_EQ(state.thumbState, kIdle);
  EXPECT_FALSE(state.ready);
  EXPECT_EQ(state.thumbsPerRow, 6);
  EXPECT_EQ(state.thumbWidth, 113);
  EXPECT_EQ(state.thumbHeight, 120);
  // The extended settings are read through SnapshotExt rather than from a field of state.
  const ExtendedSettings ext = state.SnapshotExt();
  EXPECT_EQ(ext.siteNameMode, 1);
  EXPECT_EQ(ext.instagramFetchMode, 1);
  EXPECT_EQ(ext.jdFetchMode, 1);
  EXPECT_FALSE(ext.priceInName);
  EXPECT_EQ(ext.priceDelta, 0);
}

}  // namespace
}  // namespace bv
