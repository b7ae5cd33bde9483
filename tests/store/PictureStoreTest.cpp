#include "MyCode/PictureStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "MyCode/ListFiles.h"
#include "MyCode/StringCtrl.h"
#include "StoreTestSupport.h"

namespace bv {
namespace {

using namespace std::string_literals;
using namespace store_test;

const std::string kJpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF"s;
const std::string kPng = "\x89PNG\r\n\x1A\n"s;

std::u16string Repeat(std::u16string_view unit, std::size_t n) {
  std::u16string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

struct stat StatOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// ---------------------------------------------------------------------------
// Extension sniffing
// ---------------------------------------------------------------------------

using SniffTest = TempFolderTest;

TEST_F(SniffTest, RenamesToTheExtensionTheContentShows) {
  struct Case {
    std::string bytes;
    std::u16string name;
    std::u16string expected;
  };
  const Case cases[] = {
      {kJpeg, u"x.png", u"x.jpg"},
      {kPng, u"p.jpg", u"p.png"},
      {"GIF89a"s, u"g.jpg", u"g.gif"},
      {"BM\x36\x00\x00\x00"s, u"b.jpg", u"b.bmp"},
      {"\x00\x00\x02\x00\x00\x00\x00"s, u"t1.jpg", u"t1.tga"},
      {"\x00\x00\x10\x00\x00\x00\x00"s, u"t2.jpg", u"t2.tga"},
      {"\x00\x00\x01\x00\x01\x00"s, u"i.jpg", u"i.ico"},
      {"\x00\x00\x02\x00\x01\x00"s, u"c.jpg", u"c.cur"},  // not taken by the TGA rule
      {"MM\x00*"s, u"m.jpg", u"m.tiff"},
      {"II*\x00"s, u"ii.jpg", u"ii.tiff"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, u"w.webp", u"w.webp"},  // unknown: kept
      {"\xFF"s, u"short.png", u"short.png"},                    // FF 00: missing bytes count as 0
      {""s, u"empty.gif", u"empty.gif"},
      {kPng, u"noext", u"noext.png"},
      {kJpeg, u"UPPER.JPG", u"UPPER.jpg"},
      {kJpeg, u"a.b.c.png", u"a.b.c.jpg"},
  };
  for (const Case& c : cases) {
    WriteBytes(Native(c.name), c.bytes);
    std::u16string path = Path(c.name);
    EXPECT_TRUE(SniffPictureType(path)) << ToUtf8(c.name);
    EXPECT_EQ(path, Path(c.expected));
    EXPECT_EQ(ReadBytes(Native(c.expected)), c.bytes) << ToUtf8(c.name);
    if (c.expected != c.name) {
      EXPECT_FALSE(fs::exists(Native(c.name))) << ToUtf8(c.name);
    }
  }
}

TEST_F(SniffTest, ExtensionIsTakenFromTheFinalComponentOnly) {
  fs::create_directories(dir / "shop.v2");
  WriteBytes(dir / "shop.v2" / "pic", kJpeg);
  std::u16string path = Path(u"shop.v2/pic");
  EXPECT_TRUE(SniffPictureType(path));
  EXPECT_EQ(path, Path(u"shop.v2/pic.jpg"));
  EXPECT_TRUE(fs::exists(dir / "shop.v2" / "pic.jpg"));
}

TEST_F(SniffTest, NeverReplacesAnExistingFile) {
  // Two different pictures: the JPEG saved as .png must not destroy a.jpg.
  WriteBytes(dir / "a.png", kJpeg + "new");
  WriteBytes(dir / "a.jpg", kJpeg + "other picture");
  std::u16string path = Path(u"a.png");
  EXPECT_FALSE(SniffPictureType(path));
  EXPECT_EQ(path, Path(u"a.png")) << "the path names the file that really exists";
  EXPECT_EQ(ReadBytes(dir / "a.png"), kJpeg + "new");
  EXPECT_EQ(ReadBytes(dir / "a.jpg"), kJpeg + "other picture");
}

TEST_F(SniffTest, TheSamePictureUnderItsRightNameTakesThePlaceOfTheCopy) {
  // A re-run saved the picture again under the name the fix had changed.
  WriteBytes(dir / "a.png", kJpeg + "same");
  WriteBytes(dir / "a.jpg", kJpeg + "same");
  std::u16string path = Path(u"a.png");
  EXPECT_TRUE(SniffPictureType(path));
  EXPECT_EQ(path, Path(u"a.jpg"));
  EXPECT_FALSE(fs::exists(dir / "a.png"));
  EXPECT_EQ(ReadBytes(dir / "a.jpg"), kJpeg + "same");
}

TEST_F(SniffTest, NothingToSniff) {
  std::u16string missing = Path(u"missing.png");
  EXPECT_FALSE(SniffPictureType(missing));
  EXPECT_EQ(missing, Path(u"missing.png"));

  fs::create_directories(dir / "folder.png");
  std::u16string folderPath = Path(u"folder.png");
  EXPECT_FALSE(SniffPictureType(folderPath));
  EXPECT_TRUE(fs::is_directory(dir / "folder.png"));
}

TEST_F(SniffTest, LinkFallbackMovesOnlyToAFreeName) {
  WriteBytes(dir / "from", "1");
  WriteBytes(dir / "taken", "2");
  EXPECT_FALSE(detail::MoveByLink((dir / "from").string(), (dir / "taken").string()));
  EXPECT_EQ(ReadBytes(dir / "from"), "1");
  EXPECT_EQ(ReadBytes(dir / "taken"), "2");

  EXPECT_TRUE(detail::MoveByLink((dir / "from").string(), (dir / "free").string()));
  EXPECT_FALSE(fs::exists(dir / "from"));
  EXPECT_EQ(ReadBytes(dir / "free"), "1");
}

TEST_F(SniffTest, FixPictureExtensionsRenamesTheBatch) {
  fs::create_directories(dir / "elsewhere");
  WriteBytes(dir / "1.png", kJpeg);
  WriteBytes(dir / "2.jpg", kPng);
  WriteBytes(dir / "3", "GIF87a"s);
  WriteBytes(dir / "5.png", kJpeg);
  WriteBytes(dir / "5.jpg", kJpeg + "kept");
  WriteBytes(dir / "elsewhere" / "abs.bmp", kJpeg);

  const std::u16string absolute = Path(u"elsewhere/abs.bmp");
  std::vector<std::u16string> fileNames = {u"1.png",         u"2.jpg", u"3",
                                           u"4-missing.png", u"5.png", absolute};

  FixPictureExtensions(folder, fileNames);
  const std::vector<std::u16string> expected = {
      u"1.jpg", u"2.png", u"3.gif", u"4-missing.png", u"5.png", Path(u"elsewhere/abs.jpg")};
  EXPECT_EQ(fileNames, expected);
  for (std::size_t i = 0; i < fileNames.size(); ++i) {
    if (i != 3) {
      EXPECT_TRUE(fs::exists(ToUtf8(PictureFilePath(folder, fileNames[i])))) << i;
    }
  }
  EXPECT_EQ(ReadBytes(dir / "5.jpg"), kJpeg + "kept");
}

// ---------------------------------------------------------------------------
// File times
// ---------------------------------------------------------------------------

using TimesTest = TempFolderTest;

TEST_F(TimesTest, FixPictureOrderStampsOneMinuteApart) {
  const std::vector<std::u16string> fileNames = {u"1.jpg", u"2.jpg", u"3.jpg"};
  for (const auto& name : fileNames) WriteBytes(Native(name), kJpeg);

  const time_t before = std::time(nullptr);
  FixPictureOrder(folder, fileNames);
  const time_t after = std::time(nullptr);

  const struct stat first = StatOf(dir / "1.jpg");
  EXPECT_GE(first.st_mtim.tv_sec, before);
  EXPECT_LE(first.st_mtim.tv_sec, after);
  for (int i = 0; i < 3; ++i) {
    const struct stat st = StatOf(dir / (std::to_string(i + 1) + ".jpg"));
    EXPECT_EQ(st.st_mtim.tv_sec, first.st_mtim.tv_sec - 60 * i) << i;
    EXPECT_EQ(st.st_mtim.tv_nsec, 0) << i;
    EXPECT_EQ(st.st_atim.tv_sec, st.st_mtim.tv_sec) << i;
  }
}

TEST_F(TimesTest, FilesAndFolders) {
  const int64_t t = 1'500'000'000;
  WriteBytes(dir / "f.jpg", "x");
  fs::create_directories(dir / "sub");
  const struct stat subBefore = StatOf(dir / "sub");

  SetFileTimes(Path(u"f.jpg"), t);
  EXPECT_EQ(StatOf(dir / "f.jpg").st_mtim.tv_sec, t);
  SetFileTimes(Path(u"f.jpg"), 0);  // no time: unchanged
  EXPECT_EQ(StatOf(dir / "f.jpg").st_mtim.tv_sec, t);

  SetFileTimes(Path(u"sub/"), t);  // a folder is not a file
  EXPECT_EQ(StatOf(dir / "sub").st_mtim.tv_sec, subBefore.st_mtim.tv_sec);
  SetFolderTimes(Path(u"sub/"), t);
  EXPECT_EQ(StatOf(dir / "sub").st_mtim.tv_sec, t);
  EXPECT_EQ(StatOf(dir / "sub").st_atim.tv_sec, t);

  SetFileTimes(Path(u"missing.jpg"), t);
  SetFolderTimes(Path(u"missing/"), t);
  EXPECT_FALSE(fs::exists(dir / "missing.jpg"));
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// ---------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------

using EnsureDirectoryTest = TempFolderTest;

TEST_F(EnsureDirectoryTest, CreatesEveryLevelAndNormalises) {
  std::u16string path = u" \t" + folder + u"a/b \r\n";
  EXPECT_TRUE(EnsureDirectoryPath(path));
  EXPECT_EQ(path, folder + u"a/b/");
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));

  // Existing levels are fine; a path that already ends with "/" keeps it.
  const FolderResult again = EnsureDirectoryPath(path);
  EXPECT_TRUE(again) << again.reason;
  EXPECT_EQ(path, folder + u"a/b/");

  std::u16string root = u"/";
  EXPECT_TRUE(EnsureDirectoryPath(root));
  EXPECT_EQ(root, u"/");
}

TEST_F(EnsureDirectoryTest, RelativeAndEmptyPaths) {
  ScopedCurrentFolder cd(dir);
  std::u16string relative = u"r1/r2";
  EXPECT_TRUE(EnsureDirectoryPath(relative));
  EXPECT_EQ(relative, u"r1/r2/");
  EXPECT_TRUE(fs::is_directory(dir / "r1" / "r2"));

  std::u16string empty = u"  ";
  EXPECT_TRUE(EnsureDirectoryPath(empty));
  EXPECT_EQ(empty, u"");
}

TEST_F(EnsureDirectoryTest, ReportsTheFolderThatCannotBeMade) {
  WriteBytes(dir / "file", "x");
  std::u16string path = folder + u"file/sub";
  const FolderResult made = EnsureDirectoryPath(path);
  EXPECT_FALSE(made);
  EXPECT_EQ(path, folder + u"file/sub/");
  // A file is in the way: not a folder.
  EXPECT_EQ(made.reason, "cannot create the folder " + ToUtf8(folder) + "file: Not a directory");
  EXPECT_EQ(made.error, ENOTDIR);
  EXPECT_EQ(made.failedLevel, folder + u"file");
}

TEST_F(EnsureDirectoryTest, RefusesDotLevelsBeforeCreatingAnything) {
  struct Case {
    std::u16string path;
    std::u16string failed;  // the level reported
  };
  const Case cases[] = {
      {folder + u"a/../b", folder + u"a/.."},
      {folder + u"./c", folder + u"."},
      {folder + u"d/e/.", folder + u"d/e/."},
      {folder + u"f/../../g/..", folder + u"f/.."},
      {u"../h", u".."},
  };
  for (const Case& c : cases) {
    std::u16string path = c.path;
    const FolderResult made = EnsureDirectoryPath(path);
    EXPECT_FALSE(made) << ToUtf8(c.path);
    EXPECT_EQ(made.failedLevel, c.failed) << ToUtf8(c.path);
    EXPECT_EQ(made.reason, "cannot create the folder " + ToUtf8(c.failed) + ": Invalid argument")
        << ToUtf8(c.path);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
}

// ---------------------------------------------------------------------------
// Confinement
// ---------------------------------------------------------------------------

TEST(LexicalPath, NormalisesByTheTextAlone) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"/a/./b//c/", u"/a/b/c"},
      {u"/a/b/../c", u"/a/c"},
      {u"/a/../..", u"/"},
      {u"/..", u"/"},
      {u"//", u"/"},
      {u"/a/b/..c", u"/a/b/..c"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(LexicalPath(in), out) << ToUtf8(in);
  EXPECT_EQ(LexicalPath(u"x/../y"), LexicalPath(FromUtf8(fs::current_path().string()) + u"/y"));
}

using ConfinementTest = TempFolderTest;

TEST_F(ConfinementTest, PathsMustStayBelowTheRoot) {
  fs::create_directories(dir / "save" / "in");
  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "save2");
  fs::create_directory_symlink(dir / "outside", dir / "save" / "linkOut");
  fs::create_directory_symlink(dir / "save" / "in", dir / "save" / "linkIn");
  fs::create_symlink(dir / "nowhere", dir / "save" / "dangling");
  fs::create_symlink(dir / "save" / "loop", dir / "save" / "loop");
  fs::create_symlink(dir / "outside" / "victim.jpg", dir / "save" / "fileLink");
  fs::create_directory_symlink(dir / "save", dir / "saveLink");

