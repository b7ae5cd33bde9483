// The report of failed pictures: its lines, reading it back, and which pool
// results it lists.
#include "delivery/FailedReport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "MyCode/StringCtrl.h"
#include "TestFiles.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

struct LineCase {
  const char* name;
  FailedPicture picture;
  std::string line;
  FailedPicture readBack;  // the picture as the line gives it back
};

TEST(FailedReport, LinesAndReadingThemBack) {
  const FailedPicture plain{u"http://img.alicdn.com/a_1.jpg", u"http://img.alicdn.com/a_1b.jpg",
                            u"/save/shop/item/主图_1.jpg",    "http-status",
                            "HTTP 404 from img.alicdn.com",   "2024-05-01T09:30:00+08:00"};
  FailedPicture noAlternative = plain;
  noAlternative.alternative.clear();
  FailedPicture cjk = plain;
  cjk.path = u"/保存/五号店/童装/连衣裙,夏季/描述_3.jpg";
  FailedPicture blanks = plain;
  blanks.reason = "first\tsecond\r\nthird";
  blanks.path = u"/save/a\tb.jpg";
  FailedPicture blanksRead = blanks;
  blanksRead.reason = "first second  third";
  blanksRead.path = u"/save/a b.jpg";
  // With the row the picture's manifest gets once it is saved.
  FailedPicture listed = plain;
  listed.saveFolder = u"/save/";
  listed.manifestFolder = u"/save/shop/";
  listed.row = {3,
                "围巾 \"红\",新",
                "http://item.taobao.com/item.htm?id=1",
                "-5",
                PictureClass::kDescription,
                2,
                "",
                ""};
  // Neither a save folder (as in the lines of older versions) nor a manifest.
  constexpr const char* kNoManifest = "\t\t\t\t\t\t\t\t";

  const std::vector<LineCase> cases = {
      {"plain", plain,
       "http://img.alicdn.com/a_1.jpg\thttp://img.alicdn.com/a_1b.jpg\t/save/shop/item/主图_1.jpg\t"
       "http-status\tHTTP 404 from img.alicdn.com\t2024-05-01T09:30:00+08:00" +
           std::string(kNoManifest),
       plain},
      {"no alternative", noAlternative,
       "http://img.alicdn.com/a_1.jpg\t\t/save/shop/item/主图_1.jpg\thttp-status\t"
       "HTTP 404 from img.alicdn.com\t2024-05-01T09:30:00+08:00" +
           std::string(kNoManifest),
       noAlternative},
      {"CJK path", cjk,
       "http://img.alicdn.com/a_1.jpg\thttp://img.alicdn.com/a_1b.jpg\t"
       "/保存/五号店/童装/连衣裙,夏季/描述_3.jpg\thttp-status\tHTTP 404 from img.alicdn.com\t"
       "2024-05-01T09:30:00+08:00" +
           std::string(kNoManifest),
       cjk},
      {"TAB, CR and LF in fields", blanks,
       "http://img.alicdn.com/a_1.jpg\thttp://img.alicdn.com/a_1b.jpg\t/save/a b.jpg\t"
       "http-status\tfirst second  third\t2024-05-01T09:30:00+08:00" +
           std::string(kNoManifest),
       blanksRead},
      {"manifest row", listed,
       "http://img.alicdn.com/a_1.jpg\thttp://img.alicdn.com/a_1b.jpg\t/save/shop/item/主图_1.jpg\t"
       "http-status\tHTTP 404 from "
       "img.alicdn.com\t2024-05-01T09:30:00+08:00\t/save/\t/save/shop/\t3\t"
       "围巾 \"红\",新\thttp://item.taobao.com/item.htm?id=1\t-5\tdescription\t2",
       listed},
  };
  const std::string header =
      "address\talternative\tpath\tkind\treason\ttime\tsave_folder\tmanifest\titem_number\t"
      "item_name\titem_page\tprice\tpicture_class\tpicture_number\n";
  std::vector<FailedPicture> all;
  std::string allText = header;
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailedReportText({c.picture}), header + c.line + "\n");
    const ReportRead read = ParseFailedReport(header + c.line + "\n");
    EXPECT_TRUE(read) << read.reason;
    EXPECT_EQ(*read, std::vector<FailedPicture>{c.readBack});
    all.push_back(c.readBack);
    allText += c.line + "\r\n";
  }
  // Several lines, CR LF ends, a byte-order mark and blank lines are read too.
  const ReportRead several = ParseFailedReport("\xEF\xBB\xBF" + allText + "\r\n");
  EXPECT_TRUE(several) << several.reason;
  EXPECT_EQ(*several, all);
  // A report of an older version, without the manifest cells, is read too.
  const ReportRead older = ParseFailedReport(
      "address\talternative\tpath\tkind\treason\ttime\n"
      "http://img.alicdn.com/a_1.jpg\thttp://img.alicdn.com/a_1b.jpg\t"
      "/save/shop/item/主图_1.jpg\thttp-status\tHTTP 404 from "
      "img.alicdn.com\t2024-05-01T09:30:00+08:00\n");
  EXPECT_TRUE(older) << older.reason;
  EXPECT_EQ(*older, std::vector<FailedPicture>{plain});
}

