// The one way the program replaces a whole file: the settings image, pictures,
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
#pragma once

#include <string>
#include <string_view>

namespace bv {

// Modes for a file that does not exist yet.
inline constexpr unsigned kSharedFileMode = 0644;   // pictures, lists, settings, dumps
inline constexpr unsigned kPrivateFileMode = 0600;  // cookies

// The outcome of a write: on failure the errno of the call that failed and one
// line saying what could not be done, such as
// "cannot write /data/soft.dat: No space left on device".
struct WriteResult {
  bool ok = false;
  int error = 0;
  std::string reason;

  explicit operator bool() const { return ok; }

  static WriteResult Success() { return {true, 0, {}}; }
  static WriteResult Failure(int error, std::string reason);
};

// Replaces the file at `path` (UTF-8, absolute or relative to the current
// folder) by `bytes` as described above. `newFileMode` is the mode of a
// target that did not exist.
WriteResult WriteFileAtomically(const std::string& path, std::string_view bytes,
                                unsigned newFileMode = kSharedFileMode);

// The same for a path held as UTF-16 text (a path with a NUL in it fails with
// EINVAL rather than naming a shorter path).
WriteResult ReplaceFileContents(std::u16string_view path, std::string_view bytes,
                                unsigned newFileMode = kSharedFileMode);

// Writes all of `bytes` to the open file `fd`, going on after interrupted or
// partial writes. False when a write fails, with errno telling why.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace bv
