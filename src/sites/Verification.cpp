#include "sites/Verification.h"

#include <algorithm>
#include <array>

#include "MyCode/StringCtrl.h"

namespace bv {
namespace {

// The marketplace domains whose "login." and "passport." hosts are sign-in
// pages.
constexpr std::array<std::string_view, 4> kSignInDomains = {"taobao.com", "tmall.com", "1688.com",
                                                            "alibaba.com"};
constexpr std::array<std::string_view, 2> kSignInLabels = {"login.", "passport."};

// The anti-bot's security interstitial of old, and the path every newer punish
// and slide page goes through.
constexpr std::string_view kSecurityHost = "sec.taobao.com";
constexpr std::string_view kAntiBotPath = "_____tmd_____";

// Slider marks, in three kinds; a check page carries at least two kinds, an
// ordinary page at most one (a title saying "验证码", a login widget's script).
// ASCII marks are matched without regard to case and are written in lower case.
// The captcha widget's own names:
constexpr std::array<std::string_view, 4> kWidgetMarks = {"nocaptcha", "nc_1_wrapper", "nc_1_n1z",
                                                          "baxia-dialog"};
// The anti-bot's tokens and answers:
constexpr std::array<std::string_view, 5> kTokenMarks = {"x5sec", "x5step", "_____tmd_____",
                                                         "rgv587_error", "fail_sys_user_validate"};
// Its wording (lost when a UTF-8 page is read as GBK, hence not needed alone):
constexpr std::array<std::u16string_view, 5> kWordingMarks = {
    u"滑动验证", u"拖动下方滑块", u"请按住滑块", u"验证码", u"完成验证"};

// Statements that send a browser on, as a redirect stub writes them.
constexpr std::array<std::string_view, 2> kRedirectMarks = {"location", "http-equiv=\"refresh\""};
// How far after such a statement its target is looked for.
constexpr std::size_t kRedirectReach = 600;
// An address found in a page is at most this long; a longer run is not taken.
constexpr std::size_t kMaxFoundAddress = 4096;

constexpr char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char16_t FoldAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool StartsWithFolded(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    if (FoldAscii(text[i]) != lowerPrefix[i]) return false;
  }
  return true;
}

bool EqualsFolded(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && StartsWithFolded(text, lower);
}

bool EndsWithFolded(std::string_view text, std::string_view lowerTail) {
  return text.size() >= lowerTail.size() &&
         StartsWithFolded(text.substr(text.size() - lowerTail.size()), lowerTail);
}

bool ContainsFolded(std::string_view text, std::string_view lower) {
  return std::search(text.begin(), text.end(), lower.begin(), lower.end(),
                     [](char a, char b) { return FoldAscii(a) == b; }) != text.end();
}

// Position of an ASCII mark (lower case) in the text, any case; npos if none.
std::size_t FindFolded(std::u16string_view text, std::string_view lower, std::size_t from = 0) {
  if (from >= text.size()) return std::u16string_view::npos;
  const auto at = std::search(
      text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), lower.begin(), lower.end(),
      [](char16_t a, char b) { return FoldAscii(a) == static_cast<char16_t>(b); });
  return at == text.end() ? std::u16string_view::npos : static_cast<std::size_t>(at - text.begin());
}

// An address cut into the parts the rules look at.
struct Address {
  std::string_view scheme;  // "https"; empty when there is none
  std::string_view host;    // without user, port and a trailing dot
  std::string_view path;    // up to the query or fragment
};

Address SplitAddress(std::string_view address) {
  Address a;
  const std::size_t colon = address.find("://");
  if (colon == std::string_view::npos) return a;
  a.scheme = address.substr(0, colon);
  std::string_view rest = address.substr(colon + 3);
  const std::size_t hostEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, hostEnd);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (const std::size_t port = authority.find(':'); port != std::string_view::npos) {
    authority = authority.substr(0, port);
  }
  if (!authority.empty() && authority.back() == '.') authority.remove_suffix(1);
  a.host = authority;
  if (hostEnd != std::string_view::npos) {
    const std::string_view tail = rest.substr(hostEnd);
    a.path = tail.substr(0, tail.find_first_of("?#"));
  }
  return a;
}

