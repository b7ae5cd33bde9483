// Telling a marketplace's "are you human" answer from the page asked for.
//
// Fast automated traffic is answered with a redirect to the sign-in page, a
// "punish" interstitial, a slider captcha in place of the page, or 429/503.
// RecognizeVerification looks at one fetch's status, addresses and the
// beginning of its text and says which of these it is, and where the user
// passes it in a browser. It never takes an ordinary page (however its item
// is titled), an unreadable page or an ordinary error status for a check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bv {

enum class VerifyKind : uint8_t {
  kNone,    // an ordinary page (or an ordinary failure): not a check
  kSignIn,  // sent to a sign-in page
  kPunish,  // a "punish" / security interstitial
  kSlider,  // a slider or other captcha page
  kBusy,    // 429 or 503: too many requests, come back later
};

// What a page fetch brought back, as the recogniser looks at it.
struct PageAnswer {
  long status = 0;                        // HTTP status of the final response
  std::string_view requestedAddress;      // the address asked for
  std::string_view finalAddress;          // after the redirects followed
  std::optional<uint32_t> retryAfterSec;  // the final response's Retry-After
  std::u16string_view text;               // the body, decoded (may be empty)
};

struct VerifyCheck {
  VerifyKind kind = VerifyKind::kNone;
  // Where the user passes the check in a browser: the sign-in or check page
  // (an address found in the page, such as the punish page's own link or the
  // redirect's target, else the final address); empty for kNone and kBusy.
  std::u16string address;
  std::optional<uint32_t> retryAfterSec;  // kBusy: the server's wish, if any
  bool IsCheck() const { return kind != VerifyKind::kNone; }
};

// The text the recogniser reads at most: check pages are a few KiB, a real
// listing or item page is far larger, and whatever lies past this is never
// searched.
constexpr std::size_t kVerifyTextWindow = 32 * 1024;  // UTF-16 units: 64 KiB
// A page of at most this many units may be a redirect stub: only such a page
// counts as sent to sign-in by a script or refresh in its text.
constexpr std::size_t kVerifyStubLimit = 8 * 1024;

// Which check, if any, the answer is:
// - the final address on a sign-in host ("login." or "passport." under
//   taobao.com, tmall.com, 1688.com or alibaba.com) when the address asked
//   for was not: kSignIn; on sec.taobao.com, or with a path through
//   "_____tmd_____" or a segment "punish": kPunish;
// - a link to such a punish page in the text (a script's redirect, an API's
//   "url"): kPunish with that link; a redirect stub sending to a sign-in
//   host: kSignIn with its target;
// - two of three kinds of slider marks in the text (the captcha widget's
//   names, the anti-bot's tokens, its Chinese wording): kSlider;
// - 429 or 503 otherwise: kBusy with the Retry-After.
// Only kVerifyTextWindow units of the text are read.
VerifyCheck RecognizeVerification(const PageAnswer& answer);

// The kind as the user reads it: "登录验证", "安全验证", "滑块验证", "访问过于频繁";
// empty for kNone.
std::u16string_view VerifyKindText(VerifyKind kind);

}  // namespace bv
