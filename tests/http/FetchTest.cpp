#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FixtureServer.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"
#include "TestFiles.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using fixture::Framing;
using fixture::Response;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Every fetch goes through the fixture server as the proxy, so the engine
// uses the marketplaces' real host names.
class FetchTest : public testing::Test {
 protected:
  void SetUp() override {
    server.UseAsProxy();
    dir = test::FreshTestFolder("bv-fetch");
  }
  void TearDown() override { fs::remove_all(dir); }

  static ST_URLREQUEST Page(std::u16string address) {
    ST_URLREQUEST r(std::move(address), u"", 20000);
    r.headers = kPageRequestHeaders;
    return r;
  }
  ST_URLREQUEST Picture(std::u16string address, const std::string& file) {
    ST_URLREQUEST r(std::move(address), FromUtf8((dir / file).string()), 20000);
    r.attempts = 2;
    return r;
  }

  fixture::FixtureServer server;
  fs::path dir;
  ST_URLRESPONSE response;
};

TEST(UrlRequest, DefaultsAndReset) {
  ST_URLREQUEST r(u"http://a.taobao.com/", u"/tmp/x.jpg", 5000);
  EXPECT_EQ(r.verb, u"GET");
  EXPECT_EQ(r.readTimeoutMs, 5000u);
  EXPECT_EQ(r.connectTimeoutMs, 5000u);
  EXPECT_EQ(r.attempts, 1);
  EXPECT_EQ(r.retryDelaySec, 1);
  r.headers = u"X: y";
  r.startMarker = r.endMarker = r.retryMarker = "m";
  r.postData = "body";
  r.minKiB = 3;
  r.maxKiB = 9;
  r.minLength = 7;
  r.attempts = 2;
  r.retryDelaySec = 4;
  r.verb = u"POST";
  r.Reset();
  EXPECT_TRUE(r.address.empty() && r.headers.empty() && r.savePath.empty());
  EXPECT_TRUE(r.startMarker.empty() && r.endMarker.empty() && r.retryMarker.empty());
  EXPECT_EQ(r.verb, u"GET");
  EXPECT_FALSE(r.postData);
  EXPECT_EQ(r.readTimeoutMs, 20000u);
  EXPECT_EQ(r.connectTimeoutMs, 20000u);
  EXPECT_EQ(r.minKiB, 0);
  EXPECT_EQ(r.maxKiB, 0);
  // The retry settings survive a reset.
  EXPECT_EQ(r.minLength, 7u);
  EXPECT_EQ(r.attempts, 2);
  EXPECT_EQ(r.retryDelaySec, 4);
}

TEST_F(FetchTest, PageWithTheProgramsHeaders) {
  server.Route("shop1.taobao.com", "/search.htm",
               Response::Ok("<html>店</html>").AddHeader("Content-Type: text/html; charset=GBK"));
  ASSERT_TRUE(FetchUrl(Page(u"http://shop1.taobao.com/search.htm"), response, 0));
  EXPECT_EQ(response.body, "<html>店</html>");
  EXPECT_EQ(response.status, 200);
  EXPECT_NE(response.headerText.find(u"charset=GBK"), std::u16string::npos);
  EXPECT_FALSE(response.gzip);

  ASSERT_TRUE(FetchUrl(Page(u"http://shop1.taobao.com/search.htm"), response, FETCH_IE_AGENT));
  const std::vector<fixture::Request> log = server.Requests();
  ASSERT_EQ(log.size(), 2u);
  // The default agent text begins with the header name, so the line repeats it.
  EXPECT_EQ(log[0].Header("User-Agent"), kDefaultAgent);
  EXPECT_EQ(log[1].Header("User-Agent"), kIeAgent);
  EXPECT_EQ(log[0].Header("Accept-Encoding"), "gzip, deflate");
  EXPECT_EQ(log[0].Header("Accept-Language"), "zh-cn");
  // The connection is kept for the next fetch to the same host.
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(FetchTest, HttpsGoesOverVerifiedTls) {
  server.Route("item.taobao.com", "/item.htm", Response::Ok("secure page"));
  ASSERT_TRUE(FetchUrl(Page(u"https://item.taobao.com/item.htm?id=1"), response, 0));
  EXPECT_EQ(response.body, "secure page");
  const std::vector<fixture::Request> log = server.Requests();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().tls);
  EXPECT_EQ(log.back().port, 443);

  // A certificate from an authority the machine does not trust is refused.
  setenv("CURL_CA_BUNDLE", "/dev/null", 1);  // NOLINT(concurrency-mt-unsafe): one thread
  EXPECT_FALSE(FetchUrl(Page(u"https://item.taobao.com/item.htm?id=2"), response, 0));
}

