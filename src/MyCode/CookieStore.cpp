#include "MyCode/CookieStore.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "MyCode/AtomicFile.h"
#include "MyCode/FolderLock.h"
#include "MyCode/HttpShare.h"
#include "MyCode/Trace.h"

namespace bv {

namespace {

using Clock = std::chrono::steady_clock;

// The file the store is saved to, and what this run knows of it.
struct CookieFile {
  static CookieFile& Get() {
    static CookieFile instance;
    return instance;
  }
  std::mutex mutex;
  std::string path;
  // Why the cookie file is never written in this run; empty when it may be.
  std::string refusal;
  // The cookies of the file as this run last read or wrote it (by domain,
  // path and name): what another run changed since shows against it.
  std::unordered_map<std::string, std::string> base;
};

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

// A field that would end its line or field early in the cookie file.
bool BreaksCookieLine(std::string_view field) {
  return field.find_first_of(std::string_view("\t\r\n\0", 4)) != std::string_view::npos;
}

// The domain without its leading dot, or nothing when the cookie is refused.
std::optional<std::string> CheckedDomain(const CookieRecord& cookie, bool& subdomains) {
  std::string_view domain = cookie.domain;
  subdomains = cookie.includeSubdomains;
  if (!domain.empty() && domain.front() == '.') {
    domain.remove_prefix(1);
    subdomains = true;
  }
  // A line that starts with '#' is a comment (or the HttpOnly mark).
  if (domain.empty() || domain.front() == '#' || domain.front() == '.') return std::nullopt;
  if (BreaksCookieLine(domain) || BreaksCookieLine(cookie.path) || BreaksCookieLine(cookie.name) ||
      BreaksCookieLine(cookie.value)) {
    return std::nullopt;
  }
  return std::string(domain);
}

// The cookie as a Netscape cookie file line, or nothing when refused.
std::optional<std::string> CookieLine(const CookieRecord& cookie, int64_t expires) {
  bool subdomains = false;
  const std::optional<std::string> domain = CheckedDomain(cookie, subdomains);
  if (!domain) return std::nullopt;
  std::string line;
  if (cookie.httpOnly) line += kHttpOnlyPrefix;
  if (subdomains) line += '.';
  line += *domain;
  line += subdomains ? "\tTRUE\t" : "\tFALSE\t";
  line += cookie.path.empty() ? "/" : cookie.path;
  line += cookie.secure ? "\tTRUE\t" : "\tFALSE\t";
  line += std::to_string(expires);
  line += '\t';
  line += cookie.name;
  line += '\t';
  line += cookie.value;
  return line;
}

bool ParseCookieLine(std::string_view line, CookieRecord& cookie) {
  if (line.substr(0, kHttpOnlyPrefix.size()) == kHttpOnlyPrefix) {
    cookie.httpOnly = true;
    line.remove_prefix(kHttpOnlyPrefix.size());
  }
  std::string_view fields[7];
  for (std::size_t i = 0; i < 7; ++i) {
    const std::size_t tab = i < 6 ? line.find('\t') : std::string_view::npos;
    if (i < 6 && tab == std::string_view::npos) return false;
    fields[i] = line.substr(0, tab);
    if (i < 6) line.remove_prefix(tab + 1);
  }
  std::string_view domain = fields[0];
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  cookie.domain = std::string(domain);
  cookie.includeSubdomains = fields[1] == "TRUE";
  cookie.path = std::string(fields[2]);
  cookie.secure = fields[3] == "TRUE";
  cookie.expires = std::strtoll(std::string(fields[4]).c_str(), nullptr, 10);
  cookie.name = std::string(fields[5]);
  cookie.value = std::string(fields[6]);
  return true;
}

bool Expired(const CookieRecord& cookie, int64_t now) {
  return cookie.expires > 0 && cookie.expires < now;
}

int64_t Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

// Hands one Netscape line to the shared store (libcurl takes the store's
// lock).
bool StoreCookieLine(const std::string& line) {
  EasyHandle h(curl_easy_init());
  if (!h) return false;
  curl_easy_setopt(h.get(), CURLOPT_SHARE, SharedHandle());
  return curl_easy_setopt(h.get(), CURLOPT_COOKIELIST, line.c_str()) == CURLE_OK;
}

// The store's cookies as Netscape lines, as libcurl lists them.
std::vector<std::string> StoredCookieLines() {
  std::vector<std::string> lines;
  EasyHandle h(curl_easy_init());
  if (!h) return lines;
  curl_easy_setopt(h.get(), CURLOPT_SHARE, SharedHandle());
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(h.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) return lines;
  const HeaderList owned(list);
  for (const curl_slist* each = list; each; each = each->next) lines.emplace_back(each->data);
  return lines;
}

// A cookie's identity: another cookie of the same domain, path and name
// replaces it.
std::string CookieKey(const CookieRecord& cookie) {
  return cookie.domain + '\t' + cookie.path + '\t' + cookie.name;
}

// Cookies by CookieKey, each as one line of the same form whoever wrote it
// (libcurl's list, a cookie file), leaving out those that have expired.
using CookieLines = std::unordered_map<std::string, std::string>;

// A cookie file line without its CR; false for a blank line, a comment (not
// the HttpOnly mark) or a line that is not a cookie.
bool ReadCookieLine(std::string_view& line, CookieRecord& cookie) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || (line.front() == '#' && !line.starts_with(kHttpOnlyPrefix))) return false;
  return ParseCookieLine(line, cookie);
}

