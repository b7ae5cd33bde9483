#include <gtest/gtest.h>

#include <string>

#include "TextFormat.h"

namespace bv {
namespace {

TEST(FormatText, NumbersAndUtf8Arguments) {
  EXPECT_EQ(FormatText(u"已下载%d/%d......", 3, 12), u"已下载3/12......");
  EXPECT_EQ(FormatText(u"%04d", 7), u"0007");
  EXPECT_EQ(FormatText(u"%s (%u)", "名字", 2u), u"名字 (2)");
  EXPECT_EQ(FormatText(u"价格%.2f元_", 12.5), u"价格12.50元_");
  // Longer than the stack buffer.
  const std::string longArg(1000, 'z');
  EXPECT_EQ(FormatText(u"<%s>", longArg.c_str()), u"<" + std::u16string(1000, u'z') + u">");
}

}  // namespace
}  // namespace bv
