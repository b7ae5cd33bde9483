// Picture addresses of the marketplaces' picture hosts and the original
// picture behind a resized or re-encoded one.
//
// The picture hosts serve every picture under its real file name, and a
// resized or re-encoded copy under that name followed by one or more
// suffixes: "X.jpg_50x50.jpg", "X.jpg_400x400q90.jpg", "X.jpg_q75.jpg",
// "X.jpg_.webp", "X.jpg_sum.jpg", "X.jpg_b.jpg", chained as in
// "X.jpg_400x400q90.jpg_.webp".
#pragma once

#include <string>
#include <string_view>

namespace bv {

// True for an address ("http://", "https://" or scheme-less "//") on one of
// the marketplaces' picture hosts: the alicdn.com family (img, gd1-4, cbu01
// ...), taobaocdn.com, tbcdn.cn and aliimg.com.
bool IsMarketplacePictureHost(std::u16string_view address);

// The original picture's address: on a marketplace picture host, every
// suffix chain after the real file name (a name ending in a picture
// extension, any case) is removed from the path; a query or fragment stays
// as it is. Any other address, and one without such a chain, comes back
// unchanged. The result is the input with a tail of its path cut out (a
// prefix of the input when it has no query or fragment), and normalising it
// again changes nothing.
std::u16string OriginalPictureAddress(std::u16string_view address);

}  // namespace bv
