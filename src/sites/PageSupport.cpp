#include "sites/PageSupport.h"

#include <algorithm>
#include <thread>

#include "MyCode/PictureStore.h"
#include "MyCode/StringCtrl.h"
#include "model/RunEvents.h"
#include "model/TextFormat.h"
#include "sites/Verification.h"

namespace bv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPageTimeoutMs = 20000;
// Busy answers to one page before it counts as refused.
constexpr int kMaxBusyAnswers = 5;
// Times the user is asked about one page: once, and once more when the
// check comes again at once.
constexpr int kMaxAsks = 2;
// A page body larger than this is an ordinary page: checks are small.
constexpr std::size_t kMaxCheckBody = std::size_t{1} << 20;
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

bool Stopped(const std::stop_token& stop, const std::atomic<bool>* cancel) {
  return stop.stop_requested() || (cancel != nullptr && cancel->load());
}

// Sleeps until `until`; false when stopped first.
bool SleepUntil(Clock::time_point until, const std::stop_token& stop,
                const std::atomic<bool>* cancel) {
  for (;;) {
    if (Stopped(stop, cancel)) return false;
    const auto now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kWaitSlice));
  }
}

// The host of an address, in lower case; empty when it shows none.
std::string HostOfAddress(std::u16string_view address) {
  const std::size_t scheme = address.find(u"://");
  if (scheme == std::u16string_view::npos) return {};
  std::string host;
  for (std::size_t i = scheme + 3; i < address.size(); ++i) {
    const char16_t c = address[i];
    if (c == u'/' || c == u'?' || c == u'#' || c == u':') break;
    if (c >= 0x80) return {};
    host += static_cast<char>(c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c);
  }
  return host;
}

std::u16string ServiceOfHost(std::string_view host) {
  if (host.ends_with("tmall.com")) return u"天猫";
  if (host.ends_with("1688.com") || host.ends_with("alibaba.com")) return u"1688";
  return u"淘宝";
}

FetchResult StoppedFetch(std::string host) {
  FetchResult result;
  result.kind = FetchKind::kStopped;
  result.host = std::move(host);
  result.reason = "已终止";
  return result;
}

// A page the marketplace answered with a check the run could not get past.
FetchResult Refused(FetchResult fetched, const VerifyCheck& check, std::string_view why) {
  fetched.kind = FetchKind::kVerify;
  std::string reason = "主机 " + fetched.host + " 要求验证（" + ToUtf8(VerifyKindText(check.kind)) +
                       "）：" + std::string(why);
  if (!check.address.empty()) reason += "，验证地址 " + ToUtf8(check.address);
  fetched.reason = std::move(reason);
  return fetched;
}

}  // namespace

PageManners::PageManners(PagePacing pacing, uint32_t maxRetryAfterSec, RunEvents& events)
    : pacing_(pacing),
      maxRetryAfterSec_(maxRetryAfterSec),
      events_(events),
      random_(std::random_device{}()) {}

bool PageManners::AwaitTurn(const std::string& host, const std::stop_token& stop,
                            const std::atomic<bool>* cancel) {
  Clock::time_point turn;
  {
    // Each request takes the next turn of its host, so requests made at
    // once go out one spacing apart, in the order they asked.
    const std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    auto& next = nextTurn_.try_emplace(host, now).first->second;
    turn = std::max(now, next);
    uint32_t spacing = pacing_.minMs;
    if (pacing_.maxMs > pacing_.minMs) {
      spacing = std::uniform_int_distribution<uint32_t>(pacing_.minMs, pacing_.maxMs)(random_);
    }
    next = turn + std::chrono::milliseconds(spacing);
  }
  return SleepUntil(turn, stop, cancel);
}

bool PageManners::WaitBusy(uint32_t seconds, const std::string& host, const std::stop_token& stop,
                           const std::atomic<bool>* cancel) {
  const std::u16string service = ServiceOfHost(host);
  const auto start = Clock::now();
  for (uint32_t left = seconds; left > 0; --left) {
    events_.Detail(
        FormatText(u"%s服务器繁忙，%d秒后重试……", service.c_str(), static_cast<int>(left)));
    if (!SleepUntil(start + std::chrono::seconds(seconds - left + 1), stop, cancel)) return false;
  }
  events_.Detail(u"");
  return !Stopped(stop, cancel);
}

