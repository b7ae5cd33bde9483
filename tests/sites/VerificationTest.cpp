// Recognising the marketplace's checks for a human: every check the fake
// market gives, fetched over loopback HTTP(S) as the crawlers fetch pages, and
// every ordinary page and failure, which must never count as one; then the
// cases that addresses or a text alone show best; then the fake market's
// checkpoint itself.
#include "sites/Verification.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "FakeMarket.h"
#include "FixtureServer.h"
#include "MyCode/StringCtrl.h"
#include "sites/PageSupport.h"

namespace bv {
namespace {

using market::CheckKind;
using market::Checkpoint;
using market::FakeMarket;

std::string U8(std::u16string_view text) {
  return ToUtf8(text);
}

const char* KindName(VerifyKind kind) {
  switch (kind) {
    case VerifyKind::kNone:
      return "none";
    case VerifyKind::kSignIn:
      return "sign-in";
    case VerifyKind::kPunish:
      return "punish";
    case VerifyKind::kSlider:
      return "slider";
    case VerifyKind::kBusy:
      return "busy";
  }
  return "?";
}

// What one page fetch brought back and what the recogniser made of it.
struct Fetched {
  long status = 0;
  std::string finalAddress;
  VerifyCheck check;
};

// The fake market on a fixture server that is this process's proxy, with a
// Taobao shop, a Tmall shop, an empty shop and a 1688 supplier, and a few
// hand-made answers.
class VerificationTest : public testing::Test {
 protected:
  void SetUp() override {
    server.UseAsProxy();
    market::Shop taobao;
    taobao.host = "shop8.taobao.com";
    taobao.nick = "八号店";
    taobao.items = {market::MakeItem(801, "纯棉短袖T恤"), market::MakeItem(803, "牛仔短裤")};
    // An item whose title and page title read like a check page's wording.
    market::Item wording = market::MakeItem(802, "滑块验证码模块 亲，请拖动下方滑块完成验证");
    wording.pageTitle = "滑动验证 安全验证 验证码-淘宝网";
    taobao.items.push_back(wording);
    market.AddShop(taobao);

    market::Shop tmall;
    tmall.host = "tm9.tmall.com";
    tmall.nick = "九号旗舰店";
    tmall.items = {market::MakeItem(901, "验证 滑块 门禁卡")};
    market.AddShop(tmall);

    market::Shop empty;
    empty.host = "empty3.taobao.com";
    empty.nick = "空店";
    market.AddShop(empty);

    market::Supplier supplier;
    supplier.host = "s66.1688.com";
    supplier.company = "六六工厂";
    for (uint64_t id = 6601; id <= 6602; ++id) {
      market::Offer offer;
      offer.id = id;
      offer.title = "杯子" + std::to_string(id);
      supplier.offers.push_back(offer);
    }
    market.AddSupplier(supplier);

    // Pages no parser can read, and ordinary failures.
    server.Route("junk.taobao.com", "/garbage.htm", [](const fixture::Request&) {
      std::string bytes(6000, '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
      return fixture::Response::Ok(bytes, "text/html");
    });
    const std::string item = market::ItemHtml(wording, "八号店", false);
    server.Route("junk.taobao.com", "/truncated.htm",
                 market::Page(item.substr(0, item.find("<div class=\"tb-gallery\">") + 30)));
    server.Route(
        "junk.taobao.com", "/error.htm",
        fixture::Response::WithStatus(500, "<html><body>Internal Server Error</body></html>"));
    // A 503 whose body is the slider: the user is needed, not a wait.
    fixture::Response slider503 = market::Page(market::SliderHtml("/_____tmd_____/pass?return=x"),
                                               market::Wire{.gbk = false, .gzip = true});
    slider503.status = 503;
    slider503.AddHeader("Retry-After: 60");
    server.Route("item.taobao.com", "/item.htm?id=899", slider503);
  }

  // Fetches a page as the crawlers do (decoding with their default options)
  // and recognises the answer; `cookie` ("name=value") goes along when given.
  Fetched Fetch(const std::u16string& address, const std::string& cookie = {}) {
    PageFetcher fetcher;
    if (!cookie.empty()) fetcher.request.headers += u"\r\nCookie: " + FromUtf8(cookie);
    fetcher.Fetch(address);
    std::u16string text;
    fetcher.Decode(text);
    const std::string requested = U8(address);
    PageAnswer answer;
    answer.status = fetcher.response.status;
    answer.requestedAddress = requested;
    answer.finalAddress = fetcher.response.finalAddress;
    answer.retryAfterSec = fetcher.response.retryAfterSec;
    answer.text = text;
    return {fetcher.response.status, fetcher.response.finalAddress, RecognizeVerification(answer)};
  }

  fixture::FixtureServer server;
  FakeMarket market{server};
};

const std::u16string kTaobaoItem = u"https://item.taobao.com/item.htm?id=801";
const std::u16string kTmallItem = u"https://detail.tmall.com/item.htm?id=901";
const std::u16string kOffer = u"https://detail.1688.com/offer/6601.html";
const std::u16string kTaobaoListing = u"http://shop8.taobao.com/search.htm?search=y&pageNum=1";
const std::u16string kTmallListing = u"http://tm9.tmall.com/?search=y&pageNum=1";
const std::u16string kOfferList =
    u"http://s66.1688.com/page/offerlist.htm?showType=window&pageNum=1";

TEST_F(VerificationTest, EveryCheckOfTheMarketIsRecognisedWithItsAddress) {
  struct Case {
    const char* what;
    CheckKind check;
    std::optional<uint32_t> retryAfter;
    std::u16string page;
    VerifyKind kind;
    // The check's address: exactly this, or (when `exact` is false) beginning
    // with it; the page's own address when empty.
    std::string address;
    bool exact = true;
  };
  const auto back = [](const std::u16string& page) { return market::UrlEncode(U8(page)); };
  const std::vector<Case> cases = {
      {"sign-in, Taobao item",
       CheckKind::kSignIn,
       {},
       kTaobaoItem,
       VerifyKind::kSignIn,
       "https://login.taobao.com/member/login.jhtml?redirectURL=" + back(kTaobaoItem)},
      {"sign-in, Tmall listing",
       CheckKind::kSignIn,
       {},
       kTmallListing,
       VerifyKind::kSignIn,
       "https://login.tmall.com/login.htm?redirectURL=" + back(kTmallListing)},
      {"sign-in, 1688 offer",
       CheckKind::kSignIn,
       {},
       kOffer,
       VerifyKind::kSignIn,
       "https://login.1688.com/member/signin.htm?redirectURL=" + back(kOffer)},
      {"punish redirect, Tmall item",
       CheckKind::kPunish,
       {},
       kTmallItem,
       VerifyKind::kPunish,
       "https://detail.tmall.com/_____tmd_____/punish?x5secdata=xd",
       false},
      {"punish redirect, 1688 offer list",
       CheckKind::kPunish,
       {},
       kOfferList,
       VerifyKind::kPunish,
       "http://s66.1688.com/_____tmd_____/punish?x5secdata=xd",
       false},
      {"punish in place, Taobao listing",
       CheckKind::kPunishInPlace,
       {},
       kTaobaoListing,
       VerifyKind::kPunish,
       "https://sec.taobao.com/query.htm?action=QueryAction&",
       false},
      {"punish in place, 1688 offer",
       CheckKind::kPunishInPlace,
       {},
       kOffer,
       VerifyKind::kPunish,
       "https://sec.taobao.com/query.htm?action=QueryAction&",
       false},
      {"slider, Taobao item", CheckKind::kSlider, {}, kTaobaoItem, VerifyKind::kSlider, ""},
      {"slider, Tmall listing", CheckKind::kSlider, {}, kTmallListing, VerifyKind::kSlider, ""},
      {"slider, 1688 offer", CheckKind::kSlider, {}, kOffer, VerifyKind::kSlider, ""},
      {"429 with Retry-After", CheckKind::kTooMany, 30, kTaobaoItem, VerifyKind::kBusy, ""},
      {"429 without Retry-After", CheckKind::kTooMany, {}, kOfferList, VerifyKind::kBusy, ""},
      {"503 with Retry-After", CheckKind::kUnavailable, 120, kTmallItem, VerifyKind::kBusy, ""},
      {"503 without Retry-After",
       CheckKind::kUnavailable,
       {},
       kTaobaoListing,
       VerifyKind::kBusy,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Checkpoint checkpoint;
    checkpoint.kind = c.check;
    checkpoint.retryAfterSec = c.retryAfter;
    market.SetCheckpoint(checkpoint);
    const Fetched got = Fetch(c.page);
    EXPECT_EQ(KindName(got.check.kind), std::string(KindName(c.kind)));
    EXPECT_EQ(got.check.retryAfterSec, c.kind == VerifyKind::kBusy ? c.retryAfter : std::nullopt);
    const std::string address = U8(got.check.address);
    if (c.kind == VerifyKind::kBusy) {
      EXPECT_EQ(address, "");
      continue;
    }
    if (c.address.empty()) {
      EXPECT_EQ(address, U8(c.page));
    } else if (c.exact) {
      EXPECT_EQ(address, c.address);
    } else {
      EXPECT_TRUE(address.starts_with(c.address)) << address;
    }
    if (c.check == CheckKind::kPunishInPlace) {
      EXPECT_NE(address.find("&smReturn=" + back(c.page) + "&"), std::string::npos) << address;
    }
    // The address shows the check page in a browser, on its own host.
    market.SetCheckpoint(std::nullopt);
    const Fetched page = Fetch(got.check.address);
    EXPECT_EQ(page.status, 200) << address;
    EXPECT_EQ(page.finalAddress, address);
  }
}

TEST_F(VerificationTest, OrdinaryPagesAndFailuresAreNoCheck) {
  struct Case {
    const char* what;
    std::u16string page;
    long status;
  };
  const std::vector<Case> cases = {
      {"home page with its sign-in link", u"https://www.taobao.com/", 200},
      {"listing page", kTaobaoListing, 200},
      {"Tmall listing of an item titled 验证 滑块", kTmallListing, 200},
      {"item page whose titles read like a slider page", u"https://item.taobao.com/item.htm?id=802",
       200},
      {"Tmall item titled 验证 滑块", kTmallItem, 200},
      {"item description", u"http://dsc.taobaocdn.com/i1/802/desc.js", 200},
      {"search that found nothing",
       FakeMarket::SearchTemplate("shop8.taobao.com", "没有的宝贝") + u"&pageNum=1", 200},
      {"empty shop", FakeMarket::ShopTemplate("empty3.taobao.com") + u"&pageNum=1", 200},
      {"offer list", kOfferList, 200},
      {"offer page", kOffer, 200},
      {"garbage bytes", u"http://junk.taobao.com/garbage.htm", 200},
      {"truncated item page", u"http://junk.taobao.com/truncated.htm", 200},
      {"404 of an unknown item", u"https://item.taobao.com/item.htm?id=404404", 404},
      {"500", u"http://junk.taobao.com/error.htm", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Fetched got = Fetch(c.page);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(KindName(got.check.kind), std::string("none"));
    EXPECT_EQ(U8(got.check.address), "");
  }
}

TEST_F(VerificationTest, A503CarryingTheSliderNeedsTheUserNotAWait) {
  const Fetched got = Fetch(u"https://item.taobao.com/item.htm?id=899");
  EXPECT_EQ(got.status, 503);
  EXPECT_EQ(KindName(got.check.kind), std::string("slider"));
  EXPECT_EQ(U8(got.check.address), "https://item.taobao.com/item.htm?id=899");
  EXPECT_EQ(got.check.retryAfterSec, std::nullopt);
}

// --- Addresses and texts alone ----------------------------------------------------

VerifyCheck Recognize(long status, std::string_view requested, std::string_view final,
                      std::u16string_view text = {}) {
  PageAnswer answer;
  answer.status = status;
  answer.requestedAddress = requested;
  answer.finalAddress = final;
  answer.text = text;
  return RecognizeVerification(answer);
}

std::u16string Padding(std::size_t units) {
  return std::u16string(units, u'x');
}

TEST(VerificationRules, AddressesAndTextsAlone) {
  const std::string item = "https://item.taobao.com/item.htm?id=1";
  // A large ordinary page whose login button sends to the sign-in page by
  // script: only a small redirect stub counts as sent there.
  const std::u16string loginButton =
      u"<a id=\"login\" onclick=\"location.href='//login.taobao.com/member/login.jhtml"
      u"?redirectURL='+encodeURIComponent(location.href)\">亲，请登录</a>" +
      Padding(kVerifyStubLimit);
  const std::u16string punishLink =
      u"<script>location.replace(\"https://sec.taobao.com/query.htm"
      u"?action=QueryAction&smReturn=x\")</script>";
  struct Case {
    const char* what;
    long status;
    std::string requested;
    std::string final;
    std::u16string text;
    VerifyKind kind;
    std::string address;
  };
  const std::vector<Case> cases = {
      // Sign-in hosts.
      {"a sign-in page asked for is that page", 200, "https://login.taobao.com/member/login.jhtml",
       "https://login.taobao.com/member/login.jhtml", u"", VerifyKind::kNone, ""},
      {"mobile sign-in host", 200, "https://h5.m.taobao.com/awp/core/detail.htm?id=1",
       "https://login.m.taobao.com/login.htm?redirectURL=x", u"", VerifyKind::kSignIn,
       "https://login.m.taobao.com/login.htm?redirectURL=x"},
      {"passport host, with port and trailing dot", 200, item,
       "https://passport.alibaba.com.:443/mini_login.htm", u"", VerifyKind::kSignIn,
       "https://passport.alibaba.com.:443/mini_login.htm"},
      {"a host that only looks like a sign-in host", 200, item,
       "https://login.taobao.com.example.net/x", u"", VerifyKind::kNone, ""},
      {"a shop whose name begins with login", 200, item, "https://mylogin.taobao.com/", u"",
       VerifyKind::kNone, ""},
      // Punish addresses.
      {"punish path after a double slash", 200, "https://s.taobao.com/search?q=a",
       "https://s.taobao.com//search/_____tmd_____/punish?x5secdata=xd1&x5step=1", u"",
       VerifyKind::kPunish,
       "https://s.taobao.com//search/_____tmd_____/punish?x5secdata=xd1&x5step=1"},
      {"a bare /punish segment", 200, item, "https://x.1688.com/punish?x5secdata=1", u"",
       VerifyKind::kPunish, "https://x.1688.com/punish?x5secdata=1"},
      {"punish in a shop's or category's name is no check", 200,
       "https://punish.taobao.com/category-punish.htm",
       "https://punish.taobao.com/category-punish.htm", u"", VerifyKind::kNone, ""},
      // Links in the text.
      {"an API's answer with a script string's escapes", 200, item, item,
       u"{\"ret\":[\"FAIL_SYS_USER_VALIDATE\",\"RGV587_ERROR::SM::哎哟喂,被挤爆啦,请稍后重试\"],"
       u"\"data\":{\"url\":\"https:\\/\\/h5api.m.taobao.com\\/\\/h5\\/mtop.x\\/1.0\\/_____tmd_____"
       u"\\/punish?x5secdata=xd2\\u0026x5step=2\"}}",
       VerifyKind::kPunish,
       "https://h5api.m.taobao.com//h5/mtop.x/1.0/_____tmd_____/punish?x5secdata=xd2&x5step=2"},
      {"a relative punish link, made absolute", 200, "https://s.taobao.com/search?q=a",
       "https://s.taobao.com/search?q=a",
       u"<script>window.location.replace(\"/search/_____tmd_____/punish?x5secdata=xd3\");</script>",
       VerifyKind::kPunish, "https://s.taobao.com/search/_____tmd_____/punish?x5secdata=xd3"},
      {"a 429 that carries a punish link needs the user", 429, item, item, punishLink,
       VerifyKind::kPunish, "https://sec.taobao.com/query.htm?action=QueryAction&smReturn=x"},
      {"a punish link at the window's end", 200, item, item,
       Padding(kVerifyTextWindow - punishLink.size()) + punishLink, VerifyKind::kPunish,
       "https://sec.taobao.com/query.htm?action=QueryAction&smReturn=x"},
      {"a punish link past the window is not read", 200, item, item,
       Padding(kVerifyTextWindow) + punishLink, VerifyKind::kNone, ""},
      {"a refresh stub to the sign-in page", 200, item, item,
       u"<meta http-equiv=\"refresh\" content=\"0;url=https://login.tmall.com/?redirectURL=x\">",
       VerifyKind::kSignIn, "https://login.tmall.com/?redirectURL=x"},
      {"a large page with a login button", 200, item, item, loginButton, VerifyKind::kNone, ""},
      // Slider marks: one kind alone is an ordinary page.
      {"the widget's script alone", 200, item, item,
       u"<script src=\"//g.alicdn.com/sd/ncpc/nc.js\"></script><div id=\"nocaptcha\"></div>",
       VerifyKind::kNone, ""},
      {"the wording alone", 200, item, item, u"<h1>滑动验证 验证码 请按住滑块</h1>",
       VerifyKind::kNone, ""},
      {"widget and wording", 200, item, item,
       u"<div id=\"nc_1_wrapper\">请按住滑块，拖动到最右边</div>", VerifyKind::kSlider, item},
      {"token and widget, the wording lost to a wrong code page", 200, item, item,
       u"<input type=\"hidden\" name=\"X5SECDATA\" value=\"xd4\"><span id=\"nc_1_n1z\">",
       VerifyKind::kSlider, item},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VerifyCheck got = Recognize(c.status, c.requested, c.final, c.text);
    EXPECT_EQ(KindName(got.kind), std::string(KindName(c.kind)));
    EXPECT_EQ(U8(got.address), c.address);
  }
}

// --- The fake market's checkpoint ---------------------------------------------------

TEST_F(VerificationTest, CheckpointCountsPagesHoldsUntilThePassCookieAndComesBack) {
  Checkpoint checkpoint;
  checkpoint.kind = CheckKind::kSlider;
  checkpoint.afterPages = 2;
  checkpoint.passCookie = "x5sec=ok7";
  checkpoint.repeat = true;
  market.SetCheckpoint(checkpoint);
  market.ClearPageVisits();
  struct Step {
    std::u16string page;
    std::string cookie;
    bool checked;
  };
  const std::vector<Step> steps = {
      {kTaobaoItem, "", false},
      {u"https://www.taobao.com/", "", false},  // the home page neither counts nor is checked
      {kOffer, "", false},
      {kTmallItem, "", true},
      {kTmallItem, "x5sec=other", true},  // another cookie does not lift it
      {kTmallItem, "x5sec=ok7", false},   // the pass cookie does; this page counts
      {kTaobaoListing, "x5sec=ok7", false},
      {kOfferList, "x5sec=ok7", true},  // back after two more pages, whatever the cookie
      {kOfferList, "x5sec=ok7", false},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Fetch(steps[i].page, steps[i].cookie).check.IsCheck(), steps[i].checked);
  }
  // The log holds the page requests, the home page left out, with what each
  // carried and got, in the order they came.
  const std::vector<market::PageVisit> visits = market.PageVisits();
  std::vector<std::string> expected;
  std::vector<std::string> logged;
  for (const Step& step : steps) {
    if (step.page == u"https://www.taobao.com/") continue;
    const std::string page = U8(step.page);
    expected.push_back(page.substr(page.find("://") + 3) + (step.checked ? " checked" : "") +
                       (step.cookie == "x5sec=ok7" ? " cookie" : ""));
  }
  for (std::size_t i = 0; i < visits.size(); ++i) {
    logged.push_back(visits[i].host + visits[i].path + (visits[i].checked ? " checked" : "") +
                     (visits[i].passCookie ? " cookie" : ""));
    if (i > 0) {
      EXPECT_LE(visits[i - 1].at, visits[i].at);
    }
  }
  EXPECT_EQ(logged, expected);
}

TEST_F(VerificationTest, BusyForSomeRequestsLiftsByItselfAndWithoutRepeatStaysLifted) {
  Checkpoint checkpoint;
  checkpoint.kind = CheckKind::kUnavailable;
  checkpoint.afterPages = 1;
  checkpoint.retryAfterSec = 1;
  checkpoint.busyFor = 2;
  market.SetCheckpoint(checkpoint);
  const std::vector<VerifyKind> expected = {VerifyKind::kNone, VerifyKind::kBusy,
                                            VerifyKind::kBusy, VerifyKind::kNone,
                                            VerifyKind::kNone, VerifyKind::kNone};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const Fetched got = Fetch(kTaobaoItem);
    EXPECT_EQ(KindName(got.check.kind), std::string(KindName(expected[i])));
    if (expected[i] == VerifyKind::kBusy) {
      EXPECT_EQ(got.check.retryAfterSec, 1u);
    }
  }
}

// The check pages' pass link, followed as a browser follows it, sets the pass
// cookie for the check page's domain and the page's, and lands on the page,
// which is then served.
TEST_F(VerificationTest, ThePassLinkOfASignInPageLiftsTheCheckInABrowser) {
  Checkpoint checkpoint;
  checkpoint.kind = CheckKind::kSignIn;
  checkpoint.passCookie = "hand_over=done";
  market.SetCheckpoint(checkpoint);
  const Fetched check = Fetch(kTmallItem);
  ASSERT_EQ(KindName(check.check.kind), std::string("sign-in"));
  // The pass link as the sign-in page at that address shows it.
  const std::string signIn = U8(check.check.address);
  const std::string pass = "https://login.tmall.com/_____tmd_____/pass?return=" +
                           signIn.substr(signIn.find("redirectURL=") + 12);
  const Fetched passed = Fetch(FromUtf8(pass));
  EXPECT_EQ(passed.status, 200);
  EXPECT_EQ(passed.finalAddress, U8(kTmallItem));
  EXPECT_EQ(KindName(passed.check.kind), std::string("none"));
  const std::vector<market::PageVisit> visits = market.PageVisits();
  ASSERT_FALSE(visits.empty());
  EXPECT_TRUE(visits.back().passCookie);
  EXPECT_FALSE(visits.back().checked);
}

}  // namespace
}  // namespace bv