TEST_F(FetchTest, AddressesThatAreNotHttp) {
  for (const char16_t* address : {u"", u"shop1.taobao.com/x", u"ftp://x.taobao.com/", u"http://"}) {
    ST_URLREQUEST r = Page(address);
    r.retryDelaySec = 0;
    EXPECT_FALSE(FetchUrl(r, response, 0)) << ToUtf8(address);
  }
  ST_URLREQUEST none = Page(u"http://shop1.taobao.com/");
  none.attempts = 0;
  EXPECT_FALSE(FetchUrl(none, response, 0));
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(FetchTest, AnnouncedLengthBelowTheMinimumFailsBeforeTheBody) {
  Response stalled = Response::Ok(std::string(500, 'x'));
  stalled.stallAfter = 0;  // the body would never come
  server.Route("img.alicdn.com", "/small.jpg", stalled);
  ST_URLREQUEST r = Page(u"http://img.alicdn.com/small.jpg");
  r.minKiB = 1;
  const auto start = Clock::now();
  EXPECT_FALSE(FetchOnce(response, r, 0));
  EXPECT_LT(MsSince(start), 5000);
  EXPECT_TRUE(response.body.empty());

  // Without a length the body is read first, then refused.
  Response unannounced = Response::Ok(std::string(500, 'x'));
  unannounced.framing = Framing::kNone;
  server.Route("img.alicdn.com", "/small2.jpg", unannounced);
  r.address = u"http://img.alicdn.com/small2.jpg";
  EXPECT_FALSE(FetchOnce(response, r, 0));
  EXPECT_EQ(response.body.size(), 500u);
}

TEST_F(FetchTest, MaximumSize) {
  server.Route("img.alicdn.com", "/2048.jpg", Response::Ok(std::string(2048, 'a')));
  server.Route("img.alicdn.com", "/2049.jpg", Response::Ok(std::string(2049, 'a')));
  Response endless = Response::Ok(std::string(200000, 'b'));
  endless.framing = Framing::kNone;
  endless.stallAfter = 10000;  // then nothing until the server stops
  server.Route("img.alicdn.com", "/endless.jpg", endless);

  ST_URLREQUEST r = Page(u"http://img.alicdn.com/2048.jpg");
  r.maxKiB = 2;
  EXPECT_TRUE(FetchOnce(response, r, 0));
  r.address = u"http://img.alicdn.com/2049.jpg";
  EXPECT_FALSE(FetchOnce(response, r, 0));
  // Without a length, the running size fails the fetch while the body arrives.
  r.address = u"http://img.alicdn.com/endless.jpg";
  const auto start = Clock::now();
  EXPECT_FALSE(FetchOnce(response, r, 0));
  EXPECT_LT(MsSince(start), 5000);
}

TEST_F(FetchTest, GzipFlagIsExactCase) {
  server.Route("a.taobao.com", "/cookie",
               Response::Ok("x").AddHeader("Set-Cookie: enc=gzip; Path=/"));
  server.Route("a.taobao.com", "/upper", Response::Ok("x").AddHeader("Content-Encoding: GZIP"));
  ASSERT_TRUE(FetchOnce(response, Page(u"http://a.taobao.com/cookie"), 0));
  EXPECT_TRUE(response.gzip);
  ASSERT_TRUE(FetchOnce(response, Page(u"http://a.taobao.com/upper"), 0));
  EXPECT_FALSE(response.gzip);
}

TEST_F(FetchTest, MarkerTrimming) {
  server.Route("a.taobao.com", "/start", Response::Ok("aB:xB:y"));
  Response endThenStall = Response::Ok("yE;z" + std::string(5000, 'z'));
  endThenStall.stallAfter = 4;  // the rest never comes: the fetch must not wait for it
  server.Route("a.taobao.com", "/end", endThenStall);
  // Markers arriving across several reads.
  Response slow = Response::Ok("head<S>junk<S>keep this<E>tail");
  slow.pieceSize = 3;
  slow.pieceDelay = milliseconds(15);
  server.Route("a.taobao.com", "/slow", slow);

  ST_URLREQUEST r = Page(u"http://a.taobao.com/start");
  r.startMarker = "B:";
  ASSERT_TRUE(FetchOnce(response, r, 0));
  EXPECT_EQ(response.body, "y");
  EXPECT_EQ(response.startMarker, "B:");

  r = Page(u"http://a.taobao.com/end");
  r.endMarker = "E;";
  r.readTimeoutMs = 10000;
  const auto start = Clock::now();
  ASSERT_TRUE(FetchOnce(response, r, 0));
  EXPECT_EQ(response.body, "y");
  EXPECT_LT(MsSince(start), 5000);

  r = Page(u"http://a.taobao.com/slow");
  r.startMarker = "<S>";
  r.endMarker = "<E>";
  ASSERT_TRUE(FetchOnce(response, r, 0));
  EXPECT_EQ(response.body, "keep this");
}

TEST_F(FetchTest, PictureIsSavedAsSentWithoutTrimming) {
  const std::string bytes = "\xFF\xD8\xFF B: body E; \xFF\xD9";
  server.Route("img.alicdn.com", "/p.jpg", Response::Ok(bytes, "image/jpeg"));
  ST_URLREQUEST r = Picture(u"http://img.alicdn.com/p.jpg", "p.jpg");
  r.startMarker = "B:";
  r.endMarker = "E;";
  ASSERT_TRUE(FetchUrl(r, response, FETCH_CACHE_WRITE | FETCH_CACHE_READ));
  EXPECT_EQ(test::ReadBytes(dir / "p.jpg"), bytes);
  // Nothing but the picture is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // A folder that does not exist: the network side succeeded, no file.
  r.savePath = FromUtf8((dir / "missing" / "p.jpg").string());
  EXPECT_TRUE(FetchUrl(r, response, 3));
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(FetchTest, FailedResponsesNeverBecomePictures) {
  server.Route("img.alicdn.com", "/gone.jpg", Response::WithStatus(404, "<html>not found</html>"));
  Response cut = Response::Ok(std::string(3000, 'c'), "image/jpeg");
  cut.framing = Framing::kWrongLength;
  cut.declaredLength = 5000;
  server.Route("img.alicdn.com", "/cut.jpg", cut);
  std::ofstream(dir / "old.jpg") << "earlier good picture";

  for (const char16_t* address :
       {u"http://img.alicdn.com/gone.jpg", u"http://img.alicdn.com/cut.jpg"}) {
    SCOPED_TRACE(ToUtf8(address));
    ST_URLREQUEST r = Picture(address, "old.jpg");
    r.retryDelaySec = 0;
    EXPECT_FALSE(FetchUrl(r, response, 3));
    EXPECT_EQ(test::ReadBytes(dir / "old.jpg"), "earlier good picture");
    // Pages keep their body whatever the status or length.
    ST_URLREQUEST page = Page(address);
    EXPECT_TRUE(FetchUrl(page, response, 0));
    EXPECT_FALSE(response.body.empty());
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(FetchTest, StalledBodyFailsAfterTheReadTimeout) {
  Response stall = Response::Ok(std::string(1000, 's'));
  stall.stallAfter = 100;
  server.Route("img.alicdn.com", "/stall.jpg", stall);
  ST_URLREQUEST r = Page(u"http://img.alicdn.com/stall.jpg");
  r.readTimeoutMs = 700;
  const auto start = Clock::now();
  EXPECT_FALSE(FetchOnce(response, r, 0));
  const long long elapsed = MsSince(start);
  EXPECT_GE(elapsed, 700);
  EXPECT_LT(elapsed, 2000);

  // A slow body that keeps arriving is not cut off by the same time-out.
  Response slow = Response::Ok(std::string(40, 'w'));
  slow.pieceSize = 4;
  slow.pieceDelay = milliseconds(150);
  server.Route("img.alicdn.com", "/slow.jpg", slow);
  r.address = u"http://img.alicdn.com/slow.jpg";
  r.readTimeoutMs = 700;
  EXPECT_TRUE(FetchOnce(response, r, 0));
  EXPECT_EQ(response.body, std::string(40, 'w'));
}

TEST_F(FetchTest, PageTestRetries) {
  server.Route("a.taobao.com", "/short", Response::Ok(std::string(50, 'x')));
  server.Route("a.taobao.com", "/busy", Response::Ok(std::string(500, 'x') + "系统繁忙"));
  server.Route(
      "a.taobao.com", "/gz",
      Response::Ok(fixture::Gzip(std::string(500, 'g'))).AddHeader("Content-Encoding: gzip"));

  ST_URLREQUEST r = Page(u"http://a.taobao.com/short");
  r.attempts = 2;
  r.minLength = 100;
  r.retryDelaySec = 1;
  auto start = Clock::now();
  EXPECT_FALSE(FetchUrl(r, response, 0));
  EXPECT_GE(MsSince(start), 2000);  // a sleep after each unsuccessful attempt
  EXPECT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(response.body.size(), 50u);

  r = Page(u"http://a.taobao.com/busy");
  r.attempts = 3;
  r.retryDelaySec = 0;
  r.retryMarker = "系统繁忙";
  EXPECT_FALSE(FetchUrl(r, response, 0));
  EXPECT_EQ(server.RequestCount(), 5u);

  // The test is made on the inflated body when asked to.
  r = Page(u"http://a.taobao.com/gz");
  r.minLength = 100;  // the compressed body is shorter than this
  r.retryDelaySec = 0;
  EXPECT_TRUE(FetchUrl(r, response, FETCH_CACHE_WRITE));
  EXPECT_FALSE(FetchUrl(r, response, 0));
}

TEST_F(FetchTest, CookiesAreSharedAndKeptInThePrivateFile) {
  const fs::path jar = dir / "cookies.txt";
  SetCookieFile(jar.string());
  server.Route("login.taobao.com", "/member/login.jhtml",
               Response::Ok("ok").AddHeader(
                   "Set-Cookie: _tb_token_=abc123; Domain=.taobao.com; Path=/; Max-Age=3600"));
  server.Route("shop1.taobao.com", "/search.htm", Response::Ok("list"));
  ASSERT_TRUE(FetchUrl(Page(u"http://login.taobao.com/member/login.jhtml"), response, 0));
  ASSERT_TRUE(FetchUrl(Page(u"http://shop1.taobao.com/search.htm"), response, 0));
  const std::vector<fixture::Request> log = server.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].Header("Cookie"), "_tb_token_=abc123");

  ASSERT_TRUE(fs::exists(jar));
  struct stat st {};
  ASSERT_EQ(stat(jar.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(test::ReadBytes(jar).find("_tb_token_\tabc123"), std::string::npos);
  SetCookieFile("");
}

}  // namespace
}  // namespace bv
