#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "FixtureServer.h"
#include "MyCode/CookieStore.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"
#include "TestFiles.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using fixture::Abort;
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

// A page answer tells where the redirects ended and when the server wants
// to be asked again.
TEST_F(FetchTest, FinalAddressAndRetryAfter) {
  server.Route("shop1.taobao.com", "/moved",
               Response::WithStatus(302).AddHeader(
                   "Location: http://login.taobao.com/member/login.jhtml?redirectURL=x"));
  server.Route("login.taobao.com", "/member/login.jhtml", Response::Ok("<html>登录</html>"));
  server.Route("shop1.taobao.com", "/busy",
               Response::WithStatus(429, "slow down").AddHeader("Retry-After: 7"));
  ASSERT_TRUE(FetchUrl(Page(u"http://shop1.taobao.com/moved"), response, 0));
  EXPECT_EQ(response.finalAddress, "http://login.taobao.com/member/login.jhtml?redirectURL=x");
  EXPECT_FALSE(response.retryAfterSec);
  FetchUrl(Page(u"http://shop1.taobao.com/busy"), response, 0);
  EXPECT_EQ(response.status, 429);
  EXPECT_EQ(response.finalAddress, "http://shop1.taobao.com/busy");
  EXPECT_EQ(response.retryAfterSec, 7u);
}

