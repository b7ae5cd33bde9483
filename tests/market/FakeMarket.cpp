/*
 * Imitates a shopping market's web pages for tests and serves them through a FixtureServer, host
 * by host: shop listings, item pages, supplier offer lists, offer pages, descriptions and
 * pictures. The constructor routes the fixed hosts. AddShop and AddSupplier store shops and
 * suppliers in the shared Data under its catalog mutex and then route the new host. Each handler
 * holds its own shared_ptr to Data, builds its HTML with the page builders and wraps it with Page.
 * Every listing, item and offer request first passes Data::Gate, which may answer with the
 * configured check instead and logs the visit under a second mutex. The pass path sets the pass
 * cookie that lifts a check.
 */
#include "FakeMarket.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "MyCode/StringCtrl.h"

namespace bv::market {
namespace {

using fixture::Request;
using fixture::Response;

// Appends the pieces to `out` one by one, without temporary strings.
template <typename... Pieces>
void Append(std::string& out, const Pieces&... pieces) {
  (out += ... += pieces);
}

std::string Str(uint64_t n) {
  return std::to_string(n);
}

// The shop id in the page script: any stable number per host.
std::string ShopIdOf(std::string_view host) {
  // A multiply-xor hash over the host's bytes, so the same host always gives the same id.
  uint64_t h = 1469598103934665603ull;
  for (const char c : host) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  // Folding the hash into 10000000 plus a remainder below 90000000 always gives eight digits, from
  // 10000000 to 99999999.
  return Str(10000000 + h % 90000000);
}

// A set href wins as given. Otherwise the link is protocol-relative on the item host: id 42 gives
// "//<itemHost>/item.htm?id=42".
std::string ItemLink(const Item& item, std::string_view itemHost) {
  if (!item.href.empty()) return item.href;
  return "//" + std::string(itemHost) + "/item.htm?id=" + Str(item.id);
}

// The server digit cycles with the id (id % 4 + 1), a nonzero pictureVersion adds "v<n>" after the
// id, and the size tail defaults to "_240x240.jpg". For id 7, version 0 and no suffix the path
// ends "/i4/TB17_!!0-item_pic.jpg_240x240.jpg".
std::string ListThumb(const Item& item) {
  return "//img.alicdn.com/bao/uploaded/i" + Str(item.id % 4 + 1) + "/TB1" + Str(item.id) +
         (item.pictureVersion ? "v" + Str(item.pictureVersion) : "") + "_!!0-item_pic.jpg" +
         (item.pictureSuffix.empty() ? "_240x240.jpg" : item.pictureSuffix);
}

// Writes one item in the dl layout. The title is escaped once and used both as alt text and as the
// name, so the picture and the name always agree.
void AppendDlItem(std::string& h, const Item& item, std::string_view itemHost) {
  const std::string title = HtmlEscape(item.title);
  const std::string link = ItemLink(item, itemHost);
  // With lazyThumb the real thumbnail sits only in the lazyload attribute and src holds a fixed
  // placeholder, so a reader of src alone finds no item picture.
  const std::string picture = item.lazyThumb
                                  ? "<img alt=\"" + title + "\" lazyload=\"" + ListThumb(item) +
                                        "\" src=\"//assets.alicdn.com/s.gif\" />"
                                  : "<img alt=\"" + title + "\" src=\"" + ListThumb(item) + "\" />";
  h += "<dl class=\"item \" data-id=\"" + Str(item.id) + "\">\n";
  // A noLink item has no anchor at all: the photo is bare and the name is a span, so no item
  // address can be read from it.
  if (item.noLink) {
    h += "<dt class=\"photo\">" + picture + "</dt>\n";
    h += "<dd class=\"detail\">\n<span class=\"item-name\">" + title + "</span>\n";
  } else {
    h +=
        "<dt class=\"photo\"><a href=\"" + link + "\" target=\"_blank\">" + picture + "</a></dt>\n";
    h += "<dd class=\"detail\">\n<a class=\"item-name\" href=\"" + link + "\" target=\"_blank\">" +
         title + "</a>\n";
  }
  // Price and sales text go into the markup as given, without HtmlEscape.
  h += "<div class=\"attribute\"><div class=\"cprice-area\"><span class=\"symbol\">￥</span>"
       "<span class=\"c-price\">" +
       item.price + " </span></div>\n";
  if (!item.sales.empty()) {
    h += "<div class=\"sale-area\">总销量：<span class=\"sale-num\">" + item.sales +
         "</span></div>\n";
  }
  h += "</div>\n</dd>\n";
  if (item.noLink) {
    // Without a link the rating count is a fixed 0. With one it is id % 97 (id 200 shows 6) and
    // links to the item address plus "&amp;on_comment=1".
    h += "<dd class=\"rates\"><div class=\"title\"><h4>评价: <span>0</span></h4></div></dd>\n";
  } else {
    h += "<dd class=\"rates\"><div class=\"title\"><h4>评价: <a href=\"" + link +
         "&amp;on_comment=1\" target=\"_blank\"><span>" + Str(item.id % 97) +
         "</span></a></h4></div></dd>\n";
  }
  h += "</dl>\n";
}

// The div layout carries the same choices as the dl one, but a lazy picture here has no src at
// all, sales sit in an em under another label, and there is neither a rating block nor grouping
// into rows.
void AppendDivItem(std::string& h, const Item& item, std::string_view itemHost) {
  const std::string title = HtmlEscape(item.title);
  const std::string link = ItemLink(item, itemHost);
  const std::string picture =
      item.lazyThumb ? "<img lazyload=\"" + ListThumb(item) + "\" alt=\"" + title + "\" />"
                     : "<img src=\"" + ListThumb(item) + "\" alt=\"" + title + "\" />";
  h += "<div class=\"item\">\n";
  if (item.noLink) {
    h += "<div class=\"pic\">" + picture + "</div>\n";
    h += "<div class=\"desc\"><span class=\"item-name\">" + title + "</span></div>\n";
  } else {
    h +=
        "<div class=\"pic\"><a href=\"" + link + "\" target=\"_blank\">" + picture + "</a></div>\n";
    h += "<div class=\"desc\"><a class=\"item-name\" href=\"" + link + "\" target=\"_blank\">" +
         title + "</a></div>\n";
  }
  h += "<div class=\"attribute\"><div class=\"cprice-area\"><span class=\"symbol\">￥</span>"
       "<span class=\"c-price\">" +
       item.price + "</span></div>";
  if (!item.sales.empty())
    h += "<div class=\"sale-area\">月销量：<em>" + item.sales + "</em></div>";
  h += "</div>\n</div>\n";
}

// The pager shows up to two page links on each side of the current page, clipped to 1..pageCount.
// For page 5 of 6 that is 3 to 6, with 5 as the unlinked page-cur. Its previous link is disabled
// on page 1.
void AppendPager(std::string& h, const ListingPage& p) {
  const std::string base = "//" + p.host + "/search.htm?search=y";
  const int n = p.pageNumber;
  h += "<div class=\"pagination\">\n";
  if (n > 1) {
    h += "<a class=\"J_SearchAsync prev\" href=\"" + base + "&amp;pageNum=" + Str(n - 1) +
         "\">上一页</a>\n";
  } else {
    h += "<span class=\"disable\">上一页</span>\n";
  }
  // The window's lower end is kept at 1 and its upper end at pageCount, so page 1 of 1 shows just
  // the current page.
  for (int i = std::max(1, n - 2); i <= std::min(p.pageCount, n + 2); ++i) {
    if (i == n) {
      h += "<a class=\"page-cur\">" + Str(i) + "</a>\n";
    } else {
      h += "<a class=\"J_SearchAsync\" href=\"" + base + "&amp;pageNum=" + Str(i) + "\">" + Str(i) +
           "</a>\n";
    }
  }
  const std::string nextLink = "<a class=\"J_SearchAsync next\" href=\"" + base +
                               "&amp;pageNum=" + Str(n + 1) + "\">下一页</a>\n";
  // A next link appears whenever pages remain, and with kNever always. Only on the last page does
  // the shop's end style choose the markup.
  if (n < p.pageCount || p.end == PagerEnd::kNever) {
    h += nextLink;
  } else {
    switch (p.end) {
      case PagerEnd::kDisabledNext:
        h += "<span class=\"disable\">下一页</span>\n";
        break;
      case PagerEnd::kDisabledNextLink:
        h += "<a href=\"#\" class=\"disable\">下一页</a>\n";
        break;
      case PagerEnd::kNoNextText:
        // With kNoNextText the next link still points to page n + 1; only the extra page-end span
        // marks the end.
        h += nextLink + "<span class=\"page-end\">没有下一页了</span>\n";
        break;
      case PagerEnd::kMissingNext:
      case PagerEnd::kNever:
        break;
    }
  }
  h += "</div>\n";
  // The jump form always repeats the current page number, whatever the end style.
  h += "<div class=\"pagination-form\"><form action=\"//" + p.host +
       "/search.htm\" method=\"get\"><input type=\"hidden\" name=\"search\" value=\"y\">"
       "<span>到第</span><input type=\"text\" name=\"pageNum\" value=\"" +
       Str(n) + "\" size=\"3\"><span>页</span><button type=\"submit\">确定</button></form></div>\n";
}

// Writes the company block in one of three markups: a name linked to the host root, a hidden div
// with the name both as title and as text, or, with kNone, a fixed logo text and no company name
// anywhere.
void AppendCompany(std::string& h, std::string_view host, std::string_view company,
                   CompanyMarkup markup) {
  const std::string name = HtmlEscape(company);
  h += "<div class=\"company-info\">";
  switch (markup) {
    case CompanyMarkup::kCompname:
      h += "<div class=\"company_compname\"><a href=\"https://" + std::string(host) +
           "/\" target=\"_blank\">" + name + "</a></div>";
      break;
    case CompanyMarkup::kChinaname:
      h += "<div class=\"chinaname hidden\" title=\"" + name + "\">" + name + "</div>";
      break;
    case CompanyMarkup::kNone:
      h += "<div class=\"company-logo\">阿里巴巴诚信通</div>";
      break;
  }
  h += "</div>\n";
}

// The folder is id % 1000 and the file "<id>_<k><size>.jpg": id 123456, k 2, size ".60x60" gives
// ".../456/123456_2.60x60.jpg". An empty size gives the full-size name.
std::string OfferPicture(uint64_t id, int k, std::string_view size) {
  return "//cbu01.alicdn.com/img/ibank/2019/" + Str(id % 1000) + "/" + Str(id) + "_" + Str(k) +
         std::string(size) + ".jpg";
}

// --- Request parsing -------------------------------------------------------

std::pair<std::string, std::string> SplitTarget(std::string_view target) {
  // Splits at the first '?' only, so "/a?b?c" gives "/a" and "b?c". Without a '?' the query is
  // empty.
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {std::string(target), ""};
  return {std::string(target.substr(0, q)), std::string(target.substr(q + 1))};
}

// Turns '+' into a space and "%XX" into its byte. A '%' without two following characters, or with
// two that are not both hex digits, stays literal, and the characters after it are read as usual:
// "a%2Bb" gives "a+b", "%zz" stays "%zz".
std::string UrlDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      // Both characters must be consumed, so "%4g" is refused rather than read as the byte 4.
      if (ec == std::errc() && end == text.data() + i + 3) {
        out += static_cast<char>(value);
        i += 2;
      } else {
        out += '%';
      }
    } else {
      out += text[i];
    }
  }
  return out;
}