TEST(FailedReport, RefusesLinesItCannotRetry) {
  const std::string header = "address\talternative\tpath\tkind\treason\ttime\n";
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"five fields", "http://a/1.jpg\t\t/s/1.jpg\thttp-status\t404"},
      {"seven fields", "http://a/1.jpg\t\t/s/1.jpg\thttp-status\t404\tt\tx"},
      {"relative path", "http://a/1.jpg\t\ts/1.jpg\thttp-status\t404\tt"},
      {"a folder, not a file", "http://a/1.jpg\t\t/s/\thttp-status\t404\tt"},
      {"no address", "\t\t/s/1.jpg\thttp-status\t404\tt"},
      {"relative save folder", "http://a/1.jpg\t\t/s/1.jpg\tdns\tr\tt\ts/\t\t\t\t\t\t\t"},
      {"relative manifest folder",
       "http://a/1.jpg\t\t/s/1.jpg\tdns\tr\tt\t/\ts/\t1\tn\tp\t\tmain\t1"},
      {"item number not one", "http://a/1.jpg\t\t/s/1.jpg\tdns\tr\tt\t/\t/s/\tx\tn\tp\t\tmain\t1"},
      {"unknown class", "http://a/1.jpg\t\t/s/1.jpg\tdns\tr\tt\t/\t/s/\t1\tn\tp\t\tcover\t1"},
      {"a NUL byte", std::string("http://a/1.jpg\t\t/s/") + '\0' + ".jpg\tdns\tr\tt"},
      {"not UTF-8", "http://a/\xFF.jpg\t\t/s/1.jpg\tdns\tr\tt"},
      {"past the line cap", "http://a/" + std::string(70000, 'a') + "\t\t/s/1.jpg\tdns\tr\tt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ReportRead read =
        ParseFailedReport(header + "http://a/0.jpg\t\t/s/0.jpg\tdns\tr\tt\n" + c.line + "\n");
    EXPECT_FALSE(read);
    EXPECT_TRUE(read->empty());
    EXPECT_EQ(read.reason.rfind("line 3:", 0), 0u) << read.reason;
  }
  const ReportRead headerOnly = ParseFailedReport(header);
  EXPECT_TRUE(headerOnly) << "a report without pictures is readable";
  EXPECT_TRUE(headerOnly->empty());
}

