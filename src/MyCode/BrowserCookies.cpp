#include "MyCode/BrowserCookies.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "MyCode/CookieStore.h"

namespace bv {

namespace {

std::string ErrorText(int error) {
  return std::generic_category().message(error);
}

// A failure told in Chinese, with the details in English after it.
template <typename T>
Result<T> Failure(int error, const std::string& chinese, const std::string& english) {
  return Result<T>::Failure(error, chinese + "（" + english + "）");
}

template <typename T, typename U>
Result<T> FailureOf(const Result<U>& failed) {
  return Result<T>::Failure(failed.error, failed.reason);
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view WithoutLeadingDots(std::string_view domain) {
  while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  return domain;
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// ---- where the browsers keep their cookies

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    return found->pw_dir;
  }
  return {};
}

std::string ExpandHome(const std::string& path) {
  if (path == "~" || path.starts_with("~/")) return HomeFolder() + path.substr(1);
  return path;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

struct IniSection {
  std::string name;
  std::map<std::string, std::string> keys;
};

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::vector<IniSection> ParseIni(std::string_view text) {
  std::vector<IniSection> sections;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections.push_back({std::string(line.substr(1, line.size() - 2)), {}});
    } else if (const std::size_t eq = line.find('=');
               eq != std::string_view::npos && !sections.empty()) {
      sections.back().keys[std::string(Trimmed(line.substr(0, eq)))] =
          std::string(Trimmed(line.substr(eq + 1)));
    }
  }
  return sections;
}

Result<std::string> ReadSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    return Result<std::string>::Failure(error, path + ": " + ErrorText(error));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > (1U << 20)) break;  // no profiles.ini is this long
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return Result<std::string>::Failure(error, path + ": " + ErrorText(error));
    }
    break;
  }
  ::close(fd);
  return Result<std::string>::Success(std::move(text));
}

// The profile Firefox starts with, as profiles.ini in `root` names it: the
// installation's default, else the profile marked Default=1, else the only
// one.
Result<std::string> FirefoxProfile(const std::string& root) {
  const std::string ini = root + "/profiles.ini";
  const Result<std::string> text = ReadSmallFile(ini);
  if (!text) return Failure<std::string>(text.error, "找不到Firefox的配置文件夹", text.reason);
  const auto inRoot = [&](const std::string& path, bool relative) {
    return relative && !path.starts_with('/') ? root + "/" + path : path;
  };
  std::vector<const IniSection*> profiles;
  const std::vector<IniSection> sections = ParseIni(*text);
  for (const IniSection& section : sections) {
    if (!section.name.starts_with("Install")) continue;
    const auto chosen = section.keys.find("Default");
    if (chosen != section.keys.end() && !chosen->second.empty()) {
      return Result<std::string>::Success(inRoot(chosen->second, true));
    }
  }
  for (const IniSection& section : sections) {
    const auto path = section.keys.find("Path");
    if (section.name.starts_with("Profile") && path != section.keys.end() &&
        !path->second.empty()) {
      profiles.push_back(&section);
    }
  }
  const auto pathOf = [&](const IniSection& profile) {
    const auto relative = profile.keys.find("IsRelative");
    return inRoot(profile.keys.at("Path"),
                  relative == profile.keys.end() || relative->second != "0");
  };
  for (const IniSection* profile : profiles) {
    const auto chosen = profile->keys.find("Default");
    if (chosen != profile->keys.end() && chosen->second == "1") {
      return Result<std::string>::Success(pathOf(*profile));
    }
  }
  if (profiles.size() == 1) return Result<std::string>::Success(pathOf(*profiles.front()));
  if (profiles.empty()) {
    return Failure<std::string>(ENOENT, "找不到Firefox的配置文件夹", ini + " names no profile");
  }
  return Failure<std::string>(
      0, "Firefox有多个配置文件夹，没有默认的，请指定配置文件夹",
      std::to_string(profiles.size()) + " profiles in " + ini + ", none the default");
}

// The Chromium profile's cookie database, or the first that exists of
// `names` under `folder`.
std::optional<std::string> FirstExisting(const std::string& folder,
                                         std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (std::string path = folder + "/" + name; Exists(path)) return path;
  }
  return std::nullopt;
}

// ---- a private copy of the database

