// The album list on real widgets (offscreen): rows fed through the window
// interface by the real list worker, sorting with renumbering, find, the
// one-shot filter, both layouts, the records the download reads, the export
// and the thumbnails, against the fake marketplace over loopback.
#include <QBuffer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ControlEvents.h"
#include "FakeMarket.h"
#include "FixtureServer.h"
#include "MyCode/StringCtrl.h"
#include "MyGridCtrl.h"
#include "QtText.h"
#include "ThumbnailLoader.h"
#include "WidgetWindow.h"
#include "Within.h"
#include "runs/AppState.h"
#include "runs/Drivers.h"

using namespace bv;
namespace fs = std::filesystem;

namespace {

// A solid 40×30 PNG of one colour.
std::string Png(QColor colour) {
  // A 40 by 30 picture, which the thumbnail test expects back at 113 by 120.
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  // Returned as raw bytes so it can serve as a fixture response body.
  return bytes.toStdString();
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  // Reads the whole file; a file that cannot be opened comes back empty.
  bytes << in.rdbuf();
  return bytes.str();
}

// Serves the window thread until `done`.
void ServeUntil(const std::atomic<bool>& done) {
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // One more pass after `done`, so events posted just before the flag was set are handled too.
  QCoreApplication::processEvents();
}

using test::Within;

}  // namespace

// Each slot builds its own Fixture, so no rows, images, settings or server routes carry over
// between tests.
class AlbumListTest : public QObject {
  Q_OBJECT

 private:
  // A fresh state, window and album list over the fake marketplace.
  struct Fixture {
    fixture::FixtureServer server;
    // Declared after the server it is built on, so the server exists first.
    market::FakeMarket market{server};
    QTemporaryDir scratch;
    // The scratch folder as a path; it serves as the data folder and as the place for exported
    // files.
    fs::path dir = scratch.path().toStdString();
    AppState state;
    QWidget top;
    CWidgetWindow window{&top};
    ControlEvents events{window};
    std::vector<std::u16string> messages;
    // Starts ticked so a test can tell when the grid's hook unticks it.
    bool selectAllChecked = true;
    std::unique_ptr<CMyGridCtrl> grid;

    Fixture() {
      server.UseAsProxy();
      state.ready = true;
      // The data folder is given with a trailing slash.
      state.dataDir = FromUtf8(dir.string() + "/");
      CMyGridCtrl::Hooks hooks;
      hooks.message = [this](std::u16string_view text) { messages.emplace_back(text); };
      hooks.setSelectAllCheck = [this](bool checked) { selectAllChecked = checked; };
      grid = std::make_unique<CMyGridCtrl>(state, hooks, &top);
      grid->resize(900, 500);
      // From here on, AddItemRow and ResetAlbumList on the window reach this grid.
      window.SetAlbumList(grid->AlbumHooks());
      top.resize(900, 500);
      top.show();
    }
    // The grid goes before the window, events and state it was handed.
    ~Fixture() { grid.reset(); }

    // Records appended as a crawler appends them, rows through the window
    // interface from a worker thread.
    void Add(const std::vector<ST_PERLISTRECORD>& records) {
      std::atomic<bool> done{false};
      // This thread serves events until the worker flags done, so rows the worker hands to the
      // window are taken in before Add returns.
      std::thread worker([&] {
        for (const ST_PERLISTRECORD& r : records) {
          window.AddItemRow(state.items.AppendUniquelyNamed(r) - 1);
        }
        done = true;
      });
      ServeUntil(done);
      worker.join();
    }

    void Names(const std::vector<QString>& names) {
      std::vector<ST_PERLISTRECORD> records;
      for (const QString& n : names) {
        ST_PERLISTRECORD r;
        r.name = n.toStdU16String();
        records.push_back(r);
      }
      Add(records);
    }

    QStringList Column(int col) const {
      QStringList texts;
      // Starts below the fixed header rows, so index 0 of the result is the first data row.
      for (int row = grid->FixedRowCount(); row < grid->RowCount(); ++row) {
        texts << grid->ItemText(row, col);
      }
      return texts;
    }

