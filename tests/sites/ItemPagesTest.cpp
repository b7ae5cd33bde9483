/*
 * Runs the item-page and offer-page parsers end to end, plus the description-picture scanner on
 * its own. Each case serves HTML from the fixture server, which acts as the proxy, adds a listing
 * record and calls ParseItem or ParseOffer. It then compares the collected URLs and file names,
 * the requests the server logged, the message boxes and any page dump. Item pages are served as
 * GBK, and their description documents come from a separate host. Offer pages are UTF-8 and can be
 * handed over already fetched through offerPage, which skips the page request.
 */
#include "ParseFixture.h"
#include "WindowInterface.h"

namespace bv::parse_test {
namespace {

using fixture::Response;
using Strings = std::vector<std::string>;

// The exact text the single message box must show when a page gives no description address. It is
// compared after conversion to UTF-8.
constexpr char kNoDescriptionMessage[] =
    "获取信息出错(2),请将程序目录下的log.err文件发给作者,以便修改";

// ---- Taobao and Tmall item pages -------------------------------------------

const std::string kDescriptionHost = "dsc.taobaocdn.com";
// ItemPage uses this scheme-less data-url block as its default description slot, so the parser
// finds an address. DescriptionAddressFromEachMarker shows it being requested with "http:" put in
// front.
const std::string kDescriptionMarker =
    "<div id=\"J_DivItemDesc\" data-url=\"//dsc.taobaocdn.com/i1/desc.htm\"></div>";

// Wraps one piece of picture markup in a list entry so that it sits inside the thumbnail strip.
std::string Thumb(const std::string& img) {
  return "<li><a href=\"#\">" + img + "</a></li>\n";
}

// The strip's id marker and its closing </ul> bound what the parser reads. Without the </ul> the
// case yields nothing, and without the id the parser reads the first list on the page.
std::string Strip(const Strings& imgs) {
  std::string s = "<ul id=\"J_UlThumb\" class=\"tb-thumb\">\n";
  for (const std::string& img : imgs) s += Thumb(img);
  return s + "</ul>\n";
}

// A thumbnail carrying a size suffix. The parser drops the suffix and makes the address absolute,
// so "a1" becomes ".../bao/a1.jpg" with an "http:" scheme.
std::string SrcThumb(const std::string& name) {
  return "<img src=\"//img.alicdn.com/bao/" + name + ".jpg_60x60.jpg\" />";
}

// An item page around a thumbnail strip. A navigation list with its own
// picture comes before the strip.
std::string ItemPage(const std::string& strip, const std::string& price = "",
                     const std::string& description = kDescriptionMarker) {
  // The navigation list with its own logo comes before the gallery, so a page without the strip
  // marker picks up the logo instead. The price markup goes before the gallery and the description
  // block after it. The gbk meta matches the encoding that GbkPage applies.
  return "<!DOCTYPE html>\n<html><head><meta charset=\"gbk\"><title>宝贝详情</title></head>\n"
         "<body>\n<ul class=\"nav\"><li><img src=\"//img.alicdn.com/nav/logo.png_30x30.png\"/>"
         "</li></ul>\n" +
         price + "\n<div class=\"tb-gallery\">\n" + strip + "</div>\n" + description +
         "\n<p>本店商品均为正品</p>\n</body></html>\n";
}

// Re-encodes the UTF-8 test text as GBK and labels it so. The parser must therefore decode GBK to
// recover the Chinese markers and prices.
Response GbkPage(const std::string& html) {
  return Response::Ok(fixture::Utf8ToGbk(html), "text/html; charset=GBK");
}

class ItemPagesTest : public PageTest {
 protected:
  // By default the description host answers every path with a description that holds no pictures,
  // so items that reach it do not fail. Tests that route an exact description path get their own
  // document instead, as their expected pictures show.
  void SetUp() override {
    PageTest::SetUp();
    const Response empty = GbkPage("var desc='<p>暂无描述</p>';");
    // The lambda captures the prepared response by value and returns a copy for every request.
    server.RoutePrefix(kDescriptionHost, "/",
                       [empty](const fixture::Request&) { return Response(empty); });
  }