// The last value of `key` in the query string, decoded.
std::optional<std::string> QueryValue(std::string_view query, std::string_view key) {
  // Walks the '&'-separated pairs and compares raw, undecoded keys. A key without '=' counts and
  // gives an empty string, a later pair overwrites an earlier one ("pageNum=2&pageNum=3" gives
  // "3"), and an absent key gives nothing.
  std::optional<std::string> value;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key) {
      value = eq == std::string_view::npos ? std::string() : UrlDecode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return value;
}

// Reads the leading decimal digits and ignores what follows, so "123.html" gives 123. An empty
// text, a text that does not start with a digit, or a number too large for 64 bits gives nothing.
std::optional<uint64_t> Number(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// Any page number that is missing, unreadable, 0 or 1000000 and above falls back to 1. Trailing
// text is ignored, so "3x" gives 3.
int PageNumberOf(std::string_view query) {
  const std::optional<std::string> text = QueryValue(query, "pageNum");
  const std::optional<uint64_t> n = text ? Number(*text) : std::nullopt;
  return n && *n >= 1 && *n < 1000000 ? static_cast<int>(*n) : 1;
}

// The number in the path segment after `prefix` ("/offer/123.html" → 123).
std::optional<uint64_t> IdAfter(std::string_view path, std::string_view prefix) {
  // The prefix is searched anywhere in the path, not only at its start.
  const std::size_t at = path.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  return Number(path.substr(at + prefix.size()));
}

// No dot is required before the tail, so the "tmall.com" test in SiteOf also matches a bare
// "tmall.com" host, which the ".tmall.com" tests elsewhere do not.
bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// --- Checks ------------------------------------------------------------------------

constexpr std::string_view kAntiBotPrefix = "/_____tmd_____/";
// The pass path lies under the anti-bot prefix, so every host routed to AntiBotPage also answers
// the pass.
constexpr std::string_view kPassPath = "/_____tmd_____/pass";

// The last two labels of a host: the domain a cookie is set for.
std::string DomainOf(std::string_view host) {
  // "a.b.example.com" gives "example.com", and "x.com" stays whole. A host without a dot, or whose
  // only dot is the first character, comes back unchanged; the last == 0 test also keeps last - 1
  // from wrapping round.
  const std::size_t last = host.rfind('.');
  if (last == std::string_view::npos || last == 0) return std::string(host);
  const std::size_t before = host.rfind('.', last - 1);
  return std::string(before == std::string_view::npos ? host : host.substr(before + 1));
}

// "taobao", "tmall" or "1688": whose sign-in page a host's pages send to.
std::string_view SiteOf(std::string_view host) {
  if (EndsWith(host, "tmall.com")) return "tmall";
  if (EndsWith(host, "1688.com")) return "1688";
  return "taobao";
}

// The return address travels percent-encoded in redirectURL, which CheckHostPage reads back,
// decoded, with QueryValue.
std::string SignInAddress(std::string_view site, std::string_view returnAddress) {
  const std::string back = "?redirectURL=" + UrlEncode(returnAddress);
  if (site == "tmall") return "https://login.tmall.com/login.htm" + back;
  if (site == "1688") return "https://login.1688.com/member/signin.htm" + back;
  return "https://login.taobao.com/member/login.jhtml" + back;
}

// A path with no host, so it leads to the pass on whichever host serves the page holding it; Pass
// decodes the return parameter again.
std::string PassLink(std::string_view returnAddress) {
  return std::string(kPassPath) + "?return=" + UrlEncode(returnAddress);
}

// A made-up token of hex digits, the same for the same text: no real token
// is ever shown.
std::string FakeToken(std::string_view text, std::size_t digits) {
  // Each round hashes the text once more, continuing from the last state, so the 16-digit pieces
  // differ. The joined text is then cut to the asked length: 48 digits take three rounds, 40 take
  // three and drop eight.
  uint64_t h = 14695981039346656037ull;
  std::string out;
  while (out.size() < digits) {
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char piece[17];
    std::snprintf(piece, sizeof piece, "%016llx", static_cast<unsigned long long>(h));
    out += piece;
  }
  out.resize(digits);
  return out;
}

// The punish page's address for a page: the page's host and path travel in
// the token after "__bx__", as the real ones carry them.
std::string PunishAddress(const Request& page) {
  // host + path is percent-encoded, so it contains no raw '&' and QueryValue returns the whole
  // x5secdata value. For host "s.example.com" and path "/search.htm?q=a" the token ends
  // "__bx__s.example.com%2Fsearch.htm%3Fq%3Da", and AntiBotPage rebuilds
  // "<scheme>://s.example.com/search.htm?q=a".
  return page.scheme + "://" + page.host + std::string(kAntiBotPrefix) + "punish?x5secdata=xd" +
         FakeToken(page.url, 48) + "__bx__" + UrlEncode(page.host + page.path) +
         "&x5step=1&action=captcha&pureCaptcha=";
}

// The full page address rides in smReturn, which CheckHostPage reads back on the security host.
// The two tokens depend only on the page's address and path.
std::string SecurityCheckAddress(const Request& page) {
  return "https://sec.taobao.com/query.htm?action=QueryAction&event_submit_do_query=ok"
         "&smApp=marketpages&smPolicy=marketpages-list-anti_Spider-html-checkcode"
         "&smCharset=GBK&smTag=" +
         FakeToken(page.url, 40) + "&smReturn=" + UrlEncode(page.url) +
         "&smSign=" + FakeToken(page.path, 24);
}

// Looks through every header line whose first seven characters spell "cookie:" in any case. Each
// ';'-separated pair, trimmed of spaces and tabs, must equal the whole "name=value" text, so "a=b"
// does not match "a=bc".
bool CarriesCookie(const Request& r, std::string_view cookie) {
  for (const std::string& line : r.headerLines) {
    if (line.size() < 7) continue;
    std::string name = line.substr(0, 7);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name != "cookie:") continue;
    std::string_view pairs = std::string_view(line).substr(7);
    while (!pairs.empty()) {
      const std::size_t semi = pairs.find(';');
      std::string_view pair = pairs.substr(0, semi);
      while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
      while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.remove_suffix(1);
      if (pair == cookie) return true;
      if (semi == std::string_view::npos) break;
      pairs.remove_prefix(semi + 1);
    }
  }
  return false;
}

