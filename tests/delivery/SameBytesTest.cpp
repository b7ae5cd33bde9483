// The SHA-256 the request engine takes of every picture as it streams to
// disk, and the index that makes a picture with the same bytes as another
// file of the save folder a hard link to it: on real files, the pictures
// fetched over loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../files/ChildProcess.h"
#include "FixtureServer.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/URLSource2.h"
#include "TestFiles.h"
#include "delivery/SameBytes.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using fixture::Response;

constexpr uid_t kNobody = 65534;

std::u16string U(const fs::path& path) {
  return FromUtf8(path.string());
}

struct stat Stat(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The names a link or new file left beside the pictures (".bv<pid>-<n>.new").
std::vector<std::string> Leftovers(const fs::path& folder) {
  std::vector<std::string> left;
  for (const std::string& name : test::FilesIn(folder)) {
    if (name.starts_with(".bv")) left.push_back(name);
  }
  return left;
}

// --- The hash of a picture as it is saved ----------------------------------

class PictureHashTest : public testing::Test {
 protected:
  void SetUp() override {
    server.UseAsProxy();
    dir = test::FreshTestFolder("bv-picture-hash");
  }
  void TearDown() override { fs::remove_all(dir); }

  FetchResult Fetch(const std::string& path, const std::string& file) {
    ST_URLREQUEST request(FromUtf8("http://img.alicdn.com" + path), U(dir / file), 10000);
    request.readPauseMs = 0;
    ST_URLRESPONSE response;
    return FetchUrl(request, response, 0);
  }

  fixture::FixtureServer server;
  fs::path dir;
};

TEST_F(PictureHashTest, HashOfTheBytesWrittenWhateverTheNameTheyGot) {
  const std::string million(1000000, 'a');
  server.Route("img.alicdn.com", "/abc.jpg", Response::Ok("abc", "image/jpeg"));
  server.Route("img.alicdn.com", "/empty.jpg", Response::Ok("", "image/jpeg"));
  server.Route("img.alicdn.com", "/million.jpg", Response::Ok(million, "image/jpeg"));
  server.Route("img.alicdn.com", "/missing.jpg", Response::WithStatus(404, "abc"));
  test::WriteBytes(dir / "same.jpg", "abc");
  test::WriteBytes(dir / "taken.jpg", "another picture");

  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Case {
    const char* path;
    const char* file;
    FetchKind kind;
    const char* savedAs;  // relative to the folder
    std::string sha256;
  };
  const std::vector<Case> cases = {
      {"/abc.jpg", "abc.jpg", FetchKind::kSaved, "abc.jpg", abc},
      {"/empty.jpg", "empty.jpg", FetchKind::kSaved, "empty.jpg",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      // About ten network reads, each hashed as it is written.
      {"/million.jpg", "million.jpg", FetchKind::kSaved, "million.jpg",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Found under its name with the same bytes: nothing written, the same hash.
      {"/abc.jpg", "same.jpg", FetchKind::kSaved, "same.jpg", abc},
      // A different picture in the way: the next "(n)" name.
      {"/abc.jpg", "taken.jpg", FetchKind::kSaved, "taken(1).jpg", abc},
      {"/missing.jpg", "missing.jpg", FetchKind::kHttpStatus, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const FetchResult result = Fetch(c.path, c.file);
    EXPECT_EQ(result.kind, c.kind) << result.reason;
    EXPECT_EQ(result.sha256, c.sha256);
    if (c.kind != FetchKind::kSaved) continue;
    EXPECT_EQ(result.savedPath, U(dir / c.savedAs));
  }
  EXPECT_EQ(test::ReadBytes(dir / "million.jpg"), million);
  EXPECT_EQ(test::ReadBytes(dir / "taken.jpg"), "another picture");
  EXPECT_FALSE(fs::exists(dir / "missing.jpg"));
}

// --- The index -------------------------------------------------------------

class SameBytesTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = test::FreshTestFolder("bv-same-bytes");
    root = dir / "save";
    fs::create_directories(root);
  }
  void TearDown() override {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_directory() && !entry.is_symlink()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
      }
    }
    fs::remove_all(dir);
  }

  // Two items of the save folder, each with a picture of the same bytes
  // written on its own.
  void TwoPictures(const fs::path& folder) {
    earlier = folder / "a" / "1.jpg";
    picture = folder / "b" / "1.jpg";
    fs::create_directories(earlier.parent_path());
    fs::create_directories(picture.parent_path());
    test::WriteBytes(earlier, kBytes);
    test::WriteBytes(picture, kBytes);
  }

  static constexpr std::string_view kBytes = "\xFF\xD8\xFF\xE0JFIF the same picture";
  const std::string kHash = std::string(64, 'a');
  const std::string kOtherHash = std::string(64, 'b');
  fs::path dir;
  fs::path root;
  fs::path earlier;
  fs::path picture;
};