  // Serves `html` as an item page and returns a record for it.
  std::size_t ServeItem(const std::string& html) {
    // The pre-increment numbers pages from 1, so each served page gets its own path and record
    // name (item1, item2, …) within one test.
    const std::string path = "/item.htm?id=" + std::to_string(++pages_);
    server.Route("item.taobao.com", path, GbkPage(html));
    // Returns the record's index, which ParseItem needs to build the job.
    return AddRecord("item" + std::to_string(pages_), "http://item.taobao.com" + path);
  }

  // Options live in the saved name rules for the marketplace kind. Builder copies these rules into
  // the job when it makes the builder, so set them before parsing.
  void SetOptions(uint16_t options) { Rules().options = options; }

 private:
  int pages_ = 0;
};

// Shared by both fixtures: a trace label, the page, and the expected URLs and file names in order.
struct StripCase {
  const char* label;
  std::string page;
  Strings urls;
  Strings fileNames;
};

TEST_F(ItemPagesTest, MainPicturesFromTheThumbnailStrip) {
  SetOptions(OptMainPicturesOnly);
  // In the first case the lazyload address with its "q90" suffix wins over the spacer in src. a3
  // has no size suffix and is skipped but still takes position 3, so the names run 1, 2, 4, 5. An
  // https address keeps its scheme.
  const std::vector<StripCase> cases = {
      {"src and lazyload; a thumbnail without size suffix is skipped",
       ItemPage(Strip({SrcThumb("a1"),
                       // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one tag, two lines
                       "<img src=\"//img.alicdn.com/s.gif\" "
                       "data-lazyload=\"//img.alicdn.com/bao/a2.jpg_60x60q90.jpg\" />",
                       "<img src=\"//img.alicdn.com/bao/a3.jpg\" />",
                       "<img src=\"https://img.alicdn.com/bao/a4.png_60x60.png\" />",
                       "<img src=\"//x/a.jpg_60x60.jpg\" />"})),
       {"http://img.alicdn.com/bao/a1.jpg", "http://img.alicdn.com/bao/a2.jpg",
        "https://img.alicdn.com/bao/a4.png", "http://x/a.jpg"},
       {"主图_1.jpg", "主图_2.jpg", "主图_4.jpg", "主图_5.jpg"}},
      {"background pictures when the strip has no src",
       ItemPage(Strip({"<a style=\"background-image:url(//img.alicdn.com/bao/b1.jpg_60x60.jpg)\">"
                       "</a>",
                       "<a style=\"background-image:url(//img.alicdn.com/bao/b2.jpg_60x60.jpg)\">"
                       "</a>"})),
       {"http://img.alicdn.com/bao/b1.jpg", "http://img.alicdn.com/bao/b2.jpg"},
       {"主图_1.jpg", "主图_2.jpg"}},
      {"no </ul> after the strip",
       ItemPage("<ul id=\"J_UlThumb\">\n" + Thumb(SrcThumb("a1"))),
       {},
       {}},
      {"no strip marker: the first list of the page",
       ItemPage("<ul class=\"tb-thumb\">" + Thumb(SrcThumb("c1")) + "</ul>"),
       {"http://img.alicdn.com/nav/logo.png"},
       {"主图_1.jpg"}},
      {"strip without pictures", ItemPage(Strip({"<span>无图</span>"})), {}, {}},
  };
  // Each case restarts the item, so the builder and the stop token are fresh and the batches do
  // not mix.
  for (const StripCase& c : cases) {
    SCOPED_TRACE(c.label);
    StartItem();
    ParseItem(ServeItem(c.page));
    EXPECT_EQ(Urls(), c.urls);
    EXPECT_EQ(FileNames(), c.fileNames);
  }
  // With main pictures only, no description is needed, so no message box appears and the
  // description host gets no request.
  EXPECT_TRUE(window.MessageBoxes().empty());
  EXPECT_TRUE(RequestsTo(kDescriptionHost).empty());
}

// Holds the priceInName flag, the delta added to the price, the expected parse.price text and the
// only expected file name.
struct PriceCase {
  std::string priceHtml;
  bool inName;
  int delta;
  const char* price;
  const char* firstName;
};

TEST_F(ItemPagesTest, PriceInPictureNames) {
  SetOptions(OptMainPicturesOnly);
  const std::string em = "<em class=\"tb-rmb-num\">99.00</em>";
  const std::string range = "<script>var g={'defaultItemPrice':'99.00-120.00','x':1};</script>";
  // Traces: 99.00 with +5 gives "104.00". A range with +5 takes its lower bound, 99.00+5=104.00,
  // while with delta 0 the range text is kept whole. 77.00 with −7 gives 70.00. With no price
  // markup the name gets no price prefix.
  const std::vector<PriceCase> cases = {
      {em, true, 5, "99.00", "价格104.00元_主图_1.jpg"},
      {em, true, 0, "99.00", "价格99.00元_主图_1.jpg"},
      {em, false, 5, "99.00", "主图_1.jpg"},
      {range, true, 5, "99.00-120.00", "价格104.00元_主图_1.jpg"},
      {range, true, 0, "99.00-120.00", "价格99.00-120.00元_主图_1.jpg"},
      {"<script>var p={price:88.50,q:1};</script>", true, 0, "88.50", "价格88.50元_主图_1.jpg"},
      {"<script>var d={\"defaultItemPrice\":\"77.00\"};</script>", true, -7, "77.00",
       "价格70.00元_主图_1.jpg"},
      // The markers are tried in a fixed order, not by position on the page.
      {"<script>var p={price:1.00,q:1};var g={'defaultItemPrice':'2.00'};</script>", true, 0,
       "2.00", "价格2.00元_主图_1.jpg"},
      {"", true, 5, "", "主图_1.jpg"},
  };
  for (const PriceCase& c : cases) {
    SCOPED_TRACE(c.priceHtml + " delta " + std::to_string(c.delta));
    StartItem();
    // ext is set after StartItem and before ParseItem because the new builder copies ext into the
    // job.
    ext.priceInName = c.inName;
    ext.priceDelta = c.delta;
    ParseItem(ServeItem(ItemPage(Strip({SrcThumb("a1")}), c.priceHtml)));
    // parse.price holds the text as found, before the delta is applied.
    EXPECT_EQ(ToUtf8(parse.price), c.price);
    EXPECT_EQ(FileNames(), Strings{c.firstName});
  }
}

struct DescriptionAddressCase {
  std::string html;
  const char* address;
};

// Each case puts a different marker in the description slot and expects exactly one description
// request, at that address. An ordinary link to the description host is passed over in favour of
// the script marker, and scheme-less addresses get "http:".
TEST_F(ItemPagesTest, DescriptionAddressFromEachMarker) {
  const std::vector<DescriptionAddressCase> cases = {
      {"<script>new Hub.Script('http://dsc.taobaocdn.com/i1/s1.htm?v=1');</script>",
       "http://dsc.taobaocdn.com/i1/s1.htm?v=1"},
      {"<script>var c={'descUrl':'http://dsc.taobaocdn.com/i2/q2.htm','x':\"y\"};</script>",
       "http://dsc.taobaocdn.com/i2/q2.htm"},
      {"<a href=\"http://dsc.taobaocdn.com/i5/wrong.htm\">x</a>"
       "<script>new Hub.Script('http://dsc.taobaocdn.com/i5/right.htm');</script>",
       "http://dsc.taobaocdn.com/i5/right.htm"},
      {kDescriptionMarker, "http://dsc.taobaocdn.com/i1/desc.htm"},
      {"<script>var u='//dsc.taobaocdn.com/i4/d4.htm';var v=\"\";</script>",
       "http://dsc.taobaocdn.com/i4/d4.htm"},
  };
  for (const DescriptionAddressCase& c : cases) {
    SCOPED_TRACE(c.html);
    StartItem();
    // Clearing the log keeps each case's count of description requests its own.
    server.ClearLog();
    ParseItem(ServeItem(ItemPage(Strip({SrcThumb("a1")}), "", c.html)));
    EXPECT_EQ(RequestsTo(kDescriptionHost), Strings{c.address});
  }
  EXPECT_TRUE(window.MessageBoxes().empty());
}

struct OptionCase {
  const char* label;
  uint16_t options;
  Strings urls;
  Strings fileNames;
  bool descriptionFetched;
};

// The description document holds d1, a repeat of the main picture a1, a 1×1 tracking pixel and the
// background picture d2. With all pictures the repeat is dropped, so the description names count
// only d1 and d2. With description pictures only, a1 is new and is named 描述_2. With both bits set,
// nothing is collected and nothing is fetched.
TEST_F(ItemPagesTest, DescriptionPicturesFollowTheMainPictures) {
  server.Route(
      kDescriptionHost, "/i1/desc.htm",
      GbkPage("var desc='<p>宝贝描述</p><p><img src=\"//img.alicdn.com/d/d1.jpg\"/>"
              "<img src=\"//img.alicdn.com/bao/a1.jpg\" />"
              "<img width=\"1\" height=\"1\" src=\"//log.mmstat.com/p.gif\"/></p>"
              "<div style=\"background:url(//img.alicdn.com/d/d2.jpg) no-repeat\"></div>';"));
  // Set once, because every item's new builder copies ext again.
  ext.priceInName = true;
  const std::string a1 = "http://img.alicdn.com/bao/a1.jpg";
  const std::string a2 = "http://img.alicdn.com/bao/a2.jpg";
  const std::string d1 = "http://img.alicdn.com/d/d1.jpg";
  const std::string d2 = "http://img.alicdn.com/d/d2.jpg";
  const std::vector<OptionCase> cases = {
      {"all pictures",
       0,
       {a1, a2, d1, d2},
       {"价格99.00元_主图_1.jpg", "价格99.00元_主图_2.jpg", "价格99.00元_描述_1.jpg",
        "价格99.00元_描述_2.jpg"},
       true},
      {"main pictures only",
       OptMainPicturesOnly,
       {a1, a2},
       {"价格99.00元_主图_1.jpg", "价格99.00元_主图_2.jpg"},
       false},
      {"description pictures only",
       OptDescriptionPicturesOnly,
       {d1, a1, d2},
       {"价格99.00元_描述_1.jpg", "价格99.00元_描述_2.jpg", "价格99.00元_描述_3.jpg"},
       true},
      {"both bits", OptMainPicturesOnly | OptDescriptionPicturesOnly, {}, {}, false},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.label);
    StartItem();
    server.ClearLog();
    SetOptions(c.options);
    ParseItem(ServeItem(
        ItemPage(Strip({SrcThumb("a1"), SrcThumb("a2")}), "<em class=\"tb-rmb-num\">99.00</em>")));
    EXPECT_EQ(Urls(), c.urls);
    EXPECT_EQ(FileNames(), c.fileNames);
    EXPECT_EQ(RequestsTo(kDescriptionHost).size(), c.descriptionFetched ? 1u : 0u);
  }
}

TEST_F(ItemPagesTest, ComboItemIsReadFromTheComboHost) {
  SetOptions(OptMainPicturesOnly);
  // The item page names a combo address in a script. The parser requests the same path and id from
  // that host over http and takes its pictures (c1), not those of the first page (a1).
  server.Route("detail.tmall.com", "/item.htm?id=7",
               GbkPage(ItemPage(Strip({SrcThumb("a1")}),
                                "<script>var combo='https://chaoshi.detail.tmall.com/item.htm';"
                                "</script>")));
  server.Route("chaoshi.detail.tmall.com", "/item.htm?id=7",
               GbkPage(ItemPage(Strip({SrcThumb("c1")}))));
  ParseItem(AddRecord("combo", "http://detail.tmall.com/item.htm?id=7"));
  EXPECT_EQ(Urls(), Strings{"http://img.alicdn.com/bao/c1.jpg"});
  EXPECT_EQ(RequestsTo("chaoshi.detail.tmall.com"),
            Strings{"http://chaoshi.detail.tmall.com/item.htm?id=7"});
}

// Stops the download once the status line reports `count` pictures, as the
// stop button does while a parser works.
class StoppingWindow : public RecordingWindow {
 public:
  // Builds the exact status text for `count` pictures; only an exact match triggers the stop.
  StoppingWindow(AppState& state, int count)
      : state_(state), trigger_(u"已获取到" + FromUtf8(std::to_string(count)) + u"张图片信息") {}
  void SetControlText(int id, std::u16string_view text) override {
    RecordingWindow::SetControlText(id, text);
    // The base call runs first, so the text is still recorded when the stop is requested.
    if (id == ctl::kStatusDetail && text == trigger_) state_.downloadStop.Request();
  }