bool IsSignInHost(std::string_view host) {
  const bool label = std::any_of(kSignInLabels.begin(), kSignInLabels.end(),
                                 [&](std::string_view l) { return StartsWithFolded(host, l); });
  if (!label) return false;
  return std::any_of(kSignInDomains.begin(), kSignInDomains.end(), [&](std::string_view domain) {
    return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
           EndsWithFolded(host, domain);
  });
}

bool IsPunishAddress(const Address& a) {
  if (EqualsFolded(a.host, kSecurityHost)) return true;
  if (ContainsFolded(a.path, kAntiBotPath)) return true;
  std::string_view path = a.path;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    if (EqualsFolded(path.substr(0, slash), "punish")) return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

bool IsAddressChar(char16_t c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case u'"':
    case u'\'':
    case u'<':
    case u'>':
    case u'(':
    case u')':
    case u'`':
    case u'{':
    case u'}':
    case u'|':
    case u'^':
    case u',':
    case u';':
      return false;
    default:
      return true;
  }
}

// The run of address characters around position `at` of the text, with the
// escapes of a script string undone ("\/", "\u0026"); empty when it is too long.
std::string AddressAround(std::u16string_view text, std::size_t at) {
  std::size_t begin = at;
  while (begin > 0 && at - begin < kMaxFoundAddress && IsAddressChar(text[begin - 1])) --begin;
  std::size_t end = at;
  while (end < text.size() && end - begin < kMaxFoundAddress && IsAddressChar(text[end])) ++end;
  if (end - begin >= kMaxFoundAddress) return {};
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = static_cast<char>(text[i]);
    if (c == '\\' && i + 1 < end && text[i + 1] == u'/') continue;
    if (c == '\\' && i + 5 < end && text.substr(i + 1, 5) == u"u0026") {
      out += '&';
      i += 5;
      continue;
    }
    out += c;
  }
  // A statement's end, or a sentence's, is not part of the address.
  while (!out.empty() && (out.back() == '.' || out.back() == '\\')) out.pop_back();
  return out;
}

// A found address made absolute against the page's own; empty when it cannot
// be made an http(s) address.
std::string Absolute(std::string_view found, std::string_view base) {
  if (StartsWithFolded(found, "http://") || StartsWithFolded(found, "https://")) {
    return std::string(found);
  }
  // "url=https://..." of a refresh: the address begins at its scheme.
  if (const std::size_t equals = found.find("=http"); equals != std::string_view::npos) {
    const std::string_view rest = found.substr(equals + 1);
    if (StartsWithFolded(rest, "http://") || StartsWithFolded(rest, "https://")) {
      return std::string(rest);
    }
  }
  const Address page = SplitAddress(base);
  const bool web = EqualsFolded(page.scheme, "http") || EqualsFolded(page.scheme, "https");
  if (found.starts_with("//")) {
    return std::string(web ? page.scheme : "https") + ":" + std::string(found);
  }
  if (found.starts_with("/")) {
    if (!web || page.host.empty()) return {};
    return std::string(page.scheme) + "://" + std::string(page.host) + std::string(found);
  }
  // A host without its scheme, such as "sec.taobao.com/query.htm?...".
  const std::string_view head = found.substr(0, found.find('/'));
  if (!head.empty() && head.find('.') != std::string_view::npos &&
      head.find_first_of(":?=&") == std::string_view::npos) {
    return "https://" + std::string(found);
  }
  return {};
}

