/*
 * Records runs in the data folder's catalogue. CatalogueOf opens the catalogue once under
 * catalogueMutex and shares it between runs. A ListingChanges is used in this order: it is
 * constructed, then Mark is called on each record and PageDone after each page, then Finish is
 * called once. The constructor reads the last complete crawl of the address and starts a new
 * crawl. Mark compares each record with that snapshot, PageDone writes the rows gathered so far,
 * and Finish writes the rest, gathers the items no longer listed and ends the crawl. When crawl_
 * is 0, whether because the catalogue was missing or unusable or because Finish has already run,
 * every later call does nothing.
 */
#include "runs/CatalogueRuns.h"

#include <ctime>

#include "MyCode/StringCtrl.h"
#include "model/TextFormat.h"
#include "sites/ChangeSource.h"
#include "sites/PictureAddress.h"

namespace bv {

namespace {

int64_t Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

// The host of an address, lower case; empty when it has none.
std::string HostOf(std::u16string_view address) {
  const std::size_t slashes = address.find(u"//");
  if (slashes == std::u16string_view::npos) return {};
  std::u16string_view rest = address.substr(slashes + 2);
  rest = rest.substr(0, rest.find_first_of(u"/?#:"));
  std::string host = ToUtf8(rest);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

// A list picture's address as it is compared: its original picture, without
// the scheme, so a new size or scheme is no new picture.
std::string ComparedPicture(std::string_view address) {
  // Compares from the "//" onward, so http and https forms of the same original picture are equal.
  std::u16string original = OriginalPictureAddress(FromUtf8(address));
  const std::size_t slashes = original.find(u"//");
  if (slashes != std::u16string::npos) original.erase(0, slashes);
  return ToUtf8(original);
}

}  // namespace

std::shared_ptr<Catalogue> CatalogueOf(AppState& state, const OwnSettings& own) {
  // The lock makes sure that two runs starting together open the file only once. Later runs get
  // the same object.
  if (!own.catalogue) return nullptr;
  const std::lock_guard lock(state.catalogueMutex);
  if (!state.catalogue) {
    state.catalogue = Catalogue::Open(ToUtf8(state.dataDir + std::u16string(kCatalogueFileName)));
  }
  return state.catalogue;
}

void TellCatalogueProblem(Catalogue* catalogue, RunEvents& events) {
  if (!catalogue || !catalogue->TakeProblemToTell()) return;
  events.Problem(Severity::kWarning, u"无法使用宝贝目录（" + FromUtf8(catalogue->Path()) + u"）：" +
                                         FromUtf8(catalogue->Problem()) +
                                         u"。获取和下载照常进行，但不记入目录");
}

std::string ServiceOfItem(std::u16string_view pageUrl) {
  const std::string host = HostOf(pageUrl);
  // Matches by suffix, so "detail.tmall.com" gives "tmall". Any other host, including an empty
  // one, gives "taobao".
  if (host.ends_with("tmall.com")) return "tmall";
  if (host.ends_with("1688.com")) return "1688";
  return "taobao";
}

CatalogueRow CatalogueRowOf(const ST_PERLISTRECORD& record) {
  CatalogueRow row;
  row.service = ServiceOfItem(record.pageUrl);
  row.marketId = ToUtf8(ItemIdOfAddress(record.pageUrl));
  // When no item id can be taken, the whole page address becomes the key, so the record still has
  // a non-empty marketId.
  if (row.marketId.empty()) row.marketId = ToUtf8(record.pageUrl);
  row.title = ToUtf8(record.title.empty() ? record.name : record.title);
  row.price = ToUtf8(record.price);
  row.pageUrl = ToUtf8(record.pageUrl);
  row.thumbUrl = ToUtf8(record.thumbUrl);
  row.change = record.change;
  row.oldPrice = ToUtf8(record.oldPrice);
  return row;
}

ListingChanges::ListingChanges(std::shared_ptr<Catalogue> catalogue, const std::u16string& address,
                               Catalogue::RunId run)
    : catalogue_(std::move(catalogue)) {
  // Leaving crawl_ at 0 turns Mark and Finish into no-ops. The snapshot is read before BeginCrawl,
  // so it describes an earlier crawl and not the one starting here.
  if (!catalogue_ || !catalogue_->Usable()) return;
  const std::string where = ToUtf8(address);
  last_ = catalogue_->LastCompleteCrawl(where);
  counts_.compared = last_.has_value();
  crawl_ = catalogue_->BeginCrawl(where, ServiceOfItem(address), run, Now());
}

void ListingChanges::Mark(ST_PERLISTRECORD& record) {
  // Every record is kept for writing, even on a first listing. Records are only marked, and only
  // recorded in seen_, when a snapshot exists.
  if (!catalogue_ || crawl_ == 0) return;
  CatalogueRow& row = listed_.emplace_back(CatalogueRowOf(record));
  if (!last_) return;
  seen_.insert(row.marketId);
  const auto found = last_->items.find(row.marketId);
  // Only the first matching mark is set, in the order new, price changed, picture changed. A
  // record whose price and picture both changed is counted once, as a price change. For example,
  // "15.00" against "12.00" gives kPriceChanged with oldPrice "12.00". An empty price on either
  // side is never compared.
  if (found == last_->items.end()) {
    record.change = ChangeMark::kNew;
    ++counts_.added;
  } else if (!row.price.empty() && !found->second.price.empty() &&
             row.price != found->second.price) {
    record.change = ChangeMark::kPriceChanged;
    record.oldPrice = FromUtf8(found->second.price);
    row.oldPrice = found->second.price;
    ++counts_.priceChanged;
  } else if (!row.thumbUrl.empty() && !found->second.thumbUrl.empty() &&
             ComparedPicture(row.thumbUrl) != ComparedPicture(found->second.thumbUrl)) {
    record.change = ChangeMark::kPictureChanged;
    ++counts_.pictureChanged;
  }
  row.change = record.change;
}

void ListingChanges::PageDone(const std::u16string& shopName) {
  if (listed_.empty()) return;
  // An empty page writes nothing. clear() makes the moved-from vector empty again for the next
  // page.
  catalogue_->AddListingPage(crawl_, ToUtf8(shopName), std::move(listed_), Now());
  listed_.clear();
}

std::vector<ST_PERLISTRECORD> ListingChanges::Finish(const std::u16string& shopName,
                                                     bool complete) {
  std::vector<ST_PERLISTRECORD> gone;
  if (!catalogue_ || crawl_ == 0) return gone;
  PageDone(shopName);
  std::vector<CatalogueRow> goneRows;
  // Items are reported gone only for a complete crawl that has a previous crawl to compare with. A
  // stopped listing has not seen every page, so its unseen items are not reported. The items
  // follow the previous crawl's order.
  if (complete && last_) {
    for (const std::string& id : last_->order) {
      if (seen_.count(id) == 0) goneRows.push_back(last_->items.at(id));
    }
    catalogue_->FillItems(goneRows);
    for (CatalogueRow& was : goneRows) {
      was.change = ChangeMark::kGone;
      ST_PERLISTRECORD record;
      record.name = FromUtf8(was.title);
      record.title = record.name;
      record.pageUrl = FromUtf8(was.pageUrl);
      record.thumbUrl = FromUtf8(was.thumbUrl);
      record.price = FromUtf8(was.price);
      record.change = ChangeMark::kGone;
      gone.push_back(std::move(record));
    }
    counts_.gone = gone.size();
  }
  // The crawl is ended even when it is incomplete, in which case goneRows is empty. Resetting
  // crawl_ makes a second Finish return nothing.
  catalogue_->EndCrawl(crawl_, complete, std::move(goneRows), Now());
  crawl_ = 0;
  return gone;
}

std::u16string ChangesText(const ChangeCounts& counts) {
  // The %d conversions accept only signed arguments, so each count is cast to int.
  return FormatText(u"与上次相比：新%d个，变价%d个，改图%d个，下架%d个",
                    static_cast<int>(counts.added), static_cast<int>(counts.priceChanged),
                    static_cast<int>(counts.pictureChanged), static_cast<int>(counts.gone));
}

}  // namespace bv
