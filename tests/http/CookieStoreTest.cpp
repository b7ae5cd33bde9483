#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FixtureServer.h"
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
      if (cookie.domain == "cookies.test") RemoveCookie(cookie);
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
  ASSERT_TRUE(AddCookie(Cookie("cookies.test", "kept", "1")));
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
  session.expires = InAnHour();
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

}  // namespace
}  // namespace bv
