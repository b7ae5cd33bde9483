// The thumbnail loader against the fixture server as the proxy: pictures from
// the marketplaces' picture host, fetched on the loader threads, decoded,
// stretched and handed to this (the window) thread.
#include "ThumbnailLoader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FixtureServer.h"
#include "MyCode/StringCtrl.h"
#include "TestFiles.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using fixture::Response;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr const char* kHost = "img.alicdn.com";

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

std::string Encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format)) << format;
  return bytes.toStdString();
}

QImage Filled(QSize size, QColor colour, QImage::Format format = QImage::Format_RGB32) {
  QImage image(size, format);
  image.fill(colour);
  return image;
}

// A 1×1 red GIF (Qt reads GIF but does not write it).
const std::string kRedGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
    ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
    35);

testing::AssertionResult Near(const QImage& image, int x, int y, QColor expected, int tolerance) {
  const QColor actual = image.pixelColor(x, y);
  if (std::abs(actual.red() - expected.red()) <= tolerance &&
      std::abs(actual.green() - expected.green()) <= tolerance &&
      std::abs(actual.blue() - expected.blue()) <= tolerance) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "pixel " << x << "," << y << " is " << actual.name().toStdString() << ", expected "
         << expected.name().toStdString();
}

// Runs this thread's events (where the loader delivers) until `done` holds.
bool WaitUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(10000)) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

void RunEventsFor(milliseconds time) {
  WaitUntil([] { return false; }, time);
}

// Holds the handlers that wait at it until it is opened.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

class ThumbnailLoaderTest : public testing::Test {
 protected:
  struct Delivery {
    uint64_t generation;
    std::size_t index;
    QImage image;
  };

  void SetUp() override {
    server.UseAsProxy();
    dir = test::FreshTestFolder("bv-thumbs");
    png = Encode(Filled({30, 20}, Qt::green), "PNG");
  }
  void TearDown() override {
    gate.Open();
    loader.reset();
    fs::remove_all(dir);
  }

  void Start(unsigned threads = 3) {
    CThumbnailLoader::Options options;
    options.dataDir = FromUtf8(dir.string() + "/");
    options.threads = threads;
    loader = std::make_unique<CThumbnailLoader>(
        options, CThumbnailLoader::Handlers{
                     [this](uint64_t generation, std::size_t index, const QImage& image) {
                       ready.push_back({generation, index, image});
                     },
                     [this](uint64_t generation, std::size_t index) {
                       failed.push_back({generation, index, {}});
                     }});
  }
  void Serve(const std::string& path, std::string body) {
    server.Route(kHost, path, Response::Ok(std::move(body), "image/jpeg"));
  }
  static std::u16string Url(const std::string& path) {
    return FromUtf8(std::string("http://") + kHost + path);
  }
  // Paths of the picture requests, in the order the server got them.
  std::vector<std::string> Fetched() const {
    std::vector<std::string> paths;
    for (const auto& request : server.Requests()) {
      if (request.method == "GET") paths.push_back(request.path);
    }
    return paths;
  }
  std::size_t Fetches(const std::string& path) const {
    const std::vector<std::string> paths = Fetched();
    return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), path));
  }

  Gate gate;  // outlives the server, whose handlers may wait at it
  fixture::FixtureServer server;
  fs::path dir;
  std::string png;  // a small green picture
  std::vector<Delivery> ready;
  std::vector<Delivery> failed;
  std::unique_ptr<CThumbnailLoader> loader;
};

