/*
 * Tests the atomic whole-file writer (WriteFileAtomically, ReplaceFileContents) and the saver that
 * never replaces a different file (NewFile, SaveWithoutReplacing, NumberedName), each test in a
 * fresh folder of its own. Each case sets up files, links or a restricted condition, calls the
 * writer, then checks where the bytes landed, the mode they got, the error number and reason text,
 * and that no entry whose name starts with ".bv" is left in the folder. Conditions that cannot be
 * undone in this process, a file-size limit and dropped privileges, run in a forked child through
 * RunInChild. Two tests race threads on one name to check that results stay whole and names stay
 * distinct.
 */
#include "MyCode/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "MyCode/StringCtrl.h"
#include "TestFiles.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::WriteBytes;

// Keeps the permission bits and the setuid, setgid and sticky bits, dropping the file-type bits; a
// failed stat records a failure and yields 0, since `st` starts zeroed.
unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The umask can only be read by setting it, so this sets 022 for a moment and puts the old value
// straight back before returning it.
unsigned CurrentUmask() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// Names in `dir` (recursively) that the writer would have left behind.
std::vector<std::string> NewFilesLeft(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Any entry beginning ".bv", at any depth, counts as a leftover; the path converts to its
    // string form on push_back.
    if (entry.path().filename().string().starts_with(".bv")) left.push_back(entry.path());
  }
  return left;
}

class AtomicFileTest : public testing::Test {
 protected:
  void SetUp() override { dir = test::FreshTestFolder("bv-atomic"); }
  void TearDown() override {
    // Owner access is restored first, so that a test that left the folder read-only still lets
    // remove_all delete it.
    fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(dir);
  }
  // The writers take strings, so cases hand them absolute path strings built under the test
  // folder.
  std::string At(const std::string& name) const { return (dir / name).string(); }

  fs::path dir;
};

// Where the bytes land and which mode they get, for plain files and links.
TEST_F(AtomicFileTest, ReplacesTheFileAtTheEndOfTheLinks) {
  // Read once before the table, because new files are expected to get the requested mode minus the
  // umask: with umask 022, 0644 & ~022 stays 0644; with 002 it is also 0644.
  const unsigned mask = CurrentUmask();
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> setup;
    std::string written;  // the path given to the writer
    std::string lands;    // the file that must hold the new bytes
    unsigned newMode;
    unsigned expectedMode;
  };
  const Case cases[] = {
      {"new file, shared", [](const fs::path&) {}, "a.jpg", "a.jpg", 0644, 0644 & ~mask},
      {"new file, private", [](const fs::path&) {}, "cookies.txt", "cookies.txt", 0600, 0600},
      {"old mode kept",
       [](const fs::path& d) {
         WriteBytes(d / "b.jpg", "old");
         fs::permissions(d / "b.jpg", fs::perms(0640));
       },
       "b.jpg", "b.jpg", 0644, 0640},
      {"old mode kept over the private default",
       [](const fs::path& d) {
         WriteBytes(d / "c.txt", "old");
         fs::permissions(d / "c.txt", fs::perms(0664));
       },
       "c.txt", "c.txt", 0600, 0664},
      {"relative link into another folder",
       [](const fs::path& d) {
         fs::create_directories(d / "real");
         WriteBytes(d / "real" / "soft.dat", "old");
         fs::permissions(d / "real" / "soft.dat", fs::perms(0604));
         fs::create_symlink("real/soft.dat", d / "soft.dat");
       },
       "soft.dat", "real/soft.dat", 0644, 0604},
      {"chain of an absolute and a relative link",
       [](const fs::path& d) {
         fs::create_directories(d / "x" / "y");
         WriteBytes(d / "x" / "y" / "end", "old");
         fs::create_symlink("y/end", d / "x" / "middle");
         fs::create_symlink(d / "x" / "middle", d / "first");
       },
       "first", "x/y/end", 0644, 0644 & ~mask},
      {"dangling link gets its target made",
       [](const fs::path& d) { fs::create_symlink("made.jpg", d / "dangling.jpg"); },
       "dangling.jpg", "made.jpg", 0644, 0644 & ~mask},
  };
  // All cases share one folder, so each uses names of its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup(dir);
    // Links are recorded before the write, so that afterwards each can be checked to still be a
    // link: the writer must replace the file at the end of the chain, not the link.
    const std::vector<fs::path> linksBefore = [&] {
      std::vector<fs::path> links;
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_symlink()) links.push_back(e.path());
      }
      return links;
    }();
    // The case name is part of the bytes, so each case writes contents no other case wrote.
    const std::string bytes = std::string(c.name) + " new contents";
    const WriteResult result = WriteFileAtomically(At(c.written), bytes, c.newMode);
    ASSERT_TRUE(result) << result.reason;
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.reason, "");
    EXPECT_EQ(ReadBytes(dir / c.lands), bytes);
    // The file that holds the bytes must be a regular file, not a link put in its place.
    EXPECT_FALSE(fs::is_symlink(dir / c.lands));
    EXPECT_EQ(ModeOf(dir / c.lands), c.expectedMode);
    for (const fs::path& link : linksBefore) EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(NewFilesLeft(dir), std::vector<std::string>{});
  }

  // A path held as UTF-16 text; one holding a NUL must not name a shorter
  // path.
  EXPECT_TRUE(ReplaceFileContents(FromUtf8(At("\u56FE.jpg")), "pic"));
  EXPECT_EQ(ReadBytes(dir / "\u56FE.jpg"), "pic");
  // If the NUL cut the path short, this would write "z" into a.jpg; the expected outcome is EINVAL
  // and no write.
  const WriteResult nul = ReplaceFileContents(FromUtf8(At("a.jpg")) + u'\0' + u"x", "z");
  EXPECT_EQ(nul.error, EINVAL);
  // a.jpg still holds what the "new file, shared" case wrote, proving the NUL path touched
  // nothing.
  EXPECT_EQ(ReadBytes(dir / "a.jpg"), "new file, shared new contents");
}

