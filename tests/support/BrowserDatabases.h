// Cookie databases as Firefox and Chromium write them, made by the tests
// through SQLite's C API with the browsers' own schemas, and Chromium's "v10"
// values sealed with OpenSSL as Chromium seals them without a keyring. Free of
// any test framework: each maker says whether it worked. A target that
// includes this links SQLite::SQLite3 and OpenSSL::Crypto.
#pragma once

#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace bv::test {

inline int64_t UnixNow() {
  return static_cast<int64_t>(std::time(nullptr));
}

// A connection to a database file of a test, made when missing.
class SqliteFile {
 public:
  explicit SqliteFile(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) error_ = path.string() + ": cannot open";
  }
  ~SqliteFile() { sqlite3_close(db_); }
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  // Runs `sql` (one or more statements); false when SQLite refuses it, the
  // reason then in Error().
  bool Exec(const std::string& sql) {
    if (!error_.empty()) return false;
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) error_ = sql + ": " + (error ? error : "?");
    sqlite3_free(error);
    return rc == SQLITE_OK;
  }
  // Why the connection or a statement failed; empty while all went well.
  const std::string& Error() const { return error_; }
  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::string error_;
};

// A text as an SQL literal.
inline std::string Sql(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

// Bytes as an SQL blob literal.
inline std::string SqlBlob(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string literal = "X'";
  for (const char c : bytes) {
    literal += kHex[static_cast<unsigned char>(c) >> 4];
    literal += kHex[static_cast<unsigned char>(c) & 15];
  }
  return literal + "'";
}

// ---- Firefox: profiles.ini and cookies.sqlite

struct FirefoxCookie {
  FirefoxCookie(std::string host, std::string name, std::string value, int64_t expiry,
                bool secure = false, bool httpOnly = false, std::string path = "/",
                std::string originAttributes = "")
      : host(std::move(host)),
        name(std::move(name)),
        value(std::move(value)),
        expiry(expiry),
        secure(secure),
        httpOnly(httpOnly),
        path(std::move(path)),
        originAttributes(std::move(originAttributes)) {}

  std::string host;  // ".taobao.com" for the domain and its subdomains
  std::string name;
  std::string value;
  int64_t expiry;  // as stored: seconds, or milliseconds in newer versions
  bool secure;
  bool httpOnly;
  std::string path;
  std::string originAttributes;  // "" for the default context
};

inline constexpr char kFirefoxSchema[] =
    "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '',"
    " name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER,"
    " creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER,"
    " inBrowserElement INTEGER DEFAULT 0, sameSite INTEGER DEFAULT 0,"
    " rawSameSite INTEGER DEFAULT 0, schemeMap INTEGER DEFAULT 0,"
    " isPartitionedAttributeSet INTEGER DEFAULT 0,"
    " CONSTRAINT moz_uniqueid UNIQUE (name, host, path, originAttributes));"
    "PRAGMA user_version = 14;";

inline std::string FirefoxInsert(const FirefoxCookie& c) {
  const int64_t micros = UnixNow() * 1'000'000;
  return "INSERT INTO moz_cookies (originAttributes, name, value, host, path, expiry,"
         " lastAccessed, creationTime, isSecure, isHttpOnly) VALUES (" +
         Sql(c.originAttributes) + ", " + Sql(c.name) + ", " + Sql(c.value) + ", " + Sql(c.host) +
         ", " + Sql(c.path) + ", " + std::to_string(c.expiry) + ", " + std::to_string(micros) +
         ", " + std::to_string(micros) + ", " + (c.secure ? "1" : "0") + ", " +
         (c.httpOnly ? "1" : "0") + ");";
}

// A cookies.sqlite in write-ahead-log mode holding `cookies`, as Firefox
// keeps it; the connection is returned open, so whatever it writes later
// stays in the -wal file until it closes, as with a running Firefox. Its
// Error() says whether all went well.
inline std::unique_ptr<SqliteFile> MakeFirefoxCookies(const std::filesystem::path& file,
                                                      const std::vector<FirefoxCookie>& cookies) {
  auto db = std::make_unique<SqliteFile>(file);
  db->Exec("PRAGMA journal_mode = WAL;");
  db->Exec(kFirefoxSchema);
  for (const FirefoxCookie& c : cookies) db->Exec(FirefoxInsert(c));
  return db;
}

// ---- Chromium: Cookies

// Chromium's key for "v10" values without a keyring; empty if OpenSSL fails.
inline std::vector<unsigned char> ChromiumV10Key() {
  std::vector<unsigned char> key(16);
  static constexpr unsigned char kSalt[] = "saltysalt";
  if (PKCS5_PBKDF2_HMAC_SHA1("peanuts", 7, kSalt, 9, 1, 16, key.data()) != 1) key.clear();
  return key;
}

// "v10" and `plain` encrypted with AES-128-CBC under `key` (Chromium's own
// unless another is given), an IV of 16 spaces and PKCS#7 padding; "" if
// OpenSSL fails.
inline std::string SealV10(std::string_view plain, std::vector<unsigned char> key = {}) {
  if (key.empty()) key = ChromiumV10Key();
  if (key.size() != 16) return {};
  unsigned char iv[16];
  std::memset(iv, ' ', sizeof iv);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  std::string sealed(plain.size() + 32, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  int written = 0;
  int last = 0;
  const bool ok = context != nullptr &&
                  EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, key.data(), iv) == 1 &&
                  EVP_EncryptUpdate(context, out, &written,
                                    reinterpret_cast<const unsigned char*>(plain.data()),
                                    static_cast<int>(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(context, out + written, &last) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!ok) return {};
  sealed.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
  return "v10" + sealed;
}

// The SHA-256 of a cookie's host, which Chromium 24's values start with.
inline std::string HostHash(std::string_view host) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(host.data(), host.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), size);
}

