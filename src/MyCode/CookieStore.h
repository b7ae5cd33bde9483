// The process's cookie store, shared by every fetch, and the cookie file it
// is kept in between runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "MyCode/AtomicFile.h"

namespace bv {

// The cookie store: loaded from a Netscape-format cookie file and saved
// there, at most once per kCookieSaveDelayMs, after fetches that received
// cookies and after AddCookie and RemoveCookie (see FlushCookies). Like a
// browser's, it keeps at most kMaxCookiesPerDomain cookies of one domain and
// kMaxCookies in all: past them the cookies set least recently go first.
// Expired cookies are dropped when the file is loaded and when it is saved,
// and cookies of the session (without an expiry) are never written to it.
constexpr std::size_t kMaxCookiesPerDomain = 180;
// The cookie file's name in the data folder.
inline constexpr char kCookieFileName[] = "cookies.txt";
constexpr std::size_t kMaxCookies = 3000;

// Loads the cookie file `path` (if it exists) into the store and saves the
// store there from now on; "" saves nowhere. A file that exists but cannot
// be read, or that belongs to another user (left by a run under sudo), is
// never written over: the result says why, the trace says it once, and the
// cookies of this run stay in memory only. Call before fetching.
WriteResult SetCookieFile(const std::string& path);
// Writes the cookie store to its file now, in Netscape format, through the
// atomic writer: a new file gets mode 0600, and on failure the earlier file
// stays as it was. Other runs may save the same file: each save holds a lock
// on its folder, and first takes into the store the cookies that others set,
// changed or removed in the file since this run last read or wrote it,
// unless this run changed the same cookie meanwhile. Fails without a cookie
// file, or when SetCookieFile refused the file.
WriteResult SaveCookies();

// One cookie of the shared store, as a Netscape cookie file line holds it.
struct CookieRecord {
  std::string domain;  // host name without a leading dot
  bool includeSubdomains = false;
  std::string path = "/";
  bool secure = false;
  bool httpOnly = false;
  int64_t expires = 0;  // seconds since 1970; 0: a cookie of the session
  std::string name;
  std::string value;

  bool operator==(const CookieRecord&) const = default;
};

// Puts a cookie into the shared store, replacing the one of the same domain,
// path and name. A leading dot on the domain means includeSubdomains. Refused
// (false, nothing changes) when the domain is empty or starts with '#', or
// when the name, value, domain or path holds a TAB, CR, LF or NUL: such a
// cookie would break the cookie file or add lines of its own to it. The cookie
// file is saved soon after (see FlushCookies).
bool AddCookie(const CookieRecord& cookie);
// Takes the cookie of this domain, path and name out of the store (by
// replacing it with an expired one); false when refused as AddCookie is.
bool RemoveCookie(const CookieRecord& cookie);
// The cookies of the store that have not expired.
std::vector<CookieRecord> ListCookies();
// The store for another process (the login window's): its cookies as the
// lines of a Netscape cookie file, session cookies with the expiry 0.
std::string CookieStoreText();
// Puts the cookies of such a text (or of a cookie file) into the store, in
// its order, as the newest; saved soon after.
void AddCookieText(std::string_view text);
// Takes in what another process made of the store it was handed (`handed`,
// a CookieStoreText) as it tells it back (`returned`): the cookies it set,
// changed or removed, unless this process changed the same cookie meanwhile,
// as a save takes in what other runs wrote to the cookie file.
void TakeInCookieChanges(std::string_view handed, std::string_view returned);

// Changes to the store (fetches, AddCookie, RemoveCookie) are saved at most
// once per kCookieSaveDelayMs, in the background; the last change is always
// written. FlushCookies writes a pending change now (and waits for a save
// that is under way): call it before the program ends.
constexpr unsigned kCookieSaveDelayMs = 500;
void FlushCookies();

}  // namespace bv
