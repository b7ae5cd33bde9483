// The list and download drivers, the listing crawlers, the item page parsers
// and the picture list builder: everything that turns a marketplace address
// into listing records and an item into its pictures.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "AppState.h"

namespace bv {

class IMainWindow;

// The marketplace page fetched before the first page of a shop listing.
extern const char16_t* const kMarketHomePage;

// The dump files written into the data folder (the current folder).
extern const char* const kLogErrFile;     // a page a parser could not read
extern const char* const kTaobaoTmpFile;  // a listing page without item blocks

// Adds a copy of `scratch` under a cleaned name unique within the list;
// returns the new size of the list.
std::size_t AppendListRecord(ItemList& items, const ST_PERLISTRECORD& scratch);

// Crawls a Taobao or Tmall listing (shop, category, search) page by page into
// listing records, or a single item page into one record. `pageTemplate`
// already carries a query string.
void CrawlShopListing(const std::u16string& pageTemplate, AppState& state, IMainWindow& window);

// Crawls a 1688 offer list page by page, or a single offer (whose page is
// kept in state.scratchText for the offer page parser).
void CrawlOfferListing(const std::u16string& pageTemplate, AppState& state, IMainWindow& window);

// Adds one picture of the item of record `recordIndex` to the download batch:
// decides its file name from the current service's naming rules, creates the
// item folder on the item's first picture and reads its marker, and applies
// the skip rule (downloadState becomes 2 when the picture is the first one of
// the item's last completed download).
void AddPicture(AppState& state, IMainWindow& window, std::u16string_view address,
                std::u16string_view suggestedName, std::u16string_view headerText,
                std::size_t recordIndex);

// The hosts of a Tmall item and of the same item sold as a combo.
extern const char16_t* const kItemHost;
extern const char16_t* const kComboItemHost;

// Collects the main and description pictures of a Taobao or Tmall item page.
// Leaves the price text in state.scratchText and the picture name prefix in
// state.itemTitle.
void ParseItemPage(AppState& state, IMainWindow& window, std::size_t recordIndex);

// Collects the main and description pictures of a 1688 offer page (the page
// kept in state.scratchText by a single-offer crawl, or fetched).
void ParseOfferPage(AppState& state, IMainWindow& window, std::size_t recordIndex);

// The picture addresses of an item description (HTML, or HTML inside a
// script string): <img> sources and background pictures, scheme-less
// addresses made absolute, data: addresses, tracking pixels and repeats left
// out, in document order.
std::vector<std::u16string> DescriptionPictureAddresses(std::u16string_view document);

}  // namespace bv