// What a file looked like, to tell whether it changed while it was copied.
struct FileStamp {
  bool exists = false;
  ino_t inode = 0;
  off_t size = 0;
  timespec changed{};

  static FileStamp Of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {true, info.st_ino, info.st_size, info.st_mtim};
  }
  bool operator==(const FileStamp& other) const {
    return exists == other.exists && inode == other.inode && size == other.size &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

// Copies `from` to a new file `to` (mode 0600). Success(false) when `from`
// does not exist and `required` is false.
Result<bool> CopyFile(const std::string& from, const std::string& to, bool required) {
  // O_NONBLOCK: a named pipe in the database's place must not hang the open.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) {
    const int error = errno;
    if (error == ENOENT && !required) return Result<bool>::Success(false);
    return Result<bool>::Failure(error, from + ": " + ErrorText(error));
  }
  struct stat info {};
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    return Result<bool>::Failure(EINVAL, from + ": not a regular file");
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return Result<bool>::Failure(error, to + ": " + ErrorText(error));
  }
  int error = 0;
  std::string where;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      where = from;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        error = errno;
        where = to;
        break;
      }
      done += w;
    }
    if (error != 0) break;
  }
  ::close(in);
  if (::close(out) != 0 && error == 0) {
    error = errno;
    where = to;
  }
  if (error != 0) return Result<bool>::Failure(error, where + ": " + ErrorText(error));
  return Result<bool>::Success(true);
}

// A database and its write-ahead log copied into a folder of this process's
// own, removed with the folder when the copy goes.
class PrivateCopy {
 public:
  PrivateCopy() = default;
  ~PrivateCopy() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;

  // Copies `database` (and "-wal" beside it, if any); the copy's path. A
  // browser writing meanwhile may checkpoint its log between the two files,
  // so a copy during which either changed is made again.
  Result<std::string> Make(const std::string& database) {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    std::string pattern =
        (error ? std::string("/tmp") : temp.string()) + "/brisvane-cookies-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      const int made = errno;
      return Failure<std::string>(made, "无法建立临时文件夹", pattern + ": " + ErrorText(made));
    }
    folder_ = pattern;
    const std::string copy = folder_ + "/cookies.db";
    const std::string log = database + "-wal";
    for (int attempt = 0;; ++attempt) {
      ::unlink(copy.c_str());
      ::unlink((copy + "-wal").c_str());
      const FileStamp before[] = {FileStamp::Of(database), FileStamp::Of(log)};
      if (const Result<bool> copied = CopyFile(database, copy, true); !copied) {
        return Failure<std::string>(copied.error, "无法复制Cookie数据库", copied.reason);
      }
      if (const Result<bool> copied = CopyFile(log, copy + "-wal", false); !copied) {
        return Failure<std::string>(copied.error, "无法复制Cookie数据库", copied.reason);
      }
      const FileStamp after[] = {FileStamp::Of(database), FileStamp::Of(log)};
      if ((before[0] == after[0] && before[1] == after[1]) || attempt == 2) break;
    }
    return Result<std::string>::Success(copy);
  }

 private:
  std::string folder_;
};

// ---- reading the copy

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

std::string ColumnText(sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(row, column)))
              : std::string();
}

std::string ColumnBlob(sqlite3_stmt* row, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
  return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(row, column)))
               : std::string();
}

// The reader of one database: `shown` is the path the user knows it by (the
// browser's file, not the copy).
class CookieDatabase {
 public:
  explicit CookieDatabase(std::string shown) : shown_(std::move(shown)) {}

  Result<> Open(const std::string& copy) {
    sqlite3* handle = nullptr;
    const int opened = sqlite3_open_v2(copy.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    db_.reset(handle);
    if (opened != SQLITE_OK) return Failed(opened);
    return Result<>::Success();
  }

  // The statement of `sql`, or why it cannot be read.
  Result<Statement> Prepare(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr);
    Statement statement(raw);
    if (prepared != SQLITE_OK) return FailureOf<Statement>(Failed(prepared));
    return Result<Statement>::Success(std::move(statement));
  }

