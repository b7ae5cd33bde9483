#include "sites/SourceRecognition.h"

#include <string>
#include <vector>

#include "MyCode/StringCtrl.h"
#include "model/SavedSettings.h"

namespace bv {

const std::array<RecognitionEntry, 24> kRecognitionTable = {{
    {u"qq.com/", 0},        {u"baidu.com", 1},        {u"163.com", 2},     {u"renren.com", 3},
    {u"sina.com", 4},       {u"weibo.com/", 4},       {u"56.com", 5},      {u"poco.cn", 6},
    {u"yupoo.com", 7},      {u"51.com", 8},           {u"zol.com.cn/", 9}, {u"pchome.net", 10},
    {u"taobao.com", 11},    {u"tmall.com/", 11},      {u"1688.com", 11},   {u"moko.cc", 12},
    {u"babytree.com", 13},  {u"pconline.com.cn", 14}, {u"hupu.com", 15},   {u"jd.com", 16},
    {u"instagram.com", 17}, {u"huaban.com", 18},      {u"lofter.com", 19}, {u".topit.", 20},
}};

const std::array<std::u16string_view, 21> kServiceNames = {
    u"QQ空间", u"百度", u"网易",   u"人人",      u"新浪微博",       u"56网",   u"POCO",
    u"又拍",   u"51",   u"中关村", u"PCHome",    u"淘宝/天猫/1688", u"美空",   u"宝宝树",
    u"太平洋", u"虎扑", u"京东",   u"Instagram", u"花瓣",           u"LOFTER", u"Topit",
};

const std::array<std::u16string_view, 3> kAlbumTypeTexts = {u"QQ空间相册", u"QQ群相册",
                                                            u"腾讯微博相册"};

// With the slashes, so that hosts merely ending in "t.qq.com" do not match.
const std::u16string_view kTencentWeiboHost = u"//t.qq.com";
const std::u16string_view kQqGroupHost = u"qun.qq.com";

Recognition RecognizeAddress(std::u16string_view address, int currentKind) {
  Recognition r;
  if (address.find(u"http://") == std::u16string_view::npos &&
      address.find(u"https://") == std::u16string_view::npos) {
    return r;
  }
  r.changes = true;
  r.kind = currentKind;
  for (const RecognitionEntry& entry : kRecognitionTable) {
    if (FoundAfter(address, entry.fragment)) {
      r.kind = entry.kind;
      break;
    }
  }
  if (r.kind == 0) {
    if (FoundAfter(address, kTencentWeiboHost)) {
      r.albumType = kAlbumTencentWeibo;
    } else if (FoundAfter(address, kQqGroupHost)) {
      r.albumType = kAlbumQqGroup;
    }
  }
  return r;
}

}  // namespace bv