 private:
  AppState& state_;
  std::u16string trigger_;
};

TEST_F(ItemPagesTest, EndsAtAStopRequestOrAPictureDownloadedBefore) {
  server.Route(kDescriptionHost, "/i1/desc.htm",
               GbkPage("<img src=\"//img.alicdn.com/d/d1.jpg\">"));
  const std::string page =
      ItemPage(Strip({SrcThumb("a1"), SrcThumb("a2"), SrcThumb("a3"), SrcThumb("a4")}));

  // Stops after the second picture. The expected URLs show that collection ends there and the stop
  // stays requested.
  StoppingWindow stopping(state, 2);
  ParseItem(ServeItem(page), &stopping);
  EXPECT_EQ(Urls(),
            (Strings{"http://img.alicdn.com/bao/a1.jpg", "http://img.alicdn.com/bao/a2.jpg"}));
  EXPECT_TRUE(state.downloadStop.Requested());

  // StartItem renews the stop token, so the stop from the first run does not end the second.
  StartItem();
  SetOptions(OptSkipDownloadedBefore);
  // Writes the record of earlier downloads (UTF-16LE, in the save folder) holding a2. The parse
  // ends on reaching a2, which keeps only a1 and makes ReachedDownloaded true.
  WriteBytes(dir / "save" / "pic.vek", Utf16Le("http://img.alicdn.com/bao/a2.jpg"));
  ParseItem(ServeItem(page));
  EXPECT_EQ(Urls(), Strings{"http://img.alicdn.com/bao/a1.jpg"});
  EXPECT_TRUE(builder->ReachedDownloaded());

  // Neither run requests the description.
  EXPECT_TRUE(RequestsTo(kDescriptionHost).empty());
}

// ---- 1688 offer pages ------------------------------------------------------

const std::string kOfferDescriptionHost = "img.alicdn.com";

// A tab entry whose data-imgs JSON holds a preview and an original. The tests expect the original
// address.
std::string Original(const std::string& address) {
  return "<li class=\"tab-trigger\" data-imgs='{\"preview\":\"" + address +
         ".310x310.jpg\",\"original\":\"" + address + "\"}'></li>\n";
}

// The default description block carries a data-tfs-url, which the offer parser requests.
std::string OfferPage(const std::string& pictures,
                      const std::string& description =
                          "<div id=\"desc-lazyload-container\" "
                          "data-tfs-url=\"http://img.alicdn.com/tfscom/desc/o1.htm\"></div>") {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>供应商</title></head>\n"
         "<body>\n<ul class=\"nav-tabs\">\n" +
         pictures + "</ul>\n" + description + "\n</body></html>\n";
}

// The middle picture is https; it is skipped but counted, so the names become 主图_1 and 主图_3.
const std::string kOriginals = Original("http://cbu01.alicdn.com/img/o1.jpg") +
                               Original("https://cbu01.alicdn.com/img/o2.jpg") +
                               Original("http://cbu01.alicdn.com/img/o3.jpg");

class OfferPagesTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // Any description path under this prefix gets empty content unless a test routes an exact
    // path.
    server.RoutePrefix(kOfferDescriptionHost, "/tfscom/", [](const fixture::Request&) {
      return Response::Ok("var offer_details={\"content\":\"\"};");
    });
  }

  std::size_t ServeOffer(const std::string& html) {
    const std::string path = "/offer/" + std::to_string(++pages_) + ".html";
    server.Route("detail.1688.com", path, Response::Ok(html, "text/html; charset=utf-8"));
    return AddRecord("offer" + std::to_string(pages_), "http://detail.1688.com" + path);
  }

 private:
  int pages_ = 0;
};

