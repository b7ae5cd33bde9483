// The original-picture normaliser: whatever address a page gives, the result
// is that address with a tail of its path cut out (a prefix when it has no
// query or fragment), the cut starts at a "_", only the picture hosts' addresses
// are cut, and normalising the result again changes nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "sites/PictureAddress.h"

namespace bv::fuzz {
namespace {

// Beginnings the fuzzer would take long to find on its own.
constexpr std::array<std::u16string_view, 8> kPrefixes = {
    u"",
    u"https://img.alicdn.com/imgextra/i1/1/",
    u"//gd3.alicdn.com/bao/uploaded/",
    u"http://img01.taobaocdn.com/bao/uploaded/i1/",
    u"HTTP://CBU01.ALICDN.COM/img/ibank/",
    u"https://example.com/i1/",
    u"http://img.alicdn.com",
    u"//x.tbcdn.cn/X.jpg",
};

void CheckOriginal(const std::u16string& address) {
  const std::u16string original = OriginalPictureAddress(address);
  FUZZ_CHECK(OriginalPictureAddress(original) == original);
  if (original == address) return;
  FUZZ_CHECK(IsMarketplacePictureHost(address));
  FUZZ_CHECK(original.size() < address.size());
  const std::size_t removed = address.size() - original.size();
  // The path ends at the first "?" or "#": no host or scheme holds one.
  std::size_t pathEnd = address.find_first_of(u"?#");
  if (pathEnd == std::u16string::npos) pathEnd = address.size();
  FUZZ_CHECK(pathEnd >= removed);
  const std::size_t cut = pathEnd - removed;
  FUZZ_CHECK(std::u16string_view(original).substr(0, cut) ==
             std::u16string_view(address).substr(0, cut));
  FUZZ_CHECK(std::u16string_view(original).substr(cut) ==
             std::u16string_view(address).substr(pathEnd));
  const std::u16string_view suffix = std::u16string_view(address).substr(cut, removed);
  FUZZ_CHECK(suffix.front() == u'_');
  FUZZ_CHECK(suffix.find(u'/') == std::u16string_view::npos);
  if (pathEnd == address.size()) FUZZ_CHECK(address.starts_with(original));
}

}  // namespace
}  // namespace bv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace bv::fuzz;
  Input in(data, size);
  const uint8_t flags = in.Byte();
  const bool raw = (flags & 1) != 0;
  const std::u16string_view prefix = kPrefixes[(flags >> 1) % kPrefixes.size()];
  CheckOriginal(std::u16string(prefix) + TextOf(in.Rest(), raw));
  return 0;
}