TEST_F(ThumbnailLoaderTest, StretchesTheWholePictureAndKeepsTheBytesInTheScratchFile) {
  QImage quadrants(400, 200, QImage::Format_RGB32);
  {
    QPainter painter(&quadrants);
    painter.fillRect(0, 0, 200, 100, Qt::red);
    painter.fillRect(200, 0, 200, 100, Qt::green);
    painter.fillRect(0, 100, 200, 100, Qt::blue);
    painter.fillRect(200, 100, 200, 100, Qt::yellow);
  }
  const std::string quadrantsPng = Encode(quadrants, "PNG");
  Serve("/quadrants.jpg", quadrantsPng);
  Serve("/red.gif", kRedGif);
  Start();

  // Record 7: the scratch folder is made for any record, not only the first.
  const uint64_t first = loader->Reset();
  loader->Request(first, 7, Url("/quadrants.jpg"));
  ASSERT_TRUE(WaitUntil([&] { return !ready.empty(); }));
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].generation, first);
  EXPECT_EQ(ready[0].index, 7u);
  const QImage& thumb = ready[0].image;
  ASSERT_EQ(thumb.size(), QSize(113, 120));
  EXPECT_FALSE(thumb.hasAlphaChannel());
  // Stretched, not letter-boxed: every corner keeps its quadrant's colour.
  EXPECT_TRUE(Near(thumb, 2, 2, Qt::red, 2));
  EXPECT_TRUE(Near(thumb, 110, 2, Qt::green, 2));
  EXPECT_TRUE(Near(thumb, 2, 117, Qt::blue, 2));
  EXPECT_TRUE(Near(thumb, 110, 117, Qt::yellow, 2));
  EXPECT_TRUE(Near(thumb, 40, 50, Qt::red, 2));
  EXPECT_TRUE(Near(thumb, 70, 70, Qt::yellow, 2));
  EXPECT_EQ(test::ReadBytes(dir / "tmp" / "7.jpg"), quadrantsPng);
  EXPECT_TRUE(failed.empty());

  // A later list overwrites the scratch file of the same record index.
  const uint64_t second = loader->Reset();
  loader->Request(second, 7, Url("/red.gif"));
  ASSERT_TRUE(WaitUntil([&] { return ready.size() == 2; }));
  EXPECT_TRUE(Near(ready[1].image, 56, 60, Qt::red, 2));
  EXPECT_EQ(test::ReadBytes(dir / "tmp" / "7.jpg"), kRedGif);
}

TEST_F(ThumbnailLoaderTest, DecodesEveryFormatByItsContent) {
  const struct {
    const char* path;
    std::string bytes;
    QColor colour;
    int tolerance;
  } cases[] = {
      {"/jpeg.jpg", Encode(Filled({64, 48}, QColor(200, 40, 40)), "JPEG"), QColor(200, 40, 40), 8},
      {"/gif.jpg", kRedGif, Qt::red, 0},
      {"/webp.png", Encode(Filled({64, 48}, QColor(40, 40, 200)), "WEBP"), QColor(40, 40, 200), 8},
      {"/png",
       Encode(Filled({5, 500}, Qt::magenta).convertToFormat(QImage::Format_Indexed8), "PNG"),
       Qt::magenta, 0},
  };
  Start();
  const uint64_t generation = loader->Reset();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Serve(cases[i].path, cases[i].bytes);
    loader->Request(generation, i, Url(cases[i].path));
  }
  ASSERT_TRUE(WaitUntil([&] { return ready.size() + failed.size() == std::size(cases); }));
  EXPECT_TRUE(failed.empty());
  for (const Delivery& delivery : ready) {
    SCOPED_TRACE(cases[delivery.index].path);
    ASSERT_EQ(delivery.image.size(), QSize(113, 120));
    EXPECT_TRUE(Near(delivery.image, 56, 60, cases[delivery.index].colour,
                     cases[delivery.index].tolerance));
    EXPECT_TRUE(Near(delivery.image, 1, 118, cases[delivery.index].colour,
                     cases[delivery.index].tolerance));
    EXPECT_EQ(test::ReadBytes(dir / "tmp" / (std::to_string(delivery.index) + ".jpg")),
              cases[delivery.index].bytes);
  }
}

TEST_F(ThumbnailLoaderTest, TransparencyIsLaidOnWhite) {
  QImage picture = Filled({40, 40}, Qt::transparent, QImage::Format_ARGB32);
  {
    QPainter painter(&picture);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(20, 0, 20, 40, QColor(0, 0, 0, 128));  // half-transparent black
  }
  Serve("/alpha.jpg", Encode(picture, "PNG"));
  Start();
  const uint64_t generation = loader->Reset();
  loader->Request(generation, 0, Url("/alpha.jpg"));
  ASSERT_TRUE(WaitUntil([&] { return !ready.empty(); }));
  const QImage& thumb = ready[0].image;
  EXPECT_FALSE(thumb.hasAlphaChannel());
  EXPECT_TRUE(Near(thumb, 10, 60, Qt::white, 0));
  EXPECT_TRUE(Near(thumb, 100, 60, QColor(127, 127, 127), 2));
}

