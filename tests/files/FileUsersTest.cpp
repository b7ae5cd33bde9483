// The program's whole-file writers over the atomic writer: a picture fetched
// over loopback, soft.dat and cookies.txt, under the same conditions.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FixtureServer.h"
#include "MyCode/AtomicFile.h"
#include "MyCode/CookieStore.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"
#include "TestFiles.h"
#include "model/Settings.h"
#include "runs/AppState.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using fixture::Response;
using test::ReadBytes;
using test::WriteBytes;

const std::string kNewPicture = "\xFF\xD8\xFF\xE0" + std::string(3000, 'p');

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string Bytes(const SavedSettings& s) {
  return std::string(reinterpret_cast<const char*>(&s), sizeof s);
}

std::string FutureCookieLine(const std::string& name, const std::string& value) {
  return ".taobao.com\tTRUE\t/\tFALSE\t" + std::to_string(std::time(nullptr) + 86400) + "\t" +
         name + "\t" + value + "\n";
}

class FileUsersTest : public testing::Test {
 protected:
  void SetUp() override {
    server.UseAsProxy();
    dir = test::FreshTestFolder("bv-files");
  }
  void TearDown() override {
    SetCookieFile("");
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_directory() && !entry.is_symlink()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
      }
    }
    fs::remove_all(dir);
  }

  fixture::FixtureServer server;
  fs::path dir;
};

// One outcome per writer, as a child reports it: "name ok error reason".
std::string Outcome(const char* name, const WriteResult& r) {
  return std::string(name) + " " + (r.ok ? "1" : "0") + " " + std::to_string(r.error) + " " +
         r.reason + "\n";
}

TEST_F(FileUsersTest, PictureSettingsAndCookiesUnderEachCondition) {
  enum class Condition { kNone, kReadOnlyFolder, kSizeLimit };
  struct Case {
    const char* name;
    bool linked;  // the three files are links into data/real/
    Condition condition;
    int error;           // 0: every write succeeds
    const char* reason;  // the system's word at the end of each reason
  };
  const Case cases[] = {
      {"plain files", false, Condition::kNone, 0, ""},
      {"links", true, Condition::kNone, 0, ""},
      {"read-only folder", false, Condition::kReadOnlyFolder, EACCES, ": Permission denied"},
      {"read-only folder of the link targets", true, Condition::kReadOnlyFolder, EACCES,
       ": Permission denied"},
      {"file-size limit", false, Condition::kSizeLimit, EFBIG, ": File too large"},
      {"file-size limit behind links", true, Condition::kSizeLimit, EFBIG, ": File too large"},
  };
  server.Route("img.alicdn.com", "/1.jpg", Response::Ok(kNewPicture, "image/jpeg"));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = dir / c.name;
    const fs::path real = c.linked ? data / "real" : data;
    fs::create_directories(real);
    const std::string oldPicture = "old picture";
    const std::string oldSettings(19808, 's');
    const std::string oldCookies =
        "# Netscape HTTP Cookie File\n\n" + FutureCookieLine("_tb_token_", "kept");
    WriteBytes(real / "1.jpg", oldPicture);
    WriteBytes(real / "soft.dat", oldSettings);
    WriteBytes(real / "cookies.txt", oldCookies);
    // Modes no writer would choose itself; soft.dat also writable by the
    // unprivileged user, so that only the folder refuses.
    fs::permissions(real / "1.jpg", fs::perms(0640));
    fs::permissions(real / "soft.dat", fs::perms(0666));
    fs::permissions(real / "cookies.txt", fs::perms(0640));
    if (c.linked) {
      for (const char* name : {"1.jpg", "soft.dat", "cookies.txt"}) {
        fs::create_symlink(fs::path("real") / name, data / name);
      }
    }

    AppState state;
    state.dataDir = FromUtf8(data.string() + "/");
    state.saved = FirstRunSettings();
    const std::u16string picture = FromUtf8((data / "1.jpg").string());
    SetCookieFile((data / "cookies.txt").string());

    if (c.condition == Condition::kReadOnlyFolder) {
      fs::permissions(real, fs::perms(0555));
      // A save reads the jar again, as its owner: under root, the child
      // below runs as the unprivileged user, whose jar it then is.
      if (geteuid() == 0) {
        ASSERT_EQ(chown((real / "cookies.txt").c_str(), 65534, 65534), 0);
      }
    }
    const std::string out = test::RunInChild([&] {
      if (c.condition == Condition::kSizeLimit && !test::LimitFileSize(64)) return std::string();
      if (c.condition == Condition::kReadOnlyFolder && !test::ObeyPermissions()) {
        return std::string();
      }
      std::string report;
      // The picture as a download saves it (beside the different old one),
      // then straight through the atomic writer, which replaces, for the
      // reason.
      ST_URLREQUEST request(u"http://img.alicdn.com/1.jpg", picture, 20000);
      ST_URLRESPONSE response;
      report += std::string(FetchKindName(FetchUrl(request, response, 0).kind)) + "\n";
      report += Outcome("picture", ReplaceFileContents(picture, kNewPicture));
      report += Outcome("settings", SaveSavedSettings(state));
      report += Outcome("cookies", SaveCookies());
      return report;
    });
    fs::permissions(real, fs::perms(0755));

    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    // A picture that came but could not be written is a failed download.
    EXPECT_EQ(line, c.error == 0 ? "saved" : "write");
    for (const char* user : {"picture", "settings", "cookies"}) {
      SCOPED_TRACE(user);
      ASSERT_TRUE(std::getline(lines, line)) << out;
      std::istringstream fields(line);
      std::string name, ok, error, reason;
      fields >> name >> ok >> error;
      std::getline(fields >> std::ws, reason);
      EXPECT_EQ(name, user);
      EXPECT_EQ(ok, c.error == 0 ? "1" : "0");
      if (c.error != 0 && std::strcmp(user, "settings") != 0) {
        EXPECT_EQ(error, std::to_string(c.error));
      }
      EXPECT_TRUE(reason.ends_with(c.reason)) << reason;
      if (c.error != 0) {
        EXPECT_NE(reason.find((real / "").string()), std::string::npos) << reason;
      }
    }

    if (c.error == 0) {
      // The download never replaced the old picture: it took the next name,
      // beside the name it was given.
      EXPECT_EQ(ReadBytes(data / "1(1).jpg"), kNewPicture);
      EXPECT_FALSE(fs::is_symlink(data / "1(1).jpg"));
      EXPECT_EQ(ReadBytes(real / "1.jpg"), kNewPicture);
      EXPECT_EQ(ReadBytes(real / "soft.dat"), Bytes(FirstRunSettings()));
      const std::string cookies = ReadBytes(real / "cookies.txt");
      EXPECT_TRUE(cookies.starts_with("# Netscape HTTP Cookie File\n")) << cookies;
      EXPECT_NE(cookies.find("\t_tb_token_\tkept\n"), std::string::npos) << cookies;
    } else {
      EXPECT_EQ(ReadBytes(real / "1.jpg"), oldPicture);
      EXPECT_EQ(ReadBytes(real / "soft.dat"), oldSettings);
      EXPECT_EQ(ReadBytes(real / "cookies.txt"), oldCookies);
    }
    EXPECT_EQ(ModeOf(real / "1.jpg"), 0640u);
    EXPECT_EQ(ModeOf(real / "soft.dat"), 0666u);
    EXPECT_EQ(ModeOf(real / "cookies.txt"), 0640u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data)) {
      names.push_back(entry.path().filename().string());
      if (c.linked && entry.path().filename() != "real" && entry.path().filename() != "1(1).jpg") {
        EXPECT_TRUE(fs::is_symlink(entry.path())) << entry.path();
      }
    }
    // Nothing but the three files, the downloaded picture and the links'
    // folder is left.
    EXPECT_EQ(names.size(), (c.linked ? 4u : 3u) + (c.error == 0 ? 1u : 0u));
  }
}

