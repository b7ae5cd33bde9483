/*
 * Serves the "catalogue check" and "export" commands on the catalogue in the current folder.
 * ExportCommand checks its arguments, then opens the catalogue and reads the items with Export. It
 * then turns them into CSV lines, JSON lines or relisting manifests. For CSV and JSON the text is
 * built whole in memory, then written to a file or to standard output. Usage errors return 2, and
 * every other failure prints a message and returns 1.
 */
#include "CatalogueCommand.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "MyCode/AtomicFile.h"
#include "MyCode/StringCtrl.h"
#include "catalogue/Catalogue.h"
#include "delivery/Manifest.h"
#include "model/Json.h"
#include "runs/Drivers.h"

namespace bv {

namespace {

int Usage(const char* what) {
  std::fprintf(stderr, "brisvane: %s\n", what);
  return 2;
}

// If getcwd fails, the path is relative to ".". The result is never empty, so back() is always
// valid.
std::string CataloguePath() {
  char cwd[4096];
  std::string dataDir = getcwd(cwd, sizeof cwd) ? cwd : ".";
  if (dataDir.back() != '/') dataDir += '/';
  return dataDir + ToUtf8(kCatalogueFileName);
}

// Seconds since 1970 as "2026-12-14T08:30:00Z".
std::string IsoTime(int64_t seconds) {
  // gmtime_r gives UTC, which matches the "Z" suffix. The 20 characters of the result fit in the
  // 32-byte buffer.
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The CSV export: a header, then one line per item, CR LF, RFC 4180
// quoting. A cell of prices holds one "time price" line per price, a cell of
// pictures one "sha256 path" line per picture (sha256sum's form).
constexpr std::string_view kCsvHeader =
    "service,item_id,title,price,page,first_seen,last_seen,gone_since,prices,pictures\r\n";

// Times are written without CsvCell because an ISO time holds no comma, quote or line break. A
// price cell with two prices holds two "time price" lines joined by "\n", quoted as one cell.
std::string CsvLine(const ExportItem& item) {
  std::string prices;
  for (const auto& [at, price] : item.prices) {
    prices += (prices.empty() ? "" : "\n") + IsoTime(at) + " " + price;
  }
  std::string pictures;
  for (const PictureEntry& p : item.pictures) {
    // "-" stands in for an unknown hash so each line keeps its two fields, as sha256sum's form
    // has.
    pictures +=
        (pictures.empty() ? "" : "\n") + (p.sha256.empty() ? "-" : p.sha256) + " " + p.localPath;
  }
  const std::vector<std::string> cells = {
      CsvCell(item.service, false), CsvCell(item.marketId, false),
      CsvCell(item.title),          CsvCell(item.price),
      CsvCell(item.pageUrl, false), IsoTime(item.firstSeen),
      IsoTime(item.lastSeen),       item.goneSince ? IsoTime(*item.goneSince) : "",
      CsvCell(prices, false),       CsvCell(pictures, false)};
  // Cells are joined by commas with none before the first one, and each record ends with CR LF.
  std::string line;
  for (const std::string& cell : cells) line += (line.empty() ? "" : ",") + cell;
  return line + "\r\n";
}

// Writes one JSON object per line (JSON Lines). gone_since is the literal null for an item still
// listed, and bytes is a bare number rather than a string.
std::string JsonLine(const ExportItem& item) {
  std::string line =
      "{\"service\":" + JsonString(item.service) + ",\"item_id\":" + JsonString(item.marketId) +
      ",\"title\":" + JsonString(item.title) + ",\"price\":" + JsonString(item.price) +
      ",\"page\":" + JsonString(item.pageUrl) +
      ",\"first_seen\":" + JsonString(IsoTime(item.firstSeen)) +
      ",\"last_seen\":" + JsonString(IsoTime(item.lastSeen)) +
      ",\"gone_since\":" + (item.goneSince ? JsonString(IsoTime(*item.goneSince)) : "null") +
      ",\"prices\":[";
  for (std::size_t i = 0; i < item.prices.size(); ++i) {
    line += std::string(i ? "," : "") + "{\"at\":" + JsonString(IsoTime(item.prices[i].first)) +
            ",\"price\":" + JsonString(item.prices[i].second) + "}";
  }
  line += "],\"pictures\":[";
  for (std::size_t i = 0; i < item.pictures.size(); ++i) {
    const PictureEntry& p = item.pictures[i];
    line += std::string(i ? "," : "") + "{\"address\":" + JsonString(p.address) +
            ",\"class\":" + JsonString(p.pictureClass) + ",\"path\":" + JsonString(p.localPath) +
            ",\"bytes\":" + std::to_string(p.bytes) + ",\"sha256\":" + JsonString(p.sha256) +
            ",\"saved_at\":" + JsonString(IsoTime(p.savedAt)) + "}";
  }
  return line + "]}\n";
}

// Rewrites the relisting manifest of every shop folder that holds pictures
// of the items; prints each file written.
int RegenerateManifests(const std::vector<ExportItem>& items) {
  std::map<std::string, std::vector<ManifestRow>> byFolder;
  for (const ExportItem& item : items) {
    for (const PictureEntry& p : item.pictures) {
      // Pictures without a shop folder have no manifest to go into and are left out.
      if (p.shopFolder.empty()) continue;
      ManifestRow row;
      row.itemNumber = p.itemNumber;
      row.itemName = p.itemName;
      row.itemPage = item.pageUrl;
      row.price = p.price;
      // Only "main" maps to kMain. Every other class, "variant" and "video" included, is written
      // as kDescription.
      row.pictureClass =
          p.pictureClass == "main" ? PictureClass::kMain : PictureClass::kDescription;
      row.pictureNumber = p.number;
      row.file = p.file;
      row.pictureAddress = p.address;
      // std::map keeps the folders sorted, so manifests are written and printed in folder order.
      byFolder[p.shopFolder].push_back(std::move(row));
    }
  }
  // With no picture in any shop folder, nothing is written and the status is 1.
  if (byFolder.empty()) {
    std::fprintf(stderr, "brisvane: export: 宝贝目录中没有已保存的图片\n");
    return 1;
  }
  int status = 0;
  for (const auto& [folder, rows] : byFolder) {
    const std::u16string shop = FromUtf8(folder);
    ShopManifest manifest(shop, shop);
    // A failed folder is reported and skipped, so the other folders are still written, but the
    // status becomes 1.
    if (const WriteResult written = manifest.Add(rows); !written) {
      std::fprintf(stderr, "brisvane: export: %s\n", written.reason.c_str());
      status = 1;
      continue;
    }
    std::printf("%s\n", ToUtf8(manifest.Path()).c_str());
  }
  return status;
}

}  // namespace

int CatalogueCommand(int argc, char** argv) {
  // Exactly one argument is accepted, and it must be "check".
  if (argc != 1 || std::strcmp(argv[0], "check") != 0) {
    return Usage("catalogue: the only subcommand is check");
  }
  const std::string path = CataloguePath();
  // A missing file is reported as such rather than handed to Check.
  if (access(path.c_str(), F_OK) != 0) {
    std::fprintf(stderr, "brisvane: catalogue: %s does not exist yet\n", path.c_str());
    return 1;
  }
  bool ok = false;
  const std::string found = Catalogue::Check(path, ok);
  std::printf("%s: %s\n", path.c_str(), ok ? "ok" : found.c_str());
  return ok ? 0 : 1;
}

int ExportCommand(int argc, char** argv) {
  std::optional<std::string> address;
  bool all = false;
  bool manifest = false;
  std::optional<std::string> format;
  std::optional<std::string> since;
  std::optional<std::string> output;
  // A flag that needs a value but comes last has i + 1 == argc. It then falls through to the
  // address test, fails it because it starts with '-', and ends as a usage error.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--all") == 0) {
      all = true;
    } else if (std::strcmp(argv[i], "--manifest") == 0) {
      manifest = true;
    } else if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc) {
      format = argv[++i];
    } else if (std::strcmp(argv[i], "--since") == 0 && i + 1 < argc) {
      since = argv[++i];
    } else if ((std::strcmp(argv[i], "--output") == 0 || std::strcmp(argv[i], "-o") == 0) &&
               i + 1 < argc) {
      output = argv[++i];
    } else if (!address && argv[i][0] != '-') {
      address = argv[i];
    } else {
      return Usage("export: unexpected argument");
    }
  }
  // Either an address or --all is needed, never both and never neither. The same holds for
  // --manifest and --format on the next line.
  if (all == address.has_value()) return Usage("export: give an address or --all");
  if (manifest == format.has_value()) return Usage("export: give --format csv|jsonl or --manifest");
  if (format && *format != "csv" && *format != "jsonl") {
    return Usage("export: --format takes csv or jsonl");
  }
  int64_t from = 0;
  if (since) {
    const std::optional<int64_t> parsed = ParseLocalDate(*since);
    if (!parsed)
      return Usage("export: --since takes a date such as 2026-12-14 or 2026-12-14 08:30");
    from = *parsed;
  }
  const std::string path = CataloguePath();
  // Open makes the file when it is missing, so this test keeps an export from leaving a new, empty
  // catalogue behind.
  if (access(path.c_str(), F_OK) != 0) {
    std::fprintf(stderr, "brisvane: export: 还没有宝贝目录（%s）\n", path.c_str());
    return 1;
  }
  const std::shared_ptr<Catalogue> catalogue = Catalogue::Open(path);
  if (!catalogue->Usable()) {
    std::fprintf(stderr, "brisvane: export: 无法使用宝贝目录（%s）：%s\n", path.c_str(),
                 catalogue->Problem().c_str());
    return 1;
  }
  const std::string where = address ? ToUtf8(TrimmedAddress(FromUtf8(*address))) : std::string();
  const std::vector<ExportItem> items = catalogue->Export(where, from);
  // Export returns nothing when the catalogue turns unusable while reading. This second test tells
  // that case apart from a real result of zero items.
  if (!catalogue->Usable()) {
    std::fprintf(stderr, "brisvane: export: %s\n", catalogue->Problem().c_str());
    return 1;
  }
  if (manifest) return RegenerateManifests(items);

  std::string bytes = *format == "csv" ? std::string(kCsvHeader) : std::string();
  for (const ExportItem& item : items) bytes += *format == "csv" ? CsvLine(item) : JsonLine(item);
  if (output) {
    if (const WriteResult written = ReplaceFileContents(FromUtf8(*output), bytes); !written) {
      std::fprintf(stderr, "brisvane: export: %s\n", written.reason.c_str());
      return 1;
    }
  } else if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
             std::fflush(stdout) != 0) {
    std::fprintf(stderr, "brisvane: export: cannot write to standard output\n");
    return 1;
  }
  std::fprintf(stderr, "brisvane: export: %zu items\n", items.size());
  return 0;
}

}  // namespace bv