  // The names of the columns of `table`; none when there is no such table.
  Result<std::vector<std::string>> Columns(const std::string& table) {
    Result<Statement> info = Prepare("PRAGMA table_info(" + table + ")");
    if (!info) return FailureOf<std::vector<std::string>>(info);
    std::vector<std::string> names;
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(info->get())) == SQLITE_ROW) {
      names.push_back(ColumnText(info->get(), 1));
    }
    if (stepped != SQLITE_DONE) return FailureOf<std::vector<std::string>>(Failed(stepped));
    return Result<std::vector<std::string>>::Success(std::move(names));
  }

  // Fails unless `table` has every column of `needed`.
  Result<std::vector<std::string>> Table(const std::string& table,
                                         std::initializer_list<const char*> needed) {
    Result<std::vector<std::string>> columns = Columns(table);
    if (!columns) return columns;
    if (columns->empty()) {
      return Failure<std::vector<std::string>>(0, "Cookie数据库中没有" + table + "表",
                                               shown_ + ": no table " + table);
    }
    for (const char* name : needed) {
      if (!Has(*columns, name)) {
        return Failure<std::vector<std::string>>(
            0, "Cookie数据库的" + table + "表缺少" + name + "列",
            shown_ + ": table " + table + " has no column " + name);
      }
    }
    return columns;
  }

  static bool Has(const std::vector<std::string>& columns, std::string_view name) {
    for (const std::string& column : columns) {
      if (column == name) return true;
    }
    return false;
  }

  // Why the last call failed, in the user's two languages.
  Result<> Failed(int code) const {
    const char* why = db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(code);
    if ((code & 0xff) == SQLITE_NOTADB) {
      return Failure<void>(0, "不是SQLite数据库", shown_ + ": " + why);
    }
    return Failure<void>(0, "无法读取Cookie数据库", shown_ + ": " + why);
  }

  sqlite3* Handle() const { return db_.get(); }

 private:
  std::string shown_;
  Database db_;
};

// A cookie read from the browser, before it goes into the store.
struct TakenCookie {
  CookieRecord cookie;
  bool session = false;
};

// The marketplaces' cookies of one database, each domain, path and name once
// (the one read last), and the counts of what was left out.
class Harvest {
 public:
  // Takes a readable cookie, whose expiry is in seconds since 1970 (0 for a
  // session cookie).
  void Take(const std::string& host, std::string path, std::string name, std::string value,
            int64_t expires, bool secure, bool httpOnly) {
    // A browser refuses control characters in a cookie; a value with them
    // was decrypted with the wrong key.
    for (const char c : value) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        ++report.unreadable;
        return;
      }
    }
    TakenCookie taken;
    taken.cookie.includeSubdomains = host.starts_with('.');
    taken.cookie.domain = std::string(WithoutLeadingDots(host));
    taken.cookie.path = path.empty() ? "/" : std::move(path);
    taken.cookie.secure = secure;
    taken.cookie.httpOnly = httpOnly;
    taken.cookie.expires = expires;
    taken.cookie.name = std::move(name);
    taken.cookie.value = std::move(value);
    taken.session = expires == 0;
    std::string key;
    for (const char c : taken.cookie.domain) key += AsciiLower(c);
    key += '\t' + taken.cookie.path + '\t' + taken.cookie.name;
    const auto [at, added] = index_.try_emplace(std::move(key), cookies.size());
    if (added) {
      cookies.push_back(std::move(taken));
    } else {
      cookies[at->second] = std::move(taken);
    }
  }

  // False (and counted) for a cookie that is not the marketplaces' or that
  // has expired; `expires` as for Take.
  bool Wanted(std::string_view host, int64_t expires, int64_t now) {
    if (!MarketplaceCookieDomain(host)) {
      ++report.otherDomains;
      return false;
    }
    if (expires != 0 && expires <= now) {
      ++report.expired;
      return false;
    }
    return true;
  }

  std::vector<TakenCookie> cookies;
  ImportReport report;

 private:
  std::map<std::string, std::size_t> index_;
};