template <typename Lines>
void AddCookieLines(const Lines& lines, CookieLines& into) {
  const int64_t now = Now();
  for (std::string_view line : lines) {
    CookieRecord cookie;
    if (!ReadCookieLine(line, cookie) || Expired(cookie, now)) continue;
    if (std::optional<std::string> same = CookieLine(cookie, cookie.expires)) {
      into[CookieKey(cookie)] = std::move(*same);
    }
  }
}

std::vector<std::string_view> LinesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

CookieLines CookieLinesOfText(std::string_view text) {
  CookieLines cookies;
  AddCookieLines(LinesOf(text), cookies);
  return cookies;
}

// One cookie that stays in the store.
struct KeptCookie {
  std::string line;
  bool session = false;  // no expiry: never written to the file
};

// Keeps the store within its limits. libcurl tells no time of use, so the
// order is that of setting: a cookie counts as new whenever its line changes
// (a server set it again, or a file brought it). Never destroyed, like the
// saver that uses it.
class CookieLedger {
 public:
  static CookieLedger& Get() {
    static auto* instance = new CookieLedger;  // NOLINT(cppcoreguidelines-owning-memory)
    return *instance;
  }

  // A cookie line just put into the store is the newest (so lines loaded
  // from a file are newer the later they come).
  void Learn(const std::string& line) {
    CookieRecord cookie;
    if (!ParseCookieLine(line, cookie)) return;
    std::lock_guard lock(mutex_);
    std::string key = CookieKey(cookie);
    entries_[std::move(key)] = {next_++, std::move(cookie)};
  }

  // Takes the expired cookies and those past the limits (the least recently
  // set first) out of the store; the cookies kept, least recently set first.
  std::vector<KeptCookie> Tidy() {
    std::lock_guard lock(mutex_);
    struct Live {
      uint64_t order;
      std::string key;
      std::string domain;
      KeptCookie cookie;
      CookieRecord record;
    };
    std::vector<Live> live;
    std::unordered_map<std::string, Entry> seen;
    const int64_t now = Now();
    for (std::string& line : StoredCookieLines()) {
      CookieRecord cookie;
      if (!ParseCookieLine(line, cookie) || Expired(cookie, now)) continue;
      std::string key = CookieKey(cookie);
      const auto known = entries_.find(key);
      const uint64_t order =
          known != entries_.end() && known->second.cookie == cookie ? known->second.order : next_++;
      seen[key] = {order, cookie};
      const bool session = cookie.expires == 0;
      live.push_back({order, std::move(key), cookie.domain, {std::move(line), session}, cookie});
    }
    std::sort(live.begin(), live.end(),
              [](const Live& a, const Live& b) { return a.order > b.order; });
    std::unordered_map<std::string, std::size_t> perDomain;
    std::vector<KeptCookie> kept;
    for (Live& each : live) {
      std::size_t& ofDomain = perDomain[each.domain];
      if (ofDomain < kMaxCookiesPerDomain && kept.size() < kMaxCookies) {
        ++ofDomain;
        kept.push_back(std::move(each.cookie));
        continue;
      }
      // An expired cookie in its place: libcurl drops it when it next looks.
      if (const std::optional<std::string> gone = CookieLine(each.record, 1)) {
        StoreCookieLine(*gone);
      }
      seen.erase(each.key);
    }
    entries_ = std::move(seen);
    std::reverse(kept.begin(), kept.end());
    return kept;
  }

 private:
  struct Entry {
    uint64_t order = 0;
    CookieRecord cookie;  // as it was when set
  };

  CookieLedger() = default;

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  uint64_t next_ = 0;
};

