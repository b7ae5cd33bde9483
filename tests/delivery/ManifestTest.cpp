// The relisting manifest's cells, its reading of an existing file, and its
// writes on real files.
#include "delivery/Manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "MyCode/StringCtrl.h"
#include "TestFiles.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

struct CellCase {
  const char* text;
  const char* cell;
};

TEST(ManifestCell, QuotesAndProtectsAsSpreadsheetsNeed) {
  const CellCase cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"连衣裙 夏季", "连衣裙 夏季"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"line\nend", "\"line\nend\""},
      {"=SUM(A1:A9)", "'=SUM(A1:A9)"},
      {"+86 123", "'+86 123"},
      {"-5.00", "'-5.00"},
      {"@cmd", "'@cmd"},
      {"\tlead", "'\tlead"},
      {"\rlead", "\"'\rlead\""},
      {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
      {"a=b-c", "a=b-c"},  // only the first character leads a formula
      {"'quoted", "'quoted"},
      {"价格,=1", "\"价格,=1\""},
  };
  for (const CellCase& c : cases) EXPECT_EQ(CsvCell(c.text), c.cell) << c.text;
}

TEST(ManifestCell, LineHoldsEightCellsInHeaderOrder) {
  ManifestRow row{12,
                  "围巾,红",
                  "http://item.taobao.com/item.htm?id=1",
                  "",
                  PictureClass::kDescription,
                  3,
                  "围巾,红/描述_3.jpg",
                  "http://a/b.jpg"};
  EXPECT_EQ(ManifestLine(row),
            "12,\"围巾,红\",http://item.taobao.com/item.htm?id=1,,description,3,"
            "\"围巾,红/描述_3.jpg\",http://a/b.jpg\r\n");

  // Free text is guarded against formulas; the file column stays an exact
  // path, made safe by "./" and quoting instead.
  const struct {
    std::string name, file, line;
  } cases[] = {
      {"=A1", "=A1/1.jpg", "1,'=A1,p,,main,1,./=A1/1.jpg,u\r\n"},
      {"-5 件", "-5,件/1.jpg", "1,'-5 件,p,,main,1,\"./-5,件/1.jpg\",u\r\n"},
      {"'x", "'x/1.jpg", "1,'x,p,,main,1,'x/1.jpg,u\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ManifestLine({1, c.name, "p", "", PictureClass::kMain, 1, c.file, "u"}), c.line)
        << c.name;
  }
}

constexpr std::string_view kHead =
    "\xEF\xBB\xBF"
    "item_number,item_name,item_page,price,picture_class,picture_number,file,picture_address\r\n";

struct ReadCase {
  const char* name;
  std::string bytes;
  bool ok;
  std::vector<std::string> files;
};

TEST(ManifestRead, TakesOwnFilesAndRefusesForeignOnes) {
  const std::string head(kHead);
  const ReadCase cases[] = {
      {"header only", head, true, {}},
      {"rows",
       head + "1,a,p,,main,1,a/1.jpg,u\r\n2,b,p,9,description,1,\"b,c/1.jpg\",u\r\n",
       true,
       {"a/1.jpg", "b,c/1.jpg"}},
      {"quoted line break and quotes",
       head + "1,\"x\r\ny\",p,,main,1,\"q\"\"/1.jpg\",u\r\n",
       true,
       {"q\"/1.jpg"}},
      {"file cell written as a path",
       head + "1,a,p,,main,1,./-a/1.jpg,u\r\n",
       true,
       {"./-a/1.jpg"}},
      // Older manifests guarded such a path as free text; it is the same file.
      {"file cell of an older manifest",
       head + "1,a,p,,main,1,'-a/1.jpg,u\r\n",
       true,
       {"./-a/1.jpg"}},
      {"a file named with a quote", head + "1,a,p,,main,1,'a/1.jpg,u\r\n", true, {"'a/1.jpg"}},
      {"last line without its end", head + "1,a,p,,main,1,a/1.jpg,u", true, {"a/1.jpg"}},
      {"LF line ends", head + "1,a,p,,main,1,a/1.jpg,u\n", true, {"a/1.jpg"}},
      {"no byte-order mark", head.substr(3), false, {}},
      {"another header", "\xEF\xBB\xBFitem,name\r\n", false, {}},
      {"empty", "", false, {}},
      {"quote never closed", head + "1,\"a,p,,main,1,a/1.jpg,u\r\n", false, {}},
      {"text after a closing quote", head + "1,\"a\"b,p,,main,1,f,u\r\n", false, {}},
      {"stray quote", head + "1,a\"b,p,,main,1,f,u\r\n", false, {}},
      {"seven cells", head + "1,a,p,,main,1,f\r\n", false, {}},
      {"blank line", head + "\r\n", false, {}},
  };
  for (const ReadCase& c : cases) {
    std::unordered_set<std::string> files;
    EXPECT_EQ(ReadManifestFiles(c.bytes, files), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(files, std::unordered_set<std::string>(c.files.begin(), c.files.end())) << c.name;
    }
  }
}

class ManifestFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = test::FreshTestFolder("bv-manifest");
    fs::create_directories(dir / "shop");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::u16string Folder(const fs::path& p) const { return FromUtf8(p.string() + "/"); }
  static ManifestRow Row(const std::string& file) {
    return {1, "n", "p", "", PictureClass::kMain, 1, file, "u"};
  }
  fs::path dir;
};

