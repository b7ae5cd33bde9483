// A generated shop listing for the benchmarks that crawl one: items with long,
// mostly Chinese titles that repeat after 1500 items, as shops write them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "FakeMarket.h"

namespace bv {

// Titles as shops write them: long, mostly Chinese, some repeated.
inline std::vector<market::Item> GeneratedItems(std::size_t count) {
  static const char* const kWords[] = {"2024新款", "韩版", "宽松",   "纯棉", "碎花", "连衣裙",
                                       "针织开衫", "高腰", "阔腿裤", "复古", "法式", "衬衫",
                                       "百搭",     "显瘦", "中长款", "外套", "女",   "春秋"};
  constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
  std::vector<market::Item> items;
  for (std::size_t i = 0; i < count; ++i) {
    market::Item item;
    item.id = 520000000000 + i;
    const std::size_t seed = i % 1500;  // titles repeat after 1500 items
    for (std::size_t w = 0; w < 7; ++w) {
      if (w) item.title += ' ';
      item.title += kWords[(seed * 7 + w * 5 + seed / 3) % kWordCount];
    }
    item.title += " " + std::to_string(seed);
    item.sales = i % 9 == 0 ? "1.5万" : std::to_string(i * 37 % 5000);
    item.lazyThumb = i % 5 != 0;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace bv
