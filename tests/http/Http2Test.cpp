// The request engine over HTTP/2: an nghttpx front offers h2 by ALPN before
// the fixture server, whose answers reach the engine with lower-case header
// names. Size checks, the refusal of short bodies, cookies, time-outs and
// the reads hold as over HTTP/1.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "FixtureServer.h"
#include "Http2Front.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"
#include "TestFiles.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using fixture::Response;

class Http2Test : public testing::Test {
 protected:
  void SetUp() override {
    // NOLINTBEGIN(concurrency-mt-unsafe): no fetch runs yet
    unsetenv("http_proxy");
    unsetenv("https_proxy");
    setenv("CURL_CA_BUNDLE", server.CaCertPath().c_str(), 1);
    // NOLINTEND(concurrency-mt-unsafe)
    ASSERT_TRUE(front.Started()) << front.Error();
    dir = test::FreshTestFolder("bv-h2");
  }
  void TearDown() override { fs::remove_all(dir); }

  std::u16string Address(const std::string& path) const { return FromUtf8(front.Origin() + path); }
  ST_URLREQUEST Picture(const std::string& path, const std::string& file) const {
    return ST_URLREQUEST(Address(path), FromUtf8((dir / file).string()), 5000);
  }

  fixture::FixtureServer server;
  fixture::Http2Front front{server.Port()};
  fs::path dir;
  ST_URLRESPONSE response;
};

TEST_F(Http2Test, PagesAndPicturesComeOverHttp2) {
  server.Route("*", "/page.htm",
               Response::Ok(fixture::Gzip("<html>页面</html>"), "text/html; charset=utf-8")
                   .AddHeader("Content-Encoding: gzip"));
  ST_URLREQUEST page(Address("/page.htm"), u"", 5000);
  ASSERT_TRUE(FetchUrl(page, response, 0));
  EXPECT_TRUE(response.headerText.starts_with(u"HTTP/2 200")) << ToUtf8(response.headerText);
  EXPECT_TRUE(response.gzip);
  std::u16string text;
  DecodeBodyText(response, text, DECODE_GZIP | DECODE_UTF8);
  EXPECT_EQ(text, u"<html>页面</html>");

  // A large picture is paused and resumed read by read, and arrives whole.
  constexpr std::size_t kReads = 20;
  server.Route("*", "/big.jpg", Response::Pattern(kReads * 102399, "\xFF\xD8 h2 picture"));
  const uint64_t before = NetworkReadCount();
  const FetchResult saved = FetchUrl(Picture("/big.jpg", "big.jpg"), response, 0);
  ASSERT_EQ(saved.kind, FetchKind::kSaved) << saved.reason;
  const uint64_t reads = NetworkReadCount() - before;
  EXPECT_GE(reads, kReads + 1);
  EXPECT_LE(reads, kReads + 3);  // a read or two may find the front behind
  std::string expected;
  const std::string pattern = "\xFF\xD8 h2 picture";
  while (expected.size() < kReads * 102399) expected += pattern;
  expected.resize(kReads * 102399);
  EXPECT_EQ(test::ReadBytes(dir / "big.jpg"), expected);
}

// The announced length ("content-length" over HTTP/2) refuses a picture
// before its body; a body shorter than announced is never saved.
TEST_F(Http2Test, SizeLimitsAndShortBodies) {
  server.Route("*", "/p.jpg", Response::Pattern(300 * 1024, "\xFF\xD8 p"));
  ST_URLREQUEST small = Picture("/p.jpg", "small.jpg");
  small.minKiB = 400;
  FetchResult r = FetchUrl(small, response, 0);
  EXPECT_EQ(r.kind, FetchKind::kTooSmall) << r.reason;
  EXPECT_LT(r.bytes, 300u * 1024);
  ST_URLREQUEST large = Picture("/p.jpg", "large.jpg");
  large.maxKiB = 100;
  r = FetchUrl(large, response, 0);
  EXPECT_EQ(r.kind, FetchKind::kTooLarge) << r.reason;
  EXPECT_LT(r.bytes, 300u * 1024);

  Response cut = Response::Pattern(200 * 1024, "\xFF\xD8 cut");
  cut.framing = fixture::Framing::kWrongLength;
  cut.declaredLength = 400 * 1024;
  server.Route("*", "/cut.jpg", cut);
  r = FetchUrl(Picture("/cut.jpg", "cut.jpg"), response, 0);
  EXPECT_FALSE(r.Succeeded());
  EXPECT_EQ(r.kind, FetchKind::kShortBody) << r.reason;
  EXPECT_FALSE(fs::exists(dir / "small.jpg"));
  EXPECT_FALSE(fs::exists(dir / "large.jpg"));
  EXPECT_FALSE(fs::exists(dir / "cut.jpg"));
  EXPECT_TRUE(fs::is_empty(dir)) << "no partial file is left";
}

TEST_F(Http2Test, CookiesAndReadTimeOut) {
  server.Route("*", "/login", Response::Ok("ok").AddHeader("Set-Cookie: h2session=abc; Path=/"));
  server.Route("*", "/next", Response::Ok("next"));
  ST_URLREQUEST page(Address("/login"), u"", 5000);
  ASSERT_TRUE(FetchUrl(page, response, 0));
  page.address = Address("/next");
  ASSERT_TRUE(FetchUrl(page, response, 0));
  const std::vector<fixture::Request> log = server.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].Header("Cookie").value_or(""), "h2session=abc");

  Response stall = Response::Pattern(50 * 1024, "\xFF\xD8 stall");
  stall.stallAfter = 1000;
  server.Route("*", "/stall.jpg", stall);
  ST_URLREQUEST stalled = Picture("/stall.jpg", "stall.jpg");
  stalled.readTimeoutMs = 1000;
  const FetchResult r = FetchUrl(stalled, response, 0);
  EXPECT_EQ(r.kind, FetchKind::kTimeoutRead) << r.reason;
  EXPECT_FALSE(fs::exists(dir / "stall.jpg"));
}

}  // namespace
}  // namespace bv