// Only these two kinds can lift on their own after busyFor answers, without the pass cookie.
bool IsBusy(CheckKind kind) {
  return kind == CheckKind::kTooMany || kind == CheckKind::kUnavailable;
}

// Check pages are UTF-8 and gzipped. They default to status 200, so the slider and the in-place
// punish page cannot be told apart from a real page by status.
Response CheckPage(std::string_view html, int status = 200) {
  Response r = Page(html, Wire{.gbk = false, .gzip = true});
  r.status = status;
  return r;
}

// A bare 302 whose only lead is Location; the Server header matches the normal pages.
Response Redirect(std::string_view location) {
  Response r = Response::WithStatus(302);
  r.AddHeader("Location: " + std::string(location));
  r.AddHeader("Server: Tengine");
  return r;
}

// The check's answer to a page request.
Response CheckAnswer(const Checkpoint& check, const Request& page) {
  // Maps each check kind to its answer: redirects to a sign-in host or to the punish page, an
  // in-place stub that moves on to the security page, a slider page with a pass link, or a 429/503
  // busy page.
  switch (check.kind) {
    case CheckKind::kSignIn:
      return Redirect(SignInAddress(SiteOf(page.host), page.url));
    case CheckKind::kPunish:
      return Redirect(PunishAddress(page));
    case CheckKind::kPunishInPlace:
      return CheckPage(RedirectStubHtml(SecurityCheckAddress(page)));
    case CheckKind::kSlider:
      return CheckPage(SliderHtml(PassLink(page.url)));
    case CheckKind::kTooMany:
    case CheckKind::kUnavailable: {
      // kTooMany gives 429 and kUnavailable 503. Retry-After is sent only when retryAfterSec is
      // set.
      const int status = check.kind == CheckKind::kTooMany ? 429 : 503;
      Response r = Response::WithStatus(status, BusyHtml(status));
      r.AddHeader("Server: Tengine");
      r.AddHeader("Content-Type: text/html; charset=utf-8");
      if (check.retryAfterSec) r.AddHeader("Retry-After: " + Str(*check.retryAfterSec));
      return r;
    }
  }
  // Reached only by a kind outside the cases above.
  return Response::WithStatus(500);
}

}  // namespace

// --- Text helpers ------------------------------------------------------------