TEST_F(SameBytesTest, LinksOnlyAFileThatStillHoldsTheSameBytes) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& earlier, const fs::path& picture)>
        change;
    bool otherHash;
    SameBytesAction action;
  };
  const auto none = [](const fs::path&, const fs::path&, const fs::path&) {};
  const std::vector<Case> cases = {
      {"same bytes", none, false, SameBytesAction::kLinked},
      {"different bytes", none, true, SameBytesAction::kNoMatch},
      {"earlier deleted", [](auto&, auto& e, auto&) { fs::remove(e); }, false,
       SameBytesAction::kKept},
      {"earlier changed in size", [](auto&, auto& e, auto&) { test::WriteBytes(e, "x"); }, false,
       SameBytesAction::kKept},
      {"earlier changed, same size",
       [](auto&, auto& e, auto&) { test::WriteBytes(e, std::string(kBytes.size(), 'x')); }, false,
       SameBytesAction::kKept},
      {"earlier a folder now",
       [](auto&, auto& e, auto&) {
         fs::remove(e);
         fs::create_directory(e);
       },
       false, SameBytesAction::kKept},
      // The earlier item's folder became a link out of the save folder, to a
      // file with the same bytes there: never linked to.
      {"earlier reached through a link out of the save folder",
       [this](auto& folder, auto& e, auto&) {
         const fs::path outside = dir / "outside";
         fs::create_directories(outside);
         test::WriteBytes(outside / "1.jpg", kBytes);
         fs::remove_all(e.parent_path());
         fs::create_directory_symlink(outside, folder / "a");
       },
       false, SameBytesAction::kKept},
      {"already one file",
       [](auto&, auto& e, auto& p) {
         fs::remove(p);
         fs::create_hard_link(e, p);
       },
       false, SameBytesAction::kAlready},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root / std::to_string(++n);
    TwoPictures(folder);
    SameBytesIndex index(U(root));
    ASSERT_TRUE(index.Add(kHash, U(earlier)));
    c.change(folder, earlier, picture);
    const struct stat before = Stat(picture);

    const SameBytesOutcome settled = index.Settle(c.otherHash ? kOtherHash : kHash, U(picture));
    EXPECT_EQ(settled.action, c.action) << settled.reason;
    // The picture's name always holds its bytes.
    EXPECT_EQ(test::ReadBytes(picture), kBytes);
    const struct stat after = Stat(picture);
    if (c.action == SameBytesAction::kLinked) {
      EXPECT_EQ(settled.earlier, U(earlier));
      const struct stat first = Stat(earlier);
      EXPECT_EQ(after.st_ino, first.st_ino);
      EXPECT_EQ(after.st_nlink, 2U);
      EXPECT_NE(after.st_ino, before.st_ino);  // the copy is gone
    } else {
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_nlink, before.st_nlink);
    }
    if (fs::exists(dir / "outside" / "1.jpg")) {
      EXPECT_EQ(Stat(dir / "outside" / "1.jpg").st_nlink, 1U);
    }
    EXPECT_EQ(Leftovers(picture.parent_path()), std::vector<std::string>{});
  }
}