    // The list worker on `address`, through the window interface.
    ListOutcome GetList(std::u16string address) {
      ListRequest request;
      request.address = std::move(address);
      request.downloadSingleRecord = false;
      ListOutcome outcome;
      std::atomic<bool> done{false};
      std::thread worker([&] {
        outcome = GetListFunc(state, events, request);
        done = true;
      });
      ServeUntil(done);
      worker.join();
      // One more pass so anything the worker posted at its end reaches the grid.
      QCoreApplication::processEvents();
      return outcome;
    }

    void SwitchLayout(bool thumbnails) {
      state.thumbMode = thumbnails;
      // The layout is built first and then refilled; the refill finishes on its own and is done
      // when thumbState returns to kIdle, which is waited for up to 5 s.
      grid->BuildLayout();
      grid->StartRefill();
      QVERIFY(Within(5000, [&] { return state.thumbState == kIdle; }));
    }
  };

 private slots:
  void rowsComeThroughTheWindowInterface() {
    Fixture f;
    ST_PERLISTRECORD a;
    // A 100-character name: the grid and the stored record both keep only its first 80.
    a.name = std::u16string(100, u'长');
    a.pictureCount = 12;
    ST_PERLISTRECORD b;
    b.name = u"短";
    // b sets no picture count, so its count reads 未知; its access flags of 6 show as 私密相册.
    b.accessFlags = 6;
    f.Add({a, b});
    QCOMPARE(f.grid->RowCount(), 3);
    QCOMPARE(f.grid->ItemText(0, 1), ToQString(u"名称"));
    QCOMPARE(f.Column(0), QStringList({"0001", "0002"}));
    QCOMPARE(f.Column(1), QStringList({ToQString(std::u16string(80, u'长')), ToQString(u"短")}));
    QCOMPARE(f.Column(2), QStringList({"  12", ToQString(u"未知")}));
    QCOMPARE(f.Column(3), QStringList({"", ToQString(u"私密相册")}));
    QCOMPARE(f.state.items.Get(0).name.size(), std::size_t{80});
    QCOMPARE(f.grid->ColumnWidth(1), 575);
    QCOMPARE(f.grid->ColumnWidth(4), 0);
    // A row of a list since cleared is not shown.
    f.window.AddItemRow(7);
    QCoreApplication::processEvents();
    QCOMPARE(f.grid->RowCount(), 3);
  }