TEST_F(ThumbnailLoaderTest, FailuresDeliverNothingAndALaterRequestFetchesAgain) {
  Response shortBody = Response::Ok(png, "image/png");
  shortBody.framing = fixture::Framing::kWrongLength;
  shortBody.declaredLength = png.size() + 100;
  const struct {
    const char* path;
    Response response;
  } cases[] = {
      {"/error.jpg", Response::WithStatus(404, png)},  // a picture, but on an error status
      {"/short.jpg", shortBody},
      {"/page.jpg", Response::Ok("<html><body>no picture</body></html>")},
      {"/dropped.jpg", Response::Dropped()},
      // 5000 × 4000 pixels in a few kilobytes: past the decoding limit.
      {"/huge.jpg",
       Response::Ok(Encode(Filled({5000, 4000}, Qt::black, QImage::Format_Mono), "PNG"))},
  };
  Start();
  const uint64_t generation = loader->Reset();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    server.Route(kHost, cases[i].path, cases[i].response);
    loader->Request(generation, i, Url(cases[i].path));
  }
  ASSERT_TRUE(WaitUntil([&] { return failed.size() == std::size(cases); }));
  RunEventsFor(milliseconds(100));
  EXPECT_TRUE(ready.empty());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(std::count_if(failed.begin(), failed.end(),
                            [i](const Delivery& d) { return d.index == i; }),
              1)
        << cases[i].path;
  }

  // The failed record is not remembered: asked again, it is fetched again.
  Serve("/error.jpg", png);
  loader->Request(generation, 0, Url("/error.jpg"));
  ASSERT_TRUE(WaitUntil([&] { return !ready.empty(); }));
  EXPECT_EQ(ready[0].index, 0u);
  EXPECT_EQ(Fetches("/error.jpg"), 2u);
}

TEST_F(ThumbnailLoaderTest, ARecordIsFetchedOncePerGeneration) {
  Serve("/a.jpg", png);
  Start();
  const uint64_t first = loader->Reset();
  loader->Request(first, 3, Url("/a.jpg"));
  loader->Request(first, 3, Url("/a.jpg"));  // waiting or running: not asked twice
  ASSERT_TRUE(WaitUntil([&] { return !ready.empty(); }));
  loader->Request(first, 3, Url("/a.jpg"));  // delivered already
  RunEventsFor(milliseconds(300));
  EXPECT_EQ(ready.size(), 1u);
  EXPECT_EQ(Fetches("/a.jpg"), 1u);

  // The next generation fetches it again; a request of the old one is ignored.
  const uint64_t second = loader->Reset();
  loader->Request(first, 4, Url("/a.jpg"));
  loader->Request(second, 3, Url("/a.jpg"));
  ASSERT_TRUE(WaitUntil([&] { return ready.size() == 2; }));
  RunEventsFor(milliseconds(300));
  ASSERT_EQ(ready.size(), 2u);
  EXPECT_EQ(ready[1].generation, second);
  EXPECT_EQ(ready[1].index, 3u);
  EXPECT_EQ(Fetches("/a.jpg"), 2u);
}

TEST_F(ThumbnailLoaderTest, VisibleRecordsFirstThenTheNextScreenfulThenTheRest) {
  server.Route(kHost, "/gate.jpg", [this](const fixture::Request&) {
    gate.Wait();
    return Response::Ok(png, "image/png");
  });
  for (int i = 0; i < 30; ++i) Serve("/" + std::to_string(i) + ".jpg", png);
  Start(1);
  const uint64_t generation = loader->Reset();
  // The only loader thread waits at the gate while the requests come in.
  loader->Request(generation, 100, Url("/gate.jpg"));
  ASSERT_TRUE(server.WaitForRequests(1, milliseconds(5000)));
  for (std::size_t i = 0; i < 30; ++i) {
    loader->Request(generation, i, Url("/" + std::to_string(i) + ".jpg"));
  }
  loader->Reprioritise(12, 18);
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return ready.size() == 31; }));

  std::vector<std::string> expected = {"/gate.jpg"};
  for (int i : {12, 13, 14, 15, 16, 17,                         // visible
                18, 19, 20, 21, 22, 23,                         // the next screenful
                24, 25, 26, 27, 28, 29,                         // further on
                0,  1,  2,  3,  4,  5,  6, 7, 8, 9, 10, 11}) {  // above
    expected.push_back("/" + std::to_string(i) + ".jpg");
  }
  EXPECT_EQ(Fetched(), expected);
}