// Cookies a server sets survive in cookies.txt, and a cookie engine that
// shares nothing with the program's store sends them back from the file.
TEST_F(FileUsersTest, CookieRoundTripThroughTheFile) {
  const fs::path jar = dir / "cookies.txt";
  SetCookieFile(jar.string());
  server.Route("login.taobao.com", "/member/login.jhtml",
               Response::Ok("ok")
                   .AddHeader("Set-Cookie: cookie2=s3cr3t; Domain=.taobao.com; Path=/; "
                              "Max-Age=3600; HttpOnly")
                   .AddHeader("Set-Cookie: session=only-now; Domain=.taobao.com; Path=/"));
  server.Route("shop1.taobao.com", "/search.htm", Response::Ok("list"));
  ST_URLREQUEST login(u"http://login.taobao.com/member/login.jhtml", u"", 20000);
  ST_URLRESPONSE response;
  ASSERT_TRUE(FetchUrl(login, response, 0));

  // Saved after the fetch that set them, private, in the Netscape format;
  // the cookie of the session is not.
  FlushCookies();
  ASSERT_TRUE(fs::exists(jar));
  EXPECT_EQ(ModeOf(jar), 0600u);
  const std::string text = ReadBytes(jar);
  EXPECT_TRUE(text.starts_with("# Netscape HTTP Cookie File\n")) << text;
  EXPECT_NE(text.find("#HttpOnly_.taobao.com\tTRUE\t/\tFALSE\t"), std::string::npos) << text;
  EXPECT_NE(text.find("\tcookie2\ts3cr3t\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("session"), std::string::npos) << text;

  // A fresh engine loads the file and sends the lasting cookie to another
  // host.
  CURL* fresh = curl_easy_init();
  ASSERT_NE(fresh, nullptr);
  curl_easy_setopt(fresh, CURLOPT_URL, "http://shop1.taobao.com/search.htm");
  curl_easy_setopt(fresh, CURLOPT_COOKIEFILE, jar.c_str());
  curl_easy_setopt(
      fresh, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  EXPECT_EQ(curl_easy_perform(fresh), CURLE_OK);
  curl_easy_cleanup(fresh);
  const std::vector<fixture::Request> log = server.Requests();
  ASSERT_EQ(log.size(), 2u);
  const std::string sent = log[1].Header("Cookie").value_or("");
  EXPECT_NE(sent.find("cookie2=s3cr3t"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("session=only-now"), std::string::npos) << sent;
}

}  // namespace
}  // namespace bv
