// Serves a small fake marketplace until interrupted, for trying build/brisvane
// (and later the window) by hand:
//
//   fake_market [--port N]
//   export http_proxy=http://127.0.0.1:PORT https_proxy=http://127.0.0.1:PORT
//   export CURL_CA_BUNDLE=<the CA file it prints>
//   build/brisvane list http://shop5.taobao.com/
//
// It offers a Taobao shop "五号店" with seven items over three pages, whose
// item 506's main pictures are gone (404), and a 1688 supplier with four
// offers. Pictures are small JPEG-looking bodies.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FakeMarket.h"
#include "FixtureServer.h"

using namespace bv;

int main(int argc, char** argv) {
  fixture::ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      options.port = static_cast<uint16_t>(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--port N]\n", argv[0]);
      return 2;
    }
  }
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

  std::printf("proxy %s\nCA %s\n", server.ProxyUrl().c_str(), server.CaCertPath().c_str());
  std::printf("try: http://shop5.taobao.com/  http://shop77.1688.com/\n");
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
