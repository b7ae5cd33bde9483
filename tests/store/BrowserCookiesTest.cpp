// The marketplaces' cookies taken from Firefox and Chromium databases made
// here with the browsers' schemas: what goes into the store and the cookie
// file (decrypted, expiry in seconds, only the marketplaces' domains), what
// is counted instead, and that every failure leaves the cookie file
// byte-identical and no copy of the database behind.
#include "MyCode/BrowserCookies.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BrowserDatabases.h"
#include "MyCode/CookieStore.h"
#include "TestFiles.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using test::ChromiumCookie;
using test::FirefoxCookie;
using test::UnixNow;

// The store is the process's: each test starts from a cookie file of its own
// holding one cookie of another site, and leaves the store empty.
class BrowserCookiesTest : public testing::Test {
 protected:
  void SetUp() override {
    const test::ImportFolders folders =
        test::MakeImportFolders(test::FreshTestFolder("bv-browser-cookies"));
    dir = folders.dir;
    home = folders.home;
    temp = folders.temp;
    // NOLINTBEGIN(concurrency-mt-unsafe): no import runs between tests
    for (const char* name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME"}) {
      if (const char* value = getenv(name)) saved[name] = value;
    }
    setenv("HOME", home.c_str(), 1);
    setenv("TMPDIR", temp.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    // NOLINTEND(concurrency-mt-unsafe)
    jar = dir / "cookies.txt";
    test::WriteBytes(jar, "# Netscape HTTP Cookie File\n.example.org\tTRUE\t/\tFALSE\t" +
                              std::to_string(UnixNow() + 86400) + "\tkept\tyes\n");
    ASSERT_TRUE(SetCookieFile(jar.string()));
  }
  void TearDown() override {
    for (const CookieRecord& cookie : ListCookies()) RemoveCookie(cookie);
    FlushCookies();
    SetCookieFile("");
    fs::remove_all(dir);
    // NOLINTBEGIN(concurrency-mt-unsafe): no import runs between tests
    for (const char* name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME"}) {
      if (saved.contains(name)) {
        setenv(name, saved[name].c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    // NOLINTEND(concurrency-mt-unsafe)
  }

  // The store's cookies by "domain name".
  static std::map<std::string, CookieRecord> Stored() {
    std::map<std::string, CookieRecord> byName;
    for (const CookieRecord& c : ListCookies()) byName[c.domain + " " + c.name] = c;
    return byName;
  }

  fs::path FirefoxProfile() const { return home / ".mozilla/firefox/abcd.default-release"; }
  fs::path ChromiumCookies() const { return home / ".config/chromium/Default/Cookies"; }

  void WriteProfilesIni(const std::string& text) const {
    fs::create_directories(home / ".mozilla/firefox");
    test::WriteBytes(home / ".mozilla/firefox/profiles.ini", text);
  }

  fs::path dir;
  fs::path home;
  fs::path temp;
  fs::path jar;
  std::map<std::string, std::string> saved;  // the environment before the test
};

// A running Firefox: the default profile of profiles.ini, its newest cookie
// still in the -wal file. Only the marketplaces' unexpired cookies are taken,
// milliseconds read as seconds, the default context over a container's.
TEST_F(BrowserCookiesTest, FirefoxDefaultProfileWhileFirefoxRuns) {
  WriteProfilesIni(
      "[Profile1]\nName=old\nIsRelative=1\nPath=zzzz.old\nDefault=1\n\n"
      "[Profile0]\nName=default-release\nIsRelative=1\nPath=abcd.default-release\n\n"
      "[Install4F96D1932A9F858E]\nDefault=abcd.default-release\nLocked=1\n\n"
      "[General]\nStartWithLastProfile=1\nVersion=2\n");
  const int64_t now = UnixNow();
  const auto firefox = test::MakeFirefoxCookies(
      FirefoxProfile() / "cookies.sqlite",
      {
          {".taobao.com", "cookie2", "1f2e3d4c", now + 3600, true, true},
          {"login.tmall.com", "_tb_token_", "tok", (now + 7200) * 1000},  // milliseconds
          {".1688.com", "cna", "old", now - 60},                          // expired
          {".1688.com", "before1970", "odd", -5},                         // expired
          {".example.com", "sid", "elsewhere", now + 3600},
          {".nottaobao.com", "sid", "lookalike", now + 3600},
          {".taobao.com", "t", "default", now + 3600},
          {".taobao.com", "t", "container", now + 3600, false, false, "/", "^userContextId=2"},
      });
  ASSERT_EQ(firefox->Error(), "");
  // Written after the last checkpoint: only the -wal file holds it.
  ASSERT_TRUE(firefox->Exec(test::FirefoxInsert({".alicdn.com", "isg", "fresh", now + 600})));
  ASSERT_TRUE(fs::exists(FirefoxProfile() / "cookies.sqlite-wal"));

  const Result<ImportReport> imported = ImportBrowserCookies(Browser::kFirefox, "");
  ASSERT_TRUE(imported) << imported.reason;
  EXPECT_EQ(imported->database, (FirefoxProfile() / "cookies.sqlite").string());
  EXPECT_EQ(imported->imported, 4u);
  EXPECT_EQ(imported->otherDomains, 2u);
  EXPECT_EQ(imported->expired, 2u);
  EXPECT_EQ(imported->sessions, 0u);

  const auto stored = Stored();
  ASSERT_TRUE(stored.contains("taobao.com cookie2"));
  EXPECT_EQ(stored.at("taobao.com cookie2"),
            (CookieRecord{"taobao.com", true, "/", true, true, now + 3600, "cookie2", "1f2e3d4c"}));
  ASSERT_TRUE(stored.contains("login.tmall.com _tb_token_"));
  EXPECT_FALSE(stored.at("login.tmall.com _tb_token_").includeSubdomains);
  EXPECT_EQ(stored.at("login.tmall.com _tb_token_").expires, now + 7200);
  EXPECT_EQ(stored.at("taobao.com t").value, "default");
  EXPECT_EQ(stored.at("alicdn.com isg").value, "fresh");
  EXPECT_FALSE(stored.contains("1688.com cna"));
  EXPECT_FALSE(stored.contains("nottaobao.com sid"));

  // Saved at once, beside the cookie that was there.
  const std::string file = test::ReadBytes(jar);
  EXPECT_NE(file.find("\tkept\tyes\n"), std::string::npos) << file;
  EXPECT_NE(file.find("#HttpOnly_.taobao.com\tTRUE\t/\tTRUE\t" + std::to_string(now + 3600) +
                      "\tcookie2\t1f2e3d4c\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("login.tmall.com\tFALSE\t/\tFALSE\t" + std::to_string(now + 7200) +
                      "\t_tb_token_\ttok\n"),
            std::string::npos)
      << file;
  EXPECT_EQ(file.find("elsewhere"), std::string::npos);
  // The copy is gone.
  EXPECT_TRUE(test::FilesIn(temp).empty());
}

// Which profile profiles.ini makes the default, and what when none is.
TEST_F(BrowserCookiesTest, FirefoxProfileChoice) {
  struct Case {
    const char* name;
    std::string ini;
    std::string profile;  // "" when none is found
    std::string reason;
  };
  const std::string root = (home / ".mozilla/firefox").string();
  const Case cases[] = {
      {"installation's default",
       "[Profile0]\nPath=a.one\nDefault=1\n[Install1]\nDefault=b.two\n[Profile1]\nPath=b.two\n",
       root + "/b.two", ""},
      {"marked default", "[Profile0]\nPath=a.one\n[Profile1]\nPath=b.two\nDefault=1\n",
       root + "/b.two", ""},
      {"the only one, absolute", "[Profile0]\nIsRelative=0\nPath=" + (dir / "abs").string() + "\n",
       (dir / "abs").string(), ""},
      {"several, none default", "[Profile0]\nPath=a.one\n[Profile1]\nPath=b.two\n", "",
       "Firefox有多个配置文件夹，没有默认的，请指定配置文件夹（2 profiles in "},
      {"none", "[General]\nVersion=2\n", "", "找不到Firefox的配置文件夹（"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteProfilesIni(c.ini);
    if (!c.profile.empty()) {
      fs::create_directories(c.profile);
      test::WriteBytes(fs::path(c.profile) / "cookies.sqlite", "");
    }
    const Result<std::string> found = FindCookieDatabase(Browser::kFirefox, "");
    if (c.profile.empty()) {
      EXPECT_FALSE(found);
      EXPECT_TRUE(found.reason.starts_with(c.reason)) << found.reason;
    } else {
      EXPECT_EQ(*found, c.profile + "/cookies.sqlite") << found.reason;
    }
  }
}

// Chromium values of both database versions: "v10" decrypted (the host's
// hash taken off in version 24), plain values as they are, "v11" counted as
// needing the keyring, a value sealed with another key or holding a control
// character counted as unreadable, a session cookie kept for a day.
TEST_F(BrowserCookiesTest, ChromiumValues) {
  for (const int version : {23, 24}) {
    SCOPED_TRACE(version);
    const int64_t now = UnixNow();
    const auto sealed = [version](std::string_view host, const std::string& value) {
      return test::SealV10(version >= 24 ? test::HostHash(host) + value : value);
    };
    fs::remove(ChromiumCookies());
    EXPECT_EQ(
        "",
        test::MakeChromiumCookies(
            ChromiumCookies(), version,
            {
                {".taobao.com", "cookie2", "", sealed(".taobao.com", "a1b2c3d4e5"), now + 3600,
                 true, true},
                {"www.tmall.com", "plain", "as-is", "", now + 3600},
                {".1688.com", "session", "", sealed(".1688.com", "for-now"), 0},
                {".alipay.com", "ALIPAYJSESSIONID", "", "v11" + std::string(32, 'k'), now + 3600},
                {".taobao.com", "wrongkey", "",
                 test::SealV10("abcdefghijklmnopqrstu", std::vector<unsigned char>(16, 7)),
                 now + 3600},
                // Decrypts, but no browser keeps a value with a control character.
                {".taobao.com", "control", "", sealed(".taobao.com", "a\x01b"), now + 3600},
                {".example.com", "sid", "", sealed(".example.com", "elsewhere"), now + 3600},
                // Partitioned under another site, read later: the site's own
                // cookie wins.
                {".taobao.com", "t", "", sealed(".taobao.com", "own"), now + 3600},
                {".taobao.com", "t", "", sealed(".taobao.com", "partitioned"), now + 3600, false,
                 false, "/", "https://example.com"},
            }));
    const Result<ImportReport> imported = ImportBrowserCookies(Browser::kChromium, "");
    ASSERT_TRUE(imported) << imported.reason;
    EXPECT_EQ(imported->database, ChromiumCookies().string());
    EXPECT_EQ(imported->imported, 4u);
    EXPECT_EQ(imported->sessions, 1u);
    EXPECT_EQ(imported->needKeyring, 1u);
    EXPECT_EQ(imported->unreadable, 2u);
    EXPECT_EQ(imported->otherDomains, 1u);

    const auto stored = Stored();
    EXPECT_EQ(stored.at("taobao.com cookie2"), (CookieRecord{"taobao.com", true, "/", true, true,
                                                             now + 3600, "cookie2", "a1b2c3d4e5"}));
    EXPECT_EQ(stored.at("www.tmall.com plain").value, "as-is");
    EXPECT_EQ(stored.at("taobao.com t").value, "own");
    EXPECT_EQ(stored.at("1688.com session").value, "for-now");
    EXPECT_NEAR(static_cast<double>(stored.at("1688.com session").expires),
                static_cast<double>(now + kImportedSessionCookieSec), 5.0);
    EXPECT_FALSE(stored.contains("alipay.com ALIPAYJSESSIONID"));
    EXPECT_FALSE(stored.contains("taobao.com wrongkey"));
    EXPECT_FALSE(stored.contains("taobao.com control"));
    EXPECT_NE(test::ReadBytes(jar).find("\tsession\tfor-now\n"), std::string::npos);
    EXPECT_EQ(DescribeImport(Browser::kChromium, *imported),
              "已从Chromium导入4个Cookie（其中1个会话Cookie保留一天）；跳过其他网站的Cookie 1个；"
              "2个Cookie无法解密；1个“v11”Cookie需要桌面的密钥环，无法读取");
  }
}

// A version 24 value whose plaintext lacks the host's hash was not sealed
// for this host: it is not taken as a value.
TEST_F(BrowserCookiesTest, ChromiumHashOfAnotherHostIsRefused) {
  EXPECT_EQ("", test::MakeChromiumCookies(
                    ChromiumCookies(), 24,
                    {{".taobao.com", "moved", "", test::SealV10(test::HostHash(".tmall.com") + "v"),
                      UnixNow() + 60},
                     {".taobao.com", "ok", "", test::SealV10(test::HostHash(".taobao.com") + "v"),
                      UnixNow() + 60}}));
  const Result<ImportReport> imported = ImportBrowserCookies(Browser::kChromium, "");
  ASSERT_TRUE(imported) << imported.reason;
  EXPECT_EQ(imported->imported, 1u);
  EXPECT_EQ(imported->unreadable, 1u);
}

// Chromium holds its database under an exclusive lock: the copy is read all
// the same, as the database was last committed.
TEST_F(BrowserCookiesTest, ChromiumDatabaseUnderAnExclusiveLockIsRead) {
  EXPECT_EQ("",
            test::MakeChromiumCookies(
                ChromiumCookies(), 24,
                {{".taobao.com", "cookie2", "",
                  test::SealV10(test::HostHash(".taobao.com") + "committed"), UnixNow() + 3600}}));
  test::SqliteFile chromium(ChromiumCookies());
  ASSERT_TRUE(
      chromium.Exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;"
                    "UPDATE cookies SET value = 'uncommitted';"));
  // The lock is real: another connection cannot read the database.
  {
    test::SqliteFile other(ChromiumCookies());
    EXPECT_NE(sqlite3_exec(other.Handle(), "SELECT * FROM cookies", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  const Result<ImportReport> imported = ImportBrowserCookies(Browser::kChromium, "");
  ASSERT_TRUE(imported) << imported.reason;
  EXPECT_EQ(imported->imported, 1u);
  EXPECT_EQ(Stored().at("taobao.com cookie2").value, "committed");
  EXPECT_TRUE(chromium.Exec("ROLLBACK;"));
}

// Every failure says why in Chinese and English, adds nothing and leaves the
// cookie file as it was, and no copy behind.
TEST_F(BrowserCookiesTest, FailuresLeaveTheCookieFileAsItWas) {
  struct Case {
    const char* name;
    Browser browser;
    std::string profile;  // "" for the default
    std::string reason;   // how the reason starts
    std::string english;  // and a part of it
  };
  const fs::path profile = dir / "profile";
  const std::string file = (profile / "Cookies").string();
  const Case cases[] = {
      {"no Firefox", Browser::kFirefox, "", "找不到Firefox的配置文件夹（", "profiles.ini: No such"},
      {"no Chromium", Browser::kChromium, "", "找不到Chromium的Cookie数据库（",
       "chromium/Default/Cookies: No such"},
      {"no such profile folder", Browser::kFirefox, (dir / "nowhere").string(),
       "找不到配置文件夹（", "nowhere: No such"},
      {"profile without database", Browser::kChromium, (dir / "home").string(),
       "配置文件夹中没有Chromium的Cookie数据库（", "no Network/Cookies or Cookies in"},
      {"not a database", Browser::kChromium, profile.string(), "不是SQLite数据库（",
       file + ": file is not a database"},
      {"no cookie table", Browser::kFirefox, file, "Cookie数据库中没有moz_cookies表（",
       file + ": no table moz_cookies"},
      {"a folder in the database's place", Browser::kFirefox, (dir / "folder").string(),
       "无法复制Cookie数据库（", "cookies.sqlite: not a regular file"},
      {"only v11 values", Browser::kChromium, (dir / "v11").string(),
       "无法读取2个Cookie：它们是“v11”加密的，需要桌面的密钥环（",
       "2 \"v11\" cookies need the desktop keyring"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(profile);
    fs::create_directories(profile);
    if (std::string_view(c.name) == "not a database") {
      test::WriteBytes(file, std::string(4096, 'x'));
    } else if (std::string_view(c.name) == "no cookie table") {
      EXPECT_EQ("", test::MakeChromiumCookies(file, 24, {}));
    }
    fs::create_directories(dir / "folder/cookies.sqlite");
    EXPECT_EQ("", test::MakeChromiumCookies(
                      dir / "v11/Network/Cookies", 24,
                      {{".taobao.com", "a", "", "v11abcdefabcdefabcdef", UnixNow() + 60},
                       {".tmall.com", "b", "", "v11abcdefabcdefabcdef", UnixNow() + 60}}));
    const std::string before = test::ReadBytes(jar);

    const Result<ImportReport> imported = ImportBrowserCookies(c.browser, c.profile);
    EXPECT_FALSE(imported);
    EXPECT_TRUE(imported.reason.starts_with(c.reason)) << imported.reason;
    EXPECT_NE(imported.reason.find(c.english), std::string::npos) << imported.reason;
    EXPECT_EQ(imported.reason.find('\n'), std::string::npos);
    FlushCookies();
    EXPECT_EQ(test::ReadBytes(jar), before);
    EXPECT_EQ(ListCookies().size(), 1u);
    EXPECT_TRUE(test::FilesIn(temp).empty());
    fs::remove_all(dir / "v11");
  }
}

TEST_F(BrowserCookiesTest, MarketplaceDomains) {
  const std::pair<const char*, bool> cases[] = {
      {"taobao.com", true},
      {".taobao.com", true},
      {"item.TAOBAO.com", true},
      {"s.tb.cn", true},
      {"g.alicdn.com", true},
      {"passport.alibaba.com", true},
      {"nottaobao.com", false},
      {"taobao.com.cn", false},
      {"tb.cnn", false},
      {"example.com", false},
      {"", false},
      {"com", false},
  };
  for (const auto& [host, marketplace] : cases) {
    EXPECT_EQ(MarketplaceCookieDomain(host), marketplace) << host;
  }
  EXPECT_FALSE(CookieDomainWithin("taobao.com", ""));
  EXPECT_FALSE(CookieDomainWithin("taobao.com", "login.taobao.com"));
}

}  // namespace
}  // namespace bv
