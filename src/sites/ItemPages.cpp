// The item page parsers: the main pictures, price and description of a
// Taobao or Tmall item page and of a 1688 offer page.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"
#include "model/RunEvents.h"
#include "model/TextFormat.h"
#include "sites/ChangeSource.h"
#include "sites/PageSupport.h"
#include "sites/PictureAddress.h"

namespace bv {

const char16_t* const kItemHost = u"detail.tmall.com";
const char16_t* const kComboItemHost = u"chaoshi.detail.tmall.com";

namespace {

constexpr std::u16string_view kNoDescriptionMessage =
    u"获取信息出错(2),请将程序目录下的log.err文件发给作者,以便修改";

void ReportNoDescription(const ItemJob& job, std::u16string_view page, RunEvents& events,
                         ItemParse& parse) {
  WriteDump(job.dataDir, kLogErrFile, page);
  events.Problem(Severity::kError, kNoDescriptionMessage);
  parse.unreadable = true;
}

// The address of the item description document on a Taobao or Tmall page.
std::u16string ItemDescriptionAddress(std::u16string& text) {
  std::u16string address;
  if (FoundAfter(text, u"http://dsc.")) {
    if (FoundAfter(text, u"Script('http://dsc.")) {
      return u"http://dsc." + GetBetween(text, u"Script('http://dsc.", u"'", false);
    }
    address = u"http://dsc." + GetBetween(text, u"http://dsc.", u"\"", true);
  } else if (FoundAfter(text, u"//dsc.")) {
    address = u"http://dsc." + GetBetween(text, u"//dsc.", u"\"", true);
  } else {
    return {};
  }
  if (FoundAfter(address, u"'")) KeepBefore(address, u"'");
  return address;
}

// The combo-item page address is quoted on the page of an item sold as a combo.
bool IsComboItemPage(std::u16string_view text) {
  for (const char16_t* scheme : {u"'http://", u"'https://"}) {
    if (FoundAfter(text, std::u16string(scheme) + kComboItemHost + u"/item.htm'")) return true;
  }
  return false;
}

// The price as a number: blanks skipped, then a decimal number read the same
// whatever the process locale says about decimal points. Nothing when the
// text does not start with one, or it is not below 10^12 (no shop sells at
// such prices, and such a number would not fit a name).
std::optional<double> PriceValue(std::u16string_view price) {
  std::size_t start = 0;
  while (start < price.size() && (price[start] == u' ' || price[start] == u'\t' ||
                                  price[start] == u'\u3000' || price[start] == u'\u00A0')) {
    ++start;
  }
  const std::string ascii = ToUtf8(price.substr(start, 64));
  double value = 0;
  const auto read =
      std::from_chars(ascii.data(), ascii.data() + ascii.size(), value, std::chars_format::fixed);
  if (read.ec != std::errc() || read.ptr == ascii.data() || !std::isfinite(value) ||
      std::fabs(value) >= 1e12) {
    return std::nullopt;
  }
  return value;
}

// "价格<price with two decimals>元_", with a "." whatever the locale; the
// price is below 10^12, so its digits always fit.
std::u16string PricePrefix(double price) {
  char digits[64];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, price, std::chars_format::fixed, 2);
  return u"价格" + FromUtf8(std::string_view(digits, result.ptr - digits)) + u"元_";
}

// Fetches the description document and queues its pictures after the main
// ones, named "<title>描述_<n>".
void AddDescriptionPictures(const ItemJob& job, const std::u16string& address,
                            const std::u16string& titlePrefix, PictureListBuilder& builder) {
  if (address.empty() || builder.Ended()) return;
  builder.StartDescription();
  PageFetcher fetcher(job.cancel, job.readPauseMs, job.rateLimit);
  fetcher.manners = job.manners;
  fetcher.stop = job.stop;
  if (!fetcher.Fetch(address)) return;
  std::u16string document;
  fetcher.Decode(document, DECODE_GZIP | DECODE_AUTO);
  std::unordered_set<std::u16string> queued;
  for (const std::u16string& entry : builder.Batch().urls) {
    queued.insert(entry.substr(0, entry.find(u"\r\n")));
  }
  const std::string prefix = ToUtf8(titlePrefix);
  int number = 0;
  for (const std::u16string& picture : DescriptionPictureAddresses(document)) {
    if (queued.count(picture) != 0) continue;
    ++number;
    if (!builder.Add(picture, FormatText(u"%s描述_%d", prefix.c_str(), number), u"")) {
      return;
    }
  }
}

// An address as a description writes it: unescaped from a script string,
// made absolute. Empty when it is not a picture address to take.
std::u16string CleanPictureAddress(std::u16string address) {
  ReplaceAll(address, u"\\/", u"/");
  // Trim blanks and stray quotes around it.
  const auto blank = [](char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'"' || c == u'\'' ||
           c == u'\\';
  };
  std::size_t start = 0;
  std::size_t end = address.size();
  while (start < end && blank(address[start])) ++start;
  while (end > start && blank(address[end - 1])) --end;
  address = address.substr(start, end - start);
  if (address.empty() || address.rfind(u"data:", 0) == 0) return {};
  if (address.rfind(u"//", 0) == 0) address = u"http:" + address;
  if (address.rfind(u"http://", 0) != 0 && address.rfind(u"https://", 0) != 0) return {};
  // Tracking pixels and spacers.
  if (address.find(u"spaceball.gif") != std::u16string::npos ||
      address.find(u"/1x1.") != std::u16string::npos) {
    return {};
  }
  return address;
}

// The value of attribute `name` inside one tag's text, with its quoting (a
// plain or backslash-escaped quote, or none). The (lower-case) name is looked
// for in `lowerTag`, the tag in lower case: old editors wrote upper case.
std::u16string AttributeValue(std::u16string_view tag, std::u16string_view lowerTag,
                              std::u16string_view name) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = lowerTag.find(name, from);
    if (at == std::u16string_view::npos) return {};
    from = at + name.size();
    // A whole attribute name: preceded by a blank (or quote / backslash).
    const char16_t before = at == 0 ? u' ' : tag[at - 1];
    if (!(before == u' ' || before == u'\t' || before == u'\n' || before == u'\r' ||
          before == u'"' || before == u'\'' || before == u'\\' || before == u'/')) {
      continue;
    }
    std::size_t p = from;
    while (p < tag.size() && tag[p] == u' ') ++p;
    if (p >= tag.size() || tag[p] != u'=') continue;
    ++p;
    while (p < tag.size() && tag[p] == u' ') ++p;
    std::u16string_view quote;
    if (tag.substr(p).starts_with(u"\\\"")) {
      quote = u"\\\"";
    } else if (tag.substr(p).starts_with(u"\\'")) {
      quote = u"\\'";
    } else if (p < tag.size() && (tag[p] == u'"' || tag[p] == u'\'')) {
      quote = tag.substr(p, 1);
    }
    p += quote.size();
    std::size_t end;
    if (quote.empty()) {
      end = p;
      while (end < tag.size() && tag[end] != u' ' && tag[end] != u'>' && tag[end] != u'\t') ++end;
    } else {
      end = tag.find(quote, p);
      if (end == std::u16string_view::npos) end = tag.size();
    }
    return std::u16string(tag.substr(p, end - p));
  }
}