// Firefox's moz_cookies: expiry in seconds, in milliseconds in newer
// versions. A cookie of a container or of a partition comes before the one
// of the default context, so that one wins.
Result<> ReadFirefox(CookieDatabase& db, Harvest& harvest, int64_t now) {
  const Result<std::vector<std::string>> columns = db.Table(
      "moz_cookies", {"host", "path", "name", "value", "expiry", "isSecure", "isHttpOnly"});
  if (!columns) return FailureOf<void>(columns);
  std::string sql = "SELECT host, path, name, value, expiry, isSecure, isHttpOnly FROM moz_cookies";
  sql += CookieDatabase::Has(*columns, "originAttributes")
             ? " ORDER BY originAttributes = '', rowid"
             : " ORDER BY rowid";
  Result<Statement> rows = db.Prepare(sql);
  if (!rows) return FailureOf<void>(rows);
  sqlite3_stmt* row = rows->get();
  int stepped = SQLITE_ROW;
  while ((stepped = sqlite3_step(row)) == SQLITE_ROW) {
    const std::string host = ColumnText(row, 0);
    int64_t expires = sqlite3_column_int64(row, 4);
    // Seconds past 100,000,000,000 would be the year 5138: milliseconds.
    if (expires > 100'000'000'000) expires /= 1000;
    // No browser writes a date before 1970: it counts as expired.
    if (expires < 0) expires = 1;
    if (!harvest.Wanted(host, expires, now)) continue;
    harvest.Take(host, ColumnText(row, 1), ColumnText(row, 2), ColumnText(row, 3), expires,
                 sqlite3_column_int(row, 5) != 0, sqlite3_column_int(row, 6) != 0);
  }
  if (stepped != SQLITE_DONE) return db.Failed(stepped);
  return Result<>::Success();
}

// Chromium's key for "v10" values when it has no keyring: PBKDF2-HMAC-SHA1
// of "peanuts" with the salt "saltysalt", one iteration, 16 bytes.
struct ChromiumKey {
  unsigned char key[16] = {};
  bool ok = false;
  ChromiumKey() {
    static constexpr char kPassword[] = "peanuts";
    static constexpr unsigned char kSalt[] = {'s', 'a', 'l', 't', 'y', 's', 'a', 'l', 't'};
    ok = PKCS5_PBKDF2_HMAC_SHA1(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, 1, sizeof key,
                                key) == 1;
  }
};

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// AES-128-CBC with an IV of 16 spaces and PKCS#7 padding; nothing when the
// padding is wrong (a wrong key, a damaged value).
std::optional<std::string> DecryptV10(const ChromiumKey& key, std::string_view sealed) {
  if (!key.ok || sealed.empty() || sealed.size() % 16 != 0 || sealed.size() > (1U << 20)) {
    return std::nullopt;
  }
  unsigned char iv[16];
  std::memset(iv, ' ', sizeof iv);
  const std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.key, iv) != 1) {
    return std::nullopt;
  }
  std::string plain(sealed.size() + 16, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int written = 0;
  int last = 0;
  if (EVP_DecryptUpdate(context.get(), out, &written,
                        reinterpret_cast<const unsigned char*>(sealed.data()),
                        static_cast<int>(sealed.size())) != 1 ||
      EVP_DecryptFinal_ex(context.get(), out + written, &last) != 1) {
    return std::nullopt;
  }
  plain.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
  return plain;
}

std::string Sha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), size);
}

// Chromium's database version, from its meta table (0 when it has none).
int64_t ChromiumVersion(CookieDatabase& db) {
  const Result<std::vector<std::string>> meta = db.Columns("meta");
  if (!meta || meta->empty()) return 0;
  Result<Statement> version = db.Prepare("SELECT value FROM meta WHERE key = 'version'");
  if (!version || sqlite3_step(version->get()) != SQLITE_ROW) return 0;
  return sqlite3_column_int64(version->get(), 0);
}