// Reads the cookie file at `path` into `text` ("" when there is none yet).
// A failure means the file must not be written over: it cannot be read, or
// it is not the user's own.
WriteResult ReadCookieFile(const std::string& path, std::string& text) {
  const std::string kept = "; it is left as it is and the cookies of this run are not saved";
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return WriteResult::Success();
    const int error = errno;
    return WriteResult::Failure(error, "the cookie file " + path + " cannot be read: " +
                                           std::generic_category().message(error) + kept);
  }
  if (!S_ISREG(info.st_mode)) {
    return WriteResult::Failure(EINVAL, "the cookie file " + path + " is not a file" + kept);
  }
  if (info.st_uid != geteuid()) {
    return WriteResult::Failure(EPERM, "the cookie file " + path + " belongs to another user (" +
                                           std::to_string(info.st_uid) + ")" + kept);
  }
  // Not even its owner may read it: someone made it so on purpose.
  if ((info.st_mode & S_IRUSR) == 0) {
    return WriteResult::Failure(
        EACCES, "the cookie file " + path + " cannot be read: no read permission" + kept);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  bool ok = fd >= 0;
  char buffer[64 * 1024];
  while (ok) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  const int error = errno;
  if (fd >= 0) close(fd);
  if (!ok) {
    text.clear();
    return WriteResult::Failure(error, "the cookie file " + path + " cannot be read: " +
                                           std::generic_category().message(error) + kept);
  }
  return WriteResult::Success();
}

// The cookies of a cookie file into the store, in the file's order. One that
// has expired is not kept: it only takes the place of a stored cookie of the
// same domain, path and name, which libcurl then drops.
void LoadCookieText(std::string_view text) {
  const int64_t now = Now();
  for (std::string_view view : LinesOf(text)) {
    CookieRecord cookie;
    if (!ReadCookieLine(view, cookie)) continue;
    const std::string line(view);
    if (StoreCookieLine(line) && !Expired(cookie, now)) CookieLedger::Get().Learn(line);
  }
}

// Runs on one data folder share its cookie file. Before this run writes it,
// it takes in what others saved since it last read or wrote it (`base`):
// the cookies they set, changed or removed (a logout stays a logout), unless
// this run changed the same cookie meanwhile, and then its own change wins.
void TakeInOtherRunsChanges(const CookieLines& base, const CookieLines& file) {
  CookieLines ours;
  AddCookieLines(StoredCookieLines(), ours);
  const auto lineOf = [](const CookieLines& lines,
                         const std::string& key) -> std::optional<std::string> {
    const auto found = lines.find(key);
    if (found == lines.end()) return std::nullopt;
    return found->second;
  };
  const auto takeIn = [&](const std::string& key) {
    const std::optional<std::string> mine = lineOf(ours, key);
    if (mine != lineOf(base, key)) return;  // changed by this run
    const std::optional<std::string> theirs = lineOf(file, key);
    if (theirs == mine) return;
    if (theirs) {
      if (StoreCookieLine(*theirs)) CookieLedger::Get().Learn(*theirs);
      return;
    }
    // Removed by another run: an expired cookie in its place.
    CookieRecord cookie;
    if (!ParseCookieLine(*mine, cookie)) return;
    if (const std::optional<std::string> gone = CookieLine(cookie, 1)) StoreCookieLine(*gone);
  };
  for (const auto& [key, line] : base) takeIn(key);
  for (const auto& [key, line] : file) {
    if (!base.contains(key)) takeIn(key);
  }
}

// The cookies kept as a Netscape cookie file, which SetCookieFile (and any
// libcurl cookie engine) reads back; cookies of the session are left out.
std::string CookieFileText(const std::vector<KeptCookie>& cookies) {
  std::string text =
      "# Netscape HTTP Cookie File\n"
      "# Written by Brisvane: domain, subdomains, path, secure, expiry, name, value.\n\n";
  for (const KeptCookie& cookie : cookies) {
    if (cookie.session) continue;
    text += cookie.line;
    text += '\n';
  }
  return text;
}

// Saves the cookie file after changes, at most once per kCookieSaveDelayMs,
// on a thread of its own; never destroyed, so a save can outlast static
// destruction safely.
class CookieSaver {
 public:
  static CookieSaver& Get() {
    static auto* instance = new CookieSaver;  // NOLINT(cppcoreguidelines-owning-memory)
    return *instance;
  }

  void Changed() {
    {
      std::lock_guard lock(mutex_);
      dirty_ = true;
      if (!started_) {
        started_ = true;
        std::thread([this] { Run(); }).detach();
      }
    }
    wake_.notify_all();
  }

