#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FixtureServer.h"
#include "MyCode/CookieStore.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"
#include "TestFiles.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using fixture::Response;
using std::chrono::milliseconds;

// The cookie store is the process's; these tests use hosts under
// cookies.test, which no other test touches.
class CookieStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    server.UseAsProxy();
    server.SetFallback([](const fixture::Request&) { return Response::Ok("ok"); });
    dir = test::FreshTestFolder("bv-cookies");
    jar = dir / "cookies.txt";
    SetCookieFile(jar.string());
  }
  void TearDown() override {
    // Leaves the store as it found it, for tests in the same process.
    for (const CookieRecord& cookie : ListCookies()) {
      if (cookie.domain.ends_with("cookies.test")) RemoveCookie(cookie);
    }
    FlushCookies();
    SetCookieFile("");
    fs::remove_all(dir);
  }

  // The Cookie header a fetch of this address sends ("" when none).
  std::string CookiesSentTo(const std::u16string& address) {
    server.ClearLog();
    ST_URLREQUEST request(address, u"", 5000);
    ST_URLRESPONSE response;
    EXPECT_TRUE(FetchUrl(request, response, 0)) << "fetch failed";
    const std::vector<fixture::Request> log = server.Requests();
    return log.empty() ? std::string("<no request>") : log.back().Header("Cookie").value_or("");
  }

  // Sets cookies as a server does: a fetch of http://cookies.test/set/F/N
  // brings the cookies cF … c(F+N-1), each for an hour.
  void ServeCookies() {
    server.RoutePrefix("cookies.test", "/set/", [](const fixture::Request& r) {
      const std::size_t from = std::stoul(r.path.substr(5));
      const std::size_t count = std::stoul(r.path.substr(r.path.rfind('/') + 1));
      Response response = Response::Ok("ok");
      for (std::size_t i = from; i < from + count; ++i) {
        response.AddHeader("Set-Cookie: c" + std::to_string(i) + "=v; Max-Age=3600");
      }
      return response;
    });
  }
  static void Fetch(const std::string& address) {
    ST_URLREQUEST request(FromUtf8(address), u"", 5000);
    ST_URLRESPONSE response;
    EXPECT_TRUE(FetchUrl(request, response, 0)) << address;
  }
  std::size_t LinesInJarFor(std::string_view domain) {
    std::size_t lines = 0;
    const std::string text = test::ReadBytes(jar);
    for (std::size_t at = 0; (at = text.find(domain, at)) != std::string::npos; ++at) ++lines;
    return lines;
  }

  static std::optional<CookieRecord> Listed(const std::string& name) {
    for (const CookieRecord& cookie : ListCookies()) {
      if (cookie.name == name) return cookie;
    }
    return std::nullopt;
  }

  fixture::FixtureServer server;
  fs::path dir;
  fs::path jar;
};

CookieRecord Cookie(std::string domain, std::string name, std::string value) {
  CookieRecord c;
  c.domain = std::move(domain);
  c.name = std::move(name);
  c.value = std::move(value);
  return c;
}

int64_t InAnHour() {
  return static_cast<int64_t>(std::time(nullptr)) + 3600;
}