struct ChromiumCookie {
  ChromiumCookie(std::string host, std::string name, std::string value, std::string encrypted,
                 int64_t expires, bool secure = false, bool httpOnly = false,
                 std::string path = "/", std::string topFrameSiteKey = "")
      : host(std::move(host)),
        name(std::move(name)),
        value(std::move(value)),
        encrypted(std::move(encrypted)),
        expires(expires),
        secure(secure),
        httpOnly(httpOnly),
        path(std::move(path)),
        topFrameSiteKey(std::move(topFrameSiteKey)) {}

  std::string host;  // host_key: ".taobao.com" for the domain and its subdomains
  std::string name;
  std::string value;      // the plain value column
  std::string encrypted;  // encrypted_value ("v10…", "v11…" or empty)
  int64_t expires;        // seconds since 1970; 0 for a session cookie
  bool secure;
  bool httpOnly;
  std::string path;
  std::string topFrameSiteKey;  // "" unless partitioned
};

// Seconds since 1970 as Chromium's expires_utc: microseconds since 1601.
inline int64_t ChromiumTime(int64_t unixSeconds) {
  return unixSeconds == 0 ? 0 : (unixSeconds + 11'644'473'600) * 1'000'000;
}

inline std::string ChromiumSchema(int version) {
  const std::string v = std::to_string(version);
  return "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);"
         "INSERT INTO meta VALUES('mmap_status', '-1'), ('version', '" +
         v + "'), ('last_compatible_version', '" + v +
         "');"
         "CREATE TABLE cookies(creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL,"
         " top_frame_site_key TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,"
         " encrypted_value BLOB NOT NULL, path TEXT NOT NULL, expires_utc INTEGER NOT NULL,"
         " is_secure INTEGER NOT NULL, is_httponly INTEGER NOT NULL,"
         " last_access_utc INTEGER NOT NULL, has_expires INTEGER NOT NULL,"
         " is_persistent INTEGER NOT NULL, priority INTEGER NOT NULL, samesite INTEGER NOT NULL,"
         " source_scheme INTEGER NOT NULL, source_port INTEGER NOT NULL,"
         " last_update_utc INTEGER NOT NULL, source_type INTEGER NOT NULL,"
         " has_cross_site_ancestor INTEGER NOT NULL);"
         "CREATE UNIQUE INDEX cookies_unique_index ON cookies(host_key, top_frame_site_key,"
         " has_cross_site_ancestor, name, path, source_scheme, source_port);";
}

inline std::string ChromiumInsert(const ChromiumCookie& c, int64_t& creation) {
  const std::string now = std::to_string(ChromiumTime(UnixNow()));
  const std::string persistent = c.expires != 0 ? "1" : "0";
  return "INSERT INTO cookies VALUES (" + std::to_string(++creation) + ", " + Sql(c.host) + ", " +
         Sql(c.topFrameSiteKey) + ", " + Sql(c.name) + ", " + Sql(c.value) + ", " +
         SqlBlob(c.encrypted) + ", " + Sql(c.path) + ", " +
         std::to_string(ChromiumTime(c.expires)) + ", " + (c.secure ? "1" : "0") + ", " +
         (c.httpOnly ? "1" : "0") + ", " + now + ", " + persistent + ", " + persistent +
         ", 1, -1, 2, 443, " + now + ", 0, 0);";
}

// A Chromium Cookies database of this version (24 and later seal the host's
// hash with each value) holding `cookies`, in Chromium's own rollback-journal
// mode, closed again; what went wrong, or "".
inline std::string MakeChromiumCookies(const std::filesystem::path& file, int version,
                                       const std::vector<ChromiumCookie>& cookies) {
  SqliteFile db(file);
  db.Exec(ChromiumSchema(version));
  int64_t creation = ChromiumTime(UnixNow());
  for (const ChromiumCookie& c : cookies) db.Exec(ChromiumInsert(c, creation));
  return db.Error();
}

// The folders of an import test inside `dir`: `home` stands for $HOME, where
// the browsers' profiles are looked for, and `temp` for $TMPDIR, where a
// database is copied while it is read. Both are made, empty.
struct ImportFolders {
  std::filesystem::path dir;
  std::filesystem::path home;
  std::filesystem::path temp;
};

inline ImportFolders MakeImportFolders(const std::filesystem::path& dir) {
  ImportFolders folders{dir, dir / "home", dir / "tmp"};
  std::filesystem::create_directories(folders.home);
  std::filesystem::create_directories(folders.temp);
  return folders;
}

}  // namespace bv::test
