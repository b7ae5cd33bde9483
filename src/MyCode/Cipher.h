// The stored form of the program's message texts and web addresses: readable
// text is kept only as upper-case hexadecimal, turned back just before use.
#pragma once

#include <string>
#include <string_view>

namespace bv {

// The key every stored text is enciphered with: a fixed sentence of 81 CJK
// characters (162 bytes in GBK). Changing it changes every stored text.
extern const std::u16string_view kMessageKey;

// Mode 0: `text` is a stored (enciphered) text; returns the readable text.
// Any other mode: `text` is readable; returns its stored form.
// The text and the key are taken as GBK bytes. An empty key leaves the text
// unchanged. Malformed stored texts give meaningless but bounded results.
std::u16string DecipherText(std::u16string_view text, int mode, std::u16string_view key);

}  // namespace bv