bool IsPixelSize(std::u16string_view value) {
  return value == u"0" || value == u"1" || value == u"1px";
}

}  // namespace

std::vector<std::u16string> DescriptionPictureAddresses(std::u16string_view document) {
  std::vector<std::u16string> pictures;
  std::unordered_set<std::u16string> seen;
  auto take = [&](std::u16string address) {
    address = CleanPictureAddress(std::move(address));
    if (!address.empty() && seen.insert(address).second) pictures.push_back(std::move(address));
  };

  // Tag and attribute names match in any letter case.
  std::u16string lower(document);
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  const std::u16string_view text(lower);
  constexpr std::size_t npos = std::u16string_view::npos;
  // The next "<img" and "url(" not yet worked on. Each piece of the text is
  // searched once: a tag ends at its ">" or at the next "<img", a url( value
  // at its ")" or at the next "url(", so no search runs past the next mark.
  std::size_t img = text.find(u"<img");
  std::size_t url = text.find(u"url(");
  while (img != npos || url != npos) {
    if (img < url) {
      // An <img> tag: its source (or lazily loaded source), unless it is a pixel.
      const std::size_t next = text.find(u"<img", img + 4);
      const std::size_t bound = next == npos ? text.size() : next;
      const std::size_t close = text.substr(0, bound).find(u'>', img);
      const std::size_t length = (close == npos ? bound : close) - img;
      const std::u16string_view tag = document.substr(img, length);
      const std::u16string_view lowerTag = text.substr(img, length);
      img = next;
      if (IsPixelSize(AttributeValue(tag, lowerTag, u"width")) &&
          IsPixelSize(AttributeValue(tag, lowerTag, u"height"))) {
        continue;
      }
      std::u16string source = AttributeValue(tag, lowerTag, u"data-ks-lazyload");
      if (source.empty()) source = AttributeValue(tag, lowerTag, u"data-src");
      if (source.empty()) source = AttributeValue(tag, lowerTag, u"src");
      take(std::move(source));
    } else {
      // A background picture: url(...) in a style. One that is not closed
      // before the next url( is no picture.
      const std::size_t start = url + 4;
      const std::size_t next = text.find(u"url(", start);
      const std::size_t end = text.substr(0, next == npos ? text.size() : next).find(u')', start);
      url = next;
      if (end != npos) take(std::u16string(document.substr(start, end - start)));
    }
  }
  return pictures;
}

