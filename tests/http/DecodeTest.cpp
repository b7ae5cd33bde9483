#include <gtest/gtest.h>

#include <string>

#include "FixtureServer.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"

namespace bv {
namespace {

using fixture::Gzip;
using fixture::Utf8ToGbk;
using fixture::ZlibDeflate;

ST_URLRESPONSE Response(std::string body, std::u16string headers, bool gzip = false) {
  ST_URLRESPONSE r;
  r.body = std::move(body);
  r.headerText = std::move(headers);
  r.gzip = gzip;
  return r;
}

std::u16string Decode(const ST_URLRESPONSE& r, unsigned options) {
  std::u16string text = u"old text";
  DecodeBodyText(r, text, options);
  return text;
}

constexpr const char16_t* kGbkHeader =
    u"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=GBK\r\n\r\n";
constexpr const char16_t* kPlainHeader = u"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";

TEST(DecodeBodyText, CharsetRules) {
  const std::string gbk = Utf8ToGbk("店铺：中文");
  const std::string utf8 = "店铺：中文";
  struct Case {
    const char* what;
    std::string body;
    const char16_t* headers;
    unsigned options;
    std::u16string want;
  };
  const Case cases[] = {
      // The GBK header wins over the UTF-8 bit.
      {"gbk header, 0x23", gbk, kGbkHeader, 0x23, u"店铺：中文"},
      // Lower case does not count: UTF-8 bit then decides.
      {"lower-case charset, 0x23", utf8, u"Content-Type: text/html; charset=gbk\r\n", 0x23,
       u"店铺：中文"},
      {"lower-case charset, 0x21: GBK by the last rule", gbk,
       u"Content-Type: text/html; charset=gbk\r\n", 0x21, u"店铺：中文"},
      {"utf-8 bit", utf8, kPlainHeader, DECODE_UTF8, u"店铺：中文"},
      {"auto on utf-8", utf8, kPlainHeader, DECODE_AUTO, u"店铺：中文"},
      {"auto on gbk", gbk, kPlainHeader, DECODE_AUTO, u"店铺：中文"},
      {"auto on ascii", "plain &amp; simple", kPlainHeader, DECODE_AUTO, u"plain & simple"},
      {"no bit: gbk", gbk, kPlainHeader, 0, u"店铺：中文"},
      {"big5", std::string("\xA4\xA4\xA4\xE5"), kPlainHeader, DECODE_BIG5, u"中文"},
      {"euc-kr", std::string("\xC7\xD1"), kPlainHeader, DECODE_EUCKR, u"한"},
      {"entities", "&lt;b&gt;&quot;x&quot;&#39;", kPlainHeader, 0, u"<b>\"x\"'"},
      {"empty", "", kPlainHeader, 0, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(Response(c.body, c.headers), c.options), c.want) << c.what;
  }
}

TEST(DecodeBodyText, NulBytesInGbkPages) {
  std::string body = Utf8ToGbk("前");
  body += '\0';
  body += Utf8ToGbk("后");
  body += '\x7F';  // a DEL in the page goes too
  body += "!";
  EXPECT_EQ(Decode(Response(body, kGbkHeader), 0x21), u"前后!");
  EXPECT_EQ(Decode(Response(body, kGbkHeader), 0x01), u"前");
  // Without the GBK header, a NUL ends the text whatever the bits.
  EXPECT_EQ(Decode(Response(body, u"charset=gbk"), 0x21), u"前");

  // Listing pages read a NUL as a space, in any code page, gzip or not, and
  // the DEL stays.
  const std::u16string blanked = u"前 后\x7f!";
  EXPECT_EQ(Decode(Response(body, kGbkHeader), DECODE_GZIP | DECODE_NUL_BLANK), blanked);
  EXPECT_EQ(Decode(Response(body, kPlainHeader), DECODE_NUL_BLANK), blanked);
  EXPECT_EQ(Decode(Response(Gzip(body), kGbkHeader, true), DECODE_GZIP | DECODE_NUL_BLANK),
            blanked);
  EXPECT_EQ(
      Decode(Response(std::string("a\0\0b", 4), kPlainHeader), DECODE_UTF8 | DECODE_NUL_BLANK),
      u"a  b");
}

TEST(DecodeBodyText, GzipBodies) {
  const std::string page = "<html>head<!--S-->wanted<!--E-->tail</html>";
  const std::u16string gzHeader = u"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n";
  // Inflated, then trimmed by the request's markers.
  ST_URLRESPONSE r = Response(Gzip(page), gzHeader, true);
  EXPECT_EQ(Decode(r, DECODE_GZIP), std::u16string(page.begin(), page.end()));
  r.startMarker = "<!--S-->";
  r.endMarker = "<!--E-->";
  EXPECT_EQ(Decode(r, DECODE_GZIP), u"wanted");
  // A zlib stream is recognised too.
  EXPECT_EQ(Decode(Response(ZlibDeflate("zz"), gzHeader, true), DECODE_GZIP), u"zz");
  // Without the gzip bit the compressed bytes are read as text.
  const std::u16string raw = Decode(Response(Gzip(page), gzHeader, true), 0);
  EXPECT_NE(raw, std::u16string(page.begin(), page.end()));
  // A header that merely mentions gzip (a cookie, say) on a plain body: the
  // body is read as it is rather than lost.
  EXPECT_EQ(Decode(Response("plain body", u"Set-Cookie: v=gzip\r\n", true), DECODE_GZIP),
            u"plain body");
}

TEST(DecodeBodyHead, ReadsOnlyTheBeginning) {
  std::string page = Utf8ToGbk("<title>验证</title>");
  const std::string head = page;
  page += std::string(5000, 'x');
  std::u16string text = u"old";
  // Plain and gzip bodies alike: the first bytes, said to be only a part.
  for (const bool gzip : {false, true}) {
    const ST_URLRESPONSE r = Response(gzip ? Gzip(page) : page, kGbkHeader, gzip);
    EXPECT_FALSE(DecodeBodyHead(r, text, head.size())) << gzip;
    EXPECT_EQ(text, u"<title>验证</title>") << gzip;
    EXPECT_TRUE(DecodeBodyHead(r, text, page.size())) << gzip;
    EXPECT_EQ(text.size(), 7 + 2 + 8 + 5000U) << gzip;
  }
}

TEST(InflateBody, DamagedStreamsKeepWhatInflated) {
  std::string page;
  for (int i = 0; i < 4000; ++i) page += "line " + std::to_string(i) + "\n";
  const std::string gz = Gzip(page);

  std::string out;
  EXPECT_TRUE(InflateBody(out, gz.data(), gz.size()));
  EXPECT_EQ(out, page);

  out.clear();
  EXPECT_FALSE(InflateBody(out, gz.data(), gz.size() / 2));  // truncated
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(out, page.substr(0, out.size()));

  std::string corrupt = gz;
  for (std::size_t i = gz.size() / 2; i < gz.size() / 2 + 64; ++i) corrupt[i] ^= 0x5A;
  out.clear();
  EXPECT_FALSE(InflateBody(out, corrupt.data(), corrupt.size()));
  EXPECT_LT(out.size(), page.size());

  out = "kept";
  EXPECT_FALSE(InflateBody(out, "not gzip", 8));
  EXPECT_EQ(out, "kept");
}

TEST(InflateBody, CompressionBombIsCapped) {
  const std::string zeros(kMaxInflatedBytes + (1 << 20), '\0');
  const std::string bomb = Gzip(zeros, 9);
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  std::string out;
  EXPECT_FALSE(InflateBody(out, bomb.data(), bomb.size()));
  EXPECT_EQ(out.size(), kMaxInflatedBytes);

  // The decoded text is the capped beginning, and says so; a page that
  // inflates whole, or a damaged one short of the cap, does not.
  std::u16string text;
  EXPECT_FALSE(DecodeBodyText(Response(bomb, u"", true), text, DECODE_GZIP));
  EXPECT_TRUE(DecodeBodyText(Response(Gzip("page"), u"", true), text, DECODE_GZIP));
  const std::string gz = Gzip(std::string(1000, 'p'));
  EXPECT_TRUE(DecodeBodyText(Response(gz.substr(0, gz.size() / 2), u"", true), text, DECODE_GZIP));
}

}  // namespace
}  // namespace bv
