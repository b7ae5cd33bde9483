#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FixtureServer.h"
#include "MyCode/StringCtrl.h"
#include "RecordingWindow.h"
#include "TestFiles.h"
#include "delivery/DownProc.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using fixture::Response;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class PoolTest : public testing::Test {
 protected:
  void SetUp() override {
    server.UseAsProxy();
    dir = test::FreshTestFolder("bv-pool");
    batch.folder = FromUtf8(dir.string() + "/");
    params.timeoutSec = 10;
  }
  void TearDown() override { fs::remove_all(dir); }

  void Add(const std::string& address, const std::string& fileName) {
    batch.urls.push_back(FromUtf8(address));
    batch.fileNames.push_back(FromUtf8(fileName));
  }

  // Runs a pool to its end, as the download driver does.
  long long RunPool() {
    const auto start = Clock::now();
    outcome = pool.Run(batch, params, PoolReport{&window.Events()});
    EXPECT_TRUE(outcome.started);
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  }

  std::vector<RecordingWindow::Notification> Finished() const {
    std::vector<RecordingWindow::Notification> out;
    for (const auto& n : window.Notifications()) {
      if (n.message == kMsgBatchFinished) out.push_back(n);
    }
    return out;
  }

  fixture::FixtureServer server;
  RecordingWindow window;
  DownloadPool pool;
  DownloadBatch batch;
  DownloadRunParams params;
  PoolOutcome outcome;
  fs::path dir;
};

TEST_F(PoolTest, TwelvePicturesWithFiveWorkers) {
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  server.RoutePrefix("img.alicdn.com", "/p/", [&](const fixture::Request& r) {
    const int now = ++running;
    int seen = mostAtOnce.load();
    while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(milliseconds(150));
    --running;
    return Response::Ok("picture " + r.path, "image/jpeg");
  });
  for (int i = 0; i < 12; ++i) {
    Add("http://img.alicdn.com/p/" + std::to_string(i) + ".jpg", std::to_string(i) + ".jpg");
  }
  params.workers = 5;
  RunPool();

  EXPECT_EQ(mostAtOnce.load(), 5);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(test::ReadBytes(dir / (std::to_string(i) + ".jpg")),
              "picture /p/" + std::to_string(i) + ".jpg");
  }
  const std::vector<std::u16string> texts = window.TextHistory(ctl::kStatusDetail);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), u"已下载12/12......");
  for (std::size_t i = 1; i < texts.size(); ++i) EXPECT_NE(texts[i], texts[i - 1]);
  const auto finished = Finished();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].lparam, 12);
  EXPECT_FALSE(finished[0].posted);  // the manager waits for the window
  EXPECT_EQ(pool.DownloadDoneCount(), 12);
  EXPECT_FALSE(pool.runningFlag);
}

TEST_F(PoolTest, EmptyBatchSendsNothing) {
  params.workers = 5;
  EXPECT_LT(RunPool(), 1000);
  EXPECT_TRUE(window.Calls().empty());
  EXPECT_EQ(pool.DownloadDoneCount(), 0);
  EXPECT_FALSE(pool.runningFlag);
}

TEST_F(PoolTest, StopStartsNoFurtherPicture) {
  server.RoutePrefix("img.alicdn.com", "/slow/", [](const fixture::Request&) {
    std::this_thread::sleep_for(milliseconds(300));
    return Response::Ok("slow picture", "image/jpeg");
  });
  for (int i = 0; i < 10; ++i) {
    Add("http://img.alicdn.com/slow/" + std::to_string(i) + ".jpg", std::to_string(i) + ".jpg");
  }
  params.workers = 2;
  std::thread manager([&] { RunPool(); });
  ASSERT_TRUE(server.WaitForRequests(3, milliseconds(5000)));
  pool.RequestStop();
  const auto stopAt = Clock::now();
  manager.join();
  // The run does not wait for the pictures still running.
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - stopAt).count(), 250);
  EXPECT_TRUE(outcome.stopped);
  // What the stop left out is not fetched, and no failure.
  EXPECT_EQ(outcome.counts.saved + outcome.counts.notFetched, 10u);
  EXPECT_GE(outcome.counts.notFetched, 8u);
  EXPECT_EQ(outcome.counts.failed, 0u);
  // The next item's batch may be changed at once: the workers still running
  // kept their own copies and finish into their own files.
  batch.ClearPictures();
  batch.folder = u"/nonexistent/";

  // Workers started before the stop reach the server; nothing after them.
  std::this_thread::sleep_for(milliseconds(500));
  const std::size_t requestsAtStop = server.RequestCount();
  EXPECT_LE(requestsAtStop, 4u);
  std::this_thread::sleep_for(milliseconds(900));
  EXPECT_EQ(server.RequestCount(), requestsAtStop);
  const auto finished = Finished();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].lparam, 10);
  EXPECT_FALSE(pool.runningFlag);
  EXPECT_TRUE(fs::exists(dir / "2.jpg"));
  EXPECT_FALSE(fs::exists(dir / "9.jpg"));
}

