/*
 * Checks two address functions with table-driven cases. OriginalPictureAddress is expected to cut
 * the size, quality and format suffixes that follow a picture's real file name on recognised
 * picture hosts. IsMarketplacePictureHost is expected to tell whether an address points at one of
 * those hosts. Each row goes through the function and is compared in UTF-8, and the input address
 * is printed with any failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "MyCode/StringCtrl.h"
#include "sites/PictureAddress.h"

namespace bv {
namespace {

TEST(OriginalPictureAddress, Cases) {
  struct Case {
    std::u16string_view address;
    std::u16string_view original;  // empty: the address comes back unchanged
  };
  const Case cases[] = {
      // Each suffix form after the real file name.
      {u"https://img.alicdn.com/bao/uploaded/i1/TB1x_!!0-item_pic.jpg_50x50.jpg",
       u"https://img.alicdn.com/bao/uploaded/i1/TB1x_!!0-item_pic.jpg"},
      {u"https://gd2.alicdn.com/imgextra/i2/1/O1CN01a_!!1-0-cib.jpg_400x400q90.jpg",
       u"https://gd2.alicdn.com/imgextra/i2/1/O1CN01a_!!1-0-cib.jpg"},
      {u"//img.alicdn.com/imgextra/i3/9/TB2_9_1.png_q75.jpg",
       u"//img.alicdn.com/imgextra/i3/9/TB2_9_1.png"},
      {u"http://img.alicdn.com/imgextra/i1/7/TB2_7.jpg_.webp",
       u"http://img.alicdn.com/imgextra/i1/7/TB2_7.jpg"},
      {u"http://img01.taobaocdn.com/bao/uploaded/i1/T1abc_041317.jpg_sum.jpg",
       u"http://img01.taobaocdn.com/bao/uploaded/i1/T1abc_041317.jpg"},
      {u"http://img02.taobaocdn.com/bao/uploaded/i2/T1abc.gif_b.jpg",
       u"http://img02.taobaocdn.com/bao/uploaded/i2/T1abc.gif"},
      {u"http://cbu01.alicdn.com/img/ibank/2019/5/5_1_60x60.jpg_120x120.jpg",
       u"http://cbu01.alicdn.com/img/ibank/2019/5/5_1_60x60.jpg"},
      {u"http://i00.c.aliimg.com/img/ibank/2012/1.jpeg_310x310.jpeg",
       u"http://i00.c.aliimg.com/img/ibank/2012/1.jpeg"},
      {u"http://img03.tbcdn.cn/tfscom/i3/T1x.jpg_60x60.jpg",
       u"http://img03.tbcdn.cn/tfscom/i3/T1x.jpg"},
      // Chains, whatever their length.
      {u"https://img.alicdn.com/imgextra/i1/1/X.jpg_400x400q90.jpg_.webp",
       u"https://img.alicdn.com/imgextra/i1/1/X.jpg"},
      {u"https://img.alicdn.com/imgextra/i1/1/X.jpg_2200x2200q90s50.jpg_q50.jpg_.webp",
       u"https://img.alicdn.com/imgextra/i1/1/X.jpg"},
      // Upper-case extensions, of the name and of the suffixes; host case.
      {u"HTTPS://IMG.ALICDN.COM/imgextra/i1/1/X.JPG_400X400Q90.JPG_.WEBP",
       u"HTTPS://IMG.ALICDN.COM/imgextra/i1/1/X.JPG"},
      {u"http://img.alicdn.com:80/i1/X.Png_50x50.Jpg", u"http://img.alicdn.com:80/i1/X.Png"},
      // A query or fragment stays; only the path is looked at.
      {u"https://img.alicdn.com/i1/X.jpg_50x50.jpg?t=1.jpg_2.jpg",
       u"https://img.alicdn.com/i1/X.jpg?t=1.jpg_2.jpg"},
      {u"https://img.alicdn.com/i1/X.jpg_.webp#a_b.jpg",
       u"https://img.alicdn.com/i1/X.jpg#a_b.jpg"},
      {u"https://img.alicdn.com/i1/X.jpg?a=Y.jpg_50x50.jpg", u""},
      // No suffix: underscores inside the real name are kept.
      {u"https://img.alicdn.com/imgextra/i3/501/TB2_501_d3.jpg", u""},
      {u"https://img.alicdn.com/imgextra/i1/O1CN01_!!0-item_pic.jpg", u""},
      // A suffix with no real file name before it, or a suffix that is no
      // picture, is not cut.
      {u"https://img.alicdn.com/imgextra/i1/1/X_50x50.jpg", u""},
      {u"https://img.alicdn.com/imgextra/i1/1/.jpg_50x50.jpg", u""},
      {u"https://img.alicdn.com/imgextra/i1/1/X.jpg_50x50", u""},
      {u"https://img.alicdn.com/imgextra/i1/1/X.jpg_5-0.jpg", u""},
      {u"https://img.alicdn.com/imgextra/i1/1/X.jpg_.txt", u""},
      {u"https://img.alicdn.com/i1/X.jpg_50x50.jpg/", u""},
      // Other hosts, and hosts that only look alike.
      {u"https://example.com/i1/X.jpg_50x50.jpg", u""},
      {u"https://notalicdn.com/i1/X.jpg_50x50.jpg", u""},
      {u"https://img.alicdn.com.example.com/i1/X.jpg_50x50.jpg", u""},
      {u"https://example.com/?img.alicdn.com/X.jpg_50x50.jpg", u""},
      {u"https://example.com@img.alicdn.com/X.jpg_50x50.jpg",
       u"https://example.com@img.alicdn.com/X.jpg"},
      {u"img.alicdn.com/i1/X.jpg_50x50.jpg", u""},
      {u"ftp:img.alicdn.com/i1/X.jpg_50x50.jpg", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    // An empty original means the row expects its own address back, so the expected text is taken
    // from the address in that case.
    const std::u16string expected(c.original.empty() ? c.address : c.original);
    const std::u16string original = OriginalPictureAddress(c.address);
    EXPECT_EQ(ToUtf8(original), ToUtf8(expected)) << ToUtf8(c.address);
    // Feeding a result back in must return it unchanged, so one call already cuts every suffix and
    // never leaves a cuttable one behind.
    EXPECT_EQ(OriginalPictureAddress(original), original) << ToUtf8(c.address);
  }
}

// A host needs a scheme or a leading "//" to be recognised: the bare "img.alicdn.com/x.jpg" is
// rejected. Marketplace page hosts that serve no pictures are rejected as well.
TEST(IsMarketplacePictureHost, Cases) {
  struct Case {
    std::u16string_view address;
    bool picture;
  };
  const Case cases[] = {
      {u"//img.alicdn.com/x.jpg", true},
      {u"https://gd4.alicdn.com/x.jpg", true},
      {u"http://alicdn.com/x.jpg", true},
      {u"http://img01.taobaocdn.com/x", true},
      {u"http://dsc.taobaocdn.com/i1/1/desc.js", true},
      {u"https://example.com/x.jpg", false},
      {u"https://item.taobao.com/item.htm", false},
      {u"img.alicdn.com/x.jpg", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMarketplacePictureHost(c.address), c.picture) << ToUtf8(c.address);
  }
}

}  // namespace
}  // namespace bv