// Failures the process can see for itself: the old file stays, no new file
// is left behind, and the reason names the file and the system's word.
TEST_F(AtomicFileTest, FailuresLeaveTheOldFileAndSayWhy) {
  WriteBytes(dir / "keep.jpg", "old picture");
  fs::create_directories(dir / "folder.jpg");
  // Two links naming each other, so following either one ends in ELOOP.
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  struct Case {
    std::string path;
    int error;
    std::string reason;
  };
  // Each reason is "<what failed> <path>: <the system's text for the error>", so the stage that
  // failed can be read from the words: creating the new file beside the target, replacing,
  // following a link, or writing.
  const Case cases[] = {
      {At("missing/x.jpg"), ENOENT,
       "cannot create a new file beside " + At("missing/x.jpg") + ": No such file or directory"},
      {At("folder.jpg"), EISDIR, "cannot replace " + At("folder.jpg") + ": Is a directory"},
      {At("loop1"), ELOOP,
       "cannot follow the link " + At("loop1") + ": Too many levels of symbolic links"},
      {At("keep.jpg/"), EISDIR, "cannot write " + At("keep.jpg/") + ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const WriteResult result = WriteFileAtomically(c.path, "new bytes");
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.reason, c.reason);
  }
  // After all four failures the old picture and the folder named like a picture are unchanged.
  EXPECT_EQ(ReadBytes(dir / "keep.jpg"), "old picture");
  EXPECT_TRUE(fs::is_directory(dir / "folder.jpg"));
  EXPECT_EQ(NewFilesLeft(dir), std::vector<std::string>{});
}

// A full disk, as a file-size limit, and a folder the user may not write.
TEST_F(AtomicFileTest, SizeLimitAndReadOnlyFolderInAChild) {
  fs::create_directories(dir / "ro");
  WriteBytes(dir / "big.jpg", "old picture");
  WriteBytes(dir / "ro" / "pic.jpg", "old picture");
  // 0555 keeps the existing pic.jpg readable while the folder refuses new entries, so no new file
  // can be made beside it.
  fs::permissions(dir / "ro", fs::perms(0555));

  const std::string big = At("big.jpg");
  const std::string locked = At("ro/pic.jpg");
  // Runs in a child because neither the size limit nor the change of user can be undone in this
  // process.
  const std::string out = test::RunInChild([&] {
    std::string report;
    {
      // With a 1000-byte limit, 5000 bytes cannot be written; a returned "no limit" makes the
      // comparison below fail visibly instead of silently passing.
      if (!test::LimitFileSize(1000)) return std::string("no limit");
      const WriteResult r = WriteFileAtomically(big, std::string(5000, 'x'));
      report += std::to_string(r.error) + "|" + r.reason + "\n";
    }
    // Dropping privileges is permanent, so it comes after the size-limit write; the limit stays in
    // force, but the one-byte write below is well under it.
    if (!test::ObeyPermissions()) return std::string("still privileged");
    const WriteResult r = WriteFileAtomically(locked, "x");
    report += std::to_string(r.error) + "|" + r.reason + "\n";
    return report;
  });
  // Opened again before the checks so that ReadBytes and the cleanup can get into the folder.
  fs::permissions(dir / "ro", fs::perms(0755));
  // The size limit fails at the write stage, EFBIG; the read-only folder fails earlier, when the
  // new file is created beside the target, EACCES.
  EXPECT_EQ(out, std::to_string(EFBIG) + "|cannot write " + big + ": File too large\n" +
                     std::to_string(EACCES) + "|cannot create a new file beside " + locked +
                     ": Permission denied\n");
  EXPECT_EQ(ReadBytes(dir / "big.jpg"), "old picture");
  EXPECT_EQ(ReadBytes(dir / "ro" / "pic.jpg"), "old picture");
  EXPECT_EQ(NewFilesLeft(dir), std::vector<std::string>{});
}