// A link to a punish page in the text: the old security host's check page, or
// the anti-bot's punish path (also as a script string writes it, "\/punish").
std::string PunishLinkIn(std::u16string_view head, std::string_view base) {
  std::size_t at = FindFolded(head, kSecurityHost);
  while (at != std::u16string_view::npos) {
    std::string link = Absolute(AddressAround(head, at), base);
    if (!link.empty() && EqualsFolded(SplitAddress(link).host, kSecurityHost)) return link;
    at = FindFolded(head, kSecurityHost, at + 1);
  }
  at = FindFolded(head, kAntiBotPath);
  while (at != std::u16string_view::npos) {
    const std::u16string_view after = head.substr(at + kAntiBotPath.size());
    if (FindFolded(after.substr(0, 7), "/punish") == 0 ||
        FindFolded(after.substr(0, 8), "\\/punish") == 0) {
      std::string link = Absolute(AddressAround(head, at), base);
      if (!link.empty()) return link;
    }
    at = FindFolded(head, kAntiBotPath, at + 1);
  }
  return {};
}

// The target of a redirect stub when it is a sign-in page: a script's
// location or a refresh followed closely by an address on a sign-in host.
std::string SignInRedirectIn(std::u16string_view head, std::string_view base) {
  for (const std::string_view mark : kRedirectMarks) {
    std::size_t at = FindFolded(head, mark);
    while (at != std::u16string_view::npos) {
      const std::u16string_view reach = head.substr(at, kRedirectReach);
      std::size_t slashes = reach.find(u"//");
      while (slashes != std::u16string_view::npos) {
        std::string target = Absolute(AddressAround(head, at + slashes), base);
        if (!target.empty() && IsSignInHost(SplitAddress(target).host)) return target;
        slashes = reach.find(u"//", slashes + 2);
      }
      at = FindFolded(head, mark, at + mark.size());
    }
  }
  return {};
}

template <typename Marks>
bool AnyFolded(std::u16string_view head, const Marks& marks) {
  return std::any_of(marks.begin(), marks.end(), [&](std::string_view m) {
    return FindFolded(head, m) != std::u16string_view::npos;
  });
}

bool LooksLikeSlider(std::u16string_view head) {
  const bool widget = AnyFolded(head, kWidgetMarks);
  const bool token = AnyFolded(head, kTokenMarks);
  const bool wording =
      std::any_of(kWordingMarks.begin(), kWordingMarks.end(),
                  [&](std::u16string_view m) { return head.find(m) != std::u16string_view::npos; });
  return int{widget} + int{token} + int{wording} >= 2;
}

VerifyCheck Check(VerifyKind kind, std::string_view address) {
  VerifyCheck check;
  check.kind = kind;
  check.address = FromUtf8(address);
  return check;
}

}  // namespace

VerifyCheck RecognizeVerification(const PageAnswer& answer) {
  const std::string_view final =
      answer.finalAddress.empty() ? answer.requestedAddress : answer.finalAddress;

  // Where the redirects ended.
  const Address landed = SplitAddress(final);
  if (IsPunishAddress(landed)) return Check(VerifyKind::kPunish, final);
  if (IsSignInHost(landed.host) && !IsSignInHost(SplitAddress(answer.requestedAddress).host)) {
    return Check(VerifyKind::kSignIn, final);
  }

  // What the page says, as far as a check page goes.
  const std::u16string_view head = answer.text.substr(0, kVerifyTextWindow);
  if (const std::string link = PunishLinkIn(head, final); !link.empty()) {
    return Check(VerifyKind::kPunish, link);
  }
  if (answer.text.size() <= kVerifyStubLimit) {
    if (const std::string target = SignInRedirectIn(head, final); !target.empty()) {
      return Check(VerifyKind::kSignIn, target);
    }
  }
  if (LooksLikeSlider(head)) return Check(VerifyKind::kSlider, final);

  if (answer.status == 429 || answer.status == 503) {
    VerifyCheck busy;
    busy.kind = VerifyKind::kBusy;
    busy.retryAfterSec = answer.retryAfterSec;
    return busy;
  }
  return {};
}

std::u16string_view VerifyKindText(VerifyKind kind) {
  switch (kind) {
    case VerifyKind::kSignIn:
      return u"登录验证";
    case VerifyKind::kPunish:
      return u"安全验证";
    case VerifyKind::kSlider:
      return u"滑块验证";
    case VerifyKind::kBusy:
      return u"访问过于频繁";
    case VerifyKind::kNone:
      break;
  }
  return {};
}

}  // namespace bv