  void Flush() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !saving_; });
    if (dirty_) SaveLocked(lock);
  }

 private:
  CookieSaver() = default;

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return dirty_ && !saving_; });
      const Clock::time_point due = lastSave_ + std::chrono::milliseconds(kCookieSaveDelayMs);
      wake_.wait_until(lock, due, [this, due] { return !dirty_ || Clock::now() >= due; });
      if (dirty_ && !saving_ && Clock::now() >= due) SaveLocked(lock);
    }
  }

  // Called with the lock held; releases it while writing.
  void SaveLocked(std::unique_lock<std::mutex>& lock) {
    dirty_ = false;
    saving_ = true;
    lock.unlock();
    SaveCookies();
    lock.lock();
    saving_ = false;
    lastSave_ = Clock::now();
    wake_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;
  bool dirty_ = false;   // a change not yet written
  bool saving_ = false;  // a save is under way
  Clock::time_point lastSave_{};
};

void CookiesChanged() {
  CookieSaver::Get().Changed();
}

}  // namespace

void CookiesFetched() {
  CookieLedger::Get().Tidy();
  CookiesChanged();
}

WriteResult SetCookieFile(const std::string& path) {
  CookieFile& shared = CookieFile::Get();
  std::string text;
  WriteResult read = WriteResult::Success();
  {
    std::lock_guard lock(shared.mutex);
    shared.path = path;
    shared.refusal.clear();
    if (!path.empty()) read = ReadCookieFile(path, text);
    if (!read) {
      shared.refusal = read.reason;
      Trace("cookies: %s", read.reason.c_str());
    }
    shared.base = CookieLinesOfText(text);
  }
  LoadCookieText(text);
  // What the file brought is held to the limits as well.
  CookieLedger::Get().Tidy();
  return read;
}

WriteResult SaveCookies() {
  CookieFile& shared = CookieFile::Get();
  std::lock_guard lock(shared.mutex);
  const auto refused = [](WriteResult why) {
    // The store is held to its limits whether or not there is a file.
    CookieLedger::Get().Tidy();
    return why;
  };
  if (shared.path.empty()) return refused(WriteResult::Failure(0, "no cookie file is set"));
  // Said once, when the file was set.
  if (!shared.refusal.empty()) {
    return refused(WriteResult::Failure(EPERM, shared.refusal));
  }
  // Other runs save the same file: one at a time, each taking in the others'
  // changes first.
  const std::size_t slash = shared.path.rfind('/');
  const FolderLock turn(slash == std::string::npos ? std::string(".")
                        : slash == 0               ? std::string("/")
                                                   : shared.path.substr(0, slash));
  std::string text;
  if (WriteResult read = ReadCookieFile(shared.path, text); !read) {
    Trace("cookies: %s", read.reason.c_str());
    return refused(std::move(read));
  }
  TakeInOtherRunsChanges(shared.base, CookieLinesOfText(text));
  const std::vector<KeptCookie> kept = CookieLedger::Get().Tidy();
  const std::string fileText = CookieFileText(kept);
  WriteResult written = WriteFileAtomically(shared.path, fileText, kPrivateFileMode);
  if (written) {
    shared.base = CookieLinesOfText(fileText);
  } else {
    Trace("cookies: %s", written.reason.c_str());
  }
  return written;
}

std::string CookieStoreText() {
  CookieLines lines;
  AddCookieLines(StoredCookieLines(), lines);
  std::string text;
  for (const auto& [key, line] : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

void AddCookieText(std::string_view text) {
  LoadCookieText(text);
  CookiesChanged();
}

void TakeInCookieChanges(std::string_view handed, std::string_view returned) {
  TakeInOtherRunsChanges(CookieLinesOfText(handed), CookieLinesOfText(returned));
  CookiesChanged();
}

bool AddCookie(const CookieRecord& cookie) {
  const std::optional<std::string> line = CookieLine(cookie, cookie.expires);
  if (!line || !StoreCookieLine(*line)) return false;
  CookieLedger::Get().Learn(*line);
  CookiesChanged();
  return true;
}

bool RemoveCookie(const CookieRecord& cookie) {
  // An expired cookie replaces the stored one; libcurl drops it when it next
  // looks at the store, and neither the list nor the file shows it.
  const std::optional<std::string> line = CookieLine(cookie, 1);
  if (!line || !StoreCookieLine(*line)) return false;
  CookiesChanged();
  return true;
}

std::vector<CookieRecord> ListCookies() {
  std::vector<CookieRecord> cookies;
  const int64_t now = Now();
  for (const std::string& line : StoredCookieLines()) {
    CookieRecord cookie;
    if (ParseCookieLine(line, cookie) && !Expired(cookie, now))
      cookies.push_back(std::move(cookie));
  }
  return cookies;
}

void FlushCookies() {
  CookieSaver::Get().Flush();
}

}  // namespace bv
