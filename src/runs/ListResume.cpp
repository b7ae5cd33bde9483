#include "runs/ListResume.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>

#include "MyCode/StringCtrl.h"
#include "model/Json.h"

namespace bv {

namespace {

constexpr int kResumeVersion = 1;

std::string PathOf(const std::u16string& dataDir, std::u16string_view name) {
  return ToUtf8(dataDir + std::u16string(name));
}

void Member(std::string& out, std::string_view key, std::u16string_view value) {
  if (out.back() != '{') out += ',';
  out += JsonString(key);
  out += ':';
  out += JsonString(ToUtf8(value));
}

void Member(std::string& out, std::string_view key, int64_t value) {
  if (out.back() != '{') out += ',';
  out += JsonString(key);
  out += ':';
  out += std::to_string(value);
}

std::string RecordLine(const ST_PERLISTRECORD& r) {
  std::string out = "{";
  Member(out, "name", r.name);
  Member(out, "title", r.title);
  Member(out, "pageUrl", r.pageUrl);
  Member(out, "thumbUrl", r.thumbUrl);
  Member(out, "extraText1", r.extraText1);
  Member(out, "extraText2", r.extraText2);
  Member(out, "pictureCount", r.pictureCount);
  Member(out, "accessFlags", r.accessFlags);
  Member(out, "rating", r.rating);
  Member(out, "salesNumber", r.salesNumber);
  out += "}\n";
  return out;
}

std::u16string TextOf(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.Member(key);
  return value && value->Is(JsonValue::Type::kString) ? FromUtf8(value->text) : std::u16string();
}

// A whole number member within the range of int32_t; `fallback` otherwise.
int32_t NumberOf(const JsonValue& object, std::string_view key, int32_t fallback) {
  const JsonValue* value = object.Member(key);
  if (!value || !value->Is(JsonValue::Type::kNumber) ||
      std::trunc(value->number) != value->number || value->number < INT32_MIN ||
      value->number > INT32_MAX) {
    return fallback;
  }
  return static_cast<int32_t>(value->number);
}

// The whole of a file of at most `most` bytes; the errno when it cannot be
// read (EFBIG when it is larger).
Result<std::string> ReadBounded(const std::string& path, std::size_t most) {
  const std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rbe"), &std::fclose);
  if (!in) return Result<std::string>::Failure(errno, "cannot read " + path);
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;) {
    if (text.size() + n > most) {
      return Result<std::string>::Failure(EFBIG, path + " is too large to be a listing's state");
    }
    text.append(buffer, n);
  }
  return Result<std::string>::Success(std::move(text));
}

// Appends `bytes` to the file at `path` (made when missing, emptied first
// with `truncate`) and flushes them to disk.
WriteResult AppendDurably(const std::string& path, std::string_view bytes, bool truncate) {
  const int fd = open(path.c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0600);
  if (fd < 0) return WriteResult::Failure(errno, "cannot write " + path);
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      close(fd);
      return WriteResult::Failure(error, "cannot write " + path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  const bool flushed = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  if (!flushed) return WriteResult::Failure(error, "cannot write " + path);
  return WriteResult::Success();
}

WriteResult SaveHead(const std::u16string& dataDir, const std::u16string& address, int nextPage,
                     const std::u16string& shopName, const std::u16string& shopDescription,
                     std::size_t records) {
  std::string out = "{";
  Member(out, "version", kResumeVersion);
  Member(out, "address", address);
  Member(out, "nextPage", nextPage);
  Member(out, "shopName", shopName);
  Member(out, "shopDescription", shopDescription);
  Member(out, "records", static_cast<int64_t>(records));
  out += "}\n";
  return WriteFileAtomically(PathOf(dataDir, kListResumeFileName), out, 0600);
}

}  // namespace

ListingJournal::ListingJournal(std::u16string dataDir, std::u16string address, std::size_t kept)
    : dataDir_(std::move(dataDir)),
      address_(std::move(address)),
      written_(kept),
      fresh_(kept == 0) {}

WriteResult ListingJournal::Keep(int nextPage, const std::u16string& shopName,
                                 const std::u16string& shopDescription, const ItemList& items) {
  std::string lines;
  const std::size_t size = items.Size();
  for (std::size_t i = written_; i < size; ++i) {
    if (const std::optional<ST_PERLISTRECORD> record = items.Find(i)) lines += RecordLine(*record);
  }
  // The records first, then the count that makes them part of the state.
  if (WriteResult appended = AppendDurably(PathOf(dataDir_, kListRecordsFileName), lines, fresh_);
      !appended) {
    return appended;
  }
  fresh_ = false;
  written_ = size;
  return SaveHead(dataDir_, address_, nextPage, shopName, shopDescription, written_);
}

WriteResult SaveListResume(const std::u16string& dataDir, const ListResumeState& state) {
  std::string lines;
  for (const ST_PERLISTRECORD& record : state.records) lines += RecordLine(record);
  if (WriteResult written = AppendDurably(PathOf(dataDir, kListRecordsFileName), lines, true);
      !written) {
    return written;
  }
  return SaveHead(dataDir, state.address, state.nextPage, state.shopName, state.shopDescription,
                  state.records.size());
}

Result<ListResumeState> LoadListResume(const std::u16string& dataDir) {
  using Loaded = Result<ListResumeState>;
  const std::string path = PathOf(dataDir, kListResumeFileName);
  Result<std::string> head = ReadBounded(path, kMaxListResumeBytes);
  if (!head) {
    if (head.error == ENOENT) {
      return Loaded::Failure(ENOENT, "没有可以继续的相册列表 (no listing to resume)");
    }
    return Loaded::Failure(head.error, head.reason);
  }
  const auto broken = [&path] {
    return Loaded::Failure(EINVAL, path + " is not a listing's state (it may be damaged)");
  };
  const std::optional<JsonValue> json = ParseJson(*head);
  if (!json || !json->Is(JsonValue::Type::kObject) ||
      NumberOf(*json, "version", 0) != kResumeVersion) {
    return broken();
  }
  ListResumeState state;
  state.address = TextOf(*json, "address");
  state.nextPage = NumberOf(*json, "nextPage", 0);
  state.shopName = TextOf(*json, "shopName");
  state.shopDescription = TextOf(*json, "shopDescription");
  const int32_t count = NumberOf(*json, "records", -1);
  if (state.address.empty() || state.nextPage < 1 || count < 0) return broken();
  if (count == 0) return Loaded::Success(std::move(state));

  Result<std::string> lines =
      ReadBounded(PathOf(dataDir, kListRecordsFileName), kMaxListRecordsBytes);
  if (!lines) return Loaded::Failure(lines.error, lines.reason);
  std::string_view rest = *lines;
  state.records.reserve(static_cast<std::size_t>(count));
  // The counted records; anything after them (a crash before the count was
  // written) is not part of the state.
  while (state.records.size() < static_cast<std::size_t>(count)) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return broken();
    const std::optional<JsonValue> item = ParseJson(rest.substr(0, end));
    rest.remove_prefix(end + 1);
    if (!item || !item->Is(JsonValue::Type::kObject)) return broken();
    ST_PERLISTRECORD r;
    r.name = TextOf(*item, "name");
    r.title = TextOf(*item, "title");
    r.pageUrl = TextOf(*item, "pageUrl");
    r.thumbUrl = TextOf(*item, "thumbUrl");
    r.extraText1 = TextOf(*item, "extraText1");
    r.extraText2 = TextOf(*item, "extraText2");
    r.pictureCount = NumberOf(*item, "pictureCount", -1);
    r.accessFlags = NumberOf(*item, "accessFlags", 0);
    r.rating = NumberOf(*item, "rating", 0);
    r.salesNumber = NumberOf(*item, "salesNumber", 0);
    if (r.name.empty() || r.pageUrl.empty()) return broken();
    state.records.push_back(std::move(r));
  }
  return Loaded::Success(std::move(state));
}

void ForgetListResume(const std::u16string& dataDir) {
  std::remove(PathOf(dataDir, kListResumeFileName).c_str());
  std::remove(PathOf(dataDir, kListRecordsFileName).c_str());
}

}  // namespace bv