TEST_F(ThumbnailLoaderTest, CancelPendingDropsTheWaitingRequestsOnly) {
  server.Route(kHost, "/gate.jpg", [this](const fixture::Request&) {
    gate.Wait();
    return Response::Ok(png, "image/png");
  });
  for (int i = 0; i < 5; ++i) Serve("/" + std::to_string(i) + ".jpg", png);
  Start(1);
  const uint64_t generation = loader->Reset();
  loader->Request(generation, 100, Url("/gate.jpg"));
  ASSERT_TRUE(server.WaitForRequests(1, milliseconds(5000)));
  for (std::size_t i = 0; i < 5; ++i) {
    loader->Request(generation, i, Url("/" + std::to_string(i) + ".jpg"));
  }
  loader->CancelPending();
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return !ready.empty(); }));
  RunEventsFor(milliseconds(300));
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].index, 100u);  // the running fetch finished and delivered
  EXPECT_EQ(Fetched(), std::vector<std::string>{"/gate.jpg"});

  loader->Request(generation, 2, Url("/2.jpg"));  // asked again later: fetched
  ASSERT_TRUE(WaitUntil([&] { return ready.size() == 2; }));
  EXPECT_EQ(ready[1].index, 2u);
}

TEST_F(ThumbnailLoaderTest, ResetAndClosingCancelARunningFetch) {
  Response stalled = Response::Ok(png, "image/png");
  stalled.stallAfter = 10;  // then nothing until the server stops
  server.Route(kHost, "/stalled.jpg", stalled);
  Serve("/fast.jpg", png);
  Start(1);
  const uint64_t first = loader->Reset();
  loader->Request(first, 0, Url("/stalled.jpg"));
  ASSERT_TRUE(server.WaitForRequests(1, milliseconds(5000)));

  auto start = Clock::now();
  const uint64_t second = loader->Reset();
  EXPECT_LT(MsSince(start), 50);
  // The only loader thread is free again long before any time-out.
  loader->Request(second, 1, Url("/fast.jpg"));
  ASSERT_TRUE(WaitUntil([&] { return !ready.empty(); }, milliseconds(3000)));
  RunEventsFor(milliseconds(300));
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].generation, second);
  EXPECT_EQ(ready[0].index, 1u);
  EXPECT_TRUE(failed.empty());  // the cancelled fetch is not reported either

  // A thumbnail that was ready but not yet handed over when Reset() came is
  // dropped: no events run here until after the Reset().
  loader->Request(second, 5, Url("/fast.jpg"));
  const fs::path scratch = dir / "tmp" / "5.jpg";
  for (int i = 0; i < 500 && !fs::exists(scratch); ++i)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_TRUE(fs::exists(scratch));
  std::this_thread::sleep_for(milliseconds(300));  // decoded and posted meanwhile
  const uint64_t third = loader->Reset();
  RunEventsFor(milliseconds(300));
  EXPECT_EQ(ready.size(), 1u);

  loader->Request(third, 2, Url("/stalled.jpg"));
  ASSERT_TRUE(server.WaitForRequests(4, milliseconds(5000)));
  start = Clock::now();
  loader.reset();
  EXPECT_LT(MsSince(start), 1000);
}

TEST_F(ThumbnailLoaderTest, OnlyWebAddressesAreFetched) {
  const std::u16string refused[] = {
      u"ftp://img.alicdn.com/a.jpg", u"javascript:void(0)", u"",
      u"img.alicdn.com/a.jpg",       u"file:///etc/hosts",  u"data:image/png;base64,iVBORw0KGgo=",
  };
  Serve("/schemeless.jpg", png);
  Serve("/secure.jpg", png);
  Start();
  const uint64_t generation = loader->Reset();
  for (std::size_t i = 0; i < std::size(refused); ++i) loader->Request(generation, i, refused[i]);
  ASSERT_TRUE(WaitUntil([&] { return failed.size() == std::size(refused); }));
  EXPECT_EQ(server.Requests().size(), 0u);

  // "//host/…" is taken as http, as item links are; https goes over TLS.
  loader->Request(generation, 10, u"//img.alicdn.com/schemeless.jpg");
  loader->Request(generation, 11, u"HTTPS://img.alicdn.com/secure.jpg");
  ASSERT_TRUE(WaitUntil([&] { return ready.size() == 2; }));
  std::vector<std::string> urls;
  for (const auto& request : server.Requests()) {
    if (request.method == "GET") urls.push_back(request.url);
  }
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{"http://img.alicdn.com/schemeless.jpg",
                                            "https://img.alicdn.com/secure.jpg"}));
}

}  // namespace
}  // namespace bv
