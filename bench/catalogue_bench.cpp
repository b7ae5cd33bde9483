// The catalogue's cost to a listing: build/brisvane listing a generated shop
// of 10,000 items over loopback, with the catalogue on against the same
// program with it off (catalogue=off), the peer.
//
//   catalogue_bench [--quick] [--rounds R]
//
// Three runs per round, in an order that changes each round:
//   - off:    `brisvane list URL` with catalogue=off;
//   - first:  with the catalogue, into a fresh catalogue.db (every item new);
//   - again:  the same listing again into that file (every item compared
//             with the last crawl, the file holding the first one).
// CPU time is the whole child process's (its writer thread included), from
// wait4; the fake marketplace runs in the bench. Target: the catalogue's
// CPU overhead at most 10 % over off, for the first listing and the one
// after it.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FakeMarket.h"
#include "FixtureServer.h"
#include "GeneratedShop.h"

using namespace bv;
using namespace bv::bench;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (const int measured = MeasuringMain(argc, argv); measured >= 0) return measured;
  const std::optional<RoundOptions> options = ParseRoundOptions(argc, argv);
  if (!options) return 2;
  const std::size_t perPage = 60;
  const std::size_t items = options->quick ? 2000 : 10000;

  fixture::FixtureServer server;
  market::FakeMarket market(server);
  market::Shop shop;
  shop.host = "shop57300002.taobao.com";
  shop.nick = "小雅的衣橱 旗舰店";
  shop.items = GeneratedItems(items);
  shop.perPage = perPage;
  market.AddShop(shop);
  const std::string address = "http://" + shop.host + "/";

  const fs::path work =
      fs::temp_directory_path() / ("bv-catalogue-bench-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string brisvane = (BuildDir() / "brisvane").string();
  const std::vector<std::string> env = {"http_proxy=" + server.ProxyUrl(),
                                        "no_proxy=", "HOME=" + work.string()};

  // A data folder with the catalogue switched as asked and no page spacing.
  const auto dataFolder = [&](const std::string& name, bool catalogue) {
    fs::path data = work / name;
    fs::remove_all(data);
    fs::create_directories(data);
    ChildSpec set;
    set.args = {brisvane, "set", "page-delay-ms=0", catalogue ? "catalogue=on" : "catalogue=off"};
    set.cwd = data.string();
    set.env = env;
    RunChild(set);
    return data;
  };
  const auto list = [&](const fs::path& data, Series& cpu, Series& wall, int& failed) {
    ChildSpec spec;
    spec.args = {brisvane, "list", address};
    spec.cwd = data.string();
    spec.env = env;
    const ChildRun run = RunChild(spec);
    if (!run.ok) {
      ++failed;
      return;
    }
    cpu.Add(run.cpu);
    wall.Add(run.wall);
  };

  Series offCpu, offWall, firstCpu, firstWall, againCpu, againWall;
  int failed = 0;
  for (int round = 0; round < options->rounds; ++round) {
    const fs::path off = dataFolder("off", false);
    const fs::path on = dataFolder("on", true);
    // The first listing always before the one again; off before, after or
    // between them, turn by turn.
    static constexpr const char* kOrders[] = {"ofa", "fao", "foa"};
    for (const char* step = kOrders[round % 3]; *step; ++step) {
      if (*step == 'o') list(off, offCpu, offWall, failed);
      if (*step == 'f') list(on, firstCpu, firstWall, failed);
      if (*step == 'a') list(on, againCpu, againWall, failed);
    }
  }
  fs::remove_all(work);
  fs::remove_all(work);

  std::printf("listing %zu items (%zu pages) with build/brisvane, catalogue on vs off, %d rounds\n",
              items, (items + perPage - 1) / perPage, options->rounds);
  std::printf("  %-26s %-26s %s\n", "run", "cpu s (median, min-max)", "wall s");
  std::printf("  %-26s %-26s %s\n", "off (peer)", Figure(offCpu.Get(), 3).c_str(),
              Figure(offWall.Get(), 3).c_str());
  std::printf("  %-26s %-26s %s\n", "catalogue, first listing", Figure(firstCpu.Get(), 3).c_str(),
              Figure(firstWall.Get(), 3).c_str());
  std::printf("  %-26s %-26s %s\n", "catalogue, listed again", Figure(againCpu.Get(), 3).c_str(),
              Figure(againWall.Get(), 3).c_str());
  const double off = offCpu.Get().median;
  PrintTarget("cpu, first listing / off", off > 0 ? firstCpu.Get().median / off : -1, 1.10, "x");
  PrintTarget("cpu, listed again / off", off > 0 ? againCpu.Get().median / off : -1, 1.10, "x");
  if (failed) std::printf("  %d run(s) failed\n", failed);
  return failed == 0 ? 0 : 1;
}