ItemParse ParseItemPage(const ItemJob& job, PictureListBuilder& builder, RunEvents& events) {
  ItemParse parse;
  PageFetcher fetcher(job.cancel, job.readPauseMs, job.rateLimit);
  fetcher.manners = job.manners;
  fetcher.stop = job.stop;
  std::u16string text;
  parse.pageFetch = fetcher.Fetch(job.record.pageUrl);
  if (!parse.pageFetch) return parse;
  fetcher.Decode(text, DECODE_GZIP | DECODE_GBK_NUL);
  if (text.empty()) return parse;

  if (IsComboItemPage(text)) {
    std::u16string address = job.record.pageUrl;
    ReplaceAll(address, std::u16string(u"//") + kItemHost, std::u16string(u"//") + kComboItemHost);
    parse.pageFetch = fetcher.Fetch(address);
    if (!parse.pageFetch) return parse;
    fetcher.Decode(text, DECODE_GZIP | DECODE_GBK_NUL);
    if (text.empty()) return parse;
  }
  if (text.find(u"//dsc.") == std::u16string::npos) {
    fetcher.Decode(text, DECODE_GZIP | DECODE_GBK_NUL | DECODE_UTF8);
  }

  const std::u16string description = ItemDescriptionAddress(text);
  if (description.empty()) {
    ReportNoDescription(job, text, events, parse);
    return parse;
  }

  // Price, from the page as received.
  fetcher.Decode(text, DECODE_GZIP | DECODE_GBK_NUL);
  for (const auto& [start, end] :
       {std::pair<std::u16string_view, std::u16string_view>{u"defaultItemPrice':'", u"'"},
        {u"price:", u","},
        {u"defaultItemPrice\":\"", u"\""},
        {u"\"tb-rmb-num\">", u"<"}}) {
    parse.price = GetBetween(text, start, end, false);
    if (!parse.price.empty()) break;
  }
  // A price that is no number gives no prefix; without a delta the page's
  // own text is used, as it stands.
  const std::optional<double> price = PriceValue(parse.price);
  if (job.ext.priceInName && price) {
    std::u16string text = parse.price;
    TrimWhiteSpace(text);
    parse.titlePrefix = job.ext.priceDelta == 0
                            ? FormatText(u"价格%s元_", ToUtf8(text).c_str())
                            : PricePrefix(*price + static_cast<double>(job.ext.priceDelta));
  }

  const uint16_t options = job.rules.options;
  // The thumbnail strip beside the big picture.
  CutTo(text, u"id=\"J_UlThumb\"", true);
  if (KeepBefore(text, u"</ul>") < 0) text.clear();
  if (!(options & OptDescriptionPicturesOnly)) {
    const std::u16string_view marker =
        text.find(u"src=\"") != std::u16string::npos ? u"src=\"" : u"image:url(";
    StringArray pieces;
    SplitAt(pieces, text, marker);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      std::u16string& piece = pieces[i];
      std::u16string address;
      if (FoundAfter(piece, u"lazyload=\"")) {
        address = GetBetween(piece, u"lazyload=\"", u"\"", false);
      } else if (const std::size_t quote = piece.find(u'"'); quote != std::u16string::npos) {
        address = piece.substr(0, quote);
      }
      // The full-size picture: without the thumbnail size suffix (on the
      // picture hosts, without its whole chain of suffixes).
      const std::size_t suffix = address.rfind(u'_');
      if (suffix == std::u16string::npos) continue;  // no picture address; the number still counts
      if (IsMarketplacePictureHost(address)) {
        // A background picture's address ends at the closing parenthesis,
        // which the cut at the last "_" used to take away with the suffix.
        if (marker == u"image:url(") {
          if (const std::size_t close = address.find(u')'); close != std::u16string::npos) {
            address.resize(close);
          }
        }
        address = OriginalPictureAddress(address);
      } else {
        address.resize(suffix);
      }
      if (address.find(u"http") == std::u16string::npos) address.insert(0, u"http:");
      if (!builder.Add(
              address,
              FormatText(u"%s主图_%d", ToUtf8(parse.titlePrefix).c_str(), static_cast<int>(i)),
              u"")) {
        return parse;
      }
    }
  }
  if (!(options & OptMainPicturesOnly)) {
    AddDescriptionPictures(job, description, parse.titlePrefix, builder);
  }
  return parse;
}