// Writers racing on one target each use a new file of their own: the target
// always ends up holding one whole version.
TEST_F(AtomicFileTest, ConcurrentWritersNeverMixTheirBytes) {
  const std::string target = At("shared.jpg");
  constexpr int kThreads = 6;
  constexpr int kWrites = 20;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  // One counter per thread, so no two threads update the same element.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes 64 KiB of one letter of its own, 'a' to 'f'.
      const std::string bytes(64 * 1024, static_cast<char>('a' + t));
      for (int i = 0; i < kWrites; ++i) {
        // Six threads each write twenty times, all to the same target.
        if (!WriteFileAtomically(target, bytes)) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  const std::string result = ReadBytes(dir / "shared.jpg");
  // Exactly one version's length: no writer's bytes were appended to or cut from another's.
  ASSERT_EQ(result.size(), 64u * 1024);
  // Every byte equals the first, so the file holds one writer's version; bytes from two writers
  // would show a second letter.
  EXPECT_EQ(result.find_first_not_of(result[0]), std::string::npos);
  EXPECT_EQ(NewFilesLeft(dir), std::vector<std::string>{});
}

// A picture is never replaced by a different one: it takes the next free
// "(n)" name, and a file that already holds the same bytes counts as saved
// without a write.
TEST_F(AtomicFileTest, SavingNeverReplacesADifferentFile) {
  const unsigned mask = CurrentUmask();
  const std::string bytes = "new picture";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> setup;
    std::string written;  // the path given to SaveWithoutReplacing
    std::string savedAs;  // the name it reports
    std::string lands;    // the file that holds the new bytes afterwards
    std::vector<std::pair<std::string, std::string>> untouched;  // files kept as they were
  };
  // For a link, the reported name stays on the given side ("g.jpg") while the bytes land in the
  // link's target; a numbered name is made beside the link, not in the target's folder
  // ("h(1).jpg").
  const Case cases[] = {
      {"free name", [](const fs::path&) {}, "a.jpg", "a.jpg", "a.jpg", {}},
      {"identical file",
       [&](const fs::path& d) { WriteBytes(d / "b.jpg", bytes); },
       "b.jpg",
       "b.jpg",
       "b.jpg",
       {}},
      {"different file",
       [](const fs::path& d) { WriteBytes(d / "c.jpg", "old picture"); },
       "c.jpg",
       "c(1).jpg",
       "c(1).jpg",
       {{"c.jpg", "old picture"}}},
      {"(1) taken by another picture",
       [](const fs::path& d) {
         WriteBytes(d / "d.jpg", "old picture");
         WriteBytes(d / "d(1).jpg", "older picture");
       },
       "d.jpg",
       "d(2).jpg",
       "d(2).jpg",
       {{"d.jpg", "old picture"}, {"d(1).jpg", "older picture"}}},
      {"(1) holds the same picture",
       [&](const fs::path& d) {
         WriteBytes(d / "e.jpg", "old picture");
         WriteBytes(d / "e(1).jpg", bytes);
       },
       "e.jpg",
       "e(1).jpg",
       "e(1).jpg",
       {{"e.jpg", "old picture"}}},
      {"name without an extension",
       [](const fs::path& d) { WriteBytes(d / "f", "old picture"); },
       "f",
       "f(1)",
       "f(1)",
       {{"f", "old picture"}}},
      {"link to the same picture",
       [&](const fs::path& d) {
         fs::create_directories(d / "real");
         WriteBytes(d / "real" / "g.jpg", bytes);
         fs::create_symlink("real/g.jpg", d / "g.jpg");
       },
       "g.jpg",
       "g.jpg",
       "real/g.jpg",
       {}},
      {"link to a different picture",
       [](const fs::path& d) {
         fs::create_directories(d / "real");
         WriteBytes(d / "real" / "h.jpg", "old picture");
         fs::create_symlink("real/h.jpg", d / "h.jpg");
       },
       "h.jpg",
       "h(1).jpg",
       "h(1).jpg",
       {{"real/h.jpg", "old picture"}}},
      {"dangling link gets its target made",
       [](const fs::path& d) { fs::create_symlink("made.jpg", d / "dangling.jpg"); },
       "dangling.jpg",
       "dangling.jpg",
       "made.jpg",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup(dir);
    std::vector<fs::path> links;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_symlink()) links.push_back(e.path());
    }
    // Counts every entry, folders and links included; a save that makes a file must add exactly
    // one.
    const std::size_t filesBefore = std::distance(fs::recursive_directory_iterator(dir), {});
    struct stat before {};
    // If the file meant to hold the bytes already exists, the save must recognise identical bytes
    // and keep that file.
    const bool existed = stat((dir / c.lands).c_str(), &before) == 0;

    NewFile file;
    // Create, then two Appends split after four bytes, so Size must add both parts: 4 + 7 = 11.
    ASSERT_TRUE(file.Create(At(c.written)));
    ASSERT_TRUE(file.Append(bytes.substr(0, 4)));
    ASSERT_TRUE(file.Append(bytes.substr(4)));
    EXPECT_EQ(file.Size(), bytes.size());
    std::string savedAs;
    // `savedAs` receives the name the file was saved under.
    const WriteResult result = file.SaveWithoutReplacing(savedAs);
    ASSERT_TRUE(result) << result.reason;
    EXPECT_EQ(savedAs, At(c.savedAs));
    EXPECT_EQ(ReadBytes(dir / c.lands), bytes);
    if (existed) {
      // Found with the same bytes: not written again.
      struct stat after {};
      ASSERT_EQ(stat((dir / c.lands).c_str(), &after), 0);
      // The same inode shows the existing file was kept, not replaced by a new one carrying the
      // same bytes.
      EXPECT_EQ(after.st_ino, before.st_ino);
    } else {
      // New files get 0644 minus the umask.
      EXPECT_EQ(ModeOf(dir / c.lands), 0644 & ~mask);
      EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir), {}), filesBefore + 1);
    }
    for (const auto& [name, old] : c.untouched) EXPECT_EQ(ReadBytes(dir / name), old) << name;
    for (const fs::path& link : links) EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(NewFilesLeft(dir), std::vector<std::string>{});
  }

  // A new file that is not saved leaves nothing behind.
  {
    // A NewFile dropped without a save must remove its new file when it goes out of scope.
    NewFile dropped;
    ASSERT_TRUE(dropped.Create(At("dropped.jpg")));
    ASSERT_TRUE(dropped.Append("partial"));
    // While the unsaved file is open, exactly one ".bv" entry exists and the target name is not
    // yet made.
    EXPECT_EQ(NewFilesLeft(dir).size(), 1u);
  }
  EXPECT_FALSE(fs::exists(dir / "dropped.jpg"));
  EXPECT_EQ(NewFilesLeft(dir), std::vector<std::string>{});

  // The counter is never cut off a long name, and the cut keeps whole
  // characters.
  const std::string longName = std::string(245, 'x') + "\u56FE.jpg";  // 252 bytes
  EXPECT_EQ(NumberedName("/p/" + longName, 1), "/p/" + std::string(245, 'x') + "\u56FE(1).jpg");
  // "(12)" would make 256 bytes, so the stem is shortened; dropping one byte would split the
  // three-byte character, so the whole character goes, leaving 253 bytes.
  EXPECT_EQ(NumberedName("/p/" + longName, 12), "/p/" + std::string(245, 'x') + "(12).jpg");
  // Only the last dot of the last component starts the extension: the dot in the folder "a.b" and
  // the first dot of "c.d.jpg" stay in the stem.
  EXPECT_EQ(NumberedName("a.b/c.d.jpg", 3), "a.b/c.d(3).jpg");
  // A name that only starts with a dot has no extension, so the counter goes at the end.
  EXPECT_EQ(NumberedName("a.b/.hidden", 1), "a.b/.hidden(1)");
}

// Workers saving different pictures under one name at the same moment each
// get a name of their own; none overwrites another.
TEST_F(AtomicFileTest, RacingSavesTakeDistinctNames) {
  constexpr int kThreads = 8;
  std::vector<std::string> names(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      NewFile file;
      const std::string bytes(32 * 1024, static_cast<char>('a' + t));
      // All threads start from the same name, "same.jpg".
      if (file.Create(At("same.jpg")) && file.Append(bytes)) {
        // A failed save clears the thread's name, so the emptiness check below catches it.
        if (!file.SaveWithoutReplacing(names[t])) names[t].clear();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  // After sorting, unique returns the end only if no two threads reported the same name.
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_FALSE(names[t].empty()) << t;
    // Each thread's file holds that thread's letter, so no save overwrote another's.
    EXPECT_EQ(ReadBytes(names[t]), std::string(32 * 1024, static_cast<char>('a' + t)));
  }
  EXPECT_EQ(NewFilesLeft(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace bv
