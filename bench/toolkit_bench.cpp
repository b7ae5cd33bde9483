// How much the marker walk of a listing page costs compared with one plain
// search pass over the same page.
//
// The walk is what a listing crawler does: split the page into item blocks at
// the item marker, then cut five fields out of every block (some with advance).
// The peer is a single linear search over the page for a marker that does not
// occur. The figure of interest is walk / plain.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "MyCode/StringCtrl.h"

namespace {

constexpr std::size_t kItems = 500;
constexpr std::size_t kPageUnits = 1024 * 1024;  // UTF-16 code units: 2 MiB
constexpr int kRuns = 31;

// Joins the pieces into one string.
template <typename... Pieces>
std::string Cat(const Pieces&... pieces) {
  std::string out;
  (out += ... += pieces);
  return out;
}

std::u16string Widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// A listing page: a head, 500 item blocks with link, title, price, picture and
// sales fields padded with the mark-up that surrounds them on a real page, and
// a tail. About 2 Mi code units in all.
std::u16string MakePage() {
  const std::u16string head = Widen(
      "<!DOCTYPE html><html><head><meta charset=\"gbk\"><title>shop</title></head><body>"
      "<div class=\"shop-hd\"><a class=\"shop-name\" href=\"//shop.example/\">shop</a></div>"
      "<div class=\"item-list\">");
  const std::u16string tail = Widen("</div><div class=\"pagination\">1 2 3</div></body></html>");
  const std::size_t blockUnits = (kPageUnits - head.size() - tail.size()) / kItems;

  std::u16string page = head;
  for (std::size_t i = 0; i < kItems; ++i) {
    const std::string n = std::to_string(100000 + i);
    std::u16string block =
        Widen(Cat("<dl class=\"item\" data-id=\"", n,
                  "\"><dt class=\"photo\"><a target=\"_blank\" href=\"//item.example/item.htm?id=5",
                  n, "\"><img alt=\"\" data-ks-lazyload=\"//img.example/bao/", n,
                  ".jpg\" src=\"//img.example/s.gif\"></a></dt><dd class=\"detail\">"
                  "<a class=\"item-name\" href=\"//item.example/item.htm?id=5",
                  n, "\">"));
    block += u"\u590F\u5B63\u65B0\u6B3E\u8FDE\u8863\u88D9 ";  // a title in Chinese
    block += Widen(n + "</a><div class=\"attribute\">");
    // Filler mark-up between the title and the price, as on a real page.
    while (block.size() + 400 < blockUnits) {
      block += Widen(
          "<div class=\"attr\"><span class=\"k\">colour</span><span class=\"v\">"
          "red</span></div>");
    }
    block +=
        Widen(Cat("</div><div class=\"cprice-area\"><span class=\"symbol\">&yen;</span>"
                  "<span class=\"c-price\">",
                  std::to_string(10 + i % 90),
                  ".00 </span></div><div class=\"sale-area\"><span class=\"sale-num\">",
                  std::to_string(i * 7 % 1000), "</span></div></dd></dl>"));
    block.resize(std::max(block.size(), blockUnits), u' ');
    page += block;
  }
  page += tail;
  return page;
}

struct WalkResult {
  std::size_t blocks = 0;
  std::size_t fieldUnits = 0;  // keeps the work observable
};

WalkResult Walk(const std::u16string& page) {
  WalkResult r;
  bv::StringArray blocks;
  r.blocks = bv::SplitAt(blocks, page, u"<dl class=\"item\"");
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    std::u16string& block = blocks[i];
    const std::u16string picture = bv::GetBetween(block, u"data-ks-lazyload=\"", u"\"", true);
    const std::u16string link = bv::GetBetween(block, u"class=\"item-name\" href=\"", u"\"", true);
    const std::u16string title = bv::GetBetween(block, u">", u"</a>", true);
    const std::u16string price = bv::GetBetween(block, u"class=\"c-price\">", u"</span>", true);
    const std::u16string sales = bv::GetBetween(block, u"class=\"sale-num\">", u"</span>", false);
    r.fieldUnits += picture.size() + link.size() + title.size() + price.size() + sales.size();
  }
  return r;
}

std::size_t Plain(std::u16string_view page) {
  return page.find(u"<dl class=\"absent\"");  // never there: one full pass
}

struct Timing {
  double best;
  double median;
};

template <typename F>
Timing Time(F&& f) {
  std::vector<double> runs;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const auto stop = std::chrono::steady_clock::now();
    runs.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(runs.begin(), runs.end());
  return {runs.front(), runs[runs.size() / 2]};
}

}  // namespace

int main() {
  const std::u16string page = MakePage();

  WalkResult walk;
  std::size_t plain = 0;
  const Timing walkMs = Time([&] { walk = Walk(page); });
  const Timing plainMs = Time([&] { plain = Plain(page); });

  std::printf("page: %zu code units (%.2f MB as UTF-16), %zu item blocks\n", page.size(),
              static_cast<double>(page.size()) * 2 / 1e6, walk.blocks);
  std::printf("fields cut: %zu code units; plain search result: %s\n", walk.fieldUnits,
              plain == std::u16string_view::npos ? "not found" : "found");
  std::printf("%d runs each             best       median\n", kRuns);
  std::printf("walk  (SplitAt + 5 GetBetween per block)  %8.3f ms  %8.3f ms\n", walkMs.best,
              walkMs.median);
  std::printf("plain (one u16string_view::find pass)     %8.3f ms  %8.3f ms\n", plainMs.best,
              plainMs.median);
  std::printf("ratio walk/plain: %.2f (best), %.2f (median); target at most 5\n",
              walkMs.best / plainMs.best, walkMs.median / plainMs.median);
  return 0;
}