// Every case expects exactly one page request. In the second case the pictures come from
// "image:url(" pieces inside a script.
TEST_F(OfferPagesTest, MainPicturesFromTheFetchedPage) {
  Rules().options = OptMainPicturesOnly;
  const std::vector<StripCase> cases = {
      {"https pieces are skipped but counted",
       OfferPage(kOriginals),
       {"http://cbu01.alicdn.com/img/o1.jpg", "http://cbu01.alicdn.com/img/o3.jpg"},
       {"主图_1.jpg", "主图_3.jpg"}},
      {"background pictures when there is no original",
       OfferPage("<script>var thumbs=[\"image:url(http://cbu01.alicdn.com/img/u1.jpg\","
                 "\"image:url(http://cbu01.alicdn.com/img/u2.jpg\"];</script>\n"),
       {"http://cbu01.alicdn.com/img/u1.jpg", "http://cbu01.alicdn.com/img/u2.jpg"},
       {"主图_1.jpg", "主图_2.jpg"}},
      {"no picture data", OfferPage("<li>无图</li>"), {}, {}},
  };
  for (const StripCase& c : cases) {
    SCOPED_TRACE(c.label);
    StartItem();
    server.ClearLog();
    ParseOffer(ServeOffer(c.page));
    EXPECT_EQ(Urls(), c.urls);
    EXPECT_EQ(FileNames(), c.fileNames);
    EXPECT_EQ(RequestsTo("detail.1688.com").size(), 1u);
  }
  EXPECT_TRUE(window.MessageBoxes().empty());
}