// Which hosts a stored cookie goes to, and that it reads back as stored.
TEST_F(CookieStoreTest, StoredCookiesGoWhereTheirDomainSays) {
  struct Case {
    const char* what;
    CookieRecord cookie;
    CookieRecord listedAs;
    bool toHost;       // sent to http://cookies.test/
    bool toSubdomain;  // sent to http://www.cookies.test/
  };
  CookieRecord hostOnly = Cookie("cookies.test", "host", "1");
  CookieRecord dotted = Cookie(".cookies.test", "dotted", "2");
  CookieRecord dottedListed = dotted;
  dottedListed.domain = "cookies.test";
  dottedListed.includeSubdomains = true;
  CookieRecord flagged = Cookie("cookies.test", "flagged", "3");
  flagged.includeSubdomains = true;
  CookieRecord httpOnly = Cookie("cookies.test", "hidden", "4");
  httpOnly.httpOnly = true;
  httpOnly.expires = InAnHour();
  CookieRecord secure = Cookie("cookies.test", "tls", "5");
  secure.secure = true;
  CookieRecord pathed = Cookie("cookies.test", "pathed", "6");
  pathed.path = "/account";
  CookieRecord empty = Cookie("cookies.test", "empty", "");
  const Case cases[] = {
      {"host-only", hostOnly, hostOnly, true, false},
      {"leading dot", dotted, dottedListed, true, true},
      {"subdomains flag", flagged, flagged, true, true},
      {"HttpOnly, persistent", httpOnly, httpOnly, true, false},
      {"secure, over plain http", secure, secure, false, false},
      {"other path", pathed, pathed, false, false},
      {"empty value", empty, empty, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(AddCookie(c.cookie));
    EXPECT_EQ(Listed(c.cookie.name), c.listedAs);
    const std::string pair = c.cookie.name + "=" + c.cookie.value;
    EXPECT_EQ(CookiesSentTo(u"http://cookies.test/") == pair, c.toHost);
    EXPECT_EQ(CookiesSentTo(u"http://www.cookies.test/") == pair, c.toSubdomain);
    ASSERT_TRUE(RemoveCookie(c.cookie));
    EXPECT_FALSE(Listed(c.cookie.name));
    EXPECT_EQ(CookiesSentTo(u"http://www.cookies.test/"), "");
  }
  FlushCookies();
  EXPECT_EQ(test::ReadBytes(jar).find("cookies.test"), std::string::npos);
}

TEST_F(CookieStoreTest, FieldsThatWouldBreakTheFileAreRefused) {
  CookieRecord kept = Cookie("cookies.test", "kept", "1");
  kept.expires = InAnHour();
  ASSERT_TRUE(AddCookie(kept));
  FlushCookies();
  const std::string before = test::ReadBytes(jar);
  ASSERT_NE(before.find("kept\t1"), std::string::npos);

  struct Case {
    const char* what;
    CookieRecord cookie;
  };
  CookieRecord badPath = Cookie("cookies.test", "p", "1");
  badPath.path = "/a\r\n.evil.test\tTRUE\t/\tFALSE\t0\tinjected\tx";
  const Case cases[] = {
      {"TAB in the name", Cookie("cookies.test", "a\tb", "1")},
      {"LF in the value", Cookie("cookies.test", "v", "1\n.evil.test\tTRUE\t/\tFALSE\t0\tx\ty")},
      {"CR in the value", Cookie("cookies.test", "v", "1\r2")},
      {"NUL in the name", Cookie("cookies.test", std::string("a\0b", 3), "1")},
      {"TAB in the domain", Cookie("cookies.test\tTRUE", "d", "1")},
      {"CR LF in the path", badPath},
      {"empty domain", Cookie("", "e", "1")},
      {"a dot alone", Cookie(".", "e", "1")},
      {"a comment line", Cookie("#cookies.test", "c", "1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(AddCookie(c.cookie));
    EXPECT_FALSE(RemoveCookie(c.cookie));
  }
  FlushCookies();
  EXPECT_EQ(test::ReadBytes(jar), before);
  int ours = 0;
  for (const CookieRecord& cookie : ListCookies()) ours += cookie.domain == "cookies.test";
  EXPECT_EQ(ours, 1);
  EXPECT_EQ(CookiesSentTo(u"http://cookies.test/"), "kept=1");
}

// Changes reach the file by themselves, at most one save per delay, the last
// change always; FlushCookies writes at once; the file stays private.
TEST_F(CookieStoreTest, ChangesAreSavedDeferredAndTheLastOneIsWritten) {
  const auto fileHolds = [&](const std::string& text) {
    return test::ReadBytes(jar).find(text) != std::string::npos;
  };
  const auto waitFor = [&](const std::string& text, milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!fileHolds(text) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    return fileHolds(text);
  };
  CookieRecord session = Cookie("cookies.test", "sid", "first");
  session.expires = InAnHour();  // a cookie of the session is never written
  ASSERT_TRUE(AddCookie(session));
  EXPECT_TRUE(waitFor("sid\tfirst", milliseconds(2000)));
  struct stat info {};
  ASSERT_EQ(stat(jar.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Right after a save, the next change waits out the delay, and a burst of
  // changes ends in the last one.
  const auto start = std::chrono::steady_clock::now();
  for (const char* value : {"second", "third", "last"}) {
    session.value = value;
    ASSERT_TRUE(AddCookie(session));
  }
  EXPECT_FALSE(fileHolds("sid\tsecond"));
  EXPECT_TRUE(waitFor("sid\tlast", milliseconds(2000)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(kCookieSaveDelayMs - 100));

  // FlushCookies does not wait for the delay.
  ASSERT_TRUE(RemoveCookie(session));
  FlushCookies();
  EXPECT_FALSE(fileHolds("sid\t"));

  // A cookie file written earlier is read back at the start (the cookie
  // renamed, as the store keeps what was set in this run over what a file
  // brings).
  session.value = "again";
  session.httpOnly = true;
  ASSERT_TRUE(AddCookie(session));
  FlushCookies();
  std::string kept = test::ReadBytes(jar);
  const std::size_t at = kept.find("\tsid\t");
  ASSERT_NE(at, std::string::npos);
  kept.replace(at, 5, "\tread\t");
  test::WriteBytes(dir / "earlier.txt", kept);
  SetCookieFile((dir / "earlier.txt").string());
  session.name = "read";
  EXPECT_EQ(Listed("read"), session);
}

// Like a browser's, the store keeps at most kMaxCookiesPerDomain cookies of a
// domain and kMaxCookies in all, in memory and in the file: the cookies set
// least recently go first, and a cookie set again counts as new.
TEST_F(CookieStoreTest, TheStoreKeepsToItsLimitsTheLeastRecentlySetGoFirst) {
  ServeCookies();
  CookieRecord refreshed = Cookie("cookies.test", "refreshed", "1");
  refreshed.expires = InAnHour();
  ASSERT_TRUE(AddCookie(refreshed));
  // libcurl takes up to 50 cookies from one response.
  Fetch("http://cookies.test/set/0/50");
  Fetch("http://cookies.test/set/50/50");
  refreshed.value = "2";
  ASSERT_TRUE(AddCookie(refreshed));
  Fetch("http://cookies.test/set/100/50");
  Fetch("http://cookies.test/set/150/50");
  FlushCookies();
  std::set<std::string> names;
  for (const CookieRecord& cookie : ListCookies()) {
    if (cookie.domain == "cookies.test") names.insert(cookie.name);
  }
  EXPECT_EQ(names.size(), kMaxCookiesPerDomain);
  EXPECT_EQ(Listed("refreshed"), refreshed);
  // 21 too many: all of them among the first fetch's.
  for (int i = 50; i < 200; ++i) EXPECT_EQ(names.count("c" + std::to_string(i)), 1u) << i;
  EXPECT_EQ(LinesInJarFor("cookies.test\t"), kMaxCookiesPerDomain);

  // Past the limit of the whole store: the first domain loses its oldest.
  const std::size_t domains = 20;
  const std::size_t each = (kMaxCookies + 100) / domains;
  for (std::size_t d = 0; d < domains; ++d) {
    for (std::size_t i = 0; i < each; ++i) {
      CookieRecord cookie =
          Cookie("d" + std::to_string(d) + ".cookies.test", "n" + std::to_string(i), "v");
      cookie.expires = InAnHour();
      ASSERT_TRUE(AddCookie(cookie));
    }
  }
  FlushCookies();
  std::size_t first = 0;
  std::size_t last = 0;
  const std::vector<CookieRecord> all = ListCookies();
  for (const CookieRecord& cookie : all) {
    first += cookie.domain == "d0.cookies.test";
    last += cookie.domain == "d19.cookies.test";
  }
  EXPECT_LE(all.size(), kMaxCookies);
  EXPECT_EQ(first, each - (domains * each - kMaxCookies));
  EXPECT_EQ(last, each);
  EXPECT_LE(LinesInJarFor(".cookies.test\t"), kMaxCookies);
}

// Another run on the same data folder saves the same file. A save takes in
// what that run saved meanwhile (its new and changed cookies, and its
// removals: a logout stays a logout) except where this run changed the same
// cookie since, whose change wins; nothing this run removed comes back.
TEST_F(CookieStoreTest, ASaveTakesInWhatAnotherRunSavedMeanwhile) {
  const auto cookie = [](const std::string& name, const std::string& value) {
    CookieRecord c = Cookie("cookies.test", name, value);
    c.expires = InAnHour();
    return c;
  };
  for (const char* name : {"kept", "logout", "both", "changed", "removed-here"})
    ASSERT_TRUE(AddCookie(cookie(name, "1")));
  FlushCookies();

  // The other run logs out, changes two cookies and adds one.
  const auto line = [](const std::string& name, const std::string& value) {
    return "cookies.test\tFALSE\t/\tFALSE\t" + std::to_string(InAnHour()) + "\t" + name + "\t" +
           value + "\n";
  };
  test::WriteBytes(jar, "# Netscape HTTP Cookie File\n" + line("kept", "1") +
                            line("both", "theirs") + line("changed", "2") +
                            line("removed-here", "1") + line("new", "1"));

  // This run, meanwhile, changes one of them, removes one and adds one.
  ASSERT_TRUE(AddCookie(cookie("both", "ours")));
  ASSERT_TRUE(RemoveCookie(cookie("removed-here", "1")));
  ASSERT_TRUE(AddCookie(cookie("mine", "1")));
  FlushCookies();

  const std::map<std::string, std::string> expected = {
      {"kept", "1"}, {"both", "ours"}, {"changed", "2"}, {"new", "1"}, {"mine", "1"}};
  std::map<std::string, std::string> stored;
  for (const CookieRecord& c : ListCookies()) {
    if (c.domain == "cookies.test") stored[c.name] = c.value;
  }
  EXPECT_EQ(stored, expected);
  std::map<std::string, std::string> saved;
  std::istringstream text(test::ReadBytes(jar));
  for (std::string each; std::getline(text, each);) {
    if (!each.starts_with("cookies.test\t")) continue;
    const std::size_t value = each.rfind('\t');
    const std::size_t name = each.rfind('\t', value - 1);
    saved[each.substr(name + 1, value - name - 1)] = each.substr(value + 1);
  }
  EXPECT_EQ(saved, expected) << test::ReadBytes(jar);
}

// Cookies without an expiry end with the session: the file never holds them.
TEST_F(CookieStoreTest, CookiesOfTheSessionNeverReachTheFile) {
  server.Route("cookies.test", "/login",
               Response::Ok("ok")
                   .AddHeader("Set-Cookie: server-session=1")
                   .AddHeader("Set-Cookie: server-kept=2; Max-Age=3600"));
  Fetch("http://cookies.test/login");
  CookieRecord kept = Cookie("cookies.test", "kept", "3");
  kept.expires = InAnHour();
  ASSERT_TRUE(AddCookie(kept));
  ASSERT_TRUE(AddCookie(Cookie("cookies.test", "session", "4")));
  FlushCookies();
  const std::string text = test::ReadBytes(jar);
  EXPECT_NE(text.find("\tserver-kept\t2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tkept\t3\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("session"), std::string::npos) << text;
  // They are still sent while the program runs.
  EXPECT_NE(CookiesSentTo(u"http://cookies.test/").find("server-session=1"), std::string::npos);
}

// A cookie file that cannot be read, or that is another user's (left by a
// run under sudo), holds a login the program cannot see: it is never
// replaced, and the cookies of the run are kept in memory only.
TEST_F(CookieStoreTest, AFileThatIsNotOursOrUnreadableIsNeverWrittenOver) {
  struct Case {
    const char* what;
    unsigned mode;
    bool otherOwner;
  };
  const Case cases[] = {
      {"no read permission", 0200, false},
      {"another user's", 0600, true},
  };
  const std::string login = "# Netscape HTTP Cookie File\n.taobao.com\tTRUE\t/\tFALSE\t" +
                            std::to_string(InAnHour()) + "\tcookie2\tlogin\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path theirs = dir / (std::string(c.what) + ".txt");
    test::WriteBytes(theirs, login);
    if (c.otherOwner && chown(theirs.c_str(), 65534, 65534) != 0) {
      GTEST_SKIP() << "cannot give a file to another user";
    }
    ASSERT_EQ(chmod(theirs.c_str(), c.mode), 0);
    struct stat before {};
    ASSERT_EQ(stat(theirs.c_str(), &before), 0);

    SetCookieFile(theirs.string());
    CookieRecord cookie = Cookie("cookies.test", "new", "1");
    cookie.expires = InAnHour();
    ASSERT_TRUE(AddCookie(cookie));
    FlushCookies();
    const WriteResult saved = SaveCookies();
    EXPECT_FALSE(saved);
    EXPECT_NE(saved.reason.find(theirs.string()), std::string::npos) << saved.reason;

    struct stat after {};
    ASSERT_EQ(stat(theirs.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(test::ReadBytes(theirs), login);
    // The run goes on with its cookies in memory.
    EXPECT_EQ(CookiesSentTo(u"http://cookies.test/"), "new=1");
    ASSERT_TRUE(RemoveCookie(cookie));
  }
}

// Every fetch that brings cookies used to rewrite the whole file; now the
// file is written at most once per kCookieSaveDelayMs, and the last change
// is written when the program flushes at its end.
TEST_F(CookieStoreTest, FetchesThatSetCookiesSaveTheFileAtMostTwiceASecond) {
  ServeCookies();
  std::set<std::string> versions;
  const auto start = std::chrono::steady_clock::now();
  const int fetches = 30;
  for (int i = 0; i < fetches; ++i) {
    Fetch("http://cookies.test/set/" + std::to_string(i) + "/1");
    versions.insert(test::ReadBytes(jar));
  }
  const auto elapsed =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  // The file before the first save, then one version per delay at most.
  EXPECT_LE(versions.size(), 2u + static_cast<std::size_t>(elapsed.count()) / kCookieSaveDelayMs)
      << fetches << " fetches in " << elapsed.count() << " ms";
  FlushCookies();
  EXPECT_NE(test::ReadBytes(jar).find("\tc" + std::to_string(fetches - 1) + "\tv\n"),
            std::string::npos);
}

}  // namespace
}  // namespace bv
