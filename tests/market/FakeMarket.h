// A small fake marketplace for crawler and parser tests.
//
// The page builders write listing, item and offer pages the way the Taobao,
// Tmall and 1688 sites lay them out, as far as the crawlers and page parsers
// look at them; Page() sends one as the sites do (GBK bytes declared in the
// header, gzip-compressed). FakeMarket puts shops and suppliers on a
// FixtureServer under the sites' own host names, so a client that uses the
// server as its proxy fetches real-looking addresses:
//
//   http(s)://www.taobao.com/                      the marketplace home page
//   http(s)://<shop>.taobao.com/                   a shop's item list ("?search=y")
//   http(s)://<shop>.taobao.com/search.htm         the same, or a search with "q="
//   http(s)://<shop>.taobao.com/category-<n>.htm   one category of the shop
//   http(s)://<shop>.tmall.com/...                 the same paths for a Tmall shop
//   http(s)://item.taobao.com/item.htm?id=<n>      a Taobao item page
//   http(s)://detail.tmall.com/item.htm?id=<n>     a Tmall item page
//   http(s)://dsc.taobaocdn.com/i1/<n>/desc.js     an item's description
//   http(s)://<supplier>.1688.com/page/offerlist.htm   a supplier's offer list
//   http(s)://detail.1688.com/offer/<n>.html       an offer page
//   http(s)://desc.1688.com/desc/<n>.js            an offer's description
//
// Listing pages take their page from the last "pageNum=" of the query. All
// texts given to the builders are UTF-8 and must be representable in GBK.
//
// A checkpoint (SetCheckpoint) makes the market answer its pages as the real
// sites answer fast automated traffic: with a sign-in redirect, a punish
// interstitial, a slider page or 429/503. The check pages are served on
// their own hosts too, so that a browser pointed at them shows a page:
//
//   https://login.taobao.com/member/login.jhtml?redirectURL=...   sign-in (Taobao)
//   https://login.tmall.com/login.htm?redirectURL=...             sign-in (Tmall)
//   https://login.1688.com/member/signin.htm?redirectURL=...      sign-in (1688)
//   https://sec.taobao.com/query.htm?...&smReturn=...             the old security check
//   http(s)://<page host>/_____tmd_____/punish?x5secdata=...      the punish (slider) page
//   http(s)://<any of these>/_____tmd_____/pass?return=<address>  "passes" the check: sets
//       the pass cookie for its own domain and for the return address's, then sends the
//       browser back there
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FixtureServer.h"

