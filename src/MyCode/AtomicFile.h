// The one way the program writes a whole file: the settings image, pictures,
// the list, marker and source-name files, page dumps and the cookie file.
//
// The new contents go to a new file beside the target (same folder, a unique
// name, created exclusively with mode 0600). Every write, the flush to disk and
// the close are checked; the new file gets the old file's permission bits (or
// the caller's mode, less the umask, when there was no file) and is renamed
// over the target, and the folder is flushed so the rename lasts. A target
// that is a symbolic link keeps the link: the file at the end of the link
// chain is replaced. On any failure the old file is untouched, the new file is
// removed, and the caller gets the reason.
//
// A body that arrives piece by piece (a picture) is written into a NewFile as
// it comes, so it is never held in memory whole. Pictures are never replaced:
// NewFile::SaveWithoutReplacing gives the new file the target's name only
// when that name is free, and otherwise the next free "(n)" name beside it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "MyCode/Result.h"

namespace bv {

// Modes for a file that does not exist yet.
inline constexpr unsigned kSharedFileMode = 0644;   // pictures, lists, settings, dumps
inline constexpr unsigned kPrivateFileMode = 0600;  // cookies, settings that hold a secret

// Which permission bits a replaced file ends with.
enum class ModeRule : unsigned char {
  kKeepOld,  // the old file's bits; the new-file mode when there was none
  // The new-file mode whatever the old file had, from the moment the new
  // file is created: a file that holds a secret is never readable by others,
  // not even for a moment.
  kExact,
};

// The outcome of a write: on failure the errno of the call that failed and one
// line saying what could not be done, such as
// "cannot write /data/soft.dat: No space left on device".
using WriteResult = Result<>;

// Replaces the file at `path` (UTF-8, absolute or relative to the current
// folder) by `bytes` as described above. `newFileMode` is the mode of a
// target that did not exist.
WriteResult WriteFileAtomically(const std::string& path, std::string_view bytes,
                                unsigned newFileMode = kSharedFileMode,
                                ModeRule rule = ModeRule::kKeepOld);

// The same for a path held as UTF-16 text (a path with a NUL in it fails with
// EINVAL rather than naming a shorter path).
WriteResult ReplaceFileContents(std::u16string_view path, std::string_view bytes,
                                unsigned newFileMode = kSharedFileMode,
                                ModeRule rule = ModeRule::kKeepOld);

// For tests: called with the name of every new file right after it is
// created and again just before it takes the target's place (Replace), so a
// test can see its mode at both moments. Null: nothing is called.
using NewFileObserver = void (*)(const std::string& newFile);
void SetNewFileObserver(NewFileObserver observer);

// Writes all of `bytes` to the open file `fd`, going on after interrupted or
// partial writes. False when a write fails, with errno telling why.
bool WriteAll(int fd, std::string_view bytes);

// Flushes everything written to the file system that holds `folder` (the
// files saved by SaveWithoutReplacing there); best effort.
void FlushFileSystem(const std::string& folder);
// The same for several folders, with one flush per file system among them.
void FlushFileSystems(const std::vector<std::string>& folders);

// Removes from `folder` the new files that a run of the program which has
// ended without committing them left behind (a crash, a kill): those named as
// NewFile names them by a process that no longer exists. Files of a live
// run, and every other file, are left alone. Returns how many went.
std::size_t RemoveLeftoverNewFiles(const std::string& folder);

// A new file beside the file it is meant for, written piece by piece. Until it
// is committed (Replace or SaveWithoutReplacing) the target is untouched; a
// NewFile that was not committed is removed when it is discarded or destroyed.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Creates the new file (mode 0600 while written) beside the file that a
  // write to `path` replaces: `path` itself, or the end of its chain of
  // symbolic links. `newFileMode` is the mode of a target that did not exist
  // (with ModeRule::kExact, of the target whatever it was).
  WriteResult Create(const std::string& path, unsigned newFileMode = kSharedFileMode,
                     ModeRule rule = ModeRule::kKeepOld);
  bool IsOpen() const { return fd_ >= 0; }
  // Bytes appended so far.
  uint64_t Size() const { return size_; }
  WriteResult Append(std::string_view bytes);

  // Flushes, gives the new file the old file's owner and permission bits (or
  // the new-file mode less the umask), renames it over the target and flushes
  // the folder: WriteFileAtomically's rules.
  WriteResult Replace();

  // Gives the new file a name without ever replacing a different file:
  // - the target's name (the end of the link chain) when nothing is there;
  // - when the file there holds the same bytes, the new file is dropped and
  //   the picture counts as saved under the target's name;
  // - otherwise the next "(n)" name beside `path` ("name(1).jpg",
  //   "name(2).jpg" … before the extension), taken in the same way: a free
  //   one is taken, one holding the same bytes counts as saved.
  // Names are taken by renaming without replacing, so writers racing for a
  // name never overwrite each other. `savedAs` gets the name the picture has
  // now: `path` itself, or its "(n)" name. The new file gets the new-file
  // mode less the umask. The picture is not flushed to disk one by one (a
  // flush per file would cost more than the download itself): the caller
  // flushes a batch at once with FlushFileSystem before anything records it
  // as complete.
  WriteResult SaveWithoutReplacing(std::string& savedAs);

  // Removes the new file (nothing happens when there is none).
  void Discard();

 private:
  WriteResult Fail(const char* what, int error);
  WriteResult Flush(bool keepOldAttributes, bool sync = true);
  WriteResult MoveInto(const std::string& folder);

  std::string path_;    // as the caller named it
  std::string target_;  // the end of its link chain
  std::string temp_;    // the new file
  int fd_ = -1;
  bool flushed_ = false;
  bool oldExists_ = false;
  mode_t oldMode_ = 0;
  uid_t oldUid_ = 0;
  gid_t oldGid_ = 0;
  mode_t newMode_ = 0600;  // a new target's mode: the caller's less the umask
  ModeRule rule_ = ModeRule::kKeepOld;
  uint64_t size_ = 0;
};

// `path` with "(n)" before the extension of its final component ("a/b.jpg" →
// "a/b(2).jpg"; a name without an extension gets it at the end). The part
// before the counter is cut, at a character boundary, so that the final
// component stays within 255 bytes.
std::string NumberedName(const std::string& path, unsigned n);

// Renames `from` to `to` unless something exists at `to`, which is never
// replaced. Where the file system cannot rename without replacing, a hard
// link under the new name and then removing the old one. Returns 0 or the
// errno (EEXIST when `to` is taken).
int RenameWithoutReplacing(const std::string& from, const std::string& to);
// The fallback alone: link, then unlink. 0 or the errno.
int MoveByLinking(const std::string& from, const std::string& to);

// True when both files can be read and hold the same bytes.
bool SameFileContents(const std::string& a, const std::string& b);

}  // namespace bv
