// Whole pages through the real list and download drivers: the fuzzed page is
// served by the in-process fixture server (the process's proxy) under the
// marketplaces' host names, as listing page, item page, offer page and
// description alike. The list driver crawls and names the shop folders; the
// download driver parses every record's page and writes its download list
// instead of fetching pictures. Every record name is a safe component and
// nothing is made outside the save and data folders.
//
// Every fetch ends with the engine's 10 ms pause per network read, so this
// target runs at a few inputs per second; the pages target covers the
// parsers' pure parts at full speed.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "FixtureServer.h"
#include "FuzzSupport.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"
#include "runs/AppState.h"
#include "runs/Drivers.h"

namespace bv::fuzz {
namespace {

// Requests answered with a page per input, for listing hosts and for item
// hosts; later ones get 404, so a listing whose every page says "next" ends.
constexpr int kServedListingPages = 3;
constexpr int kServedItemPages = 6;

constexpr const char16_t* kAddresses[] = {
    u"http://shop1.taobao.com/",
    u"http://shop1.taobao.com/search.htm?q=x",
    u"http://item.taobao.com/item.htm?id=1",
    u"http://shop1.1688.com/page/offerlist.htm",
    u"http://detail.1688.com/offer/1.html",
};

// What the server answers for the current input.
struct Served {
  std::mutex mutex;
  std::string listingPage;  // listing and offer pages
  std::string itemPage;     // item pages and descriptions
  bool gzip = false;
  bool gbk = false;
  int listingLeft = 0;
  int itemLeft = 0;
};

// Lives until the process ends, like the server whose threads may still be
// answering from it when the replay exits.
Served& Pages() {
  static auto* served = new Served();
  return *served;
}

bool IsItemHost(const std::string& host) {
  return host.starts_with("item.") || host.starts_with("detail.") || host.starts_with("dsc.") ||
         host.starts_with("desc.") || host.find("tmall") != std::string::npos;
}

fixture::Response Answer(const fixture::Request& request) {
  Served& served = Pages();
  std::lock_guard lock(served.mutex);
  const bool item = IsItemHost(request.host);
  int& left = item ? served.itemLeft : served.listingLeft;
  if (left <= 0) return fixture::Response::WithStatus(404);
  --left;
  const std::string& page = item ? served.itemPage : served.listingPage;
  fixture::Response response =
      fixture::Response::Ok(served.gzip ? fixture::Gzip(page) : page,
                            served.gbk ? "text/html; charset=GBK" : "text/html");
  if (served.gzip) response.AddHeader("Content-Encoding: gzip");
  return response;
}

fixture::FixtureServer& Server() {
  static fixture::FixtureServer* server = [] {
    auto* s = new fixture::FixtureServer();  // lives until the process ends
    s->SetFallback(Answer);
    s->UseAsProxy();
    InitHttpClient();
    return s;
  }();
  return *server;
}

}  // namespace
}  // namespace bv::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bv::fuzz::Server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace bv;
  using namespace bv::fuzz;
  fixture::FixtureServer& server = Server();
  server.ClearLog();  // the log would grow with every input
  const RunFolders folders = FreshRunFolders();
  const std::u16string& save = folders.save;

  Input in(data, size);
  const uint8_t flags = in.Byte();
  const std::u16string address = kAddresses[(flags & 7) % std::size(kAddresses)];
  NameRules rules{};
  SetFixedText(rules.folderPrefix, FromUtf8(in.Field(40)));
  SetFixedText(rules.folderSuffix, FromUtf8(in.Field(40)));
  rules.options = static_cast<uint16_t>(
      (in.Word() & (OptNameListFile | OptMainPicturesOnly | OptDescriptionPicturesOnly)) |
      OptThunderListOnly);
  rules.fileNameBase = in.Byte() % 3;
  rules.folderNameMode = in.Byte() % 2;
  const std::size_t listingSize = in.Word();
  {
    Served& served = Pages();
    std::lock_guard lock(served.mutex);
    served.gzip = (flags & 8) != 0;
    served.gbk = (flags & 16) != 0;
    served.listingLeft = kServedListingPages;
    served.itemLeft = kServedItemPages;
    const std::string rest = in.Rest();
    served.listingPage = rest.substr(0, std::min(listingSize, rest.size()));
    served.itemPage = rest.substr(served.listingPage.size());
  }

  AppState state;
  state.ready = true;
  state.dataDir = folders.data;
  NullEvents events;
  ListRequest list;
  list.address = address;
  list.downloadSingleRecord = false;
  list.saveFolder = save;
  list.rules = rules;
  GetListFunc(state, events, list);

  for (std::size_t i = 0; i < state.items.Size(); ++i) {
    FUZZ_CHECK(IsRecordName(state.items.Get(i).name));
  }
  const ListingInfo listing = state.Listing();
  for (const std::u16string& level : {listing.shopFolder, listing.descriptionFolder}) {
    if (!level.empty()) FUZZ_CHECK(LiesBelow(save + level, save));
  }

  DownloadRequest download;
  download.subKind = state.subKind;
  download.saveFolder = save;
  for (std::size_t i = 0; i < std::min<std::size_t>(state.items.Size(), 3); ++i) {
    download.records.push_back(i);
  }
  download.params = DownloadParams{0, 0, 1, 10};
  download.rules = rules;
  download.listing = listing;
  if (!download.records.empty()) DownloadDriverFunc(state, events, download);
  CheckRunConfined();
  return 0;
}
