// The marketplaces' cookies taken from the user's own browser, Firefox or
// Chromium (Google Chrome too), into the program's cookie store. A user who
// passed a marketplace's check in the browser (a slider, a sign-in) lends
// Brisvane that browser's answer.
//
// A running browser keeps its cookie database open and locked, so the import
// copies the database (and its write-ahead log) into a private temporary
// folder, reads the copy read-only and removes it. Chromium's "v10" values
// are decrypted with the fixed key Chromium uses when it has no desktop
// keyring; "v11" values are encrypted with a key kept in the keyring, which
// is not read: they are counted and said, never guessed. Only the cookies of
// the marketplaces' domains (kMarketplaceCookieDomains) are taken, each
// through AddCookie, and the store is saved at the end. Whenever the import
// fails nothing is added, so the cookie file stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "MyCode/Result.h"

namespace bv {

enum class Browser : uint8_t { kFirefox, kChromium };

// "firefox" or "chromium" as the command line names them (any letter case);
// nothing for another name.
std::optional<Browser> BrowserNamed(std::string_view name);
// "Firefox" or "Chromium", as the user is told.
const char* BrowserName(Browser browser);

// The domains whose cookies, and their subdomains' cookies, are imported:
// those the marketplaces' pages, pictures, sign-in and checks come from.
inline constexpr std::string_view kMarketplaceCookieDomains[] = {
    "taobao.com", "tmall.com", "1688.com", "alibaba.com", "alicdn.com", "tb.cn", "alipay.com",
};

// True when a cookie of `cookieDomain` belongs to `domain`: the same host or
// one under it ("login.taobao.com" and ".taobao.com" belong to "taobao.com",
// "nottaobao.com" does not). Letter case and leading dots do not matter; an
// empty `domain` holds nothing.
bool CookieDomainWithin(std::string_view cookieDomain, std::string_view domain);
// True when a cookie of this domain belongs to one of kMarketplaceCookieDomains.
bool MarketplaceCookieDomain(std::string_view cookieDomain);

// A browser keeps a cookie "of the session" until it is closed. The cookie
// file keeps none (they would not outlast the command that imported them),
// so an imported session cookie is kept for this long from the import.
inline constexpr int64_t kImportedSessionCookieSec = 24 * 3600;

// What an import did.
struct ImportReport {
  std::string database;          // the cookie database that was read
  std::size_t imported = 0;      // put into the store (the newest of each domain, path and name)
  std::size_t sessions = 0;      // of those, session cookies (kept kImportedSessionCookieSec)
  std::size_t otherDomains = 0;  // not the marketplaces': left in the browser
  std::size_t expired = 0;       // already expired: left out
  std::size_t needKeyring = 0;   // "v11" values: their key is in the desktop keyring
  // Values that could not be decrypted (an unknown scheme, a wrong key, a
  // missing host hash) or that no cookie file line can hold.
  std::size_t unreadable = 0;
};

// The cookie database of `browser`: in `profileDir` when it is given (the
// profile folder, or the database file itself; a leading "~/" is the home
// folder), else in the browser's default profile. The failure's reason says
// what is missing, in Chinese and in English.
Result<std::string> FindCookieDatabase(Browser browser, const std::string& profileDir);

// Finds the database as FindCookieDatabase does, reads a copy of it, puts the
// marketplaces' cookies into the shared store and saves the store. Fails
// with one line in Chinese and English, and adds nothing, when the database
// cannot be found, copied or read (not SQLite, no cookie table), or when none
// of its marketplace cookies can be read because they all need the keyring.
// Fails too when the store cannot be saved; the cookies then stay in memory.
// Runs a while on a large database: the window calls it on a worker thread.
Result<ImportReport> ImportBrowserCookies(Browser browser, const std::string& profileDir);

// The report as one line for the user, such as
// "已从Firefox导入12个Cookie；跳过其他网站的Cookie 30个".
std::string DescribeImport(Browser browser, const ImportReport& report);

}  // namespace bv
