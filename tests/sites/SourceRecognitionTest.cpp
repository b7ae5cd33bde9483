#include <gtest/gtest.h>

#include "MyCode/StringCtrl.h"
#include "RecordingWindow.h"
#include "WindowInterface.h"
#include "runs/AppState.h"
#include "sites/SourceRecognition.h"

namespace bv {
namespace {

TEST(RecognizeAddress, Cases) {
  struct Case {
    std::u16string_view address;
    int current;
    bool changes;
    int kind;
    int albumType;
  };
  const Case cases[] = {
      // No scheme: nothing changes, even with a known domain in it.
      {u"shop123.taobao.com/search.htm", 5, false, 0, -1},
      {u"", 5, false, 0, -1},
      {u"http://shop123.taobao.com/search.htm", 5, true, 11, -1},
      {u"https://detail.tmall.com/item.htm?id=1", 0, true, 11, -1},
      {u"https://shop1.1688.com/page/offerlist.htm", 3, true, 11, -1},
      // Position 0 does not count: the text begins with the domain.
      {u"taobao.com http://example.org/", 4, true, 4, -1},
      // The scheme may stand anywhere, even after the domain.
      {u"x.taobao.com/?r=http://example.org/", 4, true, 11, -1},
      // The earlier table entry wins: 163 before Taobao.
      {u"http://item.taobao.com/item.htm?from=www.163.com", 0, true, 2, -1},
      // Sina and Weibo both give kind 4.
      {u"http://blog.sina.com.cn/u/1", 0, true, 4, -1},
      {u"https://weibo.com/u/1", 0, true, 4, -1},
      // Tmall needs its trailing "/".
      {u"http://www.tmall.com", 7, true, 7, -1},
      // Unrecognised: the current selection stays.
      {u"http://example.org/", 9, true, 9, -1},
      // QQ family and its album types.
      {u"http://user.qzone.qq.com/12345", 11, true, 0, -1},
      {u"http://qun.qq.com/air/", 11, true, 0, kAlbumQqGroup},
      {u"http://t.qq.com/someone", 11, true, 0, kAlbumTencentWeibo},
      {u"http://host.qq.com/x", 11, true, 0, -1},
      {u"http://www.topit.me/album/1", 0, true, 20, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.address));
    const Recognition r = RecognizeAddress(c.address, c.current);
    EXPECT_EQ(r.changes, c.changes);
    if (c.changes) {
      EXPECT_EQ(r.kind, c.kind);
      EXPECT_EQ(r.albumType, c.albumType);
    }
  }
}

// No fragment is shadowed by an earlier one: each service's own domain gives
// its own kind.
TEST(RecognizeAddress, EveryFragmentRecognisesItsOwnKind) {
  for (const RecognitionEntry& entry : kRecognitionTable) {
    std::u16string address = u"http://www" + std::u16string(entry.fragment);
    if (entry.fragment.front() != u'.') address.insert(10, u".");
    if (entry.fragment.back() != u'/') address += u"/index";
    SCOPED_TRACE(ToUtf8(address));
    EXPECT_EQ(RecognizeAddress(address, 3).kind, entry.kind);
  }
  EXPECT_EQ(kServiceNames.size(), static_cast<std::size_t>(kRecognisedKindCount));
}

class RecognizeServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::u16string> names(kServiceNames.begin(), kServiceNames.end());
    window.SetComboItems(ctl::kServiceBox, names);
    window.SetComboSelection(ctl::kServiceBox, 11);
  }
  void Type(std::u16string_view address) {
    window.SetControlText(ctl::kAddressBox, address);
    RecognizeService(state, window);
  }
  AppState state;
  RecordingWindow window;
};

TEST_F(RecognizeServiceTest, QqAddressShowsTheAlbumTypeBox) {
  Type(u"http://t.qq.com/someone");
  EXPECT_EQ(window.ComboSelection(ctl::kServiceBox), 0);
  EXPECT_TRUE(window.IsControlVisible(ctl::kAlbumTypeBox));
  const std::vector<std::u16string> types = window.ComboItems(ctl::kAlbumTypeBox);
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[0], u"QQ空间相册");
  EXPECT_EQ(types[1], u"QQ群相册");
  EXPECT_EQ(types[2], u"腾讯微博相册");
  EXPECT_EQ(window.ComboSelection(ctl::kAlbumTypeBox), kAlbumTencentWeibo);
  // Whatever was recognised, the drivers work with the marketplace.
  EXPECT_EQ(state.serviceKind, kMarketplaceKind);

  Type(u"http://user.qzone.qq.com/1");
  EXPECT_EQ(window.ComboSelection(ctl::kAlbumTypeBox), kAlbumQzone);

  Type(u"https://shop1.taobao.com/");
  EXPECT_EQ(window.ComboSelection(ctl::kServiceBox), 11);
  EXPECT_FALSE(window.IsControlVisible(ctl::kAlbumTypeBox));
  EXPECT_EQ(state.serviceKind, kMarketplaceKind);
}

TEST_F(RecognizeServiceTest, NoSchemeChangesNothing) {
  const std::size_t before = window.Calls().size();
  state.serviceKind = 3;
  Type(u"user.qzone.qq.com/1");
  // Only the typing itself was recorded.
  EXPECT_EQ(window.Calls().size(), before + 1);
  EXPECT_EQ(window.ComboSelection(ctl::kServiceBox), 11);
  EXPECT_EQ(state.serviceKind, 3u);
}

TEST_F(RecognizeServiceTest, UnknownAddressKeepsTheSelectionAndStillSetsTheKind) {
  window.SetComboSelection(ctl::kServiceBox, 7);
  state.serviceKind = 0;
  Type(u"http://example.org/");
  EXPECT_EQ(window.ComboSelection(ctl::kServiceBox), 7);
  EXPECT_FALSE(window.IsControlVisible(ctl::kAlbumTypeBox));
  EXPECT_EQ(state.serviceKind, kMarketplaceKind);
}

}  // namespace
}  // namespace bv