  struct Case {
    std::u16string root;
    std::u16string path;
    bool within;
  };
  const std::u16string save = Path(u"save");
  const Case cases[] = {
      {save, save, true},
      {save + u"/", save + u"/a/b.jpg", true},
      {save, save + u"/in/x.jpg", true},
      {save, save + u"/./a//b/", true},
      {save, save + u"/in/../y", true},
      {save, save + u"/linkIn/x.jpg", true},
      {save, save + u"/linkIn/../x", true},  // the link's parent is inside too
      {Path(u"saveLink"), Path(u"saveLink/a/b"), true},
      {u"/", save + u"/x", true},
      {save, save + u"/../outside/x", false},
      {save, save + u"/in/../../x", false},
      {save, Path(u"save2/a"), false},
      {save, u"/p/x.gif", false},
      {save, u"/", false},
      {save, save + u"/linkOut", false},
      {save, save + u"/linkOut/x.jpg", false},
      {save, save + u"/linkOut/../x", false},  // the system climbs from outside/
      {save, save + u"/dangling", false},
      {save, save + u"/dangling/x", false},
      {save, save + u"/loop/x", false},
      {save, save + u"/fileLink", false},
      {save, save + u"/a\0b"s, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWithinFolder(c.root, c.path), c.within)
        << ToUtf8(c.root) << " / " << ToUtf8(c.path);
  }