  void headerSortsAndRenumbers_data() {
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("counts");
    QTest::addColumn<bool>("arrow");
    // Records go in as b 3, a −1, c 12345, d 12; the 序号 column leaves that order alone and shows
    // no arrow.
    QTest::newRow("序号 never reorders")
        << QList<int>{0} << QStringList{"b", "a", "c", "d"}
        << QStringList{"   3", ToQString(u"未知"), "12345", "  12"} << false;
    QTest::newRow("名称 up") << QList<int>{1} << QStringList{"a", "b", "c", "d"}
                             << QStringList{ToQString(u"未知"), "   3", "12345", "  12"} << true;
    QTest::newRow("名称 up then down")
        << QList<int>{1, 1} << QStringList{"d", "c", "b", "a"}
        << QStringList{"  12", "12345", "   3", ToQString(u"未知")} << true;
    // Counts sort by number, 3 before 12 before 12345, and −1, shown as 未知, goes last.
    QTest::newRow("数量 by value, 未知 last")
        << QList<int>{2} << QStringList{"b", "d", "c", "a"}
        << QStringList{"   3", "  12", "12345", ToQString(u"未知")} << true;
  }
  void headerSortsAndRenumbers() {
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, names);
    QFETCH(QStringList, counts);
    QFETCH(bool, arrow);
    Fixture f;
    std::vector<ST_PERLISTRECORD> records;
    const std::pair<const char16_t*, int> rows[] = {
        {u"b", 3}, {u"a", -1}, {u"c", 12345}, {u"d", 12}};
    for (const auto& [name, count] : rows) {
      ST_PERLISTRECORD r;
      r.name = name;
      r.pictureCount = count;
      records.push_back(r);
    }
    f.Add(records);
    for (const int col : clicks) f.grid->OnHeaderClicked(col);
    QCOMPARE(f.Column(1), names);
    QCOMPARE(f.Column(2), counts);
    // Whatever the order, the 序号 column is renumbered from 0001 down.
    QCOMPARE(f.Column(0), QStringList({"0001", "0002", "0003", "0004"}));
    // A sort column of −1 means no arrow is shown.
    QCOMPARE(f.grid->SortColumn() >= 0, arrow);
    // The download takes the rows top down, mapped back to their records.
    std::vector<std::size_t> expected;
    for (const QString& name : names) {
      for (std::size_t i = 0; i < f.state.items.Size(); ++i) {
        // Names are unique here, so each shown row yields exactly one record index.
        if (ToQString(f.state.items.Get(i).name) == name) expected.push_back(i);
      }
    }
    f.grid->SelectAllItems(true);
    // SelectedRecords follows the shown rows top down, not the record order.
    QCOMPARE(f.grid->SelectedRecords(), expected);
    // A new row clears the arrow.
    f.Names({"e"});
    QCOMPARE(f.grid->SortColumn(), -1);
  }

  void find_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<int>("found");  // the selected row; -1: none found
    // Rows: 1 "AB", 2 "b", 3 "ab", 4 "A"
    QTest::newRow("next from above the first row") << 0 << "b" << true << false << false << 2;
    QTest::newRow("next, case kept") << 2 << "B" << true << false << false << -1;
    QTest::newRow("next, case ignored") << 2 << "B" << true << true << false << 3;
    // Backward from row 5, rows 4 "A", 3 "ab" and 2 "b" fail with case kept, so row 1 is found.
    QTest::newRow("previous from the row count") << 5 << "AB" << false << false << false << 1;
    QTest::newRow("whole cell A is not AB") << 0 << "A" << true << false << true << 4;
    QTest::newRow("ab with case ignored is AB") << 0 << "ab" << true << true << true << 1;
    // Row 1 matches but lies above the start, and the search does not wrap round.
    QTest::newRow("found only above the start") << 3 << "AB" << true << false << false << -1;
    QTest::newRow("row numbers match too") << 0 << "0003" << true << false << true << 3;
    // Backward searches stop at the first data row, so header row 0 is never matched.
    QTest::newRow("previous never finds the header")
        << 5 << ToQString(u"名称") << false << false << false << -1;
  }
  void find() {
    QFETCH(int, start);
    QFETCH(QString, keyword);
    QFETCH(bool, forward);
    QFETCH(bool, ignoreCase);
    QFETCH(bool, whole);
    QFETCH(int, found);
    Fixture f;
    f.Names({"AB", "b", "ab", "A"});
    const bool hit = f.grid->FindRow(start, keyword.toStdU16String(), forward, ignoreCase, whole);
    QCOMPARE(hit, found >= 0);
    if (found >= 0) {
      QCOMPARE(f.grid->SelectedRows(), std::vector<int>{found});
      // Row r holds record r − 1, since row 0 is the header and no sort has been applied.
      QCOMPARE(f.grid->SelectedRecords(), std::vector<std::size_t>{std::size_t(found - 1)});
    }
  }

  void emptyKeywordIsRefused() {
    Fixture f;
    f.Names({"a"});
    // An empty keyword still returns true; the refusal shows only as the message and the empty
    // selection.
    QVERIFY(f.grid->FindRow(0, u"", true, false, false));
    QCOMPARE(f.messages, std::vector<std::u16string>{u"关键字不能为空"});
    QVERIFY(f.grid->SelectedRows().empty());
  }

  void filterHoldsForOneRefill() {
    Fixture f;
    f.Names({"xabcx", "abd", "ABC", "abc"});
    f.grid->ApplyFilter(u"abc");
    // With case kept, "abc" keeps xabcx and abc and drops abd and ABC; the two kept rows are
    // renumbered.
    QCOMPARE(f.Column(1), QStringList({"xabcx", "abc"}));
    QCOMPARE(f.Column(0), QStringList({"0001", "0002"}));
    // The filter is cleared once used, so the next refill (here a layout switch and back) shows
    // all four rows again.
    QVERIFY(f.state.listFilter.empty());
    f.SwitchLayout(true);
    f.SwitchLayout(false);
    QCOMPARE(f.Column(1), QStringList({"xabcx", "abd", "ABC", "abc"}));
    QVERIFY(!f.selectAllChecked);  // building a layout unticks "全选"
  }

  void thumbnailLayoutPlacesRecordsSixToARow() {
    Fixture f;
    f.Names({"一", "二", "三", "四", "五", "六", "七"});
    f.SwitchLayout(true);
    // Seven records at six to a row need two rows; record 7 sits alone at row 1, column 0, and its
    // data holds record index 6.
    QCOMPARE(f.grid->RowCount(), 2);
    QCOMPARE(f.grid->ColumnCount(), 6);
    QCOMPARE(f.grid->ColumnWidth(0), 129);
    QCOMPARE(f.grid->ItemText(1, 0), ToQString(u"7.七"));
    QCOMPARE(f.grid->ItemData(1, 0), intptr_t{6});
    // Every cell selected: the records row by row, the empty cells none.
    f.grid->SelectAllItems(true);
    QCOMPARE(f.grid->SelectedRecords(), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
    f.grid->SelectAllItems(false);
    QVERIFY(f.grid->SelectedRecords().empty());
    // Unselecting everything also clears the focus cell.
    QVERIFY(!f.grid->FocusCell().IsValid());
  }

  void thumbnailsAreFetchedOncePerListAndRetried() {
    Fixture f;
    f.server.Route("img.alicdn.com", "/t/red.jpg",
                   fixture::Response::Ok(Png(Qt::red), "image/png"));
    f.server.Route("img.alicdn.com", "/t/blue.jpg",
                   fixture::Response::Ok(Png(Qt::blue), "image/png"));
    std::vector<ST_PERLISTRECORD> records(3);
    records[0].name = u"红";
    // A protocol-relative address, fetched like the plain http ones.
    records[0].thumbUrl = u"//img.alicdn.com/t/red.jpg";
    records[1].name = u"坏";
    // No route serves missing.jpg, so this fetch fails.
    records[1].thumbUrl = u"http://img.alicdn.com/t/missing.jpg";
    records[2].name = u"蓝";
    records[2].thumbUrl = u"http://img.alicdn.com/t/blue.jpg";
    f.Add(records);
    f.SwitchLayout(true);
    QCOMPARE(f.grid->ItemImage(0, 1), -1);  // the failure leaves the caption alone
    QCOMPARE(f.grid->ItemText(0, 1), ToQString(u"2.坏"));
    const QPixmap* red = f.grid->Model().ImageAt(f.grid->ItemImage(0, 0));
    QVERIFY(red);
    QCOMPARE(red->size(), QSize(113, 120));
    // Pixel (56, 60) is the centre of the 113 by 120 thumbnail.
    QCOMPARE(red->toImage().pixelColor(56, 60), QColor(Qt::red));
    QVERIFY(f.grid->ItemImage(0, 2) >= 0);
    // The record remembers the image index its thumbnail got.
    QCOMPARE(f.state.items.Get(2).thumbIndex, f.grid->ItemImage(0, 2));

    // Back to the list and again to thumbnails: the pictures are kept, the
    // failed one is asked for again.
    f.server.ClearLog();
    f.SwitchLayout(false);
    f.SwitchLayout(true);
    std::vector<std::string> asked;
    for (const fixture::Request& r : f.server.Requests()) asked.push_back(r.path);
    // After ClearLog, only the failed picture is requested again; red and blue come from the kept
    // images.
    QCOMPARE(asked, std::vector<std::string>{"/t/missing.jpg"});
    QVERIFY(f.grid->ItemImage(0, 0) >= 0);

    // A new list drops the old thumbnails.
    f.window.ResetAlbumList();
    QCoreApplication::processEvents();
    QCOMPARE(f.grid->Model().ImageCount(), 0);
  }

  // The layout switch waits for the refill's thumbnails; stopping it drops
  // those still waiting.
  void stoppingARefillDropsItsThumbnails() {
    Fixture f;
    fixture::Response stalled = fixture::Response::Ok(Png(Qt::green), "image/png");
    // Each slow picture holds back its headers for 3 s, far longer than the 300 ms checked below.
    stalled.headerDelay = std::chrono::milliseconds(3000);
    f.server.RoutePrefix("img.alicdn.com", "/slow/",
                         [stalled](const fixture::Request&) { return stalled; });
    // Eight records fill two thumbnail rows of six.
    std::vector<ST_PERLISTRECORD> records(8);
    for (std::size_t i = 0; i < records.size(); ++i) {
      records[i].name = FromUtf8("慢" + std::to_string(i));
      records[i].thumbUrl = FromUtf8("http://img.alicdn.com/slow/" + std::to_string(i) + ".jpg");
    }
    f.Add(records);
    f.state.thumbMode = true;
    f.grid->BuildLayout();
    f.grid->StartRefill();
    // The refill is still busy after 300 ms, so the stop below meets fetches in flight.
    QVERIFY(!Within(300, [&] { return f.state.thumbState == kIdle; }));
    QCOMPARE(f.grid->RowCount(), 2);
    f.grid->StopRefill();
    // StopRefill returns with the state already idle, without waiting out the stalled fetches.
    QCOMPARE(f.state.thumbState.load(), uint8_t{kIdle});
    // Only the fetches already running (three loader threads) were asked for.
    QTest::qWait(3500);
    // Waiting 3.5 s outlasts the 3 s delay, so any request already sent has been logged by now.
    QVERIFY(f.server.RequestCount() <= 3);
  }

  // The export writes what `brisvane list --csv` writes for the same listing.
  void exportMatchesTheCommandLine() {
    Fixture f;
    market::Shop shop;
    shop.host = "shop5.taobao.com";
    shop.nick = "五号店";
    // Two names hold a comma and double quotes, so both writers must quote them byte for byte
    // alike.
    shop.items = {market::MakeItem(501, "连衣裙,夏季", 3),
                  market::MakeItem(502, "Kid's \"外套\"", 3), market::MakeItem(503, "短裤", 3),
                  market::MakeItem(504, "凉鞋", 3)};
    f.market.AddShop(shop);
    const ListOutcome outcome = f.GetList(u"http://shop5.taobao.com/");
    QVERIFY(outcome.error.empty());
    // The header row plus one row for each of the four items.
    QCOMPARE(f.grid->RowCount(), 5);
    const fs::path ours = f.dir / "ours.csv";
    QVERIFY(f.grid->ExportTo(FromUtf8(ours.string())));

    const fs::path cliDir = f.dir / "cli";
    fs::create_directories(cliDir);
    QProcess cli;
    // The command line runs in its own folder, so its relative theirs.csv lands there and not on
    // ours.
    cli.setWorkingDirectory(QString::fromStdString(cliDir.string()));
    cli.start(BRISVANE_EXE, {"list", "http://shop5.taobao.com/", "--csv", "theirs.csv"});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    const std::string expected = ReadBytes(cliDir / "theirs.csv");
    QVERIFY(!expected.empty());
    QCOMPARE(ReadBytes(ours), expected);

    // The thumbnail layout writes the same list rows.
    f.SwitchLayout(true);
    QVERIFY(f.grid->ExportTo(FromUtf8(ours.string())));
    QCOMPARE(ReadBytes(ours), expected);

    // A file that cannot be written: a box names it, nothing else changes.
    const std::u16string blocked = FromUtf8((f.dir / "ours.csv" / "x.csv").string());
    QVERIFY(!f.grid->ExportTo(blocked));
    QCOMPARE(f.messages.size(), std::size_t{1});
    QVERIFY(f.messages[0].find(u"x.csv") != std::u16string::npos);
    // The earlier export stays byte for byte as it was.
    QCOMPARE(ReadBytes(ours), expected);
  }
};

int main(int argc, char** argv) {
  // Set before QApplication is built, since the platform plugin is chosen at construction.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AlbumListTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "AlbumListTest.moc"