// Batches handed one after another (fast mode): the workers take the second
// batch's pictures while the first one's still run, and a stop ends both at
// once, also the first, whose pictures are all running, without waiting for
// them.
TEST_F(PoolTest, AStopEndsEveryBatchHandedOver) {
  server.RoutePrefix("img.alicdn.com", "/held/", [](const fixture::Request&) {
    std::this_thread::sleep_for(milliseconds(3000));
    return Response::Ok("held picture", "image/jpeg");
  });
  for (int i = 0; i < 2; ++i) {
    Add("http://img.alicdn.com/held/a" + std::to_string(i) + ".jpg",
        "a" + std::to_string(i) + ".jpg");
  }
  DownloadBatch second;
  second.folder = batch.folder;
  for (int i = 0; i < 4; ++i) {
    second.urls.push_back(FromUtf8("http://img.alicdn.com/held/b" + std::to_string(i) + ".jpg"));
    second.fileNames.push_back(FromUtf8("b" + std::to_string(i) + ".jpg"));
  }
  params.workers = 4;
  pool.BeginRun();
  const DownloadPool::Ticket first = pool.Submit(batch, params);
  const DownloadPool::Ticket next = pool.Submit(second, params);
  ASSERT_TRUE(first && next);
  // Both of the first batch's pictures and two of the second's are asked for.
  ASSERT_TRUE(server.WaitForRequests(4, milliseconds(2000)));
  EXPECT_FALSE(pool.Ended(*first));
  EXPECT_EQ(pool.Waiting(), 2u);
  pool.RequestStop();
  EXPECT_TRUE(pool.Ended(*first));
  EXPECT_TRUE(pool.Ended(*next));
  EXPECT_EQ(pool.Waiting(), 0u);
  const PoolOutcome stopped = pool.Outcome(*next);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.counts.notFetched, 4u);
  pool.Cancel();
  EXPECT_EQ(server.RequestCount(), 4u);
}

TEST_F(PoolTest, AlternativeAddresses) {
  server.Route("img.alicdn.com", "/missing.jpg", Response::WithStatus(404, "not here"));
  server.Route("img.alicdn.com", "/fine.jpg", Response::Ok("main picture", "image/jpeg"));
  server.Route("backup.alicdn.com", "/b.jpg", Response::Ok("backup picture", "image/jpeg"));
  server.Route("www.topitme.com", "/599", Response::Ok(std::string(599, 's'), "image/jpeg"));
  server.Route("www.topitme.com", "/600", Response::Ok(std::string(600, 'l'), "image/jpeg"));
  server.Route("img.topitme.com", "/large.jpg", Response::Ok("large picture", "image/jpeg"));

  // An empty first body: the alternative goes into the same file.
  Add("http://img.alicdn.com/missing.jpg\r\nhttp://backup.alicdn.com/b.jpg", "a.jpg");
  // A first body: the alternative is not fetched.
  Add("http://img.alicdn.com/fine.jpg\r\nhttp://backup.alicdn.com/b.jpg", "b.jpg");
  // Topitme: a first body under 600 bytes is a placeholder.
  Add("http://www.topitme.com/599\r\nhttp://img.topitme.com/large.jpg", "c.jpg");
  Add("http://www.topitme.com/600\r\nhttp://img.topitme.com/large.jpg", "d.jpg");
  params.workers = 4;
  RunPool();

  EXPECT_EQ(test::ReadBytes(dir / "a.jpg"), "backup picture");
  EXPECT_EQ(test::ReadBytes(dir / "b.jpg"), "main picture");
  EXPECT_EQ(test::ReadBytes(dir / "c.jpg"), "large picture");
  EXPECT_EQ(test::ReadBytes(dir / "d.jpg"), std::string(600, 'l'));
  // A placeholder or an empty body never took the name from the real picture.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
  int backupFetches = 0;
  for (const fixture::Request& r : server.Requests())
    backupFetches += r.host == "backup.alicdn.com";
  EXPECT_EQ(backupFetches, 1);
}