  // Relative paths are taken from the current folder.
  ScopedCurrentFolder cd(dir);
  EXPECT_TRUE(IsWithinFolder(u"save", u"save/a"));
  EXPECT_TRUE(IsWithinFolder(u"", u"save/a"));
  EXPECT_FALSE(IsWithinFolder(u"save", u"save/../x"));
  EXPECT_FALSE(IsWithinFolder(u"save", save + u"/linkOut/x"));
}

// ---------------------------------------------------------------------------
// Name fitting
// ---------------------------------------------------------------------------

TEST(FitPathComponent, CutsAtCharacterBoundariesKeepingTheExtension) {
  const std::u16string han = u"\u5546";        // 3 bytes of UTF-8
  const std::u16string smile = u"\U0001F600";  // a surrogate pair, 4 bytes
  struct Case {
    std::u16string name;
    std::size_t maxBytes;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"short.jpg", 255, u"short.jpg"},
      {Repeat(u"a", 255), 255, Repeat(u"a", 255)},
      {Repeat(u"a", 300) + u".jpg", 255, Repeat(u"a", 251) + u".jpg"},
      {Repeat(han, 300) + u".jpg", 255, Repeat(han, 83) + u".jpg"},
      {Repeat(han, 300), 255, Repeat(han, 85)},
      {Repeat(smile, 100), 255, Repeat(smile, 63)},
      {u"a" + smile, 4, u"a"},                                             // never half a pair
      {Repeat(u"a", 20) + u"." + Repeat(u"b", 20), 10, Repeat(u"a", 10)},  // long: plain cut
      {u"abc  ...  def.png", 9, u"abc.png"},      // no space or dot at the cut
      {u"." + Repeat(u"x", 30), 8, u".xxxxxxx"},  // a leading dot is no extension
      {u"\xD800" + Repeat(u"a", 10), 4,
       u"\xD800"
       u"aaa"},                     // an unpaired surrogate is "?"
      {u"abcdef.jpg", 4, u"abcd"},  // no room for the extension
      {u".", 255, u""},             // the folder itself and the one above are no names
      {u"..", 255, u""},
      {u"..abc", 2, u""},  // nor is what a cut leaves of this one
      {u"...", 255, u"..."},
  };
  for (const Case& c : cases) {
    const std::u16string fitted = FitPathComponent(c.name, c.maxBytes);
    EXPECT_EQ(fitted, c.expected) << ToUtf8(c.name) << " / " << c.maxBytes;
    EXPECT_LE(Utf8Size(fitted), c.maxBytes);
    EXPECT_EQ(Utf8Size(fitted), ToUtf8(fitted).size());
  }
}