// Chromium's cookies table: expires_utc in microseconds since 1601 (0 for a
// session cookie); the value in `value`, or encrypted in `encrypted_value`.
// From version 24 on, the plaintext starts with the SHA-256 of the host. A
// partitioned cookie comes before the one of the site itself, so that wins.
Result<> ReadChromium(CookieDatabase& db, Harvest& harvest, int64_t now) {
  const Result<std::vector<std::string>> columns =
      db.Table("cookies", {"host_key", "path", "name", "value", "encrypted_value", "expires_utc",
                           "is_secure", "is_httponly"});
  if (!columns) return FailureOf<void>(columns);
  const int64_t version = ChromiumVersion(db);
  std::string sql =
      "SELECT host_key, path, name, value, encrypted_value, expires_utc, is_secure, is_httponly "
      "FROM cookies";
  sql += CookieDatabase::Has(*columns, "top_frame_site_key")
             ? " ORDER BY top_frame_site_key = '', rowid"
             : " ORDER BY rowid";
  Result<Statement> rows = db.Prepare(sql);
  if (!rows) return FailureOf<void>(rows);
  const ChromiumKey key;
  constexpr int64_t kUnixEpochFrom1601 = 11'644'473'600;
  sqlite3_stmt* row = rows->get();
  int stepped = SQLITE_ROW;
  while ((stepped = sqlite3_step(row)) == SQLITE_ROW) {
    const std::string host = ColumnText(row, 0);
    const int64_t utc = sqlite3_column_int64(row, 5);
    int64_t expires = 0;
    if (utc > 0) {
      // A date before 1970 counts as expired (1 second past the epoch).
      expires = std::max<int64_t>(utc / 1'000'000 - kUnixEpochFrom1601, 1);
    }
    if (!harvest.Wanted(host, expires, now)) continue;
    const std::string sealed = ColumnBlob(row, 4);
    std::string value;
    if (sealed.empty()) {
      value = ColumnText(row, 3);
    } else if (sealed.starts_with("v11")) {
      ++harvest.report.needKeyring;
      continue;
    } else if (sealed.starts_with("v10")) {
      std::optional<std::string> plain = DecryptV10(key, std::string_view(sealed).substr(3));
      if (!plain) {
        ++harvest.report.unreadable;
        continue;
      }
      const std::string hash = Sha256(host);
      if (!hash.empty() && plain->size() >= hash.size() && plain->starts_with(hash)) {
        plain->erase(0, hash.size());
      } else if (version >= 24) {
        ++harvest.report.unreadable;
        continue;
      }
      value = std::move(*plain);
    } else {
      ++harvest.report.unreadable;
      continue;
    }
    harvest.Take(host, ColumnText(row, 1), ColumnText(row, 2), std::move(value), expires,
                 sqlite3_column_int(row, 6) != 0, sqlite3_column_int(row, 7) != 0);
  }
  if (stepped != SQLITE_DONE) return db.Failed(stepped);
  return Result<>::Success();
}

}  // namespace

std::optional<Browser> BrowserNamed(std::string_view name) {
  if (SameLetters(name, "firefox")) return Browser::kFirefox;
  if (SameLetters(name, "chromium")) return Browser::kChromium;
  return std::nullopt;
}

const char* BrowserName(Browser browser) {
  return browser == Browser::kFirefox ? "Firefox" : "Chromium";
}

bool CookieDomainWithin(std::string_view cookieDomain, std::string_view domain) {
  const std::string_view host = WithoutLeadingDots(cookieDomain);
  domain = WithoutLeadingDots(domain);
  if (domain.empty() || host.size() < domain.size()) return false;
  if (host.size() == domain.size()) return SameLetters(host, domain);
  return host[host.size() - domain.size() - 1] == '.' &&
         SameLetters(host.substr(host.size() - domain.size()), domain);
}

bool MarketplaceCookieDomain(std::string_view cookieDomain) {
  for (const std::string_view domain : kMarketplaceCookieDomains) {
    if (CookieDomainWithin(cookieDomain, domain)) return true;
  }
  return false;
}

