// The listing crawlers, the item page parsers and the picture list builder:
// everything that turns a marketplace address into listing records and an
// item into its pictures. The drivers that run them are in Drivers.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "MyCode/PictureStore.h"
#include "MyCode/URLSource2.h"
#include "model/ItemList.h"
#include "model/PictureBatch.h"
#include "model/SavedSettings.h"

namespace bv {

class PageManners;
class RunEvents;

// The marketplace page fetched before the first page of a shop listing.
extern const char16_t* const kMarketHomePage;

// The dump files written into the data folder.
extern const char* const kLogErrFile;     // a page a parser could not read
extern const char* const kTaobaoTmpFile;  // a listing page without item blocks

// The marketplace's id of an item from its page address: the "id=" value of
// a Taobao or Tmall item page, the number of a 1688 offer page; empty when the
// address shows none.
std::u16string ItemIdOfAddress(std::u16string_view address);

// Adds a copy of `scratch` under a cleaned name unique within the list;
// returns the new size of the list. A name that cleans to nothing (or to a
// name too long) becomes the item's id from its address, or the local time
// stamp when the address shows no id.
std::size_t AppendListRecord(ItemList& items, const ST_PERLISTRECORD& scratch);

// What a crawl found besides the records it appended to the list.
struct CrawlResult {
  std::u16string shopName;         // cleaned, not yet a folder level
  std::u16string shopDescription;  // raw text of the shop's description line
  std::u16string offerPage;        // a single offer's page, kept for its parser
  std::size_t pages = 0;           // listing pages fetched
  // The fetch that ended the crawl, when it failed for a transport reason; or
  // a listing page that was read only as far as the page cap (kCap).
  std::optional<FetchResult> failure;
  // Why the crawl ended while the pager still offered a next page (a page
  // that brought no item not listed before, or the page limit), as the
  // status line shows it; empty otherwise.
  std::u16string ended;
  // The error message the crawl showed when it could not go on (a link that
  // makes no address, a supplier page without its company name); empty
  // otherwise.
  std::u16string error;
};

// The listing pages a crawl fetches at most, so that a pager that never ends
// cannot keep the crawl going for ever.
constexpr std::size_t kMaxListingPages = 2000;

// Where a crawl puts the records it lists, and what ends it.
struct ListTarget {
  ItemList& items;
  std::u16string dataDir;  // where unreadable pages are dumped, ends with "/"
  // The list run's stop: the crawl ends after the record it is on.
  std::stop_token stop;
  // Set when the program closes: a page fetch still running ends at once.
  const std::atomic<bool>* cancel = nullptr;
  // When given, records are appended only while it is set (start-up done).
  const std::atomic<bool>* ready = nullptr;
  // The run's page manners (spacing, busy servers, checks); none when null.
  PageManners* manners = nullptr;
  // A crawl that goes on where one was cut short: the listing page to fetch
  // first, and the shop's name and description as the pages before it gave
  // them (their records are in `items` already).
  int firstPage = 1;
  std::u16string shopName{};
  std::u16string shopDescription{};
  // Called after every listing page whose records were appended, with the
  // page the crawl would fetch next: where the caller keeps the state.
  std::function<void(int nextPage, const CrawlResult& result)> pageDone{};
  // Called on every record before it is appended: where the caller marks
  // what changed since an earlier listing.
  std::function<void(ST_PERLISTRECORD& record)> mark{};
};

// Crawls a Taobao or Tmall listing (shop, category, search) page by page into
// listing records, or a single item page into one record. `pageTemplate`
// already carries a query string. Appends to target.items, ends on the
// target's stop, and dumps unreadable pages into target.dataDir.
// A page's records are appended only when one of them has an item address
// not listed yet; a page without one ends the crawl, and so does page
// `maxPages` (the reason goes to the status line and into `ended`). With
// `originalThumbnails` the records' list pictures are the original pictures.
CrawlResult CrawlShopListing(const std::u16string& pageTemplate, const ListTarget& target,
                             RunEvents& events, std::size_t maxPages = kMaxListingPages,
                             bool originalThumbnails = false);

// Crawls a 1688 offer list page by page, or a single offer (whose page is
// returned for the offer page parser). Ends as a shop listing does on a page
// that brings nothing new and at page `maxPages`.
CrawlResult CrawlOfferListing(const std::u16string& pageTemplate, const ListTarget& target,
                              RunEvents& events, std::size_t maxPages = kMaxListingPages,
                              bool originalThumbnails = false);

// One item of a download run: everything its parser and picture list builder
// need, copied from the run's request.
struct ItemJob {
  std::size_t recordIndex = 0;
  ST_PERLISTRECORD record;
  NameRules rules{};        // of the run's service kind
  ExtendedSettings ext;     // read at the start of the run
  std::u16string shopName;  // the "?8" escape
  int selectedCount = 0;    // the "?6" escape: records chosen for the run
  int listSize = 0;         // the "?7" escape
  std::u16string folder;    // shop folder the item folder goes into, ends with "/"
  // The run's save folder, ending with "/": nothing of the item is written
  // outside it. Empty: `folder` is that limit.
  std::u16string saveFolder;
  std::u16string dataDir;         // where unreadable pages are dumped, ends with "/"
  std::u16string offerPage;       // a single offer's page fetched by the crawl
  bool originalPictures = false;  // every picture address to its original picture
  // The run's stop: collecting ends when it is asked.
  std::stop_token stop;
  // Set when the window closes: page fetches end at once.
  const std::atomic<bool>* cancel = nullptr;
  // The pause after every network read of its pages (none in fast mode).
  uint32_t readPauseMs = kReadPauseMs;
  // The run's rate limit, shared with its pictures; none when null.
  RateLimit* rateLimit = nullptr;
  // The run's page manners (spacing, busy servers, checks); none when null.
  PageManners* manners = nullptr;
};

// The folder the item's pictures go into (the shop folder when the rules
// make no folder per item), ending with "/".
std::u16string ItemFolderOf(const ItemJob& job);

// The picture list builder: every picture a page parser finds gets its file
// name here and joins the item's batch. On the first picture it creates the
// item folder and reads its marker.
class PictureListBuilder {
 public:
  PictureListBuilder(const ItemJob& job, RunEvents& events);

