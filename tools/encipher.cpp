// Produces the stored form of a message text (and reads one back), with the
// program's message key. Arguments and output are UTF-8.
#include <cstdio>
#include <string>
#include <string_view>

#include "MyCode/Cipher.h"
#include "MyCode/StringCtrl.h"

namespace {

int Usage() {
  std::fputs(
      "usage: brisvane_encipher \"readable text\"   prints the enciphered form\n"
      "       brisvane_encipher -d HEX              prints the readable form\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "-d") {
    const std::u16string readable = bv::DecipherText(bv::FromUtf8(argv[2]), 0, bv::kMessageKey);
    std::puts(bv::ToUtf8(readable).c_str());
    return 0;
  }
  if (argc != 2 || std::string_view(argv[1]) == "-d") return Usage();

  const std::u16string readable = bv::FromUtf8(argv[1]);
  const std::u16string stored = bv::DecipherText(readable, 1, bv::kMessageKey);
  // GBK cannot hold every character; such a text would not come back intact.
  if (bv::DecipherText(stored, 0, bv::kMessageKey) != readable) {
    std::fputs("brisvane_encipher: the text does not survive the round trip (not GBK?)\n", stderr);
    return 1;
  }
  std::puts(bv::ToUtf8(stored).c_str());
  return 0;
}