// A later path for the same bytes takes the earlier one's place: the copy
// kept because its earlier file was gone is what the next picture links to.
TEST_F(SameBytesTest, AKeptCopyIsWhatLaterPicturesLinkTo) {
  TwoPictures(root);
  const fs::path third = root / "c" / "1.jpg";
  fs::create_directories(third.parent_path());
  test::WriteBytes(third, kBytes);
  SameBytesIndex index(U(root));
  ASSERT_TRUE(index.Add(kHash, U(earlier)));
  fs::remove(earlier);

  EXPECT_EQ(index.Settle(kHash, U(picture)).action, SameBytesAction::kKept);
  ASSERT_TRUE(index.Add(kHash, U(picture)));
  const SameBytesOutcome settled = index.Settle(kHash, U(third));
  EXPECT_EQ(settled.action, SameBytesAction::kLinked) << settled.reason;
  EXPECT_EQ(Stat(third).st_ino, Stat(picture).st_ino);
  EXPECT_EQ(index.Size(), 1U);
}

TEST_F(SameBytesTest, SeedsOnlyWellFormedHashesOfFilesInsideTheSaveFolder) {
  SameBytesIndex index(U(root));
  const std::u16string inside = U(root / "a" / "1.jpg");
  EXPECT_FALSE(index.Add(std::string(64, 'A'), inside));
  EXPECT_FALSE(index.Add(std::string(63, 'a'), inside));
  EXPECT_FALSE(index.Add(std::string(63, 'a') + "g", inside));
  EXPECT_FALSE(index.Add(kHash, U(dir / "elsewhere" / "1.jpg")));
  EXPECT_FALSE(index.Add(kHash, U(root) + u"/../elsewhere/1.jpg"));
  EXPECT_FALSE(index.Add(kHash, U(dir / "save-other" / "1.jpg")));
  EXPECT_EQ(index.Size(), 0U);
  EXPECT_TRUE(index.Add(kHash, inside));
  EXPECT_EQ(index.Size(), 1U);
}

// Where the link cannot be made the picture stays the copy it is: here a
// picture folder its user may not write, so the link beside the picture
// fails (as it does across file systems, with EXDEV, or past the file
// system's link count, with EMLINK).
TEST_F(SameBytesTest, ALinkThatCannotBeMadeKeepsTheCopy) {
  TwoPictures(root);
  if (geteuid() == 0) {
    for (const fs::path& path :
         {root, earlier.parent_path(), earlier, picture.parent_path(), picture}) {
      ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0) << path;
    }
  }
  fs::permissions(dir, fs::perms(0755));
  fs::permissions(picture.parent_path(), fs::perms(0555));
  const ino_t before = Stat(picture).st_ino;

  const std::string out = test::RunInChild([&] {
    if (!test::ObeyPermissions()) return std::string("still privileged");
    SameBytesIndex index(U(root));
    index.Add(kHash, U(earlier));
    const SameBytesOutcome settled = index.Settle(kHash, U(picture));
    return std::to_string(static_cast<int>(settled.action)) + "|" + std::to_string(settled.error) +
           "|" + settled.reason;
  });
  EXPECT_EQ(out, std::to_string(static_cast<int>(SameBytesAction::kKept)) + "|" +
                     std::to_string(EACCES) + "|cannot link " + picture.string() + " to " +
                     earlier.string() + ": Permission denied");
  EXPECT_EQ(test::ReadBytes(picture), kBytes);
  EXPECT_EQ(Stat(picture).st_ino, before);
  EXPECT_EQ(Stat(earlier).st_nlink, 1U);
  EXPECT_EQ(Leftovers(picture.parent_path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace bv