// A single-offer crawl leaves the page in scratchText: it is parsed without
// a request. The description-only option does not apply to offers.
TEST_F(OfferPagesTest, KeptPageAndDescriptionOptions) {
  // The JSON-escaped content holds an https picture d1 and a repeat of the main picture o1.
  // Description pictures keep https, and the repeat is dropped.
  server.Route(
      kOfferDescriptionHost, "/tfscom/desc/o1.htm",
      Response::Ok("var offer_details={\"content\":\"<p><img "
                   "src=\\\"https:\\/\\/cbu01.alicdn.com\\/img\\/d1.jpg\\\" "
                   "alt=\\\"\\\"\\/><img "
                   "src=\\\"http:\\/\\/cbu01.alicdn.com\\/img\\/o1.jpg\\\"\\/><\\/p>\"};"));
  const std::string kept = OfferPage(kOriginals);
  const std::string o1 = "http://cbu01.alicdn.com/img/o1.jpg";
  const std::string o3 = "http://cbu01.alicdn.com/img/o3.jpg";
  const std::string d1 = "https://cbu01.alicdn.com/img/d1.jpg";
  const std::vector<OptionCase> cases = {
      {"all pictures", 0, {o1, o3, d1}, {"主图_1.jpg", "主图_3.jpg", "描述_1.jpg"}, true},
      {"main pictures only", OptMainPicturesOnly, {o1, o3}, {"主图_1.jpg", "主图_3.jpg"}, false},
      {"description pictures only",
       OptDescriptionPicturesOnly,
       {o1, o3, d1},
       {"主图_1.jpg", "主图_3.jpg", "描述_1.jpg"},
       true},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.label);
    StartItem();
    server.ClearLog();
    Rules().options = c.options;
    // Set before parsing because the builder copies offerPage into the job. The served page with
    // x.jpg is never requested, as the empty request list shows.
    offerPage = FromUtf8(kept);
    ParseOffer(ServeOffer(OfferPage(Original("http://cbu01.alicdn.com/x.jpg"))));
    EXPECT_EQ(Urls(), c.urls);
    EXPECT_EQ(FileNames(), c.fileNames);
    EXPECT_TRUE(RequestsTo("detail.1688.com").empty());
    EXPECT_EQ(RequestsTo(kOfferDescriptionHost).size(), c.descriptionFetched ? 1u : 0u);
  }
}