  // Adds one picture under a name from the naming rules. Returns false when
  // the parser must stop collecting: a stop was asked, or (skipping what was
  // downloaded before) this is the first picture of the item's last completed
  // download, which is then not added.
  bool Add(std::u16string_view address, std::u16string_view suggestedName,
           std::u16string_view headerText);

  // Collecting has ended early (see Add).
  bool Ended() const;
  // The item's last completed download was reached.
  bool ReachedDownloaded() const { return reachedDownloaded_; }
  // The item folder's marker: the first address of its last completed download.
  const std::u16string& Marker() const { return marker_; }
  // A path of the item (its folder, a picture, its source-name file) that
  // lies outside the save folder; empty when there is none. Such an item
  // fails: collecting ends, its batch is emptied, and that path was not
  // created.
  const std::u16string& OutsidePath() const { return outsidePath_; }

  // The pictures added from now on come from the item description.
  void StartDescription() { descriptionStart_ = batch_.Size(); }
  // The batch index of the first description picture (SIZE_MAX before any
  // was looked for): the pictures before it are main pictures.
  std::size_t DescriptionStart() const { return descriptionStart_; }

  const DownloadBatch& Batch() const { return batch_; }
  DownloadBatch TakeBatch() { return std::move(batch_); }

  // The "(n)" names tried so far against the batch's names: at most one that
  // fails per name in the batch, plus one per picture, so that naming stays
  // linear in the number of pictures.
  std::size_t CounterNamesTried() const { return counterNamesTried_; }

 private:
  void OpenItemFolder();
  // True when `path` lies within the save folder; otherwise fails the item.
  bool Confined(const std::u16string& path);
  bool Taken(const std::u16string& fileName) const;

  const ItemJob& job_;
  RunEvents& events_;
  DownloadBatch batch_;
  std::u16string marker_;  // first address of the item's last completed download
  std::u16string outsidePath_;
  FolderConfinement confinement_;
  bool reachedDownloaded_ = false;
  std::size_t descriptionStart_ = SIZE_MAX;
  // The batch's file names, case folded as the uniqueness test compares them.
  std::unordered_set<std::u16string> takenNames_;
  // The next "(n)" to try for a numbering base as it is cut for a counter of
  // a number of digits, and an extension (all case folded, as names are
  // compared): every lower one of those digits is already taken.
  std::unordered_map<std::u16string, unsigned> nextCounter_;
  std::size_t counterNamesTried_ = 0;
};

// The hosts of a Tmall item and of the same item sold as a combo.
extern const char16_t* const kItemHost;
extern const char16_t* const kComboItemHost;

// What a page parser found besides the pictures it handed to the builder.
struct ItemParse {
  std::u16string price;        // the price text as the page gives it
  std::u16string titlePrefix;  // put in front of every picture name
  // The fetch of the item page; when it failed no picture of the item is known.
  FetchResult pageFetch;
  bool unreadable = false;  // the page was dumped to log.err and the user told
};

// Collects the main and description pictures of a Taobao or Tmall item page.
ItemParse ParseItemPage(const ItemJob& job, PictureListBuilder& builder, RunEvents& events);

// Collects the main and description pictures of a 1688 offer page (the page
// kept by a single-offer crawl, or fetched).
ItemParse ParseOfferPage(const ItemJob& job, PictureListBuilder& builder, RunEvents& events);

// The picture addresses of an item description (HTML, or HTML inside a
// script string): <img> sources and background pictures, scheme-less
// addresses made absolute, data: addresses, tracking pixels and repeats left
// out, in document order. A tag that is not closed ends where the next <img
// begins; a url( that is not closed before the next url( gives no picture.
// Takes time linear in the document.
std::vector<std::u16string> DescriptionPictureAddresses(std::u16string_view document);

}  // namespace bv