TEST(FitNameUnder, KeepsTheWholePathWithinTheLimit) {
  const std::u16string han = u"\u5546";
  const std::u16string title = Repeat(han, 300) + u".jpg";
  EXPECT_EQ(FitNameUnder(u"/p/", title), FitPathComponent(title));

  const std::u16string deep = u"/" + Repeat(u"d", 4000) + u"/";  // 4,002 bytes
  const std::u16string fitted = FitNameUnder(deep, title);
  EXPECT_LE(Utf8Size(deep + fitted), kMaxPathBytes - 1);
  EXPECT_EQ(fitted, Repeat(han, 29) + u".jpg");  // 93 bytes of room
  EXPECT_EQ(FitNameUnder(deep, title, 10), Repeat(han, 26) + u".jpg");
  EXPECT_EQ(FitNameUnder(u"/" + Repeat(u"d", 4100) + u"/", title), u"");
  EXPECT_EQ(FitNameUnder(u"/p/", u".."), u"");
}

using LongNameTest = TempFolderTest;

TEST_F(LongNameTest, LongChineseTitleGivesAWorkingFolderAndFiles) {
  const std::u16string title = Repeat(u"\u957F\u6807\u9898", 100);  // 300 characters
  std::u16string item = folder + FitNameUnder(folder, title) + u"/";
  ASSERT_TRUE(EnsureDirectoryPath(item));
  const std::u16string picture = item + FitNameUnder(item, title + u".jpg");
  EXPECT_TRUE(ReplaceFileContents(picture, kJpeg));
  EXPECT_EQ(ReadBytes(ToUtf8(picture)), kJpeg);
  EXPECT_EQ(picture.substr(picture.size() - 4), u".jpg");

  EXPECT_TRUE(WriteThunderList(ThunderListPath(item, title), {u"http://x/1.jpg"}));
  AppendSourceName(SourceNamePath(item, title), u"src", true);
  EXPECT_TRUE(fs::exists(ToUtf8(SourceNamePath(item, title))));

  // An over-long component given straight to EnsureDirectoryPath is fitted too.
  std::u16string raw = folder + title + u"/" + title;
  ASSERT_TRUE(EnsureDirectoryPath(raw));
  EXPECT_EQ(raw, folder + FitPathComponent(title) + u"/" + FitPathComponent(title) + u"/");
  EXPECT_TRUE(fs::is_directory(ToUtf8(raw)));
}

