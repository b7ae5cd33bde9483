#include "MyCode/ListFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StoreTestSupport.h"

namespace bv {
namespace {

using namespace std::string_literals;
using namespace store_test;

using ListFilesTest = TempFolderTest;

TEST_F(ListFilesTest, PathsAreBuiltFromFolderAndRecordName) {
  EXPECT_EQ(ThunderListPath(u"/p/", u"\u5546\u54C1 v1.2"), u"/p/\u5546\u54C1 v1.2.lst");
  EXPECT_EQ(SourceNamePath(u"/p/", u"\u5546\u54C1"), u"/p/\u5546\u54C1.txt");
  EXPECT_EQ(MarkerPath(u"/p/"), u"/p/pic.vek");
}

TEST_F(ListFilesTest, ThunderListIsGbkWithCrLfAfterEveryLine) {
  std::vector<std::u16string> urls = {u"a1", u"a2\r\na3", u"http://x/\u4E2D\u6587.jpg",
                                      u"x\uAC00y"};
  WriteBytes(dir / "item.lst", std::string(200, 'z'));
  EXPECT_TRUE(WriteThunderList(Path(u"item.lst"), urls));
  // 中文 in GBK; the Hangul syllable has no GBK form and becomes "?".
  EXPECT_EQ(ReadBytes(dir / "item.lst"),
            "a1\r\na2\r\na3\r\nhttp://x/\xD6\xD0\xCE\xC4.jpg\r\nx?y\r\n"s);

  urls.clear();
  EXPECT_TRUE(WriteThunderList(Path(u"empty.lst"), urls));
  EXPECT_EQ(ReadBytes(dir / "empty.lst"), "");

  EXPECT_FALSE(WriteThunderList(Path(u"no/such.lst"), urls));
  EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(ListFilesTest, SourceNameFileStartsAfreshWithTheFirstPicture) {
  const std::u16string path = SourceNamePath(folder, u"item");
  AppendSourceName(path, u"\u4E3B\u56FE_1", true);
  AppendSourceName(path, u"b", false);
  AppendSourceName(path, u"", false);
  EXPECT_EQ(ReadBytes(dir / "item.txt"),
            "\xFF\xFE\x3B\x4E\xFE\x56_\0"
            "1\0\r\0\n\0b\0\r\0\n\0\r\0\n\0"s);

  // A second run over the same item replaces the file.
  AppendSourceName(path, u"z", true);
  EXPECT_EQ(ReadBytes(dir / "item.txt"), "\xFF\xFEz\0\r\0\n\0"s);

  // A later picture never creates the file.
  AppendSourceName(Path(u"other.txt"), u"b", false);
  EXPECT_FALSE(fs::exists(dir / "other.txt"));
}

TEST_F(ListFilesTest, MarkerIsRawUtf16AndReadsUpToTheFirstLineFeed) {
  std::u16string text = u"junk";
  ReadFirstUrlMarker(text, folder);
  EXPECT_EQ(text, u"");  // no marker yet

  WriteFirstUrlMarker(u"A\r\nB", folder);
  EXPECT_EQ(ReadBytes(dir / "pic.vek"), "A\0\r\0\n\0B\0"s);
  ReadFirstUrlMarker(text, folder);
  EXPECT_EQ(text, u"A\r");  // so it never equals the entry 'A' CR LF 'B'

  WriteFirstUrlMarker(u"http://img/\u56FE.jpg", folder);  // replaces the longer one
  EXPECT_EQ(ReadBytes(dir / "pic.vek"), "h\0t\0t\0p\0:\0/\0/\0i\0m\0g\0/\0\xFE\x56.\0j\0p\0g\0"s);
  ReadFirstUrlMarker(text, folder);
  EXPECT_EQ(text, u"http://img/\u56FE.jpg");

  // A long address is read whole, across the reader's pieces.
  const std::u16string longAddress = u"http://x/" + std::u16string(5000, u'q');
  WriteFirstUrlMarker(longAddress + u"\nrest", folder);
  ReadFirstUrlMarker(text, folder);
  EXPECT_EQ(text, longAddress);

  WriteFirstUrlMarker(u"", folder);
  EXPECT_EQ(ReadBytes(dir / "pic.vek"), "");
  ReadFirstUrlMarker(text, folder);
  EXPECT_EQ(text, u"");
}

}  // namespace
}  // namespace bv
