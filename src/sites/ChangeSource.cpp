#include "sites/ChangeSource.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "MyCode/EncipheredTexts.h"
#include "MyCode/FileName.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"
#include "model/RunEvents.h"
#include "model/TextFormat.h"
#include "sites/PageSupport.h"
#include "sites/PictureAddress.h"

namespace bv {

const char16_t* const kMarketHomePage = u"http://www.taobao.com/";
const char* const kLogErrFile = "log.err";
const char* const kTaobaoTmpFile = "taobao.tmp";

namespace {

constexpr unsigned kTimeStampFallback = 0xFFFF;
constexpr std::u16string_view kLinkErrorMessage =
    u"获取信息出错,请将程序目录下的log.err文件发给作者,以便修改";

// The leading decimal digits as an unsigned number; 0 when there are none.
int32_t LeadingNumber(std::u16string_view text) {
  uint32_t value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    const uint32_t next = value * 10 + static_cast<uint32_t>(c - u'0');
    if (next < value || next > 0x7FFFFFFFu) return 0x7FFFFFFF;
    value = next;
  }
  return static_cast<int32_t>(value);
}

// Appends the scratch record and shows it; false when the user asked the
// acquisition to stop.
bool AppendAndShow(const ST_PERLISTRECORD& scratch, const ListTarget& target, RunEvents& events) {
  if (!target.ready || *target.ready) {
    std::size_t size = 0;
    if (target.mark) {
      ST_PERLISTRECORD marked = scratch;
      target.mark(marked);
      size = AppendListRecord(target.items, marked);
    } else {
      size = AppendListRecord(target.items, scratch);
    }
    events.Listed(size - 1);
  }
  return !target.stop.stop_requested();
}

// The shop's name on a Taobao or Tmall page, URL-encoded in a script.
std::u16string ShopNameOfPage(std::u16string& page) {
  std::u16string name = GetBetween(page, u"nickName:", u",", false);
  if (name.empty()) name = GetBetween(page, u"NickName\"", u",", false);
  std::erase(name, u'\'');
  TrimWhiteSpace(name);
  name = UrlDecodeUtf8(name);
  MakeValidFileName(name, kTimeStampFallback, true);
  return name;
}

// The supplier's company name on a 1688 page; empty when there is none.
std::u16string CompanyNameOfPage(std::u16string& page) {
  std::u16string name = GetBetween(page, u"_compname\">", u"</", false);
  CutTo(name, u"\">", true);
  if (name.empty()) {
    name = GetBetween(page, u"chinaname hidden\"", u"</", false);
    CutTo(name, u"\">", true);
  }
  return name;
}

// Takes the company name as the shop name, or tells the user it is missing.
bool TakeCompanyName(std::u16string& page, CrawlResult& result, RunEvents& events) {
  std::u16string name = CompanyNameOfPage(page);
  if (name.empty()) {
    result.error = Message(MessageId::kOfferShopNameMissing);
    events.Problem(Severity::kWarning, result.error);
    return false;
  }
  MakeValidFileName(name, kTimeStampFallback, true);
  result.shopName = name;
  return true;
}

// Fetches a page for the crawl; a failure is kept as what ended the crawl.
bool FetchForCrawl(PageFetcher& fetcher, const std::u16string& address, CrawlResult& result) {
  FetchResult fetched = fetcher.Fetch(address);
  if (fetched) return true;
  result.failure = std::move(fetched);
  return false;
}

void CrawlSingleItem(const std::u16string& pageTemplate, PageFetcher& fetcher,
                     const ListTarget& target, RunEvents& events, CrawlResult& result) {
  if (!FetchForCrawl(fetcher, pageTemplate, result)) return;
  ++result.pages;
  std::u16string page;
  fetcher.Decode(page);
  ST_PERLISTRECORD scratch;
  scratch.pageUrl = pageTemplate;
  scratch.name = GetBetween(page, u"<title>", u"</title>", true);
  const std::size_t dash = scratch.name.rfind(u'-');
  if (dash != std::u16string::npos && dash > 0) scratch.name.resize(dash);
  scratch.pictureCount = -1;
  scratch.accessFlags = 0;
  result.shopName = ShopNameOfPage(page);
  AppendAndShow(scratch, target, events);
}

enum class ItemResult { kRecord, kSkipped, kLinkError };

// One item block of a shop listing page, cut front to back into `scratch`.
ItemResult ReadShopItem(std::u16string& block, ST_PERLISTRECORD& scratch) {
  std::u16string link = GetBetween(block, u"href=\"", u"\"", true);
  if (link.empty()) return ItemResult::kSkipped;
  // Links come without a scheme ("//item.taobao.com/..."); one that carries
  // its own is kept as it is.
  // Only a link that begins with its scheme (or with "//") makes an address:
  // "https://" further on, as in "/jump?to=https://...", does not.
  const auto absolute = [&link] {
    return link.rfind(u"http://", 0) == 0 || link.rfind(u"https://", 0) == 0;
  };
  if (!absolute()) link = u"http:" + link;
  if (!absolute()) return ItemResult::kLinkError;
  scratch.pageUrl = link;
  scratch.thumbUrl = GetBetween(block, u"lazyload=\"", u"\"", true);
  if (scratch.thumbUrl.empty()) scratch.thumbUrl = GetBetween(block, u"src=\"", u"\"", true);
  CutTo(block, u"<a", true);
  CutTo(block, u"class=\"item-name\"", true);
  scratch.name = GetBetween(block, u">", u"</a>", true);
  if (scratch.name.empty()) return ItemResult::kSkipped;
  scratch.price = GetBetween(block, u"c-price\">", u"<", false);
  TrimWhiteSpace(scratch.price);
  const std::u16string sales = FoundAfter(block, u"sale-num\">")
                                   ? GetBetween(block, u"sale-num\">", u"</", true)
                                   : GetBetween(block, u"<em>", u"</em>", true);
  scratch.salesNumber = LeadingNumber(sales);
  scratch.pictureCount = -1;
  scratch.accessFlags = 0;
  return ItemResult::kRecord;
}

// The item addresses listed so far by one crawl.
using ListedAddresses = std::unordered_set<std::u16string>;

enum class PageResult { kAppended, kNothingNew, kStopped };

// Appends a listing page's records, all of them, when at least one has an
// item address not listed yet; a page of repeats is not appended at all.
// With `originalThumbnails` the list pictures are the original pictures.
// A crawl's start: on its first page, or on the page where one was cut short,
// with what the pages before it gave.
ListedAddresses StartCrawl(const ListTarget& target, CrawlResult& result) {
  ListedAddresses listed;
  if (target.firstPage <= 1) return listed;
  result.shopName = target.shopName;
  result.shopDescription = target.shopDescription;
  for (std::size_t i = 0; i < target.items.Size(); ++i) {
    if (std::optional<ST_PERLISTRECORD> record = target.items.Find(i)) {
      listed.insert(std::move(record->pageUrl));
    }
  }
  return listed;
}

PageResult AppendPage(std::vector<ST_PERLISTRECORD>& records, ListedAddresses& listed,
                      const ListTarget& target, RunEvents& events, bool originalThumbnails) {
  const bool fresh = std::any_of(records.begin(), records.end(), [&](const ST_PERLISTRECORD& r) {
    return listed.count(r.pageUrl) == 0;
  });
  if (!fresh) return PageResult::kNothingNew;
  for (ST_PERLISTRECORD& record : records) {
    listed.insert(record.pageUrl);
    if (originalThumbnails) record.thumbUrl = OriginalPictureAddress(record.thumbUrl);
    if (!AppendAndShow(record, target, events)) return PageResult::kStopped;
  }
  return PageResult::kAppended;
}

// Ends a crawl whose pager still offers a next page, saying why.
void EndCrawl(std::u16string reason, CrawlResult& result, RunEvents& events) {
  events.Detail(reason);
  result.ended = std::move(reason);
}

// After listing page `pageNumber` was appended: ends the crawl at the page
// limit; false when it ended.
bool BelowPageLimit(int pageNumber, std::size_t maxPages, CrawlResult& result, RunEvents& events) {
  if (static_cast<std::size_t>(pageNumber) < maxPages) return true;
  EndCrawl(FormatText(u"已获取%d页，停止获取", pageNumber), result, events);
  return false;
}

// Ends a crawl at a listing page whose items were all listed before.
void EndWithNothingNew(int pageNumber, bool offers, CrawlResult& result, RunEvents& events) {
  EndCrawl(offers ? FormatText(u"第%d页没有新的商品，停止获取", pageNumber)
                  : FormatText(u"第%d页没有新的宝贝，停止获取", pageNumber),
           result, events);
}

void CrawlSingleOffer(const std::u16string& pageTemplate, PageFetcher& fetcher,
                      const ListTarget& target, RunEvents& events, CrawlResult& result) {
  if (!FetchForCrawl(fetcher, pageTemplate, result)) return;
  ++result.pages;
  std::u16string page;
  fetcher.Decode(page);
  if (!TakeCompanyName(page, result, events)) return;
  CutTo(page, u"class=\"box-img", true);
  ST_PERLISTRECORD scratch;
  scratch.name = GetBetween(page, u"title=\"", u"\"", true);
  ReplaceAll(scratch.name, u"点击查看大图：", u"");
  scratch.pageUrl = pageTemplate;
  scratch.pictureCount = -1;
  scratch.accessFlags = 0;
  if (!AppendAndShow(scratch, target, events)) return;
  // The offer page parser works on this copy instead of fetching it again.
  fetcher.Decode(result.offerPage);
}

// Listing page `pageNumber` of a page template as text; false when the fetch
// fails or the page is empty. A NUL in the page reads as a space, so the items
// after it are still found. A page past the page cap (as sent, or once
// inflated) is read as far as the cap and the crawl goes on with it; the cut
// is kept as the crawl's failure, so the listing counts as cut short.
bool FetchListingPage(PageFetcher& fetcher, FormatString<const char*, int> format,
                      const std::string& templateUtf8, int pageNumber, std::u16string& page,
                      CrawlResult& result) {
  FetchResult fetched = fetcher.Fetch(FormatText(format, templateUtf8.c_str(), pageNumber));
  const bool capped = fetched.kind == FetchKind::kCap && !fetcher.response.body.empty();
  if (!fetched && !capped) {
    result.failure = std::move(fetched);
    return false;
  }
  ++result.pages;
  const bool whole = fetcher.Decode(page, DECODE_GZIP | DECODE_NUL_BLANK);
  if (capped || !whole) {
    fetched.kind = FetchKind::kCap;
    const int mib = static_cast<int>(kMaxPageBytes >> 20);
    fetched.reason = ToUtf8(FormatText(u"主机 %s 的第%d页超过%d MiB，只读取了前%d MiB",
                                       fetched.host.c_str(), pageNumber, mib, mib));
    result.failure = std::move(fetched);
  }
  return !page.empty();
}

// The digits at the start of `text`.
std::u16string_view LeadingDigits(std::u16string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= u'0' && text[n] <= u'9') ++n;
  return text.substr(0, n);
}

}  // namespace