namespace bv::market {

// How a shop's listing page marks up its items.
enum class Layout {
  kDl,   // <dl class="item ..."> blocks, sales in <span class="sale-num">
  kDiv,  // <div class="item"> blocks, sales in <em>
};

// How the pager of a shop's last page shows that it is the last.
enum class PagerEnd {
  kDisabledNext,      // <span class="disable">下一页</span>
  kDisabledNextLink,  // <a href="#" class="disable">下一页</a>: a disabled link
  kNoNextText,        // the next link stays, and "没有下一页了" is shown beside it
  kMissingNext,       // the pager has no next element at all
  kNever,             // every page has an active next link (the items repeat)
};

// Where an offer page carries the supplier's company name.
enum class CompanyMarkup {
  kCompname,   // <div class="company_compname"><a href=...>name</a></div>
  kChinaname,  // <div class="chinaname hidden" title="name">name</div>
  kNone,       // nowhere
};

struct Item {
  uint64_t id = 0;
  std::string title;            // as the shop shows it; the builders escape it
  std::string sales = "0";      // text of the sales element; empty: the block has none
  std::string price = "99.00";  // item page price
  std::string pageTitle;        // <title> of the item page; empty: the title plus the site's
  int pictures = 5;             // main pictures on the item page
  int category = 0;             // shown under /category-<n>.htm when not 0
  int pictureVersion = 0;       // not 0: the list picture is a new one, at another address
  bool lazyThumb = true;        // list picture in lazyload="" (else only in src="")
  // Written after the real name of its list picture, main thumbnails and
  // description pictures (such as "_400x400q90.jpg_.webp"); empty: the
  // sites' usual sizes, and description pictures under their real names.
  std::string pictureSuffix;
  // Faulty blocks:
  bool noLink = false;  // the block has no href at all
  std::string href;     // written as the item link instead of "//<item host>/item.htm?id=<id>"
};

// An item with this id, title and number of main pictures; everything else
// as above.
Item MakeItem(uint64_t id, std::string title, int pictures = Item{}.pictures);

// Picture bodies that begin as a JPEG or PNG file does, followed by `tag`
// (the picture's address, say), so that each picture is told apart.
std::string Jpeg(std::string_view tag);
std::string Png(std::string_view tag);

// Serves every picture of img.alicdn.com and cbu01.alicdn.com, each body
// tagged with its address: second main pictures ("_2.jpg") as PNG files
// behind their ".jpg" addresses, the others as JPEG files.
void ServePictures(fixture::FixtureServer& server);

struct ListingPage {
  std::string host;  // shop host, for the pager's links
  std::string nick;  // shop nick, shown URL-encoded in the page script
  // The page script's nickName instead of the URL-encoded nick (bytes GBK
  // cannot carry, such as a C1 control "%C2%9B"); empty: the nick's.
  std::string scriptNick;
  std::vector<std::string> description;  // the shop's <ol> lines
  Layout layout = Layout::kDl;
  std::string itemHost = "item.taobao.com";
  std::vector<Item> items;
  int pageNumber = 1;
  int pageCount = 1;
  PagerEnd end = PagerEnd::kDisabledNext;
  std::string keyword;       // search text shown in the search box
  bool emptySearch = false;  // the "no item found" page of a search
};

struct Offer {
  uint64_t id = 0;
  std::string title;
  int pictures = 4;  // main pictures on the offer page
  // Faulty blocks:
  bool noLink = false;   // the offer's entry has no href
  bool noTitle = false;  // the offer's entry has no title attribute
};

struct OfferListPage {
  std::string host;
  std::string company;
  CompanyMarkup markup = CompanyMarkup::kCompname;
  std::vector<Offer> offers;
  int pageNumber = 1;
  int pageCount = 1;
};

// Page builders; they return UTF-8 HTML.
std::string ListingHtml(const ListingPage& page);
std::string ItemHtml(const Item& item, std::string_view shopNick, bool tmall);
std::string OfferListHtml(const OfferListPage& page);
std::string OfferHtml(const Offer& offer, std::string_view company, CompanyMarkup markup);
std::string HomeHtml();

// "%E5%BA%97" for "店": every byte outside [A-Za-z0-9._~-] as %XX.
std::string UrlEncode(std::string_view utf8);
// Title text as the sites escape it inside HTML.
std::string HtmlEscape(std::string_view text);

struct Wire {
  bool gbk = true;   // GBK bytes with "charset=GBK" (else UTF-8, "charset=utf-8")
  bool gzip = true;  // "Content-Encoding: gzip"
};
// A page as the marketplace sends it.
fixture::Response Page(std::string_view html, Wire wire = {});

struct Shop {
  std::string host;  // "shop123.taobao.com"; a ".tmall.com" host links Tmall item pages
  std::string nick;
  std::string scriptNick;  // as ListingPage::scriptNick
  std::vector<std::string> description;
  Layout layout = Layout::kDl;
  std::vector<Item> items;
  std::size_t perPage = 3;
  PagerEnd end = PagerEnd::kDisabledNext;
  Wire wire;
};

struct Supplier {
  std::string host;  // "shop1234.1688.com"
  std::string company;
  CompanyMarkup markup = CompanyMarkup::kCompname;
  std::vector<Offer> offers;
  std::size_t perPage = 3;
};

// --- Checks for a human ------------------------------------------------------

// What the market answers in place of a listing, item or offer page while a
// checkpoint holds.
enum class CheckKind {
  kSignIn,         // 302 to the site's sign-in page, "redirectURL=" the page asked for
  kPunish,         // 302 to "/_____tmd_____/punish?x5secdata=..." on the page's host
  kPunishInPlace,  // 200 at the page's address: a script sending to sec.taobao.com/query.htm
  kSlider,         // 200 at the page's address: the slider page instead of the page
  kTooMany,        // 429
  kUnavailable,    // 503
};

struct Checkpoint {
  CheckKind kind = CheckKind::kSlider;
  // Listing, item and offer pages served normally before the check begins
  // (the home page and descriptions do not count and are never checked).
  std::size_t afterPages = 0;
  // "name=value": a page request that carries it in its Cookie header, after
  // the check was answered at least once, lifts the check; from then on pages
  // are normal.
  std::string passCookie = "x5sec=passed";
  std::optional<uint32_t> retryAfterSec;  // the busy kinds' Retry-After, if any
  // After a lift, the check comes back once another afterPages pages were
  // served (and is again answered at least once, whatever cookie the client
  // holds by then).
  bool repeat = false;
  // Busy kinds: when not 0, the check also lifts by itself after answering
  // this many page requests, as a server does once the client waited long
  // enough.
  std::size_t busyFor = 0;
};

// One listing, item or offer page request, as the market saw it.
struct PageVisit {
  std::string host;
  std::string path;                          // with query
  std::chrono::steady_clock::time_point at;  // when the server received it
  bool passCookie = false;                   // it carried the checkpoint's pass cookie
  bool checked = false;                      // answered with the check instead of the page
};

// The check pages, UTF-8; `passLink` is where their "pass" link leads.
std::string SliderHtml(std::string_view passLink);
std::string PunishHtml(std::string_view selfAddress, std::string_view passLink);
std::string SecurityCheckHtml(std::string_view returnAddress, std::string_view passLink);
std::string SignInHtml(std::string_view site, std::string_view returnAddress,
                       std::string_view passLink);
// A page that only sends the browser on to `target` by script.
std::string RedirectStubHtml(std::string_view target);
// The error page of a 429 or 503.
std::string BusyHtml(int status);

class FakeMarket {
 public:
  // Routes the home page, the item, offer and description hosts.
  explicit FakeMarket(fixture::FixtureServer& server);

  // Routes the shop's host; its items get item pages. A later shop on the
  // same host replaces it.
  void AddShop(Shop shop);
  // Routes the supplier's host; its offers get offer pages.
  void AddSupplier(Supplier supplier);

  // Listing addresses in the form the list driver hands them to the crawlers.
  static std::u16string ShopTemplate(std::string_view host);  // http://<host>/?search=y
  static std::u16string SearchTemplate(std::string_view host, std::string_view keyword);
  static std::u16string CategoryTemplate(std::string_view host, int category);
  static std::u16string OfferListTemplate(std::string_view host);  // https, "/page/offerlist.htm?"
  static std::u16string ItemAddress(uint64_t id, bool tmall = false);
  static std::u16string OfferAddress(uint64_t id);

  // Switches the check on (counting pages from now) or, with nullopt, off.
  void SetCheckpoint(std::optional<Checkpoint> checkpoint);
  // Every listing, item and offer page request so far, checked or not, in the
  // order they came.
  std::vector<PageVisit> PageVisits() const;
  void ClearPageVisits();

 private:
  struct Data;
  std::shared_ptr<Data> data_;  // shared with the server's handlers
  fixture::FixtureServer& server_;
};

}  // namespace bv::market