ItemParse ParseOfferPage(const ItemJob& job, PictureListBuilder& builder, RunEvents& events) {
  // Offers carry no price prefix.
  ItemParse parse;
  std::u16string text = job.offerPage;
  if (text.empty()) {
    PageFetcher fetcher(job.cancel, job.readPauseMs, job.rateLimit);
    fetcher.manners = job.manners;
    fetcher.stop = job.stop;
    parse.pageFetch = fetcher.Fetch(job.record.pageUrl);
    if (!parse.pageFetch) return parse;
    fetcher.Decode(text);
    if (text.empty()) return parse;
  }
  if (!FoundAfter(text, u"data-tfs-url=\"")) {
    ReportNoDescription(job, text, events, parse);
    return parse;
  }
  const std::u16string description = GetBetween(text, u"data-tfs-url=\"", u"\"", false);

  const std::u16string_view marker =
      text.find(u"\"original\":\"") != std::u16string::npos ? u"\"original\":\"" : u"image:url(";
  StringArray pieces;
  SplitAt(pieces, text, marker);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::u16string& piece = pieces[i];
    const std::size_t quote = piece.find(u'"');
    const std::u16string address = quote == std::u16string::npos ? u"" : piece.substr(0, quote);
    if (address.find(u"http://") == std::u16string::npos) continue;
    if (!builder.Add(address, FormatText(u"主图_%d", static_cast<int>(i)), u"")) return parse;
  }
  if (!(job.rules.options & OptMainPicturesOnly)) {
    AddDescriptionPictures(job, description, parse.titlePrefix, builder);
  }
  return parse;
}

}  // namespace bv