std::u16string ItemIdOfAddress(std::u16string_view address) {
  const std::size_t query = address.find(u'?');
  if (query != std::u16string_view::npos) {
    for (std::size_t p = query; p != std::u16string_view::npos; p = address.find(u'&', p + 1)) {
      if (address.substr(p + 1).starts_with(u"id=")) {
        return std::u16string(LeadingDigits(address.substr(p + 4)));
      }
    }
  }
  const std::size_t offer = address.find(u"/offer/");
  if (offer == std::u16string_view::npos) return {};
  return std::u16string(LeadingDigits(address.substr(offer + 7)));
}

std::size_t AppendListRecord(ItemList& items, const ST_PERLISTRECORD& scratch) {
  ST_PERLISTRECORD record = scratch;
  record.title = record.name;
  // A name that cleans to nothing takes the item's id, so the item gets the
  // same folder on every run (and skip-downloaded finds it again).
  MakeValidFileName(record.name, ItemIdOfAddress(record.pageUrl));
  return items.AppendUniquelyNamed(std::move(record));
}

CrawlResult CrawlShopListing(const std::u16string& pageTemplate, const ListTarget& target,
                             RunEvents& events, std::size_t maxPages, bool originalThumbnails) {
  CrawlResult result;
  PageFetcher fetcher(target.cancel);
  fetcher.manners = target.manners;
  fetcher.stop = target.stop;
  if (FoundAfter(pageTemplate, u"item.")) {
    CrawlSingleItem(pageTemplate, fetcher, target, events, result);
    return result;
  }
  // The home page first, as a browser would come in; its answer is not used.
  if (target.firstPage <= 1) fetcher.Fetch(kMarketHomePage);

  const std::string templateUtf8 = ToUtf8(pageTemplate);
  std::u16string itemMarker = u"<dl class=\"item";
  ST_PERLISTRECORD scratch;
  std::u16string page;
  StringArray blocks;
  std::vector<ST_PERLISTRECORD> records;
  ListedAddresses listed = StartCrawl(target, result);
  bool morePages = true;
  for (int pageNumber = std::max(target.firstPage, 1); morePages; ++pageNumber) {
    if (!FetchListingPage(fetcher, u"%s&viewType=grid&pageNum=%d", templateUtf8, pageNumber, page,
                          result)) {
      return result;
    }
    if (pageNumber == 1) {
      result.shopName = ShopNameOfPage(page);
      result.shopDescription = StripTags(GetBetween(page, u"<ol>", u"</ol>", false));
    }

    // The last page: a "no next page" text or a disabled next link, or no
    // active next link at all.
    if (FoundAfter(page, u"没有下一页", 10) || FoundAfter(page, u"disable\">下一页", 10)) {
      morePages = false;
    }
    if (page.find(u">下一页</a>") == std::u16string::npos) morePages = false;

    if (FoundAfter(page, u"很抱歉，搜索到“<em>0</em>”个宝贝")) return result;

    // The item area: from the sort bar to the page-jump button.
    CutTo(page, u"排序：", false);
    const std::size_t jump = page.find(u"<button type=\"submit\">确定");
    if (jump != std::u16string::npos && jump > 0) page.resize(jump);

    if (SplitAt(blocks, page, itemMarker) < 1) {
      itemMarker = u"<div class=\"item\">";
      if (SplitAt(blocks, page, itemMarker) < 1) {
        WriteDump(target.dataDir, kTaobaoTmpFile, page);
        return result;
      }
    }
    // The page's records first: whether the page brings anything new is
    // known only from all of them.
    records.clear();
    bool linkError = false;
    for (std::size_t i = 1; i < blocks.size() && !linkError; ++i) {
      switch (ReadShopItem(blocks[i], scratch)) {
        case ItemResult::kRecord:
          records.push_back(scratch);
          break;
        case ItemResult::kSkipped:
          break;
        case ItemResult::kLinkError:
          linkError = true;
          break;
      }
    }
    const PageResult appended = AppendPage(records, listed, target, events, originalThumbnails);
    if (appended == PageResult::kStopped) return result;
    if (appended == PageResult::kAppended && target.pageDone)
      target.pageDone(pageNumber + 1, result);
    if (linkError) {
      std::u16string text;
      fetcher.Decode(text);
      WriteDump(target.dataDir, kLogErrFile, text);
      result.error = kLinkErrorMessage;
      events.Problem(Severity::kError, result.error);
      return result;
    }
    if (!morePages) break;
    if (appended == PageResult::kNothingNew) {
      EndWithNothingNew(pageNumber, false, result, events);
      break;
    }
    if (!BelowPageLimit(pageNumber, maxPages, result, events)) break;
  }
  return result;
}