TEST_F(LongNameTest, DeepFolderStillTakesAFile) {
  // A folder of exactly 4,000 bytes, in components of at most 251 bytes.
  std::u16string deep = folder;
  while (Utf8Size(deep) + 251 + 2 < 4000) deep += Repeat(u"d", 250) + u"/";
  deep += Repeat(u"e", 4000 - Utf8Size(deep) - 1) + u"/";
  ASSERT_EQ(Utf8Size(deep), 4000u);
  ASSERT_TRUE(EnsureDirectoryPath(deep));
  const std::u16string name = FitNameUnder(deep, Repeat(u"\u56FE", 300) + u".png");
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.substr(name.size() - 4), u".png");
  EXPECT_TRUE(ReplaceFileContents(deep + name, kPng));
  EXPECT_EQ(ReadBytes(ToUtf8(deep + name)), kPng);
}

// ---------------------------------------------------------------------------
// Text files
// ---------------------------------------------------------------------------

using TextFileTest = TempFolderTest;

TEST_F(TextFileTest, WritesBomAndBytesReplacingTheOldFile) {
  const std::u16string text = u"\u9875\u9762<html>";
  WriteBytes(dir / "log.err", std::string(100, 'z'));
  WriteUnicodeTextFile(Path(u"log.err"), text.data(), text.size() * 2);
  EXPECT_EQ(ReadBytes(dir / "log.err"), "\xFF\xFE\x75\x98\x62\x97<\0h\0t\0m\0l\0>\0"s);

  ScopedCurrentFolder cd(dir);
  WriteUnicodeTextFile(u"", "a\0"s.data(), 2);  // no name: "1.txt" in the current folder
  EXPECT_EQ(ReadBytes(dir / "1.txt"),
            "\xFF\xFE"
            "a\0"s);
  WriteUnicodeTextFile(u"taobao.tmp", nullptr, 0);
  EXPECT_EQ(ReadBytes(dir / "taobao.tmp"), "\xFF\xFE"s);

  // No folder to create it in: nothing is written, and no stray file is left.
  const WriteResult missing = WriteUnicodeTextFile(Path(u"no/such.err"), "a\0"s.data(), 2);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_FALSE(fs::exists(dir / "no"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

}  // namespace
}  // namespace bv