Result<std::string> FindCookieDatabase(Browser browser, const std::string& profileDir) {
  const bool firefox = browser == Browser::kFirefox;
  if (!profileDir.empty()) {
    const std::string folder = ExpandHome(profileDir);
    if (!Exists(folder)) {
      return Failure<std::string>(ENOENT, "找不到配置文件夹", folder + ": " + ErrorText(ENOENT));
    }
    // The database itself may be named.
    if (!IsFolder(folder)) return Result<std::string>::Success(folder);
    const std::optional<std::string> found =
        firefox ? FirstExisting(folder, {"cookies.sqlite"})
                : FirstExisting(folder, {"Network/Cookies", "Cookies"});
    if (found) return Result<std::string>::Success(*found);
    return Failure<std::string>(
        ENOENT, std::string("配置文件夹中没有") + BrowserName(browser) + "的Cookie数据库",
        "no " + std::string(firefox ? "cookies.sqlite" : "Network/Cookies or Cookies") + " in " +
            folder);
  }
  const std::string home = HomeFolder();
  if (firefox) {
    Result<std::string> profile = FirefoxProfile(home + "/.mozilla/firefox");
    if (!profile) return profile;
    std::string database = *profile + "/cookies.sqlite";
    if (!Exists(database)) {
      return Failure<std::string>(ENOENT, "找不到Firefox的Cookie数据库",
                                  database + ": " + ErrorText(ENOENT));
    }
    return Result<std::string>::Success(std::move(database));
  }
  // Chromium keeps its folder where XDG_CONFIG_HOME says; Google Chrome's is
  // taken when Chromium has none.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string config = xdg != nullptr && xdg[0] == '/' ? xdg : home + "/.config";
  for (const char* product : {"chromium", "google-chrome"}) {
    if (std::optional<std::string> found =
            FirstExisting(config + "/" + product + "/Default", {"Network/Cookies", "Cookies"})) {
      return Result<std::string>::Success(std::move(*found));
    }
  }
  return Failure<std::string>(ENOENT, "找不到Chromium的Cookie数据库",
                              config + "/chromium/Default/Cookies: " + ErrorText(ENOENT));
}

Result<ImportReport> ImportBrowserCookies(Browser browser, const std::string& profileDir) {
  const Result<std::string> database = FindCookieDatabase(browser, profileDir);
  if (!database) return FailureOf<ImportReport>(database);
  PrivateCopy copy;
  const Result<std::string> copied = copy.Make(*database);
  if (!copied) return FailureOf<ImportReport>(copied);
  CookieDatabase db(*database);
  if (const Result<> opened = db.Open(*copied); !opened) return FailureOf<ImportReport>(opened);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  Harvest harvest;
  const Result<> read =
      browser == Browser::kFirefox ? ReadFirefox(db, harvest, now) : ReadChromium(db, harvest, now);
  if (!read) return FailureOf<ImportReport>(read);

  ImportReport& report = harvest.report;
  report.database = *database;
  if (harvest.cookies.empty() && report.needKeyring > 0) {
    const std::string count = std::to_string(report.needKeyring);
    return Failure<ImportReport>(
        0, "无法读取" + count + "个Cookie：它们是“v11”加密的，需要桌面的密钥环",
        count + " \"v11\" cookies need the desktop keyring and cannot be read");
  }
  if (harvest.cookies.empty() && report.unreadable > 0) {
    const std::string count = std::to_string(report.unreadable);
    return Failure<ImportReport>(0, "无法解密" + count + "个Cookie",
                                 count + " cookies could not be decrypted");
  }
  for (TakenCookie& taken : harvest.cookies) {
    if (taken.session) taken.cookie.expires = now + kImportedSessionCookieSec;
    if (!AddCookie(taken.cookie)) {
      ++report.unreadable;
      continue;
    }
    ++report.imported;
    if (taken.session) ++report.sessions;
  }
  if (report.imported > 0) {
    if (const WriteResult saved = SaveCookies(); !saved) {
      return Failure<ImportReport>(saved.error, "Cookie已导入，但未能保存",
                                   "imported, not saved: " + saved.reason);
    }
  }
  return Result<ImportReport>::Success(std::move(report));
}

std::string DescribeImport(Browser browser, const ImportReport& report) {
  std::string text;
  if (report.imported == 0) {
    text = std::string(BrowserName(browser)) + "中没有可导入的淘宝、天猫、1688的Cookie";
  } else {
    text = std::string("已从") + BrowserName(browser) + "导入" + std::to_string(report.imported) +
           "个Cookie";
    if (report.sessions > 0) {
      text += "（其中" + std::to_string(report.sessions) + "个会话Cookie保留一天）";
    }
  }
  const auto add = [&text](std::size_t count, const std::string& what) {
    if (count > 0) text += "；" + what;
  };
  add(report.otherDomains, "跳过其他网站的Cookie " + std::to_string(report.otherDomains) + "个");
  add(report.expired, "跳过已过期的Cookie " + std::to_string(report.expired) + "个");
  add(report.unreadable, std::to_string(report.unreadable) + "个Cookie无法解密");
  add(report.needKeyring,
      std::to_string(report.needKeyring) + "个“v11”Cookie需要桌面的密钥环，无法读取");
  return text;
}

}  // namespace bv
