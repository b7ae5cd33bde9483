#include <gtest/gtest.h>

#include <random>
#include <string>

#include "MyCode/Cipher.h"
#include "MyCode/EncipheredTexts.h"
#include "MyCode/StringCtrl.h"

namespace bv {
namespace {

std::u16string Encipher(std::u16string_view text, std::u16string_view key) {
  return DecipherText(text, 1, key);
}
std::u16string Decipher(std::u16string_view text, std::u16string_view key) {
  return DecipherText(text, 0, key);
}

TEST(MessageKey, Is81DoubleByteCharacters) {
  EXPECT_EQ(kMessageKey.size(), 81u);
  EXPECT_EQ(WideToGbk(kMessageKey).size(), 162u);
  EXPECT_EQ(BytesToWide(WideToGbk(kMessageKey), kCodePageGbk), kMessageKey);
}

TEST(DecipherText, KnownStoredForms) {
  // With the key "A" (0x41): "A", "K" and "L" XOR to 0x00, 0x0A and 0x0D and
  // are written as the key byte plus "1", "3" and "2"; "B" XORs to 0x03.
  // Every stored byte is 255 minus the byte, in upper-case hex.
  EXPECT_EQ(Encipher(u"AKLB", u"A"), u"BECEBECCBECDFC");
  EXPECT_EQ(Decipher(u"BECEBECCBECDFC", u"A"), u"AKLB");
  // The key moves on once per text byte, escaped or not, and wraps.
  EXPECT_EQ(Encipher(u"AAB", u"AB"), u"BECEFCFC");
  EXPECT_EQ(Decipher(u"BECEFCFC", u"AB"), u"AAB");
}

TEST(DecipherText, RoundTripsAnyText) {
  const std::u16string texts[] = {
      u"",
      u"https://brisvane.example/help",
      u"\u8BF7\u9009\u62E9\u4E00\u4E2A\u6709\u6548\u7684\u4FDD\u5B58\u6587\u4EF6\u5939\u3002",
      u"line\r\nbreak\ttab",
      std::u16string(500, u'\u56FE'),  // longer than the key: wraps many times
  };
  const std::u16string keys[] = {std::u16string(kMessageKey), u"A", u"\r\n", u"\u5B57"};
  for (const std::u16string& key : keys) {
    for (const std::u16string& text : texts) {
      const std::u16string stored = Encipher(text, key);
      EXPECT_EQ(stored.size() % 2, 0u);
      EXPECT_EQ(stored.find_first_not_of(u"0123456789ABCDEF"), std::u16string::npos);
      EXPECT_EQ(Decipher(stored, key), text) << ToUtf8(text);
    }
  }
}

TEST(DecipherText, RoundTripsRandomBytesThroughEveryEscape) {
  // Random GBK texts against a short key hit the XOR results 0x00, 0x0A and
  // 0x0D often.
  std::mt19937 random(3);
  const std::u16string alphabet = u"AKLBakl\r\n\t 0123\u4E2D\u6587\u56FE\u7247\u3002";
  const std::u16string key = u"A\u4E2D";
  for (int i = 0; i < 2000; ++i) {
    std::u16string text(random() % 40, u' ');
    for (char16_t& c : text) c = alphabet[random() % alphabet.size()];
    ASSERT_EQ(Decipher(Encipher(text, key), key), text) << ToUtf8(text);
  }
}

TEST(DecipherText, OtherKeyGivesOtherText) {
  const std::u16string text = u"\u627E\u4E0D\u5230\u5E97\u94FA\u540D\u79F0";
  const std::u16string otherKey = u"\u4E00\u4E8C\u4E09";
  EXPECT_NE(Decipher(Encipher(text, kMessageKey), otherKey), text);
}

TEST(DecipherText, MalformedStoredTextStaysInBounds) {
  // The stored byte 0x41 equals the key byte: an escape with nothing after it.
  EXPECT_EQ(Decipher(u"BE", u"A"), u"");
  EXPECT_EQ(Decipher(u"FCF", u"A"), u"B");  // the odd digit is ignored
  // Digits outside the form give some text, and nothing worse.
  Decipher(u"zz\u4E2D!", kMessageKey);
  Decipher(u"fcfc", u"A");
  // Without a key there is nothing to do.
  EXPECT_EQ(Decipher(u"FCFC", u""), u"FCFC");
  EXPECT_EQ(Encipher(u"abc", u""), u"abc");
}

TEST(EncipheredTexts, EveryStoredTextReadsBack) {
  for (int i = 0; i < static_cast<int>(MessageId::kCount); ++i) {
    const auto id = static_cast<MessageId>(i);
    const std::u16string_view stored = EncipheredText(id);
    const std::u16string text = Message(id);
    SCOPED_TRACE(i);
    EXPECT_FALSE(text.empty());
    // Valid text: nothing was replaced on the way, and it is stored canonically.
    EXPECT_EQ(text.find_first_of(u"?\uFFFD"), std::u16string::npos) << ToUtf8(text);
    EXPECT_EQ(Encipher(text, kMessageKey), stored);
  }
  for (const MessageId id : {MessageId::kHomePageUrl, MessageId::kHelpUrl, MessageId::kToolsUrl,
                             MessageId::kContactUrl, MessageId::kFeedbackUrl}) {
    EXPECT_EQ(Message(id).rfind(u"https://", 0), 0u) << ToUtf8(Message(id));
  }
  EXPECT_EQ(Message(MessageId::kWindowCaption).rfind(u"Brisvane ", 0), 0u);
}

}  // namespace
}  // namespace bv