TEST(RetryAfter, SecondsOrADate) {
  const std::time_t now = 1445412480;  // Wed, 21 Oct 2015 07:28:00 GMT
  const struct {
    const char* value;
    std::optional<uint32_t> seconds;
  } cases[] = {
      {"120", 120},
      {"0", 0},
      {" 30\r\n", 30},
      {"99999999999", UINT32_MAX},
      {"Wed, 21 Oct 2015 07:30:00 GMT", 120},
      {"Wed, 21 Oct 2015 07:00:00 GMT", 0},  // already past
      {"soon", std::nullopt},
      {"", std::nullopt},
      {"-5", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetryAfterSeconds(c.value, now), c.seconds) << c.value;
  }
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
  ASSERT_TRUE(FetchUrl(r, response, FETCH_INFLATE_FOR_PAGE_TEST));
  EXPECT_EQ(test::ReadBytes(dir / "p.jpg"), bytes);
  // Nothing but the picture is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // A folder that does not exist: the picture came but could not be saved,
  // which is a failure, not a success.
  r.savePath = FromUtf8((dir / "missing" / "p.jpg").string());
  const FetchResult unsaved = FetchUrl(r, response, 0);
  EXPECT_EQ(unsaved.kind, FetchKind::kWriteFailed);
  EXPECT_NE(unsaved.reason.find("missing/p.jpg"), std::string::npos) << unsaved.reason;
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A read takes what has arrived, up to 102,399 bytes, over TLS (whose
// records come in 16 KiB pieces) as over plain TCP: a body that is always
// there in full needs one read per 102,399 bytes, one that reports the end,
// one more for the bytes that came with the headers, and allowing for a
// read or two that finds the server behind (reads of 98,304 bytes would
// need six more).
TEST_F(FetchTest, OneReadTakesUpTo102399Bytes) {
  constexpr std::size_t kReads = 100;
  // A body held whole, so the server writes faster than reads take it.
  server.Route("img.alicdn.com", "/big.jpg",
               Response::Ok(std::string(kReads * 102399, 'p'), "image/jpeg"));
  for (const char16_t* address :
       {u"http://img.alicdn.com/big.jpg", u"https://img.alicdn.com/big.jpg"}) {
    const uint64_t before = NetworkReadCount();
    ASSERT_TRUE(FetchUrl(Picture(address, "big.jpg"), response, 0)) << ToUtf8(address);
    const uint64_t reads = NetworkReadCount() - before;
    EXPECT_GE(reads, kReads + 1) << ToUtf8(address);
    EXPECT_LE(reads, kReads + 4) << ToUtf8(address);
    fs::remove(dir / "big.jpg");
  }
}

// A picture goes to a new file beside its target while it arrives, never
// whole into memory, and is saved without replacing a different picture.
TEST_F(FetchTest, PictureStreamsToDiskAndNeverReplacesAnother) {
  const std::string bytes = "\xFF\xD8" + std::string(400000, 'p');
  Response slow = Response::Ok(bytes, "image/jpeg");
  slow.stallAfter = 300000;
  slow.stallFor = milliseconds(1500);
  server.Route("img.alicdn.com", "/slow.jpg", slow);
  test::WriteBytes(dir / "p.jpg", "an earlier, different picture");

  std::atomic<bool> done{false};
  std::atomic<uint64_t> seenOnDisk{0};
  std::thread watcher([&] {
    while (!done) {
      for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with(".bv")) {
          std::error_code error;
          const uint64_t size = fs::file_size(e.path(), error);
          if (!error && size > seenOnDisk) seenOnDisk = size;
        }
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
  });
  ST_URLREQUEST r = Picture(u"http://img.alicdn.com/slow.jpg", "p.jpg");
  const FetchResult result = FetchUrl(r, response, FETCH_INFLATE_FOR_PAGE_TEST);
  done = true;
  watcher.join();
  ASSERT_EQ(result.kind, FetchKind::kSaved) << result.reason;
  EXPECT_GE(seenOnDisk.load(), 300000u) << "the body was on disk before it ended";
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(result.bytes, bytes.size());
  EXPECT_EQ(result.savedPath, FromUtf8((dir / "p(1).jpg").string()));
  EXPECT_EQ(test::ReadBytes(dir / "p(1).jpg"), bytes);
  EXPECT_EQ(test::ReadBytes(dir / "p.jpg"), "an earlier, different picture");

  // The same picture again is found on disk: saved, nothing written.
  server.Route("img.alicdn.com", "/same.jpg", Response::Ok(bytes, "image/jpeg"));
  r.address = u"http://img.alicdn.com/same.jpg";
  const FetchResult again = FetchUrl(r, response, 0);
  ASSERT_EQ(again.kind, FetchKind::kSaved) << again.reason;
  EXPECT_EQ(again.savedPath, FromUtf8((dir / "p(1).jpg").string()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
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
  EXPECT_TRUE(FetchUrl(r, response, FETCH_INFLATE_FOR_PAGE_TEST));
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

  FlushCookies();  // saved in the background, at most twice a second
  ASSERT_TRUE(fs::exists(jar));
  struct stat st {};
  ASSERT_EQ(stat(jar.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(test::ReadBytes(jar).find("_tb_token_\tabc123"), std::string::npos);
  SetCookieFile("");
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

// Every way a fetch can end, each with its kind, status and a reason that
// names the host (or the file). Real failures: unresolvable and refused
// hosts, an untrusted certificate, silent servers, short bodies, a folder
// that cannot take the file.
TEST_F(FetchTest, EachEndingHasItsKindAndReason) {
  server.Route("img.alicdn.com", "/ok.jpg", Response::Ok(std::string(3000, 'p'), "image/jpeg"));
  server.Route("img.alicdn.com", "/gone.jpg", Response::WithStatus(404, "not here"));
  Response silent = Response::Ok("late");
  silent.headerDelay = milliseconds(3000);
  server.Route("shop1.taobao.com", "/silent.htm", silent);
  server.Route("shop1.taobao.com", "/reset.htm", Response::Dropped(Abort::kReset));
  Response stalled = Response::Ok(std::string(4000, 's'));
  stalled.stallAfter = 100;
  stalled.stallFor = milliseconds(3000);
  server.Route("shop1.taobao.com", "/stalled.htm", stalled);
  Response shortBody = Response::Ok(std::string(1000, 'b'), "image/jpeg");
  shortBody.framing = Framing::kWrongLength;
  shortBody.declaredLength = 2000;
  server.Route("img.alicdn.com", "/short.jpg", shortBody);
  server.Route("shop1.taobao.com", "/big.htm", Response::Ok(std::string(50000, 'x')));
  server.Route("shop1.taobao.com", "/tiny.htm", Response::Ok("tiny"));
  test::WriteBytes(dir / "blocker", "a file where a folder should be");

  struct Case {
    const char* label;
    std::u16string address;
    std::string saveAs;  // a picture's file name under dir; empty: a page
    FetchKind kind;
    const char* reason;  // part of the reason; "" for none
    std::function<void(ST_URLREQUEST&)> adjust;
    std::vector<std::pair<const char*, std::string>> env;  // set for this case only
  };
  std::atomic<bool> cancelled{true};
  const Case cases[] = {
      {"page", u"http://img.alicdn.com/ok.jpg", "", FetchKind::kDone, "", {}, {}},
      {"picture", u"http://img.alicdn.com/ok.jpg", "ok.jpg", FetchKind::kSaved, "", {}, {}},
      {"dns",
       u"http://shop.nohost.invalid/",
       "",
       FetchKind::kDns,
       "无法解析主机 shop.nohost.invalid",
       {},
       {{"no_proxy", "nohost.invalid"}}},
      {"connect",
       u"http://127.0.0.1:1/",
       "",
       FetchKind::kConnect,
       "无法连接主机 127.0.0.1",
       {},
       {{"no_proxy", "127.0.0.1"}}},
      {"tls",
       u"https://shop1.taobao.com/x.htm",
       "",
       FetchKind::kTls,
       "与主机 shop1.taobao.com 的安全连接失败",
       {},
       {{"CURL_CA_BUNDLE", "/etc/ssl/certs/ca-certificates.crt"}}},
      {"no headers in time",
       u"http://shop1.taobao.com/silent.htm",
       "",
       FetchKind::kTimeoutConnect,
       "连接主机 shop1.taobao.com 超时",
       [](ST_URLREQUEST& r) { r.connectTimeoutMs = 500; },
       {}},
      {"reset after the request went out",
       u"http://shop1.taobao.com/reset.htm",
       "",
       FetchKind::kReset,
       "与主机 shop1.taobao.com 的连接被重置",
       {},
       {}},
      {"no body data in time",
       u"http://shop1.taobao.com/stalled.htm",
       "",
       FetchKind::kTimeoutRead,
       "读取主机 shop1.taobao.com 的数据超时",
       [](ST_URLREQUEST& r) { r.readTimeoutMs = 500; },
       {}},
      {"error status for a picture",
       u"http://img.alicdn.com/gone.jpg",
       "gone.jpg",
       FetchKind::kHttpStatus,
       "主机 img.alicdn.com 回应状态 404",
       {},
       {}},
      {"short picture",
       u"http://img.alicdn.com/short.jpg",
       "short.jpg",
       FetchKind::kShortBody,
       "img.alicdn.com",
       {},
       {}},
      {"below the minimum",
       u"http://img.alicdn.com/ok.jpg",
       "small.jpg",
       FetchKind::kTooSmall,
       "img.alicdn.com",
       [](ST_URLREQUEST& r) { r.minKiB = 4; },
       {}},
      {"above the maximum",
       u"http://img.alicdn.com/ok.jpg",
       "large.jpg",
       FetchKind::kTooLarge,
       "img.alicdn.com",
       [](ST_URLREQUEST& r) { r.maxKiB = 1; },
       {}},
      {"past the memory cap",
       u"http://shop1.taobao.com/big.htm",
       "",
       FetchKind::kCap,
       "shop1.taobao.com",
       [](ST_URLREQUEST& r) { r.bodyCap = 10000; },
       {}},
      {"picture past its cap",
       u"http://shop1.taobao.com/big.htm",
       "capped.jpg",
       FetchKind::kCap,
       "shop1.taobao.com",
       [](ST_URLREQUEST& r) { r.bodyCap = 10000; },
       {}},
      {"file cannot be written",
       u"http://img.alicdn.com/ok.jpg",
       "blocker/ok.jpg",
       FetchKind::kWriteFailed,
       "blocker/ok.jpg",
       {},
       {}},
      {"cancelled",
       u"http://img.alicdn.com/ok.jpg",
       "",
       FetchKind::kStopped,
       "",
       [&](ST_URLREQUEST& r) { r.cancel = &cancelled; },
       {}},
      {"not a web address",
       u"ftp://img.alicdn.com/ok.jpg",
       "",
       FetchKind::kBadAddress,
       "ftp://img.alicdn.com/ok.jpg",
       {},
       {}},
      {"page test refuses",
       u"http://shop1.taobao.com/tiny.htm",
       "",
       FetchKind::kBadPage,
       "shop1.taobao.com",
       [](ST_URLREQUEST& r) { r.minLength = 100; },
       {}},
  };
  // NOLINTBEGIN(concurrency-mt-unsafe): no other thread reads the environment
  // while a case sets its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The environment is changed while no other thread runs a fetch.
    // NOLINTBEGIN(concurrency-mt-unsafe)
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const auto& [name, value] : c.env) {
      const char* old = std::getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, value.c_str(), 1);
    }
    ST_URLREQUEST r = c.saveAs.empty() ? Page(c.address) : Picture(c.address, c.saveAs);
    r.attempts = 1;
    r.retryDelaySec = 0;
    if (c.adjust) c.adjust(r);
    const FetchResult result = FetchUrl(r, response, 0);
    for (const auto& [name, value] : saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    // NOLINTEND(concurrency-mt-unsafe)
    EXPECT_EQ(FetchKindName(result.kind), FetchKindName(c.kind));
    EXPECT_EQ(static_cast<bool>(result), c.kind == FetchKind::kDone || c.kind == FetchKind::kSaved);
    if (*c.reason) {
      EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
    } else {
      EXPECT_EQ(result.reason.empty(), static_cast<bool>(result)) << result.reason;
    }
    if (!c.saveAs.empty()) {
      EXPECT_EQ(fs::exists(dir / c.saveAs), result.kind == FetchKind::kSaved);
    }
  }
  // NOLINTEND(concurrency-mt-unsafe)
}

// Addresses from pages may hold spaces, non-ASCII text and other bytes the
// strict address parser refuses: they are sent percent-encoded, as a
// browser sends them; what is encoded already stays as it is.
TEST_F(FetchTest, AddressesAreSentPercentEncoded) {
  server.RoutePrefix("img.alicdn.com", "/",
                     [](const fixture::Request& r) { return Response::Ok(r.path, "image/jpeg"); });
  const struct {
    std::u16string address;
    const char* path;
  } cases[] = {
      {u"http://img.alicdn.com/a b|c.jpg", "/a%20b%7Cc.jpg"},
      {u"http://img.alicdn.com/图 1.jpg?x={1}", "/%E5%9B%BE%201.jpg?x=%7B1%7D"},
      {u"http://img.alicdn.com/a%20b.jpg", "/a%20b.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string file = std::to_string(std::hash<std::string>{}(c.path)) + ".jpg";
    ST_URLREQUEST r = Picture(c.address, file);
    EXPECT_EQ(FetchUrl(r, response, 0).kind, FetchKind::kSaved);
    EXPECT_EQ(test::ReadBytes(dir / file), c.path);
  }
}

// A cancelled fetch ends within a fraction of a second, even mid-body.
TEST_F(FetchTest, CancelEndsAFetchAtOnce) {
  Response stalled = Response::Ok(std::string(4000, 's'));
  stalled.stallAfter = 100;
  server.Route("shop1.taobao.com", "/stalled.htm", stalled);
  std::atomic<bool> cancel{false};
  ST_URLREQUEST r = Page(u"http://shop1.taobao.com/stalled.htm");
  r.cancel = &cancel;
  r.attempts = 3;
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(300));
    cancel = true;
  });
  const auto start = Clock::now();
  const FetchResult result = FetchUrl(r, response, 0);
  stopper.join();
  EXPECT_EQ(result.kind, FetchKind::kStopped);
  EXPECT_LT(MsSince(start), 1000);
}

}  // namespace
}  // namespace bv
