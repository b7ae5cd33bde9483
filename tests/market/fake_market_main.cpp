// Serves a small fake marketplace until interrupted, for trying build/brisvane
// (and later the window) by hand:
//
//   fake_market [--port N] [--check KIND [--after N] [--pass-cookie NAME=VALUE]
//               [--retry-after S] [--busy-for K] [--repeat]]
//   export http_proxy=http://127.0.0.1:PORT https_proxy=http://127.0.0.1:PORT
//   export CURL_CA_BUNDLE=<the CA file it prints>
//   build/brisvane list http://shop5.taobao.com/
//
// It offers a Taobao shop "五号店" with seven items over three pages, whose
// item 506's main pictures are gone (404), and a 1688 supplier with four
// offers. Pictures are small JPEG-looking bodies.
//
// --check makes the market ask for a human after N listing, item or offer
// pages (0 when --after is left out): KIND is sign-in, punish,
// punish-in-place, slider, 429 or 503. The check holds until a page request
// carries the pass cookie (x5sec=passed unless given); its pages have a
// "pass" link that sets it in a browser. --retry-after adds Retry-After to
// 429 and 503, --busy-for K lifts those after K answers by themselves, and
// --repeat brings the check back after another N pages.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "FakeMarket.h"
#include "FixtureServer.h"

using namespace bv;

namespace {

std::optional<market::CheckKind> CheckKindNamed(std::string_view name) {
  if (name == "sign-in") return market::CheckKind::kSignIn;
  if (name == "punish") return market::CheckKind::kPunish;
  if (name == "punish-in-place") return market::CheckKind::kPunishInPlace;
  if (name == "slider") return market::CheckKind::kSlider;
  if (name == "429") return market::CheckKind::kTooMany;
  if (name == "503") return market::CheckKind::kUnavailable;
  return std::nullopt;
}

// A whole decimal number below 2^32, or nothing.
std::optional<uint32_t> Count(const char* text) {
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || text[0] == '-' || n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(n);
}

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--port N] [--check sign-in|punish|punish-in-place|slider|429|503\n"
               "          [--after N] [--pass-cookie NAME=VALUE] [--retry-after S] [--busy-for K]\n"
               "          [--repeat]]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fixture::ServerOptions options;
  std::optional<market::Checkpoint> checkpoint;
  market::Checkpoint check;
  bool checkAsked = false;
  bool checkOptions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    const bool hasValue = i + 1 < argc;
    if (flag == "--repeat") {
      check.repeat = true;
      checkOptions = true;
      continue;
    }
    if (!hasValue) return Usage(argv[0]);
    const char* value = argv[++i];
    if (flag == "--port") {
      const std::optional<uint32_t> port = Count(value);
      if (!port || *port > 65535) return Usage(argv[0]);
      options.port = static_cast<uint16_t>(*port);
    } else if (flag == "--check") {
      const std::optional<market::CheckKind> kind = CheckKindNamed(value);
      if (!kind) return Usage(argv[0]);
      check.kind = *kind;
      checkAsked = true;
    } else if (flag == "--pass-cookie") {
      const std::string_view cookie = value;
      if (cookie.find('=') == std::string_view::npos || cookie.front() == '=' ||
          cookie.find_first_of("; \t") != std::string_view::npos) {
        return Usage(argv[0]);
      }
      check.passCookie = cookie;
      checkOptions = true;
    } else {
      const std::optional<uint32_t> n = Count(value);
      if (!n) return Usage(argv[0]);
      if (flag == "--after") {
        check.afterPages = *n;
      } else if (flag == "--retry-after") {
        check.retryAfterSec = *n;
      } else if (flag == "--busy-for") {
        check.busyFor = *n;
      } else {
        return Usage(argv[0]);
      }
      checkOptions = true;
    }
  }
  // The checkpoint's settings mean nothing without the check.
  if (checkOptions && !checkAsked) return Usage(argv[0]);
  if (checkAsked) checkpoint = check;
  // Blocked before the server's threads start, so they inherit the mask and
  // the interrupt reaches the sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  fixture::FixtureServer server(options);
  market::FakeMarket market(server);
  const auto picture = [](const fixture::Request& r) {
    return fixture::Response::Ok("\xFF\xD8\xFF\xE0JFIF" + r.url, "image/jpeg");
  };
  server.RoutePrefix("img.alicdn.com", "/", picture);
  server.RoutePrefix("cbu01.alicdn.com", "/", picture);
  server.RoutePrefix("img.alicdn.com", "/imgextra/i1/506/", [](const fixture::Request&) {
    return fixture::Response::WithStatus(404, "gone");
  });

  market::Shop shop;
  shop.host = "shop5.taobao.com";
  shop.nick = "五号店";
  shop.description = {"童装"};
  shop.items = {market::MakeItem(501, "连衣裙,夏季", 3), market::MakeItem(502, "Kid's 外套", 3),
                market::MakeItem(503, "短裤", 3),        market::MakeItem(504, "凉鞋", 3),
                market::MakeItem(505, "帽子", 3),        market::MakeItem(506, "袜子", 2),
                market::MakeItem(507, "围巾", 4)};
  shop.perPage = 3;
  market.AddShop(shop);
  market::Supplier supplier;
  supplier.host = "shop77.1688.com";
  supplier.company = "七七工厂";
  for (uint64_t id = 7001; id <= 7004; ++id) {
    market::Offer offer;
    offer.id = id;
    offer.title = "杯子" + std::to_string(id);
    supplier.offers.push_back(offer);
  }
  market.AddSupplier(supplier);
  market.SetCheckpoint(checkpoint);

  std::printf("proxy %s\nCA %s\n", server.ProxyUrl().c_str(), server.CaCertPath().c_str());
  std::printf("try: http://shop5.taobao.com/  http://shop77.1688.com/\n");
  if (checkpoint) {
    std::printf("check after %zu pages until a page request carries the cookie %s\n",
                checkpoint->afterPages, checkpoint->passCookie.c_str());
  }
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