// An offer has no price in its names, even with prices in names switched on.
TEST_F(OfferPagesTest, DescriptionNamesCarryNoPrice) {
  server.Route(kOfferDescriptionHost, "/tfscom/desc/o1.htm",
               Response::Ok("<img src=\"https://cbu01.alicdn.com/img/d1.jpg\">"));
  ext.priceInName = true;
  // The record's URL is never routed; the kept page is all the parser reads.
  offerPage = FromUtf8(OfferPage(Original("http://cbu01.alicdn.com/img/o1.jpg")));
  ParseOffer(AddRecord("offer", "http://detail.1688.com/offer/1.html"));
  EXPECT_EQ(FileNames(), (Strings{"主图_1.jpg", "描述_1.jpg"}));
}

// ---- Both marketplaces -----------------------------------------------------

TEST_F(ItemPagesTest, PageWithoutDescriptionAddressIsDumped) {
  // A description slot with no marker gives no pictures and one message box. The page is also
  // dumped to log.err in the current folder, as UTF-16LE text starting with the FF FE byte-order
  // mark.
  ParseItem(ServeItem(ItemPage(Strip({SrcThumb("a1")}), "", "<p>没有描述</p>")));
  EXPECT_TRUE(Urls().empty());
  ASSERT_EQ(window.MessageBoxes().size(), 1u);
  EXPECT_EQ(ToUtf8(window.MessageBoxes()[0].text), kNoDescriptionMessage);
  const std::string dump = ReadBytes(dir / "log.err");
  EXPECT_EQ(dump.substr(0, 2), "\xFF\xFE");
  EXPECT_NE(dump.find(Utf16Le("id=\"J_UlThumb\"")), std::string::npos);
  EXPECT_NE(dump.find(Utf16Le("没有描述")), std::string::npos);
  // Removing the dump lets the offer half check a fresh one.
  fs::remove(dir / "log.err");

  StartItem();
  // An offer page without a description container sets parse.unreadable, shows a second message
  // and dumps a page containing o3.
  offerPage = FromUtf8(OfferPage(kOriginals, "<p>没有描述</p>"));
  ParseOffer(AddRecord("offer", "http://detail.1688.com/offer/9.html"));
  EXPECT_TRUE(parse.unreadable);
  EXPECT_TRUE(Urls().empty());
  ASSERT_EQ(window.MessageBoxes().size(), 2u);
  EXPECT_EQ(ToUtf8(window.MessageBoxes()[1].text), kNoDescriptionMessage);
  EXPECT_NE(ReadBytes(dir / "log.err").find(Utf16Le("o3.jpg")), std::string::npos);

  EXPECT_TRUE(RequestsTo(kDescriptionHost).empty());
}