std::string UrlEncode(std::string_view utf8) {
  // Keeps only ASCII letters, digits and "-._~". Every other byte becomes %XX with upper-case hex,
  // so a space is "%20" (never '+'), '/' is "%2F", and a three-byte UTF-8 character becomes three
  // escapes.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// Escapes only '&', '<', '>' and '"'; an apostrophe passes through unchanged.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// --- Page builders -------------------------------------------------------------

std::string ListingHtml(const ListingPage& p) {
  // Builds a shop listing page. The title carries the keyword when there is one. The script's
  // shopId comes from the host, its nickName is scriptNick when set and the encoded nick
  // otherwise, and isTmall follows the host's suffix.
  const std::string nick = HtmlEscape(p.nick);
  std::string h;
  // Only a capacity guess: about 1200 bytes per item plus 2048; longer pages still grow as needed.
  h.reserve(2048 + p.items.size() * 1200);
  h += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"gbk\">\n<title>";
  h += p.keyword.empty() ? "首页-" + nick + "-淘宝网"
                         : HtmlEscape(p.keyword) + "-" + nick + "-淘宝网";
  h += "</title>\n<script>\nvar shop_config = {\n    appId: 1,\n    shopId: '" + ShopIdOf(p.host) +
       "',\n    nickName: '" + (p.scriptNick.empty() ? UrlEncode(p.nick) : p.scriptNick) +
       "',\n    isTmall: " + (EndsWith(p.host, ".tmall.com") ? "true" : "false") +
       "\n};\n</script>\n</head>\n<body>\n";
  h += "<div id=\"hd\"><div class=\"shop-summary\"><a class=\"shop-name\" href=\"//" + p.host +
       "/\"><span>" + nick + "</span></a>\n<div class=\"shop-intro\"><ol>";
  for (const std::string& line : p.description) h += "<li>" + HtmlEscape(line) + "</li>";
  h += "</ol></div></div></div>\n<div id=\"bd\"><div class=\"J_TItems\">\n";
  h += "<div class=\"search-box\"><form action=\"//" + p.host +
       "/search.htm\" method=\"get\"><input type=\"text\" name=\"q\" value=\"" +
       HtmlEscape(p.keyword) + "\"><button type=\"submit\">搜本店</button></form></div>\n";

  // An empty search replaces the sort bar, the grid and the pager with the no-result block, so no
  // pager appears at all.
  if (p.emptySearch) {
    h += "<div class=\"no-result-new\"><p class=\"item-not-found\">很抱歉，搜索到“<em>0</em>”个宝贝"
         "</p><p>建议您：减少关键字或更换关键字</p></div>\n";
  } else {
    h += "<div class=\"filter clearfix J_TFilter\"><p class=\"sort-tab\"><span "
         "class=\"sort-label\">排序：</span><a class=\"sort selected\" href=\"//" +
         p.host +
         "/search.htm?search=y&amp;orderType=defaultSort\">默认</a><a class=\"sort\" href=\"//" +
         p.host +
         "/search.htm?search=y&amp;orderType=hotsell_desc\">销量</a></p><p "
         "class=\"page-info\">" +
         Str(p.pageNumber) + "/" + Str(p.pageCount) + "</p></div>\n";
    h += "<div class=\"shop-hesper-bd grid\">\n";
    for (std::size_t i = 0; i < p.items.size(); ++i) {
      if (p.layout == Layout::kDl) {
        // The dl layout groups four items to a row.
        if (i % 4 == 0) h += "<div class=\"item4line1\">\n";
        AppendDlItem(h, p.items[i], p.itemHost);
        // A row closes after every fourth item or after the last one: six items give rows of four
        // and two.
        if (i % 4 == 3 || i + 1 == p.items.size()) h += "</div>\n";
      } else {
        AppendDivItem(h, p.items[i], p.itemHost);
      }
    }
    h += "</div>\n";
    AppendPager(h, p);
  }
  h += "</div></div>\n<div id=\"ft\"><p>版权所有 淘宝网</p></div>\n</body>\n</html>\n";
  return h;
}

// Builds an item page in one of two shapes chosen by tmall. pageTitle, when set, replaces the
// title plus site tail. The thumbnail size tail is pictureSuffix if set, else a fixed size per
// shape. The script's shopId is hashed from the shop's nick here, not its host, so it differs from
// the listing page's id.
std::string ItemHtml(const Item& item, std::string_view shopNick, bool tmall) {
  const std::string id = Str(item.id);
  const std::string title = HtmlEscape(item.title);
  std::string h = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"gbk\">\n<title>";
  h += HtmlEscape(!item.pageTitle.empty() ? item.pageTitle
                                          : item.title + (tmall ? "-tmall.com天猫" : "-淘宝网"));
  h += "</title>\n";
  const std::string thumbSize = !item.pictureSuffix.empty() ? item.pictureSuffix
                                : tmall                     ? "_60x60q90.jpg"
                                                            : "_50x50.jpg";
  // The folder's server digit is 2 for tmall and 1 otherwise: non-tmall item 5's second thumbnail
  // is ".../i1/5/TB2_5_2.jpg_50x50.jpg".
  const std::string folder =
      "//img.alicdn.com/imgextra/i" + Str(tmall ? 2 : 1) + "/" + id + "/TB2_";
  std::string thumbs = "<ul id=\"J_UlThumb\" class=\"tb-thumb tb-clearfix\">\n";
  // One thumbnail per picture, the first marked selected. With pictures 0 or less the list is
  // empty, but the booth picture is still written.
  for (int k = 1; k <= item.pictures; ++k) {
    Append(thumbs, "<li", k == 1 ? " class=\"tb-selected\"" : "",
           "><div class=\"tb-pic tb-s50\"><a href=\"#\"><img src=\"", folder, id, "_", Str(k),
           ".jpg", thumbSize, "\" /></a></div></li>\n");
  }
  thumbs += "</ul>\n";

  // The non-tmall shape keeps its config script in the head. The tmall shape puts an h1 first and
  // a setup script in the body holding the title, price and encoded nick.
  if (!tmall) {
    h += "<script>\nvar g_config = {\n    startTime: +new Date,\n    itemId: '" + id +
         "',\n    shopId: '" + ShopIdOf(shopNick) + "',\n    nickName: '" + UrlEncode(shopNick) +
         "',\n    'defaultItemPrice':'" + item.price +
         "',\n    descUrl: location.protocol==='http:' ? '//dsc.taobaocdn.com/i1/" + id +
         "/desc.js' : '//dsc.taobaocdn.com/i1/" + id + "/desc.js?https'\n};\n</script>\n";
    h += "</head>\n<body>\n<div id=\"J_Title\"><h3 class=\"tb-main-title\">" + title +
         "</h3></div>\n";
    h += "<div class=\"tb-price\"><em class=\"tb-rmb\">￥</em><em class=\"tb-rmb-num\">" +
         item.price + "</em></div>\n";
    h += "<div class=\"tb-gallery\"><div class=\"tb-booth\"><img id=\"J_ImgBooth\" src=\"" +
         folder + id + "_1.jpg_400x400.jpg\" /></div>\n" + thumbs + "</div>\n";
  } else {
    h += "</head>\n<body>\n<div class=\"tb-detail-hd\"><h1>" + title + "</h1></div>\n";
    h += "<div class=\"tb-gallery\"><div class=\"tb-booth\"><img id=\"J_ImgBooth\" src=\"" +
         folder + id + "_1.jpg_430x430q90.jpg\" /></div>\n" + thumbs + "</div>\n";
    h += "<script>\nTShop.Setup({\"api\":{\"descUrl\":\"//dsc.taobaocdn.com/i2/" + id +
         "/desc.js\",\"fetchDcUrl\":\"//hdc1.alicdn.com/asyn.htm\"},\"detail\":{"
         "\"defaultItemPrice\":\"" +
         item.price + "\",\"isHiddenShopAction\":false},\"itemDO\":{\"sellerNickName\":\"" +
         UrlEncode(shopNick) + "\",\"itemId\":\"" + id + "\",\"title\":\"" + title +
         "\"}});\n</script>\n";
  }
  h += "<div id=\"J_DivItemDesc\" class=\"content\">描述加载中</div>\n</body>\n</html>\n";
  return h;
}

// Builds a supplier's offer list. Every offer picture sits in load-src behind a placeholder src,
// and noTitle drops the title attribute from both the picture and the name.
std::string OfferListHtml(const OfferListPage& p) {
  std::string h = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"gbk\">\n<title>";
  h += HtmlEscape(p.company) + " - 供应产品 - 阿里巴巴</title>\n</head>\n<body>\n";
  h += "<div id=\"site_header\" class=\"wp-header\">\n";
  AppendCompany(h, p.host, p.company, p.markup);
  h += "</div>\n<div class=\"wp-offerlist\">\n";
  h += "<div class=\"filters\"><ul class=\"sort-list\"><li class=\"selected\"><a href=\"//" +
       p.host + "/page/offerlist.htm?sortType=timeup\">综合</a></li><li><a href=\"//" + p.host +
       "/page/offerlist.htm?sortType=price\">价格</a></li></ul></div>\n";
  h += "<ul class=\"offer-list-row fd-clr\">\n";
  for (const Offer& offer : p.offers) {
    const std::string title = HtmlEscape(offer.title);
    const std::string link = "https://detail.1688.com/offer/" + Str(offer.id) + ".html";
    const std::string titleAttr = offer.noTitle ? "" : " title=\"" + title + "\"";
    const std::string image = "<img load-src=\"https:" + OfferPicture(offer.id, 1, ".220x220") +
                              "\" src=\"//img.alicdn.com/tps/i1/s.gif\" alt=\"\" />";
    h += "<li class=\"offer-list-row-offer\">\n";
    if (offer.noLink) {
      Append(h, "<div class=\"image\"><span", titleAttr, ">", image, "</span></div>\n");
      Append(h, "<div class=\"title\"><span", titleAttr, ">", title, "</span></div>\n");
    } else {
      Append(h, "<div class=\"image\"><a href=\"", link, "\"", titleAttr, " target=\"_blank\">",
             image, "</a></div>\n");
      Append(h, "<div class=\"title\"><a href=\"", link, "\"", titleAttr, " target=\"_blank\">",
             title, "</a></div>\n");
    }
    // The price is derived from the id: id 100 shows "15.50" (100 % 90 + 5).
    h += "<div class=\"price\"><em>￥</em>" + Str(offer.id % 90 + 5) + ".50</div>\n</li>\n";
  }
  h += "</ul>\n<div class=\"common-tips\">以上为本公司供应的全部产品</div>\n";
  h += "<div class=\"wp-paging\">";
  // A previous link appears past page 1. The next link appears only while pages remain; on the
  // last page it is replaced by a disabled span.
  if (p.pageNumber > 1)
    h += "<a class=\"prev\" href=\"//" + p.host +
         "/page/offerlist.htm?showType=window&amp;pageNum=" + Str(p.pageNumber - 1) +
         "\">上一页</a>";
  if (p.pageNumber < p.pageCount) {
    h += "<a class=\"next\" href=\"//" + p.host +
         "/page/offerlist.htm?showType=window&amp;pageNum=" + Str(p.pageNumber + 1) +
         "\">下一页</a>";
  } else {
    h += "<span class=\"next-disabled\">下一页</span>";
  }
  h += "</div>\n</div>\n</body>\n</html>\n";
  return h;
}

// Builds an offer page. The company block always links to the fixed detail host. Each picture k
// gets a 60x60 thumbnail and a data-imgs JSON of a 400x400 preview plus the size-less original,
// and the description container points at the desc route set up in the constructor.
std::string OfferHtml(const Offer& offer, std::string_view company, CompanyMarkup markup) {
  const std::string id = Str(offer.id);
  const std::string title = HtmlEscape(offer.title);
  std::string h = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"gbk\">\n<title>";
  h += title + " - 阿里巴巴</title>\n</head>\n<body>\n<div id=\"site_header\">\n";
  AppendCompany(h, "detail.1688.com", company, markup);
  h += "</div>\n<div id=\"mod-detail\">\n<h1 class=\"d-title\">" + title + "</h1>\n";
  h += "<div id=\"dt-tab\">\n<div class=\"tab-pane\"><a class=\"box-img\" href=\"#\" "
       "hidefocus=\"true\"><img src=\"https:" +
       OfferPicture(offer.id, 1, ".400x400") + "\" alt=\"" + title + "\" title=\"点击查看大图：" +
       title + "\" /></a></div>\n<ul class=\"nav nav-tabs fd-clr\">\n";
  for (int k = 1; k <= offer.pictures; ++k) {
    h +=
        "<li class=\"tab-trigger\" data-imgs='{\"preview\":\"https:" +
        OfferPicture(offer.id, k, ".400x400") +
        "\",\"original\":\"http:" + OfferPicture(offer.id, k, "") +
        "\"}'><div class=\"vertical-img\"><img src=\"https:" + OfferPicture(offer.id, k, ".60x60") +
        "\" alt=\"" + title + "\" /></div></li>\n";
  }
  h += "</ul>\n</div>\n<div id=\"desc-lazyload-container\" class=\"desc-lazyload-container\" "
       "data-tfs-url=\"https://desc.1688.com/desc/" +
       id + ".js\" data-enable=\"true\">加载中...</div>\n</div>\n</body>\n</html>\n";
  return h;
}

std::string HomeHtml() {
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"gbk\">\n<title>淘宝网 - "
         "淘！我喜欢</title>\n"
         "</head>\n<body>\n<div class=\"site-nav\"><a href=\"//login.taobao.com/\">亲，请登录</a>"
         "</div>\n<div class=\"search\"><form action=\"//s.taobao.com/search\"><input name=\"q\">"
         "<button type=\"submit\">搜索</button></form></div>\n</body>\n</html>\n";
}

// Only the J_Pass link leads on. The script builds nothing unless window.noCaptcha exists.
std::string SliderHtml(std::string_view passLink) {
  const std::string link = HtmlEscape(passLink);
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>验证码拦截</title>\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<link rel=\"stylesheet\" href=\"//g.alicdn.com/sd/ncpc/nc.css?t=1700000000\">\n"
         "<script src=\"//g.alicdn.com/sd/ncpc/nc.js?t=1700000000\"></script>\n</head>\n<body>\n"
         "<div class=\"captcha-wrap\">\n<div "
         "class=\"warnning-text\">亲，请拖动下方滑块完成验证</div>\n"
         "<div id=\"nocaptcha\" class=\"nc-container\"><div id=\"nc_1_wrapper\" "
         "class=\"nc_wrapper\"><div class=\"nc_scale\"><span id=\"nc_1_n1z\" class=\"nc_iconfont "
         "btn_slide\">&gt;&gt;</span><span "
         "class=\"nc-lang-cnt\">请按住滑块，拖动到最右边</span></div>"
         "</div></div>\n<p class=\"help\">滑动验证遇到问题？请刷新页面再试</p>\n"
         "<p class=\"fake-pass\"><a id=\"J_Pass\" href=\"" +
         link +
         "\">（模拟）通过验证并返回</a></p>\n</div>\n"
         "<script>\nvar NC_OPT = {renderTo: \"#nocaptcha\", appkey: \"FAKE_APP\", scene: "
         "\"nc_other\",\n  trans: {\"key1\": \"code0\"}, elementID: [\"nc_1_n1z\"], language: "
         "\"cn\", timeout: 3000, times: 5};\nvar nc = window.noCaptcha ? new noCaptcha(NC_OPT) : "
         "null;\n</script>\n</body>\n</html>\n";
}

// The form posts back to the page's own address, and the pass link returns to the page the token
// named.
std::string PunishHtml(std::string_view selfAddress, std::string_view passLink) {
  const std::string self = HtmlEscape(selfAddress);
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>访问被拒绝</title>\n"
         "<link rel=\"stylesheet\" href=\"//g.alicdn.com/sd/punish/index.css?t=1700000000\">\n"
         "</head>\n<body>\n<div id=\"bx-pu-qrcode-wrap\">\n<h2>亲，访问受限了</h2>\n"
         "<p>您的访问过于频繁，请完成下方的滑动验证后继续。</p>\n"
         "<div id=\"nocaptcha\"><div id=\"nc_1_wrapper\"><span id=\"nc_1_n1z\" "
         "class=\"btn_slide\">&gt;&gt;</span><span class=\"nc-lang-cnt\">请按住滑块，拖动到最右边"
         "</span></div></div>\n<form id=\"bx-pu-form\" method=\"post\" action=\"" +
         self + "\"><input type=\"hidden\" name=\"x5step\" value=\"2\"></form>\n" +
         "<p><a id=\"J_Pass\" href=\"" + HtmlEscape(passLink) +
         "\">（模拟）通过验证并返回</a></p>\n</div>\n"
         "<script src=\"//g.alicdn.com/sd/punish/index.js?t=1700000000\"></script>\n"
         "</body>\n</html>\n";
}

// The return address appears twice: in the smReturn field and, through the pass link, as its
// return parameter.
std::string SecurityCheckHtml(std::string_view returnAddress, std::string_view passLink) {
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>安全验证 - "
         "淘宝网</title>\n</head>\n<body>\n<div class=\"sec-check\">\n<h3>"
         "为了您的账户安全，请输入验证码后继续访问</h3>\n"
         "<form action=\"/query.htm\" method=\"get\">\n"
         "<input type=\"hidden\" name=\"action\" value=\"QueryAction\">\n"
         "<input type=\"hidden\" name=\"smReturn\" value=\"" +
         HtmlEscape(returnAddress) +
         "\">\n<img id=\"checkcodeImg\" src=\"//pin.aliyun.com/get_img?type=fake\" "
         "alt=\"验证码\">\n<input type=\"text\" name=\"checkcode\" maxlength=\"4\">\n"
         "<button type=\"submit\">确定</button>\n</form>\n<p><a id=\"J_Pass\" href=\"" +
         HtmlEscape(passLink) + "\">（模拟）通过验证并返回</a></p>\n</div>\n</body>\n</html>\n";
}

// The site key picks the shown name, with anything other than "tmall" or "1688" falling to the
// default. The form posts to a path CheckHostPage answers with this same page.
std::string SignInHtml(std::string_view site, std::string_view returnAddress,
                       std::string_view passLink) {
  const std::string name = site == "tmall" ? "天猫" : site == "1688" ? "1688" : "淘宝网";
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + name +
         " - 登录</title>\n</head>\n<body class=\"login\">\n<div class=\"login-box\">\n"
         "<div class=\"login-title\">密码登录</div>\n<form id=\"login-form\" method=\"post\" "
         "action=\"/newlogin/login.do\">\n<input type=\"text\" name=\"fm-login-id\" "
         "placeholder=\"账号名/邮箱/手机号\">\n<input type=\"password\" "
         "name=\"fm-login-password\" placeholder=\"请输入登录密码\">\n<input type=\"hidden\" "
         "name=\"redirectURL\" value=\"" +
         HtmlEscape(returnAddress) +
         "\">\n<button type=\"submit\">登录</button>\n</form>\n"
         "<div class=\"qrcode-tip\">手机扫码，安全登录</div>\n<p><a id=\"J_Pass\" href=\"" +
         HtmlEscape(passLink) + "\">（模拟）登录并返回</a></p>\n</div>\n</body>\n</html>\n";
}

// The script gets the target as given, while the noscript link gets it escaped.
std::string RedirectStubHtml(std::string_view target) {
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>页面跳转中</title>\n"
         "</head>\n<body>\n<script>\nwindow.location.href = \"" +
         std::string(target) + "\";\n</script>\n<noscript><a href=\"" + HtmlEscape(target) +
         "\">继续访问</a></noscript>\n</body>\n</html>\n";
}

// Any status other than 429 gets the 503 line.
std::string BusyHtml(int status) {
  const std::string line = status == 429 ? "429 Too Many Requests" : "503 Service Unavailable";
  return "<html>\n<head><title>" + line + "</title></head>\n<body>\n<center><h1>" + line +
         "</h1></center>\n<p>抱歉！您的访问过于频繁，请稍后再试。</p>\n<hr><center>Tengine</"
         "center>\n"
         "</body>\n</html>\n";
}

// Converts to GBK first and gzips afterwards, so the compressed bytes are the converted ones. The
// charset header always names the encoding actually used.
Response Page(std::string_view html, Wire wire) {
  Response r;
  r.body = wire.gbk ? fixture::Utf8ToGbk(html) : std::string(html);
  r.AddHeader("Server: Tengine");
  r.AddHeader(wire.gbk ? "Content-Type: text/html; charset=GBK"
                       : "Content-Type: text/html; charset=utf-8");
  r.AddHeader("Vary: Accept-Encoding");
  if (wire.gzip) {
    r.body = fixture::Gzip(r.body);
    r.AddHeader("Content-Encoding: gzip");
  }
  return r;
}

// --- The market ------------------------------------------------------------------

struct FakeMarket::Data {
  // Carries the shop's nick and tmall flag with the item, so item pages can be built from the id
  // alone.
  struct ItemEntry {
    Item item;
    std::string nick;
    bool tmall = false;
  };
  // Carries the supplier's company and markup with the offer, so offer pages need no supplier
  // lookup.
  struct OfferEntry {
    Offer offer;
    std::string company;
    CompanyMarkup markup = CompanyMarkup::kCompname;
  };

  // Guards shops, suppliers, items and offers. Handlers copy an entry out and unlock before
  // building HTML.
  std::mutex mutex;
  // Keyed by host, so a second shop on the same host replaces the first.
  std::map<std::string, Shop> shops;  // by host
  // Keyed by host, like shops.
  std::map<std::string, Supplier> suppliers;
  std::map<uint64_t, ItemEntry> items;    // by item id
  std::map<uint64_t, OfferEntry> offers;  // by offer id

  // The checkpoint and where it stands, and the page log.
  mutable std::mutex checkMutex;
  std::optional<Checkpoint> checkpoint;
  std::size_t servedInRound = 0;  // pages served normally since the round began
  std::size_t answered = 0;       // check answers in the running check
  bool checking = false;          // the check is being answered
  bool liftedForGood = false;     // passed, and it does not come back
  // The page log, guarded by checkMutex like the check state.
  std::vector<PageVisit> visits;

  // The check's answer when it holds for this page request; nothing when the
  // page is to be served. Every page request goes into the log.
  std::optional<Response> Gate(const Request& request) {
    // Only a checkpoint that is set and not lifted for good can answer. Once servedInRound reaches
    // afterPages, checking begins. It ends only after at least one check answer, when the request
    // carries the pass cookie or a busy kind has given busyFor answers. With afterPages 2 and a
    // slider, requests 1 and 2 are served, 3 gets the slider and 4, with the cookie, is served.
    std::lock_guard lock(checkMutex);
    PageVisit visit{request.host, request.path, request.received, false, false};
    std::optional<Response> answer;
    if (checkpoint && !liftedForGood) {
      const Checkpoint& c = *checkpoint;
      visit.passCookie = CarriesCookie(request, c.passCookie);
      // With afterPages 0 the very first request starts the check.
      if (!checking && servedInRound >= c.afterPages) {
        checking = true;
        answered = 0;
      }
      // answered > 0 makes a cookie on the request that opens the check useless: that request is
      // still answered. With busyFor 3, three busy answers are given and the fourth request is
      // served.
      if (checking && answered > 0 &&
          (visit.passCookie || (IsBusy(c.kind) && c.busyFor > 0 && answered >= c.busyFor))) {
        checking = false;
        servedInRound = 0;
        // With repeat the round restarts from zero, so afterPages more pages are served before the
        // next check.
        liftedForGood = !c.repeat;
      }
      if (checking) {
        ++answered;
        visit.checked = true;
        answer = CheckAnswer(c, request);
      } else {
        ++servedInRound;
      }
    } else if (checkpoint) {
      visit.passCookie = CarriesCookie(request, checkpoint->passCookie);
    }
    visits.push_back(std::move(visit));
    return answer;
  }

  // The anti-bot's own paths on a page host: the punish page and the pass.
  Response AntiBotPage(const Request& request) {
    const auto [path, query] = SplitTarget(request.path);
    if (path == kPassPath) return Pass(request);
    if (path.starts_with(std::string(kAntiBotPrefix) + "punish")) {
      // The page it stands for travels in the token after "__bx__".
      const std::string token = QueryValue(query, "x5secdata").value_or("");
      const std::size_t bx = token.find("__bx__");
      // Without "__bx__" the pass returns to the root of the host that served the punish page.
      const std::string back = bx == std::string::npos
                                   ? request.scheme + "://" + request.host + "/"
                                   : request.scheme + "://" + token.substr(bx + 6);
      return CheckPage(PunishHtml(request.url, PassLink(back)));
    }
    // Any other path under the prefix is a 404.
    return Response::WithStatus(404);
  }

  // The check pages of the sign-in and security hosts.
  Response CheckHostPage(const Request& request) {
    // Not gated either. Any path on these hosts that is not the pass gets the host's check page,
    // including the sign-in form's own post target.
    const auto [path, query] = SplitTarget(request.path);
    if (path == kPassPath) return Pass(request);
    if (request.host == "sec.taobao.com") {
      // Without smReturn, or without redirectURL below, the fallback address is used for both the
      // form and the pass link.
      const std::string back = QueryValue(query, "smReturn").value_or("https://www.taobao.com/");
      return CheckPage(SecurityCheckHtml(back, PassLink(back)));
    }
    const std::string back = QueryValue(query, "redirectURL").value_or("https://www.taobao.com/");
    return CheckPage(SignInHtml(SiteOf(request.host), back, PassLink(back)));
  }

  // "Passes" the check in a browser: the pass cookie for this host's domain,
  // then on to the return address's domain for its cookie there, then back.
  Response Pass(const Request& request) {
    // The return address must be absolute http or https, else 400 and no cookie.
    const std::string back = QueryValue(SplitTarget(request.path).second, "return").value_or("");
    if (!back.starts_with("http://") && !back.starts_with("https://")) {
      return Response::WithStatus(400, "no return address");
    }
    std::string cookie;
    {
      std::lock_guard lock(checkMutex);
      // Without a checkpoint the cookie of a default Checkpoint is still set.
      cookie = checkpoint ? checkpoint->passCookie : Checkpoint{}.passCookie;
    }
    // The return host runs up to the first ':', '/', '?' or '#', or to the end.
    const std::size_t hostStart = back.find("://") + 3;
    const std::string backHost =
        back.substr(hostStart, back.find_first_of(":/?#", hostStart) - hostStart);
    const bool sameDomain = DomainOf(backHost) == DomainOf(request.host);
    Response r =
        Redirect(sameDomain ? back : back.substr(0, hostStart) + backHost + PassLink(back));
    // The cookie goes on the redirect itself, for the domain of the host serving this pass.
    r.AddHeader("Set-Cookie: " + cookie + "; Domain=." + DomainOf(request.host) + "; Path=/");
    return r;
  }

  // Gate runs before the lookup, so a request for an unknown host or path is still logged and may
  // count toward or get a check.
  Response ShopPage(const Request& request) {
    if (std::optional<Response> check = Gate(request)) return std::move(*check);
    std::unique_lock lock(mutex);
    const auto found = shops.find(request.host);
    if (found == shops.end()) return Response::WithStatus(404);
    const Shop shop = found->second;
    lock.unlock();

    const auto [path, query] = SplitTarget(request.path);
    ListingPage page;
    page.host = shop.host;
    page.nick = shop.nick;
    page.scriptNick = shop.scriptNick;
    page.description = shop.description;
    page.layout = shop.layout;
    page.end = shop.end;
    page.itemHost = EndsWith(shop.host, ".tmall.com") ? "detail.tmall.com" : "item.taobao.com";
    page.pageNumber = PageNumberOf(query);

    std::vector<Item> chosen;
    // The keyword is matched as a raw substring of each title; an empty keyword matches every
    // item. emptySearch is set only for a nonempty keyword that finds nothing.
    if (path == "/" || path == "/search.htm" || path == "/index.htm") {
      page.keyword = QueryValue(query, "q").value_or("");
      for (const Item& item : shop.items) {
        if (item.title.find(page.keyword) != std::string::npos) chosen.push_back(item);
      }
      page.emptySearch = !page.keyword.empty() && chosen.empty();
    } else if (path.starts_with("/category-") && path.ends_with(".htm")) {
      const std::optional<uint64_t> category = IdAfter(path, "/category-");
      if (!category) return Response::WithStatus(404);
      for (const Item& item : shop.items) {
        if (item.category != 0 && static_cast<uint64_t>(item.category) == *category) {
          chosen.push_back(item);
        }
      }
    } else {
      return Response::WithStatus(404);
    }

    // perPage 0 counts as 1.
    const std::size_t per = std::max<std::size_t>(shop.perPage, 1);
    const std::size_t first = static_cast<std::size_t>(page.pageNumber - 1) * per;
    // kNever always shows a next page and wraps round the chosen items: with five items and two
    // per page, page 3 shows items 4 and 0.
    if (shop.end == PagerEnd::kNever) {
      // A pager that never ends: every page shows the next items, round and round.
      page.pageCount = page.pageNumber + 1;
      for (std::size_t k = 0; k < per && !chosen.empty(); ++k) {
        page.items.push_back(chosen[(first + k) % chosen.size()]);
      }
    } else {
      // Rounds up and is at least 1: five items at two per page give 3 pages. A page number past
      // the count gets an empty grid with the last-page pager.
      page.pageCount = static_cast<int>(std::max<std::size_t>(1, (chosen.size() + per - 1) / per));
      for (std::size_t k = first; k < chosen.size() && k < first + per; ++k) {
        page.items.push_back(chosen[k]);
      }
    }
    return Page(ListingHtml(page), shop.wire);
  }

  // The tmall flag comes from the route. An item on the other kind of host is a 404, as is a
  // missing or unreadable id.
  Response ItemPage(const Request& request, bool tmall) {
    if (std::optional<Response> check = Gate(request)) return std::move(*check);
    const std::optional<std::string> id = QueryValue(SplitTarget(request.path).second, "id");
    const std::optional<uint64_t> n = id ? Number(*id) : std::nullopt;
    std::unique_lock lock(mutex);
    const auto found = n ? items.find(*n) : items.end();
    if (found == items.end() || found->second.tmall != tmall) return Response::WithStatus(404);
    const ItemEntry entry = found->second;
    lock.unlock();
    return Page(ItemHtml(entry.item, entry.nick, entry.tmall));
  }

  // Paged like a shop's listing but without search or categories; a page past the end lists no
  // offers.
  Response SupplierPage(const Request& request) {
    if (std::optional<Response> check = Gate(request)) return std::move(*check);
    std::unique_lock lock(mutex);
    const auto found = suppliers.find(request.host);
    if (found == suppliers.end()) return Response::WithStatus(404);
    const Supplier supplier = found->second;
    lock.unlock();

    OfferListPage page;
    page.host = supplier.host;
    page.company = supplier.company;
    page.markup = supplier.markup;
    page.pageNumber = PageNumberOf(SplitTarget(request.path).second);
    const std::size_t per = std::max<std::size_t>(supplier.perPage, 1);
    page.pageCount =
        static_cast<int>(std::max<std::size_t>(1, (supplier.offers.size() + per - 1) / per));
    const std::size_t first = static_cast<std::size_t>(page.pageNumber - 1) * per;
    for (std::size_t k = first; k < supplier.offers.size() && k < first + per; ++k) {
      page.offers.push_back(supplier.offers[k]);
    }
    return Page(OfferListHtml(page));
  }

  // "/offer/123.html" gives 123, since Number stops at the '.'.
  Response OfferPage(const Request& request) {
    if (std::optional<Response> check = Gate(request)) return std::move(*check);
    const std::optional<uint64_t> id = IdAfter(SplitTarget(request.path).first, "/offer/");
    std::unique_lock lock(mutex);
    const auto found = id ? offers.find(*id) : offers.end();
    if (found == offers.end()) return Response::WithStatus(404);
    const OfferEntry entry = found->second;
    lock.unlock();
    return Page(OfferHtml(entry.offer, entry.company, entry.markup));
  }
};

// Each handler copies the shared_ptr to Data, so it holds Data itself rather than this object.
FakeMarket::FakeMarket(fixture::FixtureServer& server)
    : data_(std::make_shared<Data>()), server_(server) {
  std::shared_ptr<Data> data = data_;
  // The home page is built once here and served as a fixed response.
  server_.Route("www.taobao.com", "/", Page(HomeHtml()));
  server_.Route("item.taobao.com", "/item.htm",
                [data](const Request& r) { return data->ItemPage(r, false); });
  server_.Route("detail.tmall.com", "/item.htm",
                [data](const Request& r) { return data->ItemPage(r, true); });
  server_.RoutePrefix("detail.1688.com", "/offer/",
                      [data](const Request& r) { return data->OfferPage(r); });
  // Item and offer hosts answer the punish page and the pass, which their own check redirects lead
  // to.
  for (const char* host : {"item.taobao.com", "detail.tmall.com", "detail.1688.com"}) {
    server_.RoutePrefix(host, std::string(kAntiBotPrefix),
                        [data](const Request& r) { return data->AntiBotPage(r); });
  }
  // Sign-in and security hosts answer every path with CheckHostPage.
  for (const char* host :
       {"login.taobao.com", "login.tmall.com", "login.1688.com", "sec.taobao.com"}) {
    server_.RoutePrefix(host, "/", [data](const Request& r) { return data->CheckHostPage(r); });
  }
  // Descriptions: a few pictures named after the item or offer.
  server_.RoutePrefix("dsc.taobaocdn.com", "/", [data](const Request& r) {
    // "/i1/<id>/desc.js"
    const std::string path = SplitTarget(r.path).first;
    // In "/i1/42/desc.js" the second '/' comes before "42" and Number stops at the next '/',
    // giving 42. A path with no second '/', or no number there, is a 404.
    const std::size_t slash = path.find('/', 1);
    const std::optional<uint64_t> id = slash == std::string::npos
                                           ? std::nullopt
                                           : Number(std::string_view(path).substr(slash + 1));
    if (!id) return Response::WithStatus(404);
    std::string suffix;
    {
      std::lock_guard lock(data->mutex);
      // An unknown id is still served, only without a picture suffix.
      if (const auto found = data->items.find(*id); found != data->items.end()) {
        suffix = found->second.item.pictureSuffix;
      }
    }
    std::string js = "var desc='";
    // Three pictures, "_d1" to "_d3", each followed by the item's pictureSuffix when it has one.
    for (int k = 1; k <= 3; ++k) {
      js += "<p><img src=\"https://img.alicdn.com/imgextra/i3/" + Str(*id) + "/TB2_" + Str(*id) +
            "_d" + Str(k) + ".jpg" + suffix + "\" align=\"absmiddle\"></p>";
    }
    return Page(js + "';\n");
  });
  // Needs no lookup: any id after "/desc/" gets three pictures, numbered 11 to 13, with their
  // quotes escaped for the JSON string.
  server_.RoutePrefix("desc.1688.com", "/desc/", [](const Request& r) {
    const std::optional<uint64_t> id = IdAfter(SplitTarget(r.path).first, "/desc/");
    if (!id) return Response::WithStatus(404);
    std::string js = "var offer_details={\"content\":\"";
    for (int k = 1; k <= 3; ++k) {
      js += "<p><img src=\\\"http:" + OfferPicture(*id, 10 + k, "") + "\\\" /></p>";
    }
    return Page(js + "\"};\n");
  });
}

// Items go into the global item map by id, so an id already used by another shop is taken over by
// this one. The data is stored before the host is routed.
void FakeMarket::AddShop(Shop shop) {
  const std::string host = shop.host;
  const bool tmall = EndsWith(host, ".tmall.com");
  {
    std::lock_guard lock(data_->mutex);
    for (const Item& item : shop.items) data_->items[item.id] = {item, shop.nick, tmall};
    data_->shops[host] = std::move(shop);
  }
  std::shared_ptr<Data> data = data_;
  server_.RoutePrefix(host, "/", [data](const Request& r) { return data->ShopPage(r); });
  server_.RoutePrefix(host, std::string(kAntiBotPrefix),
                      [data](const Request& r) { return data->AntiBotPage(r); });
}

// Like AddShop: offers are indexed by id, the host gets the offer list and the anti-bot paths, and
// no other path on it is routed here.
void FakeMarket::AddSupplier(Supplier supplier) {
  const std::string host = supplier.host;
  {
    std::lock_guard lock(data_->mutex);
    for (const Offer& offer : supplier.offers) {
      data_->offers[offer.id] = {offer, supplier.company, supplier.markup};
    }
    data_->suppliers[host] = std::move(supplier);
  }
  std::shared_ptr<Data> data = data_;
  server_.Route(host, "/page/offerlist.htm",
                [data](const Request& r) { return data->SupplierPage(r); });
  server_.RoutePrefix(host, std::string(kAntiBotPrefix),
                      [data](const Request& r) { return data->AntiBotPage(r); });
}

// Resets the whole round, and nullopt turns checks off. The page log is kept; ClearPageVisits
// empties it.
void FakeMarket::SetCheckpoint(std::optional<Checkpoint> checkpoint) {
  std::lock_guard lock(data_->checkMutex);
  data_->checkpoint = std::move(checkpoint);
  data_->servedInRound = 0;
  data_->answered = 0;
  data_->checking = false;
  data_->liftedForGood = false;
}

// Returns a copy taken under the lock, so the caller can read it while requests go on.
std::vector<PageVisit> FakeMarket::PageVisits() const {
  std::lock_guard lock(data_->checkMutex);
  return data_->visits;
}

void FakeMarket::ClearPageVisits() {
  std::lock_guard lock(data_->checkMutex);
  data_->visits.clear();
}

// The root path leads ShopPage to the unfiltered listing.
std::u16string FakeMarket::ShopTemplate(std::string_view host) {
  return FromUtf8("http://" + std::string(host) + "/?search=y");
}

// The keyword is percent-encoded here and decoded by QueryValue in ShopPage before the title
// match.
std::u16string FakeMarket::SearchTemplate(std::string_view host, std::string_view keyword) {
  return FromUtf8("http://" + std::string(host) + "/search.htm?q=" + UrlEncode(keyword) +
                  "&search=y");
}

// ShopPage reads the number back with IdAfter.
std::u16string FakeMarket::CategoryTemplate(std::string_view host, int category) {
  return FromUtf8("http://" + std::string(host) + "/category-" +
                  Str(static_cast<uint64_t>(category)) + ".htm?search=y");
}

// Ends with '?', so query parameters can follow directly.
std::u16string FakeMarket::OfferListTemplate(std::string_view host) {
  return FromUtf8("https://" + std::string(host) + "/page/offerlist.htm?");
}

std::u16string FakeMarket::ItemAddress(uint64_t id, bool tmall) {
  return FromUtf8(
      (tmall ? "https://detail.tmall.com/item.htm?id=" : "https://item.taobao.com/item.htm?id=") +
      Str(id));
}

std::u16string FakeMarket::OfferAddress(uint64_t id) {
  return FromUtf8("https://detail.1688.com/offer/" + Str(id) + ".html");
}

// A fixed leading byte signature followed by the tag.
std::string Jpeg(std::string_view tag) {
  return "\xFF\xD8\xFF\xE0JFIF" + std::string(tag);
}

std::string Png(std::string_view tag) {
  return "\x89PNG\r\n\x1a\n" + std::string(tag);
}

// Serves any path on the two picture hosts. The tag is the request address, so each picture's
// bytes differ and name their source. Names ending "_2.jpg" get PNG bytes and type despite their
// name: the full-size second picture of an offer is one, while a sized thumbnail tail like
// "_2.jpg_50x50.jpg" is not.
void ServePictures(fixture::FixtureServer& server) {
  const auto pictures = [](const fixture::Request& r) {
    const bool png = r.path.ends_with("_2.jpg");
    return fixture::Response::Ok(png ? Png(r.url) : Jpeg(r.url), png ? "image/png" : "image/jpeg");
  };
  server.RoutePrefix("img.alicdn.com", "/", pictures);
  server.RoutePrefix("cbu01.alicdn.com", "/", pictures);
}

// Every other field keeps its default.
Item MakeItem(uint64_t id, std::string title, int pictures) {
  Item item;
  item.id = id;
  item.title = std::move(title);
  item.pictures = pictures;
  return item;
}

}  // namespace bv::market
