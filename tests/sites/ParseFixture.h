// Shared set-up of the picture list and page parser tests: an application
// state for the marketplace kind with a save folder in a fresh temporary
// folder (which is also the current folder, where page dumps land), a
// recording window, and a fixture server acting as the HTTP proxy.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FixtureServer.h"
#include "MyCode/StringCtrl.h"
#include "RecordingWindow.h"
#include "TestFiles.h"
#include "runs/AppState.h"
#include "sites/ChangeSource.h"

namespace bv::parse_test {

using bv::test::ReadBytes;
using bv::test::WriteBytes;

namespace fs = std::filesystem;

// UTF-16LE bytes of a UTF-8 text, as the program's text files hold them.
inline std::string Utf16Le(std::string_view utf8) {
  std::string bytes;
  for (const char16_t c : FromUtf8(utf8)) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

inline std::vector<std::string> Utf8List(const std::vector<std::u16string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::u16string& t : texts) out.push_back(ToUtf8(t));
  return out;
}

class NamingTest : public testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    dir = fs::temp_directory_path() /
          ("bv-parse-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    fs::remove_all(dir);
    fs::create_directories(dir / "save");
    previous = fs::current_path();
    fs::current_path(dir);
    saveFolder = FromUtf8((dir / "save").string() + "/");
    state.serviceKind = kMarketplaceKind;
    Rules().fileNameBase = kNameFromDescription;
    Rules().folderNameMode = kNoItemFolder;
    StartItem();
  }
  void TearDown() override {
    fs::current_path(previous);
    fs::remove_all(dir);
  }

  NameRules& Rules() { return state.saved.nameRules[kMarketplaceKind]; }

  // What the download driver does before each item: the next picture starts
  // a new item.
  void StartItem() {
    builder.reset();
    state.downloadStop.Renew();
  }

  // Appends a listing record as a crawler does; returns its index.
  std::size_t AddRecord(const std::string& name, const std::string& pageUrl = "") {
    ST_PERLISTRECORD scratch;
    scratch.name = FromUtf8(name);
    scratch.pageUrl = FromUtf8(pageUrl);
    return AppendListRecord(state.items, scratch) - 1;
  }

  // The item of `record` as the download driver describes it, and its
  // picture list builder (made on the item's first use).
  PictureListBuilder& Builder(std::size_t record, RecordingWindow* to = nullptr) {
    if (!builder) {
      job = ItemJob{};
      job.recordIndex = record;
      job.record = state.items.Get(record);
      job.rules = Rules();
      job.ext = ext;
      job.shopName = shopName;
      job.selectedCount = selectedCount;
      job.listSize = static_cast<int>(state.items.Size());
      job.folder = saveFolder;
      job.offerPage = offerPage;
      job.stop = state.downloadStop.Token();
      builder = std::make_unique<PictureListBuilder>(job, to ? *to : window);
    }
    return *builder;
  }

  bool Add(const std::string& address, const std::string& suggestedName, std::size_t record,
           const std::string& headerText = "") {
    return Builder(record).Add(FromUtf8(address), FromUtf8(suggestedName), FromUtf8(headerText));
  }

  // Runs a page parser on a new item.
  ItemParse ParseItem(std::size_t record, RecordingWindow* to = nullptr) {
    StartItem();
    parse = ParseItemPage(job, Builder(record, to), to ? *to : window);
    return parse;
  }
  ItemParse ParseOffer(std::size_t record, RecordingWindow* to = nullptr) {
    StartItem();
    parse = ParseOfferPage(job, Builder(record, to), to ? *to : window);
    return parse;
  }

  const DownloadBatch& Batch() {
    static const DownloadBatch kEmpty;
    return builder ? builder->Batch() : kEmpty;
  }
  std::vector<std::string> FileNames() { return Utf8List(Batch().fileNames); }
  std::vector<std::string> Urls() { return Utf8List(Batch().urls); }

  AppState state;
  RecordingWindow window;
  fs::path dir;
  fs::path previous;
  std::u16string saveFolder;  // ends with "/"
  // What the run's request gives every item.
  ExtendedSettings ext;
  std::u16string shopName;
  int selectedCount = 0;
  std::u16string offerPage;
  ItemJob job;
  std::unique_ptr<PictureListBuilder> builder;
  ItemParse parse;
};

// Pages come from the fixture server under the marketplaces' own host names.
class PageTest : public NamingTest {
 protected:
  void SetUp() override {
    NamingTest::SetUp();
    server.UseAsProxy();
  }

  // Requests the server got for `host`, as full URLs.
  std::vector<std::string> RequestsTo(const std::string& host) const {
    std::vector<std::string> urls;
    for (const fixture::Request& r : server.Requests()) {
      if (r.host == host && r.method == "GET") urls.push_back(r.url);
    }
    return urls;
  }

  fixture::FixtureServer server;
};

}  // namespace bv::parse_test
