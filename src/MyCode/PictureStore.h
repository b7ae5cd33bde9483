// File-system helpers for downloaded pictures and their folders: creating the
// folders, fitting names into the file system's length limits, renaming each
// picture to the extension its content shows, and stamping file times so that
// a file browser sorting by date shows an item's pictures in list order.
//
// Paths are UTF-16 texts of native paths: "/" separates, a folder path ends
// with "/", an absolute path begins with "/". They become UTF-8 only at the
// system calls. None of these helpers keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MyCode/AtomicFile.h"

namespace bv {

// Longest path component, in bytes of UTF-8.
inline constexpr std::size_t kMaxComponentBytes = 255;
// Longest path including its terminating NUL, in bytes of UTF-8; a path text
// may therefore hold at most kMaxPathBytes - 1 bytes.
inline constexpr std::size_t kMaxPathBytes = 4096;
// FitPathComponent keeps a name's extension when it is at most this long.
inline constexpr std::size_t kMaxKeptExtensionBytes = 16;

// Bytes of the UTF-8 form of `text` (an unpaired surrogate counts as the one
// "?" it becomes).
std::size_t Utf8Size(std::u16string_view text);

// True for "." and "..", the names that stand for a folder on the way.
bool IsDotComponent(std::u16string_view name);

// `name` cut so that its UTF-8 form holds at most `maxBytes` bytes, at a
// character boundary (a surrogate pair is never split). A short extension (the
// text from the last "." that is not the first character, at most
// kMaxKeptExtensionBytes) is kept and the part before it is cut; otherwise
// the end is cut. White space and full stops left at the cut are dropped. A
// name that already fits comes back unchanged; the same name always gives the
// same result, so an item maps to the same folder on every run. A result of
// "." or ".." is refused: the name becomes empty.
std::u16string FitPathComponent(std::u16string_view name,
                                std::size_t maxBytes = kMaxComponentBytes);

// `name` fitted as one component directly under `folder` (which ends with "/"
// or is empty): at most kMaxComponentBytes, and folder + name at most
// kMaxPathBytes - 1 bytes, with `reserveBytes` kept free for text that the
// caller appends afterwards (an extension, a "(n)" counter, or "/" and the
// names of the files inside a folder). Empty when the folder leaves no room.
std::u16string FitNameUnder(std::u16string_view folder, std::u16string_view name,
                            std::size_t reserveBytes = 0);

// Normalises `path` in place (white space trimmed at both ends, a "/" appended
// when missing, every component fitted to kMaxComponentBytes) and creates
// each missing folder level. A leading "/" is the root; an empty path stays
// empty and means the current folder. Returns true when every level exists
// as a folder afterwards; a failure names the level that could not be
// created, without its trailing "/" ("cannot create the folder /a/b: Not a
// directory"), and gives it as `failedLevel` for the user. `path` keeps its
// normalised form either way. A path with a "." or ".." level fails at that
// level before any folder is created.
struct FolderResult : WriteResult {
  std::u16string failedLevel;
};
FolderResult EnsureDirectoryPath(std::u16string& path);

// True when some level of `path` is "." or "..".
bool HasDotComponent(std::u16string_view path);

// `path` made absolute (from the current folder) and normalised by its text
// alone: no "." levels, no repeated "/", no "/" at the end (except the root
// "/" itself), and each ".." takes away the level before it (at the root it
// stays at the root). Symbolic links are not looked at.
std::u16string LexicalPath(std::u16string_view path);

// `path` as the system resolves it: the longest leading part that exists
// (a symbolic link counts, wherever it points) goes through realpath, and the
// rest is appended and normalised as LexicalPath does. None when that part
// cannot be resolved: a link that leads nowhere or round in a circle.
std::optional<std::u16string> SystemPath(std::u16string_view path);

// The check made before a file or folder is created: true when `path` is the
// folder `root` or lies below it. Both must hold: by the text alone
// (LexicalPath, so "/../" cannot climb out) and as the system resolves them
// (SystemPath, so no existing level on the way, nor the file itself, is a
// symbolic link that leads outside, nowhere, or round in a circle). A link
// that stays inside `root` is fine. Nothing is created; the check cannot see a
// link that someone makes after it.
bool IsWithinFolder(std::u16string_view root, std::u16string_view path);

// IsWithinFolder for many files under one root, each folder resolved once: a
// file whose folder was found within the root, and which is not itself a
// symbolic link, is within. A picture list checks every picture's path; the
// whole check resolves each level of the path again.
class FolderConfinement {
 public:
  explicit FolderConfinement(std::u16string root) : root_(std::move(root)) {}
  bool Within(std::u16string_view path);

 private:
  std::u16string root_;
  std::u16string folder_;  // the last folder found within, ending with "/"
};

// Gives the file at `path` the extension its first bytes show (JPEG, PNG,
// GIF, BMP, TGA, ICO, CUR, TIFF; anything else keeps its extension). The
// extension is the text from the last "." of the final component; a name
// without one gets the sniffed extension appended. The file is moved to the
// new name only when no file of that name exists: an existing file is never
// replaced. Returns true when the file now has the new name (also when the
// name does not change), with `path` holding it; false when there is no
// regular file at `path` or the move failed, with `path` still naming the
// file that really exists.
bool SniffPictureType(std::u16string& path);

// A picture's path: `fileName` itself when absolute, else `folder` (ending
// with "/") followed by it.
std::u16string PictureFilePath(std::u16string_view folder, std::u16string_view fileName);

// SniffPictureType for every picture of an item, in order; each file name
// becomes the picture's new name (a relative name stays relative to `folder`).
void FixPictureExtensions(const std::u16string& folder, std::vector<std::u16string>& fileNames);

// Stamps an item's pictures with the current time, then one minute older for
// each following picture, so that sorting by date gives the list order.
void FixPictureOrder(const std::u16string& folder, const std::vector<std::u16string>& fileNames);

// Sets the access and modification times of an existing file (not a folder)
// or folder to the Unix time `t` when `t` is above 0. Linux keeps no settable
// creation time. Nothing happens when the file or folder cannot be opened.
void SetFileTimes(const std::u16string& path, int64_t t);
void SetFolderTimes(const std::u16string& path, int64_t t);

// Replaces the file `name` ("1.txt" when empty; relative to the current folder
// unless absolute) by the byte-order mark FF FE followed by `count` bytes of
// UTF-16LE text, through ReplaceFileContents: a failed write leaves any
// earlier file as it was.
WriteResult WriteUnicodeTextFile(std::u16string_view name, const void* bytes, std::size_t count);

// The pictures themselves are written by the request engine through NewFile
// (AtomicFile.h), which never replaces a different picture.

// Moves the file `from` to `to` unless something already exists at `to`,
// which is never replaced (RenameWithoutReplacing in AtomicFile.h). Returns
// true when the file now has the name `to`.
bool MoveWithoutReplacing(const std::u16string& from, const std::u16string& to);

namespace detail {
// The move for file systems that cannot rename without replacing: a hard link
// under the new name (which fails when the name exists), then the old name
// removed. UTF-8 paths.
bool MoveByLink(const std::string& from, const std::string& to);
}  // namespace detail

}  // namespace bv