TEST_F(ManifestFileTest, AppendsOnlyFilesNotThereYet) {
  const fs::path file = dir / "shop" / "manifest.csv";
  {
    ShopManifest manifest(Folder(dir), Folder(dir / "shop"));
    ASSERT_TRUE(manifest.Add({}));
    EXPECT_FALSE(fs::exists(file)) << "no rows, no file";
    ASSERT_TRUE(manifest.Add({Row("-a/1.jpg"), Row("a/2.jpg"), Row("a/2.jpg")}));
    ASSERT_TRUE(manifest.Add({Row("a/2.jpg"), Row("b/1.jpg")}));
  }
  const std::string first = std::string(kHead) + "1,n,p,,main,1,./-a/1.jpg,u\r\n" +
                            "1,n,p,,main,1,a/2.jpg,u\r\n" + "1,n,p,,main,1,b/1.jpg,u\r\n";
  EXPECT_EQ(test::ReadBytes(file), first);
  // A later run reads the file back: its files are known, whatever quoting
  // or protection they needed.
  ShopManifest again(Folder(dir), Folder(dir / "shop"));
  ASSERT_TRUE(again.Add({Row("-a/1.jpg"), Row("b/1.jpg"), Row("c,d/1.jpg")}));
  EXPECT_EQ(test::ReadBytes(file), first + "1,n,p,,main,1,\"c,d/1.jpg\",u\r\n");
}

TEST_F(ManifestFileTest, ForeignDamagedOrUnwritableFilesAreLeftAlone) {
  const fs::path file = dir / "shop" / "manifest.csv";
  const std::string foreign[] = {"name,price\r\nscarf,9\r\n",
                                 std::string(kHead) + "1,\"broken,p,,main,1,f,u\r\n"};
  for (const std::string& bytes : foreign) {
    test::WriteBytes(file, bytes);
    ShopManifest manifest(Folder(dir), Folder(dir / "shop"));
    const WriteResult refused = manifest.Add({Row("a/1.jpg")});
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.reason.find("not a manifest"), std::string::npos) << refused.reason;
    EXPECT_FALSE(manifest.Add({Row("a/2.jpg")})) << "refused for the whole run";
    EXPECT_EQ(test::ReadBytes(file), bytes);
  }

  // A link out of the save folder is not followed.
  fs::remove(file);
  fs::create_directories(dir / "elsewhere");
  fs::create_symlink(dir / "elsewhere" / "m.csv", file);
  ShopManifest linked(Folder(dir / "shop"), Folder(dir / "shop"));
  const WriteResult outside = linked.Add({Row("a/1.jpg")});
  EXPECT_FALSE(outside);
  EXPECT_NE(outside.reason.find("outside the save folder"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "m.csv"));
  fs::remove(file);

  // A write that fails (here: the folder is gone) gives its reason; the
  // next write holds every row.
  ShopManifest gone(Folder(dir), Folder(dir / "gone"));
  const WriteResult failed = gone.Add({Row("a/1.jpg")});
  EXPECT_FALSE(failed);
  EXPECT_NE(failed.reason.find("cannot"), std::string::npos) << failed.reason;
  fs::create_directories(dir / "gone");
  EXPECT_TRUE(gone.Add({Row("a/2.jpg")}));
  EXPECT_EQ(test::ReadBytes(dir / "gone" / "manifest.csv"),
            std::string(kHead) + "1,n,p,,main,1,a/1.jpg,u\r\n1,n,p,,main,1,a/2.jpg,u\r\n");
}

}  // namespace
}  // namespace bv