uint64_t PageManners::Passed() const {
  return passed_.load();
}

bool PageManners::HandOver(const VerifyCheck& check, const std::string& host, uint64_t passedBefore,
                           bool again) {
  // One check at a time: a fetch that met it while the user passed another
  // tries again with the new cookies instead of asking.
  const std::lock_guard lock(checkMutex_);
  if (passed_ != passedBefore) return true;
  VerifyRequest request;
  request.service = ServiceOfHost(host);
  request.kindText = std::u16string(VerifyKindText(check.kind));
  request.address = check.address;
  request.again = again;
  if (!events_.PassVerification(request)) return false;
  ++passed_;
  return true;
}

PageFetcher::PageFetcher(const std::atomic<bool>* cancel, uint32_t readPauseMs,
                         RateLimit* rateLimit)
    : request(u"", u"", kPageTimeoutMs) {
  request.headers = kPageRequestHeaders;
  request.cancel = cancel;
  request.readPauseMs = readPauseMs;
  request.rateLimit = rateLimit;
}

FetchResult PageFetcher::Fetch(const std::u16string& address) {
  request.address = address;
  if (manners == nullptr) return FetchUrl(request, response, 0);
  const std::string host = HostOfAddress(address);
  const std::string asked = ToUtf8(address);
  int busy = 0;
  int asks = 0;
  for (;;) {
    const uint64_t passedBefore = manners->Passed();
    if (!manners->AwaitTurn(host, stop, request.cancel)) return StoppedFetch(host);
    FetchResult fetched = FetchUrl(request, response, 0);
    // No answer at all (or a stop) is an ordinary failure, never a check.
    if (fetched.kind == FetchKind::kStopped || response.status == 0 ||
        response.body.size() > kMaxCheckBody) {
      return fetched;
    }
    // The check reads only the page's beginning: decode just enough bytes
    // for it (a UTF-8 page needs at most three per unit, a GBK one two), and
    // all of them only when entities made the head too short.
    std::u16string text;
    if (!DecodeBodyHead(response, text, kVerifyTextWindow * 3) && text.size() < kVerifyTextWindow) {
      Decode(text);
    }
    PageAnswer answer;
    answer.status = response.status;
    answer.requestedAddress = asked;
    answer.finalAddress = response.finalAddress;
    answer.retryAfterSec = response.retryAfterSec;
    answer.text = text;
    const VerifyCheck check = RecognizeVerification(answer);
    if (!check.IsCheck()) return fetched;
    if (check.kind == VerifyKind::kBusy) {
      if (++busy >= kMaxBusyAnswers) return Refused(std::move(fetched), check, "服务器一直繁忙");
      // As the server asks, or twice as long after each refusal; at most
      // the longest wait allowed, and at least a second.
      const uint32_t wanted = check.retryAfterSec.value_or(1U << busy);
      const uint32_t wait = std::max<uint32_t>(1, std::min(wanted, manners->MaxRetryAfterSec()));
      if (!manners->WaitBusy(wait, host, stop, request.cancel)) return StoppedFetch(host);
      continue;
    }
    if (asks == kMaxAsks) return Refused(std::move(fetched), check, "验证后仍然要求验证");
    if (!manners->HandOver(check, host, passedBefore, asks > 0)) {
      return Refused(std::move(fetched), check, "验证未完成");
    }
    if (Stopped(stop, request.cancel)) return StoppedFetch(host);
    ++asks;
  }
}

bool PageFetcher::Decode(std::u16string& text, unsigned options) const {
  return DecodeBodyText(response, text, options);
}

bool WriteDump(const std::u16string& dataDir, const char* file, std::u16string_view text) {
  const std::u16string path = dataDir + FromUtf8(file);
  // A dump file that is a link leading out of the data folder is not followed.
  if (!IsWithinFolder(dataDir, path)) return false;
  return static_cast<bool>(WriteUnicodeTextFile(path, text.data(), text.size() * sizeof(char16_t)));
}

}  // namespace bv
