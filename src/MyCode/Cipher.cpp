#include "MyCode/Cipher.h"

#include "MyCode/StringCtrl.h"

namespace bv {

namespace {

constexpr std::u16string_view kKeyText =
    u"春日里我们把小店每一件宝贝的主图与详情图都整理妥当，按店铺分好文件夹，慢慢下载到自己的"
    u"硬盘上，闲时翻看比较，也方便日后挑选款式和价格，再也不怕网页失效或图片丢失。";
static_assert(kKeyText.size() == 81, "the message key is 81 characters");

// After the XOR with the key, these bytes are written as the key byte and an
// escape digit, so the stored bytes never carry them.
constexpr unsigned char kEscapeZero = '1';     // XOR gave 0x00
constexpr unsigned char kEscapeReturn = '2';   // XOR gave 0x0D
constexpr unsigned char kEscapeNewline = '3';  // XOR gave 0x0A

// Value of one upper-case hex digit; anything else reads as 0.
unsigned HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

std::u16string Decipher(const ByteString& text, const ByteString& key) {
  // Hex stage: each pair of digits is 255 minus the byte.
  ByteString bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const unsigned value = HexDigit(text[i]) * 16 + HexDigit(text[i + 1]);
    bytes.push_back(static_cast<char>(255 - value));
  }
  // Key stage: one key byte per output byte, wrapping around the key.
  ByteString out;
  out.reserve(bytes.size());
  std::size_t j = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const auto k = static_cast<unsigned char>(key[j]);
    if (c != k) {
      out.push_back(static_cast<char>(c ^ k));
    } else {
      if (i + 1 == bytes.size()) break;  // an escape cut off at the end
      const auto digit = static_cast<unsigned char>(bytes[++i]);
      if (digit == kEscapeZero) {
        out.push_back(static_cast<char>(k));
      } else if (digit == kEscapeReturn) {
        out.push_back(static_cast<char>(k ^ 0x0D));
      } else {
        out.push_back(static_cast<char>(k ^ 0x0A));
      }
    }
    j = j + 1 == key.size() ? 0 : j + 1;
  }
  return BytesToWide(out, kCodePageGbk);
}

std::u16string Encipher(const ByteString& text, const ByteString& key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::u16string out;
  out.reserve(text.size() * 2);
  const auto emit = [&out](unsigned char c) {
    const unsigned value = 255u - c;
    out.push_back(static_cast<char16_t>(kHex[value >> 4]));
    out.push_back(static_cast<char16_t>(kHex[value & 0x0F]));
  };
  std::size_t j = 0;
  for (const char b : text) {
    const auto k = static_cast<unsigned char>(key[j]);
    const auto x = static_cast<unsigned char>(static_cast<unsigned char>(b) ^ k);
    if (x == 0x00) {
      emit(k);
      emit(kEscapeZero);
    } else if (x == 0x0D) {
      emit(k);
      emit(kEscapeReturn);
    } else if (x == 0x0A) {
      emit(k);
      emit(kEscapeNewline);
    } else {
      emit(x);
    }
    j = j + 1 == key.size() ? 0 : j + 1;
  }
  return out;
}

}  // namespace

const std::u16string_view kMessageKey = kKeyText;

std::u16string DecipherText(std::u16string_view text, int mode, std::u16string_view key) {
  const ByteString keyBytes = WideToGbk(key);
  if (keyBytes.empty()) return std::u16string(text);
  const ByteString textBytes = WideToGbk(text);
  return mode == 0 ? Decipher(textBytes, keyBytes) : Encipher(textBytes, keyBytes);
}

}  // namespace bv
