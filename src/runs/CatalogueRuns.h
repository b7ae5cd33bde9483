// How runs record into the catalogue: a listing's records page by page with
// their change marks against its last complete crawl, a download's finished
// items with their saved pictures, and a listing opened from the history.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalogue/Catalogue.h"
#include "model/ItemList.h"
#include "model/Outcomes.h"
#include "model/RunEvents.h"
#include "runs/AppState.h"
#include "runs/OwnSettings.h"

namespace bv {

// The catalogue of the state's data folder, opened on first use and kept;
// null when the `catalogue` setting is off. One that cannot be used is
// returned all the same (its writes are dropped): see TellCatalogueProblem.
std::shared_ptr<Catalogue> CatalogueOf(AppState& state, const OwnSettings& own);

// Says once, as a warning, why the catalogue cannot be used.
void TellCatalogueProblem(Catalogue* catalogue, RunEvents& events);

// The catalogue's service name of an item page address: "tmall", "1688" or
// "taobao".
std::string ServiceOfItem(std::u16string_view pageUrl);

// A record as the catalogue keeps it.
CatalogueRow CatalogueRowOf(const ST_PERLISTRECORD& record);

// One listing's crawl as the catalogue sees it: marks each record against
// the last complete crawl of the same address as it is listed, writes the
// records page by page, and at the end gives the items no longer listed.
class ListingChanges {
 public:
  // Reads the last complete crawl of `address`; null `catalogue`: nothing is
  // marked or written.
  ListingChanges(std::shared_ptr<Catalogue> catalogue, const std::u16string& address,
                 Catalogue::RunId run);

  // Sets the record's mark (nothing on a first listing) and keeps it for
  // the catalogue. Called on every record as it is listed.
  void Mark(ST_PERLISTRECORD& record);
  // Writes the records listed since the last call (one transaction).
  void PageDone(const std::u16string& shopName);
  // Ends the crawl. A complete one returns the items of the last crawl that
  // it no longer lists, marked kGone, for the end of the list.
  std::vector<ST_PERLISTRECORD> Finish(const std::u16string& shopName, bool complete);
  const ChangeCounts& Counts() const { return counts_; }

 private:
  std::shared_ptr<Catalogue> catalogue_;
  std::optional<CrawlSnapshot> last_;
  Catalogue::CrawlId crawl_ = 0;
  std::vector<CatalogueRow> listed_;  // marked, not yet written
  std::unordered_set<std::string> seen_;
  ChangeCounts counts_;
};

// The status line's account of the marks: "与上次相比：新3个，变价1个，改图0个，下架2个".
std::u16string ChangesText(const ChangeCounts& counts);

}  // namespace bv
