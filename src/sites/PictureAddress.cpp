#include "sites/PictureAddress.h"

#include <array>
#include <cstddef>

namespace bv {

namespace {

constexpr std::array<std::u16string_view, 4> kPictureHostDomains = {u"alicdn.com", u"taobaocdn.com",
                                                                    u"tbcdn.cn", u"aliimg.com"};

// Extensions of a real file name and of a suffix, compared in lower case.
constexpr std::array<std::u16string_view, 7> kExtensions = {u"jpg",  u"jpeg", u"png", u"gif",
                                                            u"webp", u"bmp",  u"avif"};

char16_t Lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

bool IsAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsPictureExtension(std::u16string_view ext) {
  for (const std::u16string_view known : kExtensions) {
    if (EqualsIgnoringCase(ext, known)) return true;
  }
  return false;
}

// Where the path of `address` begins (its first "/" after the host), or npos
// for an address without a scheme's "//"; `host` gets the host in lower case.
std::size_t PathStart(std::u16string_view address, std::u16string& host) {
  std::size_t pos = 0;
  if (!address.starts_with(u"//")) {
    const std::size_t colon = address.find(u':');
    if (colon == std::u16string_view::npos || colon == 0) return std::u16string_view::npos;
    for (std::size_t i = 0; i < colon; ++i) {
      if (!IsAlnum(address[i]) && address[i] != u'+' && address[i] != u'.' && address[i] != u'-') {
        return std::u16string_view::npos;
      }
    }
    pos = colon + 1;
    if (address.substr(pos, 2) != u"//") return std::u16string_view::npos;
  }
  pos += 2;
  std::size_t end = address.find_first_of(u"/?#", pos);
  if (end == std::u16string_view::npos) end = address.size();
  std::u16string_view authority = address.substr(pos, end - pos);
  if (const std::size_t at = authority.rfind(u'@'); at != std::u16string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  authority = authority.substr(0, authority.find(u':'));
  host.clear();
  for (const char16_t c : authority) host += Lower(c);
  return end;
}

bool IsPictureHost(const std::u16string& host) {
  for (const std::u16string_view domain : kPictureHostDomains) {
    if (host == domain) return true;
    if (host.size() > domain.size() && host.ends_with(domain) &&
        host[host.size() - domain.size() - 1] == u'.') {
      return true;
    }
  }
  return false;
}

// The start of the suffix token ("_" letters-and-digits "." extension) that
// ends at `end` of `name`, or npos.
std::size_t TokenStart(std::u16string_view name, std::size_t end) {
  const std::size_t dot = name.substr(0, end).rfind(u'.');
  if (dot == std::u16string_view::npos ||
      !IsPictureExtension(name.substr(dot + 1, end - dot - 1))) {
    return std::u16string_view::npos;
  }
  std::size_t start = dot;
  while (start > 0 && IsAlnum(name[start - 1])) --start;
  if (start == 0 || name[start - 1] != u'_') return std::u16string_view::npos;
  return start - 1;
}

// `name` up to `end` is a real file name: something, a dot and a picture
// extension.
bool EndsAsFileName(std::u16string_view name, std::size_t end) {
  const std::size_t dot = name.substr(0, end).rfind(u'.');
  return dot != std::u16string_view::npos && dot > 0 &&
         IsPictureExtension(name.substr(dot + 1, end - dot - 1));
}

}  // namespace

bool IsMarketplacePictureHost(std::u16string_view address) {
  std::u16string host;
  return PathStart(address, host) != std::u16string_view::npos && IsPictureHost(host);
}

std::u16string OriginalPictureAddress(std::u16string_view address) {
  std::u16string host;
  const std::size_t pathStart = PathStart(address, host);
  if (pathStart == std::u16string_view::npos || !IsPictureHost(host)) {
    return std::u16string(address);
  }
  std::size_t pathEnd = address.find_first_of(u"?#", pathStart);
  if (pathEnd == std::u16string_view::npos) pathEnd = address.size();
  const std::size_t slash = address.substr(0, pathEnd).rfind(u'/');
  if (slash == std::u16string_view::npos || slash < pathStart) return std::u16string(address);
  const std::u16string_view name = address.substr(slash + 1, pathEnd - slash - 1);

  // Suffix tokens are read back from the end; the cut goes where the
  // longest chain whose front follows a real file name begins. Reading
  // back is unambiguous, so the kept name has no such chain left.
  std::size_t cut = name.size();
  for (std::size_t end = name.size();;) {
    const std::size_t start = TokenStart(name, end);
    if (start == std::u16string_view::npos) break;
    if (EndsAsFileName(name, start)) cut = start;
    end = start;
  }
  std::u16string original(address.substr(0, slash + 1 + cut));
  original += address.substr(pathEnd);
  return original;
}

}  // namespace bv