CrawlResult CrawlOfferListing(const std::u16string& pageTemplate, const ListTarget& target,
                              RunEvents& events, std::size_t maxPages, bool originalThumbnails) {
  CrawlResult result;
  PageFetcher fetcher(target.cancel);
  fetcher.manners = target.manners;
  fetcher.stop = target.stop;
  if (FoundAfter(pageTemplate, u".com/offer")) {
    CrawlSingleOffer(pageTemplate, fetcher, target, events, result);
    return result;
  }

  const std::string templateUtf8 = ToUtf8(pageTemplate);
  ST_PERLISTRECORD scratch;
  std::u16string page;
  StringArray blocks;
  std::vector<ST_PERLISTRECORD> records;
  ListedAddresses listed = StartCrawl(target, result);
  bool morePages = true;
  for (int pageNumber = std::max(target.firstPage, 1); morePages; ++pageNumber) {
    if (!FetchListingPage(fetcher, u"%s&showType=window&pageNum=%d", templateUtf8, pageNumber, page,
                          result)) {
      return result;
    }
    if (FoundAfter(page, u"class=\"next-disabled")) morePages = false;
    if (pageNumber == 1 && !TakeCompanyName(page, result, events)) return result;

    CutTo(page, u"class=\"filters\"", true);
    KeepBefore(page, u"common-tips");
    if (SplitAt(blocks, page, u"class=\"image") < 1) return result;
    records.clear();
    for (std::size_t i = 1; i < blocks.size(); ++i) {
      std::u16string& block = blocks[i];
      // Offers with an empty link or title are kept as they are.
      scratch.pageUrl = GetBetween(block, u"href=\"", u"\"", true);
      scratch.name = GetBetween(block, u"title=\"", u"\"", true);
      scratch.thumbUrl = GetBetween(block, u"load-src=\"", u"\"", true);
      scratch.price = GetBetween(block, u"class=\"price\"><em>￥</em>", u"<", false);
      TrimWhiteSpace(scratch.price);
      scratch.pictureCount = -1;
      scratch.accessFlags = 0;
      records.push_back(scratch);
    }
    const PageResult appended = AppendPage(records, listed, target, events, originalThumbnails);
    if (appended == PageResult::kAppended && target.pageDone)
      target.pageDone(pageNumber + 1, result);
    if (appended == PageResult::kStopped || !morePages) break;
    if (appended == PageResult::kNothingNew) {
      EndWithNothingNew(pageNumber, true, result, events);
      break;
    }
    if (!BelowPageLimit(pageNumber, maxPages, result, events)) break;
  }
  return result;
}

}  // namespace bv
