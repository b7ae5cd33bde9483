/*
 * Tests how the picture-list builder names, places and records each picture a parser offers for an
 * item, using the NamingTest fixture. Each test sets the naming rules through Rules(), calls
 * StartItem, offers pictures with Add, then reads back the batch's addresses, file names, header
 * texts and folder. It also reads the recording window's status history and the files under the
 * save folder. The cases cover naming bases and escapes, repeat counters, item folders and the
 * last-download marker. They also cover refusing paths outside the save folder, and the byte
 * limits for one path component and for a whole path.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <ctime>
#include <set>

#include "MyCode/PictureStore.h"
#include "ParseFixture.h"
#include "WindowInterface.h"

namespace bv::parse_test {
namespace {

// Fixture whose records give the record indices that the cases pass to Add.
class PictureListTest : public NamingTest {
 protected:
  void SetUp() override {
    NamingTest::SetUp();
    // The order fixes record 0 as "Bag", 1 as "Hat" and 2 as "Shoe". Expected names such as
    // "Hat.jpg" and "0003_Shoe_3" depend on these indices.
    AddRecord("Bag");
    AddRecord("Hat");
    AddRecord("Shoe");
  }

  // Sets every naming field at once, with empty replacement lists by default, so no earlier case's
  // prefix, suffix or replacements carry into the next one.
  void SetRules(uint8_t base, const char* prefix, const char* suffix, const char* from = "",
                const char* to = "") {
    Rules().fileNameBase = base;
    SetFixedText(Rules().filePrefix, FromUtf8(prefix));
    SetFixedText(Rules().fileSuffix, FromUtf8(suffix));
    SetFixedText(Rules().replaceFrom, FromUtf8(from));
    SetFixedText(Rules().replaceTo, FromUtf8(to));
  }
};

// One picture as a parser offers it: its address and the name the parser suggests for it.
struct Picture {
  const char* address;
  const char* suggestedName;
};

// One naming case: the rules, the record index, the pictures in order and the file names expected
// for them in the same order.
struct NamingCase {
  const char* label;
  uint8_t base;
  const char* prefix;
  const char* suffix;
  const char* replaceFrom;
  const char* replaceTo;
  std::size_t record;
  std::vector<Picture> pictures;
  std::vector<std::string> fileNames;
};

TEST_F(PictureListTest, FileNames) {
  const std::vector<NamingCase> cases = {
      {"numbered",
       kNameFromSequence,
       "",
       "",
       "",
       "",
       0,
       {{"http://x/a.jpg", "主图_1"}, {"http://x/b.jpg", "主图_2"}, {"http://x/c.gif", "描述_1"}},
       {"1.jpg", "2.jpg", "3.jpg"}},
      {"unknown base numbers too", 7, "", "", "", "", 0, {{"http://x/a.png", "a.png"}}, {"1.jpg"}},
      {"address with repeated last part",
       kNameFromAddress,
       "",
       "",
       "",
       "",
       0,
       {{"http://img.x.com/a/b/pic.png", "主图_1"},
        {"http://img.y.com/c/pic.png", "主图_2"},
        {"pic.gif", "主图_3"}},
       {"pic.png", "pic.png(1).png", "3.jpg"}},
      {"repeated description",
       kNameFromDescription,
       "",
       "",
       "",
       "",
       0,
       {{"http://x/a.jpg", "主图_1"}, {"http://x/b.jpg", "主图_1"}, {"http://x/c.jpg", "主图_1"}},
       {"主图_1.jpg", "主图_1(1).jpg", "主图_1(2).jpg"}},
      {"counter skips a name already in the batch",
       kNameFromDescription,
       "",
       "",
       "",
       "",
       0,
       {{"http://x/a.jpg", "x"}, {"http://x/b.jpg", "x(1)"}, {"http://x/c.jpg", "x"}},
       {"x.jpg", "x(1).jpg", "x(2).jpg"}},
      {"repeats are found without regard to case",
       kNameFromDescription,
       "",
       "",
       "",
       "",
       0,
       {{"http://x/a.png", "A.PNG"}, {"http://x/b.png", "a.png"}},
       {"A.PNG", "a.png(1).png"}},
      {"empty description falls back to the record name",
       kNameFromDescription,
       "",
       "",
       "",
       "",
       1,
       {{"http://x/a.jpg", ""}, {"http://x/b.jpg", "???"}},
       {"Hat.jpg", "Hat(1).jpg"}},
      {"picture extensions kept as written, others get .jpg",
       kNameFromDescription,
       "",
       "",
       "",
       "",
       0,
       {{"http://x/1", "a.JPEG"},
        {"http://x/2", "b.webp"},
        {"http://x/3", "c.Tif"},
        {"http://x/4", "d.gif.bmp"},
        {"http://x/5", "e."}},
       {"a.JPEG", "b.webp.jpg", "c.Tif", "d.gif.bmp", "e.jpg"}},
      {"sequence prefix on the third record",
       kNameFromSequence,
       "?9-",
       "",
       "",
       "",
       2,
       {{"http://x/a.jpg", "主图_1"}, {"http://x/b.jpg", "主图_2"}},
       {"0003-1.jpg", "0003-2.jpg"}},
      {"every escape",
       kNameFromSequence,
       "?1_?2_?3_?4_?5_?6_?7_?8_?9_",
       "",
       "",
       "",
       1,
       {{"http://x/a.jpg", ""}, {"http://x/b.jpg", ""}},
       {"Hat_1_2_40_50_6_3_小店_0002_1.jpg", "Hat_2_2_40_50_6_3_小店_0002_2.jpg"}},
      {"prefix, suffix and replacement list",
       kNameFromDescription,
       "P_",
       "_s",
       "主图|_",
       "main|-",
       0,
       {{"http://x/a.jpg", "主图_1"}},
       {"P-main-1-s.jpg"}},
      {"whole name cleaned after the escapes",
       kNameFromDescription,
       "<",
       "?0",
       "",
       "",
       0,
       {{"http://x/a.jpg", "a/b:c"}},
       {"abc0.jpg"}},
      // "@" stands for the save folder.
      {"absolute name used unchanged",
       kNameFromDescription,
       "?9-",
       "_s",
       "",
       "",
       0,
       {{"http://x/a.gif", "@p/x.gif"}, {"http://x/b.gif", "@p/x.gif"}, {"http://x/c", "@q/a?b"}},
       {"@p/x.gif", "@p/x.gif(1).gif", "@q/a?b.jpg"}},
  };
  // Names starting with "@" become paths under the save folder, so the absolute-name case needs no
  // knowledge of where the fixture put that folder.
  const auto placed = [this](const std::string& text) {
    return text.starts_with("@") ? ToUtf8(saveFolder) + text.substr(1) : text;
  };
  // Record 1 gets rating 40 and sales 50, and selectedCount and shopName are set below. The "every
  // escape" case shows them as ?4, ?5, ?6 and ?8, next to ?1 "Hat", ?2 the picture number and ?9
  // "0002". "P_主图_1_s" with the list "主图|_" to "main|-" becomes "P-main-1-s", so replacements run
  // over prefix and suffix too.
  state.items.Update(1, [](ST_PERLISTRECORD& r) {
    r.rating = 40;
    r.salesNumber = 50;
  });
  selectedCount = 6;
  shopName = u"小店";

  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh item for each case, so names from earlier cases are not taken and numbering restarts
    // at 1.
    StartItem();
    SetRules(c.base, c.prefix, c.suffix, c.replaceFrom, c.replaceTo);
    for (const Picture& p : c.pictures) Add(p.address, placed(p.suggestedName), c.record);
    std::vector<std::string> expected;
    for (const std::string& name : c.fileNames) expected.push_back(placed(name));
    EXPECT_EQ(FileNames(), expected);
    // No case asks for an item folder, so pictures go straight into the save folder.
    EXPECT_EQ(Batch().folder, saveFolder);
  }
}

// The lists stay parallel, the status line counts, and the source-name file
// gets the parser's names rather than the file names.
TEST_F(PictureListTest, RecordsEachPicture) {
  SetRules(kNameFromSequence, "", "");
  // With OptNameListFile the builder writes the suggested names into a file in the save folder
  // named after the record, "Bag.txt".
  Rules().options = OptNameListFile;
  Add("http://x/a.jpg", "主图_1", 0, "Referer: http://item.taobao.com/");
  // Offered with no header, so its header text is stored as empty and the header list stays as
  // long as the address and name lists.
  Add("http://x/b.jpg", "描述_1", 0);

  EXPECT_EQ(Urls(), (std::vector<std::string>{"http://x/a.jpg", "http://x/b.jpg"}));
  EXPECT_EQ(FileNames(), (std::vector<std::string>{"1.jpg", "2.jpg"}));
  EXPECT_EQ(Utf8List(Batch().headerTexts),
            (std::vector<std::string>{"Referer: http://item.taobao.com/", ""}));
  EXPECT_EQ(window.TextHistory(ctl::kStatusDetail),
            (std::vector<std::u16string>{u"已获取到1张图片信息", u"已获取到2张图片信息"}));
  // The file is UTF-16LE with the FF FE byte-order mark and CRLF line ends, one suggested name per
  // picture.
  EXPECT_EQ(ReadBytes(dir / "save" / "Bag.txt"), "\xFF\xFE" + Utf16Le("主图_1\r\n描述_1\r\n"));

  // The next item starts its own file afresh.
  StartItem();
  Add("http://x/c.jpg", "主图_9", 0);
  // The new item rewrites the file from the start instead of appending to the earlier item's
  // names.
  EXPECT_EQ(ReadBytes(dir / "save" / "Bag.txt"), "\xFF\xFE" + Utf16Le("主图_9\r\n"));
}

struct FolderCase {
  uint8_t mode;
  const char* prefix;
  const char* suffix;
  std::size_t record;
  const char* subfolder;  // "" when the pictures go straight into the save folder
};

// The item folder is made when the first picture is added. Batch().folder then ends in that
// subfolder plus "/", and stays the same after the second picture.
TEST_F(PictureListTest, ItemFolderMadeOnFirstPicture) {
  // "?9_" plus "Shoe" plus "_?3" on record 2 gives "0003_Shoe_3". With kNoItemFolder a non-empty
  // prefix still yields a subfolder, "Hat-". In "a:" and "?2" the colon is removed and "?2" keeps
  // only its "2", giving "aBag2".
  const std::vector<FolderCase> cases = {
      {kFolderPerItem, "", "", 0, "Bag"},
      {kNoItemFolder, "", "", 0, ""},
      {kFolderPerItem, "?9_", "_?3", 2, "0003_Shoe_3"},
      {kNoItemFolder, "?1-", "", 1, "Hat-"},
      // Only ?1, ?3 and ?9 are expanded; the rest is cleaned away.
      {kFolderPerItem, "a:", "?2", 0, "aBag2"},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(std::string("subfolder ") + c.subfolder);
    StartItem();
    SetRules(kNameFromSequence, "", "");
    Rules().folderNameMode = c.mode;
    SetFixedText(Rules().folderPrefix, FromUtf8(c.prefix));
    SetFixedText(Rules().folderSuffix, FromUtf8(c.suffix));
    Add("http://x/a.jpg", "", c.record);
    Add("http://x/b.jpg", "", c.record);

    const std::string sub = c.subfolder;
    EXPECT_EQ(ToUtf8(Batch().folder), ToUtf8(saveFolder) + (sub.empty() ? "" : sub + "/"));
    EXPECT_TRUE(fs::is_directory(dir / "save" / sub));
    // Folder naming leaves the picture names alone: they are still numbered from 1.
    EXPECT_EQ(FileNames(), (std::vector<std::string>{"1.jpg", "2.jpg"}));
  }
}

TEST_F(PictureListTest, ItemFolderGetsFreshTimesAndItsMarkerIsRead) {
  Rules().folderNameMode = kFolderPerItem;
  const fs::path item = dir / "save" / "Bag";
  fs::create_directories(item);
  // The marker file "pic.vek" in the item folder holds the last downloaded address in UTF-16LE,
  // with no byte-order mark.
  WriteBytes(item / "pic.vek", Utf16Le("http://x/old.jpg"));
  // Both the access and modification times are set far in the past, so a refresh shows up plainly.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, item.c_str(), old, 0), 0);

  Add("http://x/new.jpg", "主图_1", 0);

  // The marker is read from the item folder once the first picture opens that folder.
  EXPECT_EQ(ToUtf8(builder->Marker()), "http://x/old.jpg");
  struct stat st {};
  ASSERT_EQ(stat(item.c_str(), &st), 0);
  // The existing folder's modification time must be within a minute of now, so reusing the folder
  // renews its times.
  EXPECT_LT(
      std::abs(static_cast<long long>(st.st_mtime) - static_cast<long long>(std::time(nullptr))),
      60);
  // Without OptSkipDownloadedBefore the marker is read but stops nothing, so the new picture is
  // still listed.
  EXPECT_EQ(Urls(), (std::vector<std::string>{"http://x/new.jpg"}));
}

// A picture, item folder or source-name file outside the save folder fails
// the item: collecting ends, the batch is emptied, and nothing is written
// outside.
TEST_F(PictureListTest, NothingOfAnItemIsWrittenOutsideTheSaveFolder) {
  const fs::path outside = dir / "outside";
  struct Case {
    const char* label;
    uint8_t folderMode;
    uint16_t options;
    const char* link;         // made in the save folder, pointing into `outside`
    const char* second;       // the second picture's suggested name; "@" is `outside`
    std::string outsidePath;  // relative to the save folder, or "@…"
  };
  // "@/x.jpg" resolves into `outside`. "Bag" is a link standing where the item folder would go,
  // and "Bag.txt" is a link standing where the source-name file would go.
  const Case cases[] = {
      {"absolute picture name", kNoItemFolder, 0, nullptr, "@/x.jpg", "@/x.jpg"},
      {"item folder that is a link", kFolderPerItem, 0, "Bag", "b", "Bag/"},
      {"source-name file that is a link", kNoItemFolder, OptNameListFile, "Bag.txt", "b",
       "Bag.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both folders are rebuilt for each case, so a link or file left by an earlier case cannot
    // change the outcome.
    fs::remove_all(outside);
    fs::remove_all(dir / "save");
    fs::create_directories(outside);
    fs::create_directories(dir / "save");
    WriteBytes(outside / "victim.txt", "victim");
    if (c.link) {
      // A link whose name ends in ".txt" points at the victim file, any other at the outside
      // folder itself.
      fs::create_symlink(std::string(c.link).ends_with(".txt") ? outside / "victim.txt" : outside,
                         dir / "save" / c.link);
    }
    StartItem();
    SetRules(kNameFromDescription, "", "");
    Rules().folderNameMode = c.folderMode;
    Rules().options = c.options;
    const auto placed = [&](const std::string& text) {
      return text.starts_with("@") ? outside.string() + text.substr(1) : ToUtf8(saveFolder) + text;
    };
    // If the first picture already fails, the second is never offered and `second` stays false, so
    // every case expects false.
    const bool first = Add("http://x/a.jpg", "a", 0);
    const bool second =
        first && Add("http://x/b.jpg",
                     std::string(c.second).starts_with("@") ? placed(c.second) : c.second, 0);
    EXPECT_FALSE(second);
    // The builder reports the offending path. For the item-folder link the expected path is the
    // folder with its trailing "/".
    EXPECT_EQ(ToUtf8(builder->OutsidePath()), placed(c.outsidePath));
    EXPECT_TRUE(builder->Ended());
    EXPECT_EQ(Batch().Size(), 0u);
    EXPECT_EQ(ReadBytes(outside / "victim.txt"), "victim");
    // `outside` still holds only the victim file: nothing was created there.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  }
}

struct SkipCase {
  const char* label;
  uint16_t options;
  const char* marker;  // nullptr: no marker file
  // Pictures the batch should hold once the parser stops offering.
  std::size_t added;
  // Whether the builder met the marked picture, which also ends collecting.
  bool reachedDownloaded;
};

// Pictures are offered as a parser does: until the builder wants no more.
TEST_F(PictureListTest, SkipsFromThePictureOfTheLastDownload) {
  const std::vector<SkipCase> cases = {
      {"first picture done before", OptSkipDownloadedBefore, "http://x/1.jpg", 0, true},
      {"new pictures before the done one", OptSkipDownloadedBefore, "http://x/3.jpg", 2, true},
      {"option off", 0, "http://x/1.jpg", 4, false},
      {"no marker", OptSkipDownloadedBefore, nullptr, 4, false},
      {"marker must match exactly", OptSkipDownloadedBefore, "HTTP://x/1.jpg", 4, false},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Removed first, so the "no marker" case does not see the previous case's file.
    fs::remove(dir / "save" / "pic.vek");
    if (c.marker) WriteBytes(dir / "save" / "pic.vek", Utf16Le(c.marker));
    StartItem();
    SetRules(kNameFromSequence, "", "");
    Rules().options = c.options;
    const std::size_t statusBefore = window.TextHistory(ctl::kStatusDetail).size();
    bool more = true;
    // Offers pictures 1 to 4 as a parser does, stopping at the first Add that returns false.
    for (int i = 1; i <= 4 && more; ++i)
      more = Add("http://x/" + std::to_string(i) + ".jpg", "", 0);
    EXPECT_EQ(Batch().Size(), c.added);
    EXPECT_EQ(Batch().fileNames.size(), c.added);
    EXPECT_EQ(builder->ReachedDownloaded(), c.reachedDownloaded);
    EXPECT_EQ(builder->Ended(), c.reachedDownloaded);
    // One status line for each picture kept. The stopping picture adds none.
    EXPECT_EQ(window.TextHistory(ctl::kStatusDetail).size() - statusBefore, c.added);
  }
}

// Returns `piece` repeated n times, or an empty string when n is 0 or less.
std::string Repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// A 300-character Chinese title is 900 bytes of UTF-8: both the item folder
// and the picture names must come down to one path component.
TEST_F(PictureListTest, LongTitleFitsThePathComponentLimit) {
  const std::string title = Repeat("长", 300);
  // The record carries the long title, so the item folder named after it must be cut as well.
  const std::size_t record = AddRecord(title);
  Rules().folderNameMode = kFolderPerItem;
  Add("http://x/a.jpg", title, record);
  Add("http://x/b.jpg", title, record);
  Add("http://x/c.jpg", "主图_3", record);

  const std::string folder = ToUtf8(Batch().folder);
  const std::string save = ToUtf8(saveFolder);
  ASSERT_GT(folder.size(), save.size() + 1) << "no item folder";
  ASSERT_EQ(folder.substr(0, save.size()), save);
  // The item folder's own component: the path after the save folder, without the closing "/".
  const std::string component = folder.substr(save.size(), folder.size() - save.size() - 1);
  EXPECT_LE(component.size(), kMaxComponentBytes);
  // The cut keeps whole UTF-8 characters, so the name still begins with a full three-byte "长".
  EXPECT_EQ(component.substr(0, 3), "长");
  EXPECT_TRUE(fs::is_directory(fs::u8path(folder)));

  const std::vector<std::string> names = FileNames();
  ASSERT_EQ(names.size(), 3u);
  for (const std::string& name : names) {
    EXPECT_LE(name.size(), kMaxComponentBytes) << name;
    // Each cut name must be one that can actually be created in the item folder.
    EXPECT_TRUE(std::ofstream(fs::u8path(folder + name)).good()) << name;
  }
  EXPECT_EQ(names[0].substr(0, 3), "长");
  EXPECT_TRUE(names[0].ends_with("长.jpg"));
  // The second picture's cut name is taken, so it gets "(1)" after cutting, and the counter still
  // fits the limit.
  EXPECT_TRUE(names[1].ends_with("长(1).jpg"));
  // A short name is left as suggested.
  EXPECT_EQ(names[2], "主图_3.jpg");
}

// Deep in the save folder only the room left under 4,096 bytes is used.
TEST_F(PictureListTest, NamesFitTheWholePathLimit) {
  // About 39 bytes are left for a name.
  const std::size_t target = kMaxPathBytes - 40;
  // Adds directories of up to 250 'd' bytes plus "/" until the path reaches the target. The max
  // with 1 keeps a component from being empty when only one byte remains.
  std::string deep = ToUtf8(saveFolder);
  while (deep.size() < target) {
    const std::size_t n = std::min<std::size_t>(250, target - deep.size() - 1);
    deep += std::string(std::max<std::size_t>(n, 1), 'd') + "/";
  }
  fs::create_directories(fs::u8path(deep));
  // The builder now places pictures in this deep folder, so the room for names shrinks.
  saveFolder = FromUtf8(deep);
  const std::size_t record = AddRecord(Repeat("长", 300));
  Add("http://x/a.jpg", Repeat("长", 300), record);
  Add("http://x/b.jpg", Repeat("长", 300), record);

  const std::vector<std::string> names = FileNames();
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) {
    // The whole path to each picture must stay within kMaxPathBytes - 1 bytes.
    EXPECT_LE(deep.size() + name.size(), kMaxPathBytes - 1) << name;
    EXPECT_TRUE(std::ofstream(fs::u8path(deep + name)).good()) << name;
  }
  EXPECT_TRUE(names[0].starts_with("长")) << names[0];
  EXPECT_TRUE(names[0].ends_with(".jpg"));
  EXPECT_TRUE(names[1].starts_with("长")) << names[1];
  EXPECT_TRUE(names[1].ends_with("(1).jpg"));
}

// Thousands of pictures whose long names differ only past the cut, as a page
// may give them ("…_主图_1", "…_主图_2" …): every one wants the same cut name.
// The counter search passes over each taken name once, not once per picture,
// so the names tried stay linear in the pictures.
TEST_F(PictureListTest, CounterSearchStaysLinearForNamesCutAlike) {
  constexpr std::size_t kPictures = 3000;
  const std::string title = Repeat("长", 100);
  const std::size_t record = AddRecord("Coat");
  for (std::size_t i = 1; i <= kPictures; ++i) {
    // Every picture must be accepted. The numbers differ only after the 300-byte title, so all cut
    // names clash.
    ASSERT_TRUE(Add("http://x/" + std::to_string(i) + ".jpg", title + "_主图_" + std::to_string(i),
                    record));
  }
  const std::vector<std::string> names = FileNames();
  ASSERT_EQ(names.size(), kPictures);
  std::set<std::string> unique;
  for (const std::string& name : names) {
    EXPECT_LE(name.size(), kMaxComponentBytes) << name;
    // No two pictures may share a file name.
    EXPECT_TRUE(unique.insert(name).second) << name;
  }
  // Named as the search from "(1)" on names them.
  EXPECT_TRUE(names[1].ends_with("长(1).jpg")) << names[1];
  // The first picture takes the bare name, so the 3000th is counted "(2999)".
  EXPECT_TRUE(names[kPictures - 1].ends_with("(2999).jpg")) << names[kPictures - 1];
  // The check that the search stays linear: at most 6000 names tried for 3000 pictures.
  EXPECT_LE(builder->CounterNamesTried(), 2 * kPictures);
}

struct NumberingCase {
  const char* label;
  uint8_t base;
  bool deep;  // 39 bytes of room are left for each name
  std::vector<std::pair<std::string, std::string>> pictures;  // address, suggested name
  std::vector<std::string> fileNames;
};

// `stem` + "(from)" + `ext` … `stem` + "(to)" + `ext`.
std::vector<std::string> Counted(const std::string& stem, int from, int to,
                                 const std::string& ext) {
  // Counted("x", 1, 2, ".jpg") gives "x(1).jpg" and "x(2).jpg". It returns nothing when from
  // exceeds to.
  std::vector<std::string> names;
  for (int n = from; n <= to; ++n) {
    std::string name = stem;
    name += "(" + std::to_string(n) + ")";
    name += ext;
    names.push_back(std::move(name));
  }
  return names;
}

// Returns a copy of `a` with `b` appended.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The names the counter gives, written down from the search that tried
// "(1)", "(2)" … against every earlier name of the item in turn: remembering
// the next counter per name and looking names up in a set gives the same.
TEST_F(PictureListTest, NumberingMatchesTheOneByOneSearch) {
  // Two 21-character names that differ only in their last character. With 39 bytes of room both
  // are cut to the same leading "长" characters, so they collide.
  const std::string hanA = Repeat("长", 20) + "甲";
  const std::string hanB = Repeat("长", 20) + "乙";
  // 64 bytes with ".png", which is kept as the extension. The first name is cut to 35 'a' +
  // ".png", 39 bytes. A counted name is the cut name plus "(n).png": 28 'a' + ".png(9).png" is 39,
  // and "(10)" takes one byte more, so from 10 on only 27 'a' fit.
  const std::string ascii = std::string(60, 'a') + ".png";
  std::vector<std::pair<std::string, std::string>> hanPictures;
  // Ten A and four B pictures, all cut to the same name. The first gets 11 "长" + ".jpg" (37
  // bytes). The other 13 count on from "(1)" to "(13)" with 10 "长", since 10×3+4+4 = 38 still
  // fits.
  for (const char* which : {"A", "B", "A", "A", "B", "A", "A", "A", "A", "B", "A", "A", "A", "B"}) {
    hanPictures.emplace_back("http://x/" + std::to_string(hanPictures.size()),
                             *which == 'A' ? hanA : hanB);
  }
  std::vector<std::pair<std::string, std::string>> asciiPictures;
  asciiPictures.reserve(12);
  for (int i = 0; i < 12; ++i) asciiPictures.emplace_back("http://x/" + std::to_string(i), ascii);

  // In "names that already end in a counter" the fourth name, "x(1)", is taken, so it becomes
  // "x(1)(1)". The sixth, "x", continues after "x(2)" as "x(3)", and the last "x(1)" continues as
  // "x(1)(2)". Names are compared without regard to case: "AB.jpg" meets "Ab.jpg" and becomes
  // "AB.jpg(1).jpg", and "ab" gets "(2)" after "Ab" and "aB(1)".
  const std::vector<NumberingCase> cases = {
      {"same names",
       kNameFromDescription,
       false,
       {{"http://x/1", "x"}, {"http://x/2", "x"}, {"http://x/3", "x"}, {"http://x/4", "x"}},
       {"x.jpg", "x(1).jpg", "x(2).jpg", "x(3).jpg"}},
      {"names that already end in a counter",
       kNameFromDescription,
       false,
       {{"http://x/1", "x"},
        {"http://x/2", "x(1)"},
        {"http://x/3", "x"},
        {"http://x/4", "x(1)"},
        {"http://x/5", "x(2)"},
        {"http://x/6", "x"},
        {"http://x/7", "x(1)(1)"},
        {"http://x/8", "x(1)"}},
       {"x.jpg", "x(1).jpg", "x(2).jpg", "x(1)(1).jpg", "x(2)(1).jpg", "x(3).jpg", "x(1)(1)(1).jpg",
        "x(1)(2).jpg"}},
      {"case differences",
       kNameFromDescription,
       false,
       {{"http://x/1", "A.PNG"},
        {"http://x/2", "a.png"},
        {"http://x/3", "a.PNG(1).png"},
        {"http://x/4", "A.png"},
        {"http://x/5", "Ab"},
        {"http://x/6", "aB"},
        {"http://x/7", "AB.jpg"},
        {"http://x/8", "ab"}},
       {"A.PNG", "a.png(1).png", "a.PNG(1).png(1).png", "A.png(2).png", "Ab.jpg", "aB(1).jpg",
        "AB.jpg(1).jpg", "ab(2).jpg"}},
      {"same last part of the address",
       kNameFromAddress,
       false,
       {{"http://a/pic.png", ""},
        {"http://b/pic.png", ""},
        {"http://c/PIC.png", ""},
        {"http://d/pic.png(1).png", ""},
        {"http://e/pic.png", ""}},
       {"pic.png", "pic.png(1).png", "PIC.png(2).png", "pic.png(1).png(1).png", "pic.png(3).png"}},
      {"long names cut alike", kNameFromDescription, true, hanPictures,
       Joined({Repeat("长", 11) + ".jpg"}, Counted(Repeat("长", 10), 1, 13, ".jpg"))},
      {"long names whose counter takes more room from 10 on", kNameFromDescription, true,
       asciiPictures,
       Joined(Joined({std::string(35, 'a') + ".png"},
                     Counted(std::string(28, 'a') + ".png", 1, 9, ".png")),
              Counted(std::string(27, 'a') + ".png", 10, 11, ".png"))},
  };
  // Kept so each case starts from the fixture's own folder, since a deep case replaces saveFolder.
  const std::u16string shallow = saveFolder;
  for (const NumberingCase& c : cases) {
    SCOPED_TRACE(c.label);
    StartItem();
    saveFolder = shallow;
    if (c.deep) {
      // The folder takes 4,056 of the 4,095 bytes a path may have.
      const std::size_t target = kMaxPathBytes - 40;
      std::string deep = ToUtf8(shallow);
      while (deep.size() + 252 < target) deep += std::string(250, 'd') + "/";
      // Fills the rest with 'e' so the folder path is exactly `target` bytes. The loop above keeps
      // this last component under 252 bytes.
      deep += std::string(target - deep.size() - 1, 'e') + "/";
      fs::create_directories(fs::u8path(deep));
      saveFolder = FromUtf8(deep);
    }
    SetRules(c.base, "", "");
    for (const auto& [address, suggested] : c.pictures) Add(address, suggested, 0);
    EXPECT_EQ(FileNames(), c.fileNames);
  }
}

}  // namespace
}  // namespace bv::parse_test
