/*
 * Drives the picture-list builder through the NamingTest fixture. Each Add offers one picture
 * address and a suggested name for a record, and the tests read back the batch (addresses, file
 * names, header texts, target folder), the files made on disk, and the window's status lines. The
 * cases cover names built from sequence, address or description, with escapes, prefix, suffix, a
 * replacement list and duplicate numbering. They also cover when and how the item folder is made,
 * skipping from the last downloaded picture, and fitting names within the limits for a path
 * component and a whole path.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <ctime>

#include "MyCode/PictureStore.h"
#include "ParseFixture.h"
#include "WindowInterface.h"

namespace bv::parse_test {
namespace {

class PictureListTest : public NamingTest {
 protected:
  // Records are added in this order so that index 0 is Bag, 1 is Hat and 2 is Shoe. Cases refer to
  // them by index: for example, ?9 on record 2 expects 0003 and on record 1 expects 0002.
  void SetUp() override {
    NamingTest::SetUp();
    AddRecord("Bag");
    AddRecord("Hat");
    AddRecord("Shoe");
  }

  // Sets the base and the four texts of the file-name rules. from and to default to empty, so most
  // cases have no replacement list. Each text goes through SetFixedText and is therefore cut to
  // its fixed field width.
  void SetRules(uint8_t base, const char* prefix, const char* suffix, const char* from = "",
                const char* to = "") {
    Rules().fileNameBase = base;
    SetFixedText(Rules().filePrefix, FromUtf8(prefix));
    SetFixedText(Rules().fileSuffix, FromUtf8(suffix));
    SetFixedText(Rules().replaceFrom, FromUtf8(from));
    SetFixedText(Rules().replaceTo, FromUtf8(to));
  }
};

// One offered picture: the address passed to Add and the name a parser suggests for it.
struct Picture {
  const char* address;
  const char* suggestedName;
};

// One naming scenario: the rules SetRules applies, the index of the record the pictures belong to,
// the pictures offered in order, and the file names expected in the batch, one per picture.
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

// In the replacement case, the prefix and suffix are joined to the name before the "|"-separated
// pairs apply: P_ + 主图_1 + _s becomes P-main-1-s. In the cleaning case, <, /, : and ? disappear
// from the joined name <a/b:c?0, leaving abc0.jpg. An absolute suggested name ignores the prefix
// and suffix. A name whose last part is a picture extension keeps it as written, while b.webp and
// e. end up with .jpg.
TEST_F(PictureListTest, FileNames) {
  // Repeats are numbered by appending (n) and the extension again: pic.png is followed by
  // pic.png(1).png. A name already in the batch such as x(1) pushes the next repeat of x on to
  // x(2). An address with no path separator, and a base the rules do not know (7), fall back to
  // the sequence number.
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
      {"absolute name used unchanged",
       kNameFromDescription,
       "?9-",
       "_s",
       "",
       "",
       0,
       {{"http://x/a.gif", "/p/x.gif"}, {"http://x/b.gif", "/p/x.gif"}, {"http://x/c", "/q/a?b"}},
       {"/p/x.gif", "/p/x.gif(1).gif", "/q/a?b.jpg"}},
  };
  // Record 1 (Hat) gets rating 40 and sales number 50, and selectedCount and shopName are set once
  // before the loop. The every-escape case on record 1 expects these values where ?4, ?5, ?6 and
  // ?8 stand.
  state.items.Update(1, [](ST_PERLISTRECORD& r) {
    r.rating = 40;
    r.salesNumber = 50;
  });
  selectedCount = 6;
  shopName = u"小店";

  // Each case starts a fresh item, so the batch and the duplicate numbering hold only that case's
  // pictures. SCOPED_TRACE names the case that fails.
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.label);
    StartItem();
    SetRules(c.base, c.prefix, c.suffix, c.replaceFrom, c.replaceTo);
    for (const Picture& p : c.pictures) Add(p.address, p.suggestedName, c.record);
    EXPECT_EQ(FileNames(), c.fileNames);
    // These cases leave the folder rules as the fixture set them, so the batch folder must equal
    // saveFolder itself.
    EXPECT_EQ(Batch().folder, saveFolder);
  }
}

// The lists stay parallel, the status line counts, and the source-name file
// gets the parser's names rather than the file names.
TEST_F(PictureListTest, RecordsEachPicture) {
  // With OptNameListFile the builder also writes the suggested names to a file named after the
  // record, in the save folder.
  SetRules(kNameFromSequence, "", "");
  Rules().options = OptNameListFile;
  // Only the first picture carries a header text. The second gets an empty entry in headerTexts,
  // so that list keeps one entry per picture like the address and file name lists.
  Add("http://x/a.jpg", "主图_1", 0, "Referer: http://item.taobao.com/");
  Add("http://x/b.jpg", "描述_1", 0);

  EXPECT_EQ(Urls(), (std::vector<std::string>{"http://x/a.jpg", "http://x/b.jpg"}));
  EXPECT_EQ(FileNames(), (std::vector<std::string>{"1.jpg", "2.jpg"}));
  EXPECT_EQ(Utf8List(Batch().headerTexts),
            (std::vector<std::string>{"Referer: http://item.taobao.com/", ""}));
  // The status detail shows the running picture count, one line per picture.
  EXPECT_EQ(window.TextHistory(ctl::kStatusDetail),
            (std::vector<std::u16string>{u"已获取到1张图片信息", u"已获取到2张图片信息"}));
  // The file is UTF-16LE, starting with the byte-order mark FF FE, with CRLF after each name. It
  // holds the suggested names, not 1.jpg and 2.jpg.
  EXPECT_EQ(ReadBytes(dir / "save" / "Bag.txt"), "\xFF\xFE" + Utf16Le("主图_1\r\n描述_1\r\n"));

  // The next item starts its own file afresh.
  StartItem();
  Add("http://x/c.jpg", "主图_9", 0);
  // The earlier item's Bag.txt is replaced, not appended to.
  EXPECT_EQ(ReadBytes(dir / "save" / "Bag.txt"), "\xFF\xFE" + Utf16Le("主图_9\r\n"));
}

// One folder scenario: the folder mode and affixes, the record, and the subfolder expected under
// the save folder.
struct FolderCase {
  uint8_t mode;
  const char* prefix;
  const char* suffix;
  std::size_t record;
  const char* subfolder;  // "" when the pictures go straight into the save folder
};

TEST_F(PictureListTest, ItemFolderMadeOnFirstPicture) {
  // kNoItemFolder still makes a subfolder when the affixes yield text, as the Hat- case shows.
  // Only with empty affixes do the pictures go into the save folder itself.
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
    // Two pictures are added, so the second must reuse the folder made on the first; both still
    // number 1 and 2.
    Add("http://x/a.jpg", "", c.record);
    Add("http://x/b.jpg", "", c.record);

    const std::string sub = c.subfolder;
    // With a subfolder, the batch folder is the save folder plus the subfolder plus a trailing
    // slash. For example, record 2 with ?9_ and _?3 gives save/0003_Shoe_3/.
    EXPECT_EQ(ToUtf8(Batch().folder), ToUtf8(saveFolder) + (sub.empty() ? "" : sub + "/"));
    EXPECT_TRUE(fs::is_directory(dir / "save" / sub));
    EXPECT_EQ(FileNames(), (std::vector<std::string>{"1.jpg", "2.jpg"}));
  }
}

TEST_F(PictureListTest, ItemFolderGetsFreshTimesAndItsMarkerIsRead) {
  Rules().folderNameMode = kFolderPerItem;
  const fs::path item = dir / "save" / "Bag";
  fs::create_directories(item);
  // The existing item folder already holds a pic.vek marker containing an earlier address, encoded
  // as UTF-16LE by Utf16Le.
  WriteBytes(item / "pic.vek", Utf16Le("http://x/old.jpg"));
  // Both the access and modification times are set to 1000000000 seconds after the epoch, so a
  // refreshed modification time stands far apart from it.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, item.c_str(), old, 0), 0);

  // The first Add uses the existing folder: it reads the marker and refreshes the folder's times.
  Add("http://x/new.jpg", "主图_1", 0);

  EXPECT_EQ(ToUtf8(builder->Marker()), "http://x/old.jpg");
  struct stat st {};
  ASSERT_EQ(stat(item.c_str(), &st), 0);
  // A modification time within 60 seconds of now counts as refreshed.
  EXPECT_LT(
      std::abs(static_cast<long long>(st.st_mtime) - static_cast<long long>(std::time(nullptr))),
      60);
  EXPECT_EQ(Urls(), (std::vector<std::string>{"http://x/new.jpg"}));
}

// One skip scenario: the options, the marker text (or none), how many of the four offered pictures
// end up in the batch, and whether the builder reports reaching the downloaded picture.
struct SkipCase {
  const char* label;
  uint16_t options;
  const char* marker;  // nullptr: no marker file
  std::size_t added;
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
    // The marker is removed first, so a marker from an earlier case cannot carry over into this
    // one.
    fs::remove(dir / "save" / "pic.vek");
    if (c.marker) WriteBytes(dir / "save" / "pic.vek", Utf16Le(c.marker));
    StartItem();
    SetRules(kNameFromSequence, "", "");
    Rules().options = c.options;
    const std::size_t statusBefore = window.TextHistory(ctl::kStatusDetail).size();
    bool more = true;
    // Offering stops once Add returns false. With the marker at 3.jpg, pictures 1 and 2 are kept
    // and Add on 3.jpg ends the item, so added is 2. A marker at 1.jpg ends it at once with 0
    // added.
    for (int i = 1; i <= 4 && more; ++i)
      more = Add("http://x/" + std::to_string(i) + ".jpg", "", 0);
    EXPECT_EQ(Batch().Size(), c.added);
    EXPECT_EQ(Batch().fileNames.size(), c.added);
    EXPECT_EQ(builder->ReachedDownloaded(), c.reachedDownloaded);
    EXPECT_EQ(builder->Ended(), c.reachedDownloaded);
    // Each kept picture adds exactly one status detail line, and the picture that ends the item
    // adds none.
    EXPECT_EQ(window.TextHistory(ctl::kStatusDetail).size() - statusBefore, c.added);
  }
}

// Joins n copies of piece. An n of zero or less gives an empty string.
std::string Repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// A 300-character Chinese title is 900 bytes of UTF-8: both the item folder
// and the picture names must come down to one path component.
TEST_F(PictureListTest, LongTitleFitsThePathComponentLimit) {
  // Three hundred copies of a three-byte character are far longer than kMaxComponentBytes.
  const std::string title = Repeat("长", 300);
  const std::size_t record = AddRecord(title);
  Rules().folderNameMode = kFolderPerItem;
  Add("http://x/a.jpg", title, record);
  Add("http://x/b.jpg", title, record);
  Add("http://x/c.jpg", "主图_3", record);

  const std::string folder = ToUtf8(Batch().folder);
  const std::string save = ToUtf8(saveFolder);
  ASSERT_GT(folder.size(), save.size() + 1) << "no item folder";
  ASSERT_EQ(folder.substr(0, save.size()), save);
  // component is the text between the save folder and the trailing slash, that is, the item
  // folder's own name.
  const std::string component = folder.substr(save.size(), folder.size() - save.size() - 1);
  EXPECT_LE(component.size(), kMaxComponentBytes);
  // The cut keeps whole characters from the start, so the first three bytes still form one 长.
  EXPECT_EQ(component.substr(0, 3), "长");
  EXPECT_TRUE(fs::is_directory(fs::u8path(folder)));

  const std::vector<std::string> names = FileNames();
  ASSERT_EQ(names.size(), 3u);
  for (const std::string& name : names) {
    EXPECT_LE(name.size(), kMaxComponentBytes) << name;
    EXPECT_TRUE(std::ofstream(fs::u8path(folder + name)).good()) << name;
  }
  EXPECT_EQ(names[0].substr(0, 3), "长");
  // The shortened names keep their endings, so the (1) and .jpg that tell them apart survive the
  // cut.
  EXPECT_TRUE(names[0].ends_with("长.jpg"));
  EXPECT_TRUE(names[1].ends_with("长(1).jpg"));
  EXPECT_EQ(names[2], "主图_3.jpg");
}

// Deep in the save folder only the room left under 4,096 bytes is used.
TEST_F(PictureListTest, NamesFitTheWholePathLimit) {
  // About 39 bytes are left for a name.
  const std::size_t target = kMaxPathBytes - 40;
  // Appends folders of at most 250 d's, each followed by a slash, until deep reaches target. n is
  // kept at least 1 so every pass adds to the path.
  std::string deep = ToUtf8(saveFolder);
  while (deep.size() < target) {
    const std::size_t n = std::min<std::size_t>(250, target - deep.size() - 1);
    deep += std::string(std::max<std::size_t>(n, 1), 'd') + "/";
  }
  fs::create_directories(fs::u8path(deep));
  saveFolder = FromUtf8(deep);
  const std::size_t record = AddRecord(Repeat("长", 300));
  Add("http://x/a.jpg", Repeat("长", 300), record);
  Add("http://x/b.jpg", Repeat("长", 300), record);

  const std::vector<std::string> names = FileNames();
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) {
    // deep ends with a slash, so deep plus name is the full path, and it must stay at least one
    // byte under kMaxPathBytes.
    EXPECT_LE(deep.size() + name.size(), kMaxPathBytes - 1) << name;
    EXPECT_TRUE(std::ofstream(fs::u8path(deep + name)).good()) << name;
  }
  EXPECT_TRUE(names[0].starts_with("长")) << names[0];
  EXPECT_TRUE(names[0].ends_with(".jpg"));
  EXPECT_TRUE(names[1].starts_with("长")) << names[1];
  EXPECT_TRUE(names[1].ends_with("(1).jpg"));
}

}  // namespace
}  // namespace bv::parse_test
