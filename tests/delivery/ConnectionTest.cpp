// Connections over several pool runs (one per item, as a download run makes
// them): every worker keeps its connection from picture to picture and from
// item to item, at any worker count, over http, https and a proxy's tunnels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>

#include "FixtureServer.h"
#include "MyCode/StringCtrl.h"
#include "TestFiles.h"
#include "delivery/DownProc.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using fixture::Response;

enum class Route { kHttp, kHttps, kProxiedHttp, kProxiedHttps };

std::string RouteName(Route route) {
  switch (route) {
    case Route::kHttp:
      return "Http";
    case Route::kHttps:
      return "Https";
    case Route::kProxiedHttp:
      return "ProxiedHttp";
    case Route::kProxiedHttps:
      return "ProxiedHttps";
  }
  return {};
}

class ConnectionTest : public testing::TestWithParam<std::tuple<unsigned, Route>> {
 protected:
  void SetUp() override {
    const Route route = std::get<1>(GetParam());
    if (route == Route::kProxiedHttp || route == Route::kProxiedHttps) {
      server.UseAsProxy();
    } else {
      // NOLINTBEGIN(concurrency-mt-unsafe): no fetch runs yet
      unsetenv("http_proxy");
      unsetenv("https_proxy");
      setenv("CURL_CA_BUNDLE", server.CaCertPath().c_str(), 1);
      // NOLINTEND(concurrency-mt-unsafe)
    }
    server.RoutePrefix(
        "*", "/pic/", [](const fixture::Request&) { return Response::Pattern(30 * 1024, "jpeg"); });
    dir = test::FreshTestFolder("bv-connections");
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Address(int item, int picture) const {
    const std::string path = "/pic/" + std::to_string(item) + "_" + std::to_string(picture);
    switch (std::get<1>(GetParam())) {
      case Route::kHttp:
        return "http://127.0.0.1:" + std::to_string(server.Port()) + path;
      case Route::kHttps:
        return "https://127.0.0.1:" + std::to_string(server.TlsPort()) + path;
      case Route::kProxiedHttp:
        return "http://img.alicdn.com" + path;
      case Route::kProxiedHttps:
        return "https://img.alicdn.com" + path;
    }
    return {};
  }

  static fixture::ServerOptions WithTls() {
    fixture::ServerOptions options;
    options.tlsListener = true;
    return options;
  }

  fixture::FixtureServer server{WithTls()};
  fs::path dir;
};

TEST_P(ConnectionTest, EveryWorkerKeepsItsConnectionAcrossItems) {
  const unsigned workers = std::get<0>(GetParam());
  // One worker pauses two seconds between pictures: a few are enough there.
  const int items = workers == 1 ? 2 : 3;
  const int pictures = workers == 1 ? 2 : 4 * static_cast<int>(workers);
  DownloadPool pool;
  DownloadRunParams params;
  params.workers = workers;
  params.timeoutSec = 10;
  for (int item = 0; item < items; ++item) {
    DownloadBatch batch;
    batch.folder = FromUtf8((dir / std::to_string(item)).string() + "/");
    fs::create_directories(dir / std::to_string(item));
    for (int p = 0; p < pictures; ++p) {
      batch.urls.push_back(FromUtf8(Address(item, p)));
      batch.fileNames.push_back(FromUtf8(std::to_string(p) + ".jpg"));
    }
    const PoolOutcome outcome = pool.Run(batch, params, PoolReport{});
    ASSERT_EQ(outcome.counts.saved, static_cast<uint32_t>(pictures));
  }
  EXPECT_EQ(server.RequestCount(), static_cast<std::size_t>(items * pictures));
  EXPECT_LE(server.ConnectionCount(), workers);
  EXPECT_LE(server.TunnelCount(), workers);
}

INSTANTIATE_TEST_SUITE_P(WorkersAndRoutes, ConnectionTest,
                         testing::Combine(testing::Values(1u, 5u, 8u, 15u),
                                          testing::Values(Route::kHttp, Route::kHttps,
                                                          Route::kProxiedHttp,
                                                          Route::kProxiedHttps)),
                         [](const testing::TestParamInfo<ConnectionTest::ParamType>& info) {
                           return RouteName(std::get<1>(info.param)) +
                                  std::to_string(std::get<0>(info.param)) + "Workers";
                         });

}  // namespace
}  // namespace bv