TEST(FailedReport, ListsFailuresOnlyWithTheirAddressesAndPaths) {
  DownloadBatch batch;
  batch.folder = u"/save/店/宝贝/";
  batch.urls = {u"http://p/1.jpg", u"http://p/2.jpg\r\nhttp://q/2.jpg",
                u"http://p/3.jpg", u"http://p/4.jpg",
                u"http://p/5.jpg", u"http://p/6.jpg"};
  batch.fileNames = {u"主图_1.jpg", u"主图_2.jpg",       u"主图_3.jpg",
                     u"主图_4.jpg", u"/elsewhere/5.jpg", u"描述_1.jpg"};
  PoolOutcome outcome;
  const FetchKind kinds[] = {FetchKind::kSaved,    FetchKind::kHttpStatus, FetchKind::kTooSmall,
                             FetchKind::kTooLarge, FetchKind::kConnect,    FetchKind::kStopped};
  for (const FetchKind kind : kinds) {
    FetchResult result;
    result.kind = kind;
    result.reason = std::string(FetchKindName(kind)) + " reason";
    outcome.results.push_back(result);
  }
  std::vector<FailedPicture> failed;
  CollectFailures(batch, outcome, 0, failed, u"/save/");
  const std::string time = LocalTimeText(0);
  EXPECT_EQ(failed, (std::vector<FailedPicture>{
                        {u"http://p/2.jpg", u"http://q/2.jpg", u"/save/店/宝贝/主图_2.jpg",
                         "http-status", "http-status reason", time, u"/save/"},
                        {u"http://p/5.jpg", u"", u"/elsewhere/5.jpg", "connect", "connect reason",
                         time, u"/save/"},
                    }));
}

TEST(FailedReport, LocalTimeCarriesItsOffset) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  const struct {
    const char* zone;
    std::string text;
  } cases[] = {{"CST-8", "1970-01-02T08:00:00+08:00"},
               {"UTC0", "1970-01-02T00:00:00+00:00"},
               {"EST5", "1970-01-01T19:00:00-05:00"},
               {"IST-5:30", "1970-01-02T05:30:00+05:30"}};
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);  // NOLINT(concurrency-mt-unsafe): one thread
    tzset();
    EXPECT_EQ(LocalTimeText(86400), c.text) << c.zone;
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread
  } else {
    unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe): one thread
  }
  tzset();
}

TEST(FailedReport, WrittenReadAndRemovedInTheDataFolder) {
  const fs::path dir = test::FreshTestFolder("bv-failed");
  const std::u16string dataDir = FromUtf8(dir.string() + "/");
  const fs::path file = dir / "failed.tsv";

  // No report is nothing to retry, not an error.
  const ReportRead none = ReadFailedReport(dataDir);
  EXPECT_TRUE(none) << none.reason;
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(HasFailedReport(dataDir));

  const std::vector<FailedPicture> pictures = {
      {u"http://p/1.jpg", u"", u"/s/图_1.jpg", "dns", "无法解析主机 p", "t1"},
      {u"http://p/2.jpg", u"http://q/2.jpg", u"/s/图_2.jpg", "write", "disk full", "t2"}};
  ASSERT_TRUE(WriteFailedReport(dataDir, pictures));
  EXPECT_EQ(test::ReadBytes(file), FailedReportText(pictures));
  const ReportRead written = ReadFailedReport(dataDir);
  EXPECT_TRUE(written) << written.reason;
  EXPECT_EQ(*written, pictures);
  EXPECT_TRUE(HasFailedReport(dataDir));

  // A report that cannot be read names the file and the line.
  test::WriteBytes(file, "address\talternative\tpath\tkind\treason\ttime\nbroken\n");
  const ReportRead broken = ReadFailedReport(dataDir);
  EXPECT_FALSE(broken);
  EXPECT_TRUE(broken->empty());
  EXPECT_NE(broken.reason.find("failed.tsv: line 2:"), std::string::npos) << broken.reason;
  // The window still offers the retry, which then says what is wrong; a
  // report of nothing but its header offers nothing.
  EXPECT_TRUE(HasFailedReport(dataDir));
  test::WriteBytes(file, "address\talternative\tpath\tkind\treason\ttime\n");
  EXPECT_FALSE(HasFailedReport(dataDir));

  // A run without failures removes it; removing nothing is no error.
  ASSERT_TRUE(WriteFailedReport(dataDir, {}));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(WriteFailedReport(dataDir, {}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bv
