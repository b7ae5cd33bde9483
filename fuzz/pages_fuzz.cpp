// The page parts that need no network: an offer page kept by a single-offer
// crawl, and an item description's picture addresses, through the picture list
// builder with name rules from the input. Every picture lands below the save
// folder under a safe name, and nothing is made outside the scratch folders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "FuzzSupport.h"
#include "MyCode/StringCtrl.h"
#include "model/TextFormat.h"
#include "runs/AppState.h"
#include "sites/ChangeSource.h"

namespace bv::fuzz {
namespace {

// Name rules from the input; a description is only read when the offer's own
// pictures are asked for alone, so no page is fetched.
NameRules RulesOf(Input& in, bool raw) {
  NameRules rules{};
  SetFixedText(rules.filePrefix, TextOf(in.Field(40), raw));
  SetFixedText(rules.fileSuffix, TextOf(in.Field(40), raw));
  SetFixedText(rules.replaceFrom, TextOf(in.Field(40), raw));
  SetFixedText(rules.replaceTo, TextOf(in.Field(40), raw));
  SetFixedText(rules.folderPrefix, TextOf(in.Field(40), raw));
  SetFixedText(rules.folderSuffix, TextOf(in.Field(40), raw));
  rules.options =
      static_cast<uint16_t>((in.Word() & ~OptSkipDownloadedBefore) | OptMainPicturesOnly);
  rules.fileNameBase = in.Byte() % 3;
  rules.folderNameMode = in.Byte() % 2;
  return rules;
}

}  // namespace
}  // namespace bv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace bv;
  using namespace bv::fuzz;
  const RunFolders folders = FreshRunFolders();
  const std::u16string& save = folders.save;

  Input in(data, size);
  const uint8_t flags = in.Byte();
  const bool raw = (flags & 1) != 0;
  const bool offerPage = (flags & 2) != 0;

  // The record as a crawler appends it.
  ItemList items;
  ST_PERLISTRECORD scratchRecord;
  scratchRecord.name = TextOf(in.Field(), raw);
  AppendListRecord(items, scratchRecord);
  FUZZ_CHECK(IsRecordName(items.Get(0).name));

  ItemJob job;
  job.record = items.Get(0);
  job.rules = RulesOf(in, raw);
  job.shopName = TextOf(in.Field(), raw);
  job.selectedCount = 1;
  job.listSize = 1;
  job.folder = save;
  job.dataDir = folders.data;
  const std::u16string page = TextOf(in.Rest(), raw);

  NullEvents events;
  PictureListBuilder builder(job, events);
  // An empty kept page would make the parser fetch the offer page itself.
  if (offerPage && !page.empty()) {
    job.offerPage = page;
    ParseOfferPage(job, builder, events);
  } else {
    // What the description reader does with a fetched document.
    std::unordered_set<std::u16string> seen;
    int number = 0;
    for (const std::u16string& address : DescriptionPictureAddresses(page)) {
      FUZZ_CHECK(address.starts_with(u"http://") || address.starts_with(u"https://"));
      FUZZ_CHECK(seen.insert(address).second);
      ++number;
      if (!builder.Add(address, FormatText(u"描述_%d", number), u"")) break;
    }
  }
  CheckBatchBelow(builder.Batch(), save);
  CheckRunConfined();
  return 0;
}