TEST_F(ItemPagesTest, UnreadablePageYieldsNothingQuietly) {
  // An empty body and a dropped connection both end quietly: no pictures, no message and no dump
  // file.
  for (const Response& response : {Response::Ok(""), Response::Dropped()}) {
    server.Route("item.taobao.com", "/item.htm?id=404", response);
    server.Route("detail.1688.com", "/offer/404.html", response);
    StartItem();
    ParseItem(AddRecord("item", "http://item.taobao.com/item.htm?id=404"));
    EXPECT_TRUE(Urls().empty());
    ParseOffer(AddRecord("offer", "http://detail.1688.com/offer/404.html"));
    EXPECT_TRUE(Urls().empty());
  }
  EXPECT_TRUE(window.MessageBoxes().empty());
  EXPECT_FALSE(fs::exists(dir / "log.err"));
}

// ---- Description documents -------------------------------------------------

struct DescriptionCase {
  const char* label;
  const char* document;
  Strings pictures;
};

// The cases cover: lazy sources chosen over a spacer src; unquoted and upper-case tags; quoted and
// unquoted url(); JSON-escaped quotes and slashes; data: addresses, 1×1 pixels and spacer images
// dropped while a 1×480 image is kept. Repeats are kept once across scheme forms and backgrounds.
// An open tag ends at the next <img, and an unclosed url( yields nothing while the scan goes on.
TEST(DescriptionPictures, AddressesInDocumentOrder) {
  const std::vector<DescriptionCase> cases = {
      {"img sources, scheme-less made absolute",
       "<p><img src=\"//img.alicdn.com/d1.jpg\"/><img align=absmiddle "
       "src='https://img.alicdn.com/d2.png'></p>",
       {"http://img.alicdn.com/d1.jpg", "https://img.alicdn.com/d2.png"}},
      {"lazily loaded sources before src",
       "<img src=\"//img.alicdn.com/s.gif\" data-ks-lazyload=\"//img.alicdn.com/l1.jpg\">"
       "<img data-src=\"//img.alicdn.com/l2.jpg\" src=\"//img.alicdn.com/s.gif\">",
       {"http://img.alicdn.com/l1.jpg", "http://img.alicdn.com/l2.jpg"}},
      {"unquoted source",
       "<img src=//img.alicdn.com/u.jpg alt=x>",
       {"http://img.alicdn.com/u.jpg"}},
      {"upper-case tag from an old editor",
       "<P><IMG align=absMiddle SRC=\"http://img01.taobaocdn.com/imgextra/i1/up.jpg\"></P>",
       {"http://img01.taobaocdn.com/imgextra/i1/up.jpg"}},
      {"background pictures",
       "<div style=\"background:url(//img.alicdn.com/bg1.jpg) no-repeat\"></div>"
       "<td style=\"background-image:url('http://img.alicdn.com/bg2.jpg')\"></td>",
       {"http://img.alicdn.com/bg1.jpg", "http://img.alicdn.com/bg2.jpg"}},
      {"inside a script string with escaped quotes and slashes",
       "var offer_details={\"content\":\"<img src=\\\"https:\\/\\/cbu01.alicdn.com\\/i\\/a.jpg\\\" "
       "width=\\\"750\\\"\\/>\"};",
       {"https://cbu01.alicdn.com/i/a.jpg"}},
      {"data addresses, pixels and spacers left out",
       "<img src=\"data:image/png;base64,iVBORw0KGgo=\">"
       "<img width=\"1\" height=\"1\" src=\"//log.mmstat.com/p.gif\">"
       "<img src=\"//img.alicdn.com/spaceball.gif\">"
       "<img width=\"1\" height=\"480\" src=\"//img.alicdn.com/thin.jpg\">",
       {"http://img.alicdn.com/thin.jpg"}},
      {"repeats once",
       "<img src=\"//img.alicdn.com/r.jpg\"><img src=\"http://img.alicdn.com/r.jpg\">"
       "<div style=\"background:url(//img.alicdn.com/r.jpg)\"></div>",
       {"http://img.alicdn.com/r.jpg"}},
      {"no pictures", "<p>暂无描述</p>", {}},
      {"a tag left open ends where the next <img> begins",
       "<img src=//img.alicdn.com/o1.jpg <img width=1 height=1 src=//log.mmstat.com/p.gif>"
       "<IMG SRC=\"//img.alicdn.com/o2.jpg\" <img data-src=//img.alicdn.com/o3.jpg",
       {"http://img.alicdn.com/o1.jpg", "http://img.alicdn.com/o2.jpg",
        "http://img.alicdn.com/o3.jpg"}},
      {"a url( left open gives nothing, and the scan goes on",
       "<div style=\"background:url(//img.alicdn.com/u1.jpg no-repeat\"></div>"
       "<div style=\"background:url(//img.alicdn.com/u2.jpg)\"></div>"
       "<img src=\"//img.alicdn.com/u3.jpg\"><p style=\"background:url(//img.alicdn.com/u4.jpg\">",
       {"http://img.alicdn.com/u2.jpg", "http://img.alicdn.com/u3.jpg"}},
  };
  for (const DescriptionCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The scanner takes and returns UTF-16 text, so input and output are converted for comparison.
    EXPECT_EQ(Utf8List(DescriptionPictureAddresses(FromUtf8(c.document))), c.pictures);
  }
}

}  // namespace
}  // namespace bv::parse_test