TEST_F(PoolTest, SizeLimitsAndFileNames) {
  server.Route("img.alicdn.com", "/small.jpg", Response::Ok(std::string(500, 's'), "image/jpeg"));
  server.Route("img.alicdn.com", "/big.jpg", Response::Ok(std::string(5000, 'b'), "image/jpeg"));
  server.Route("img.alicdn.com", "/mid.jpg", Response::Ok(std::string(1500, 'm'), "image/jpeg"));
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);

  Add("http://img.alicdn.com/small.jpg", "small.jpg");
  Add("http://img.alicdn.com/big.jpg", "big.jpg");
  Add("http://img.alicdn.com/mid.jpg", "mid.jpg");
  Add("http://img.alicdn.com/mid.jpg", (elsewhere / "absolute.jpg").string());
  params.workers = 4;
  params.minKiB = 1;
  params.maxKiB = 2;
  RunPool();

  EXPECT_FALSE(fs::exists(dir / "small.jpg"));
  EXPECT_FALSE(fs::exists(dir / "big.jpg"));
  EXPECT_EQ(fs::file_size(dir / "mid.jpg"), 1500u);
  EXPECT_EQ(fs::file_size(elsewhere / "absolute.jpg"), 1500u);
  EXPECT_EQ(window.TextHistory(ctl::kStatusDetail).back(), u"已下载4/4......");
}

// A picture whose name holds a different picture takes the next "(n)" name;
// the outcome says which, and the batch then names the files as they are.
TEST_F(PoolTest, PicturesNeverReplaceOthersAndTheBatchLearnsTheirNames) {
  server.RoutePrefix("img.alicdn.com", "/",
                     [](const fixture::Request& r) { return Response::Ok(r.path, "image/jpeg"); });
  test::WriteBytes(dir / "a.jpg", "an earlier picture");
  test::WriteBytes(dir / "b.jpg", "/b.jpg");
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  test::WriteBytes(elsewhere / "c.jpg", "another earlier picture");
  Add("http://img.alicdn.com/a.jpg", "a.jpg");
  Add("http://img.alicdn.com/b.jpg", "b.jpg");
  Add("http://img.alicdn.com/c.jpg", (elsewhere / "c.jpg").string());
  params.workers = 3;
  RunPool();

  ASSERT_EQ(outcome.results.size(), 3u);
  for (const FetchResult& r : outcome.results) EXPECT_EQ(r.kind, FetchKind::kSaved) << r.reason;
  EXPECT_EQ(outcome.results[0].savedPath, batch.folder + u"a(1).jpg");
  EXPECT_EQ(outcome.results[1].savedPath, batch.folder + u"b.jpg") << "the same picture";
  EXPECT_EQ(outcome.results[2].savedPath, FromUtf8((elsewhere / "c(1).jpg").string()));
  EXPECT_EQ(test::ReadBytes(dir / "a.jpg"), "an earlier picture");
  EXPECT_EQ(test::ReadBytes(dir / "a(1).jpg"), "/a.jpg");
  EXPECT_EQ(test::ReadBytes(elsewhere / "c.jpg"), "another earlier picture");

  AdoptSavedNames(batch, outcome);
  EXPECT_EQ(batch.fileNames,
            (std::vector<std::u16string>{u"a(1).jpg", u"b.jpg",
                                         FromUtf8((elsewhere / "c(1).jpg").string())}));
}

TEST_F(PoolTest, OneWorkerPausesBetweenPictures) {
  server.RoutePrefix("img.alicdn.com", "/one/",
                     [](const fixture::Request&) { return Response::Ok("p", "image/jpeg"); });
  Add("http://img.alicdn.com/one/1.jpg", "1.jpg");
  Add("http://img.alicdn.com/one/2.jpg", "2.jpg");
  params.workers = 1;
  const long long elapsed = RunPool();
  EXPECT_GE(elapsed, 2000);
  EXPECT_LT(elapsed, 4000);
  const std::vector<fixture::Request> log = server.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_GE(std::chrono::duration_cast<milliseconds>(log[1].received - log[0].received).count(),
            2000);
}

TEST(PictureJob, CopiesWhatTheWorkerNeeds) {
  DownloadBatch batch;
  batch.folder = u"/pics/shop/item/";
  batch.urls = {u"http://a/1.jpg", u"http://a/2.jpg\r\nhttp://b/2.jpg"};
  batch.fileNames = {u"1.jpg", u"/abs/2.jpg"};
  batch.headerTexts = {u"Referer: x", u"Referer: y"};
  DownloadRunParams params;
  params.timeoutSec = 45;
  PictureJob first = MakePictureJob(batch, params, 0);
  EXPECT_EQ(first.address, u"http://a/1.jpg");
  EXPECT_EQ(first.alternative, u"");
  EXPECT_EQ(first.savePath, u"/pics/shop/item/1.jpg");
  EXPECT_EQ(first.headers, u"Referer: x");
  PictureJob second = MakePictureJob(batch, params, 1);
  EXPECT_EQ(second.address, u"http://a/2.jpg");
  EXPECT_EQ(second.alternative, u"http://b/2.jpg");
  EXPECT_EQ(second.savePath, u"/abs/2.jpg");
  EXPECT_EQ(second.params.timeoutSec, 45u);
  batch.headerTexts.clear();
  EXPECT_EQ(MakePictureJob(batch, params, 1).headers, u"");
}

}  // namespace
}  // namespace bv
