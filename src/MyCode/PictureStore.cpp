/*
 * Turns program texts into paths the file system accepts and keeps file work inside a chosen
 * folder. Names are measured in UTF-8 bytes and cut at whole characters, with a short extension
 * kept, and folder paths are normalised before each level is created. Containment is tested twice,
 * once on the text alone and once after existing links are resolved, and FolderConfinement caches
 * the last folder that passed so later files of it need only a check of their own. Saved pictures
 * get an extension from their leading bytes, and their times are stepped so newer times mark
 * earlier list entries.
 */
#include "MyCode/PictureStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>

#include "MyCode/StringCtrl.h"

namespace bv {

namespace {

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

bool IsTrimmedSpace(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// UTF-8 bytes of the character starting at text[i], and its length in units.
std::size_t CharBytes(std::u16string_view text, std::size_t i, std::size_t& units) {
  const char16_t c = text[i];
  units = 1;
  // Below 0x80 one byte, below 0x800 two; a valid surrogate pair is one character of four bytes
  // and two units, e.g. U+1F600 stored as D83D DE00.
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
    units = 2;
    return 4;
  }
  if (IsHighSurrogate(c) || IsLowSurrogate(c)) return 1;  // becomes "?"
  return 3;
}

// The longest prefix of `text`, in whole characters, whose UTF-8 form fits.
std::u16string_view CutToBytes(std::u16string_view text, std::size_t maxBytes) {
  // Stops before the first character that would pass the limit, so a pair is never split: with
  // maxBytes 5, "a", a four-byte pair and "b" give "a" plus the pair.
  std::size_t bytes = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t units = 0;
    const std::size_t n = CharBytes(text, i, units);
    if (bytes + n > maxBytes) break;
    bytes += n;
    i += units;
  }
  return text.substr(0, i);
}

// Drops white space and full stops that a cut left at the end, unless that
// would leave nothing.
std::u16string_view TrimCutEnd(std::u16string_view text) {
  // A text made only of blanks and full stops comes back whole, e.g. "..." stays "...".
  std::size_t end = text.size();
  while (end > 0 && (IsTrimmedSpace(text[end - 1]) || text[end - 1] == u'.')) --end;
  return end > 0 ? text.substr(0, end) : text;
}

// The UTF-8 path for the system calls; none when the text holds a NUL, which
// would silently shorten the path.
std::optional<std::string> NativePath(std::u16string_view path) {
  if (path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  return ToUtf8(path);
}

bool IsFolder(const std::string& path) {
  // stat follows links, so a link to a folder counts as a folder; any stat failure counts as no
  // folder.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets access and modification time to `t` whole seconds through the opened descriptor; a
// non-positive `t`, a NUL in the path or an open failure leaves the times unchanged.
void SetTimes(const std::u16string& path, int64_t t, bool folder) {
  const auto native = NativePath(path);
  if (!native) return;
  // O_NONBLOCK: opening a FIFO by mistake must not hang the worker.
  const int fd = open(native->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  // With `folder` false a folder is skipped; with it true any kind of file is accepted.
  const bool fits = fstat(fd, &st) == 0 && (folder || !S_ISDIR(st.st_mode));
  if (fits && t > 0) {
    const struct timespec times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    futimens(fd, times);
  }
  close(fd);
}

}  // namespace

// Sums CharBytes over whole characters, matching the count CutToBytes works against; e.g. "aé中"
// gives 1 + 2 + 3 = 6.
std::size_t Utf8Size(std::u16string_view text) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t units = 0;
    bytes += CharBytes(text, i, units);
    i += units;
  }
  return bytes;
}

namespace {

// Otherwise the part from the last full stop is kept when short enough and leaving room, and only
// the stem is cut: with maxBytes 8, "abcdef.jpg" becomes "abcd.jpg" when kMaxKeptExtensionBytes is
// at least 4. The stem may shrink to nothing, leaving just the extension; a leading full stop is
// no extension.
std::u16string CutComponent(std::u16string_view name, std::size_t maxBytes) {
  if (Utf8Size(name) <= maxBytes) return std::u16string(name);
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string_view::npos && dot > 0) {
    const std::u16string_view extension = name.substr(dot);
    const std::size_t extensionBytes = Utf8Size(extension);
    if (extensionBytes <= kMaxKeptExtensionBytes && extensionBytes < maxBytes) {
      std::u16string fitted(TrimCutEnd(CutToBytes(name.substr(0, dot), maxBytes - extensionBytes)));
      fitted += extension;
      return fitted;
    }
  }
  return std::u16string(TrimCutEnd(CutToBytes(name, maxBytes)));
}

}  // namespace

bool IsDotComponent(std::u16string_view name) {
  return name == u"." || name == u"..";
}

// A result of "." or ".." becomes empty: "..x" cut to 2 bytes keeps no extension (".x" is not
// under 2), gives "..", then "".
std::u16string FitPathComponent(std::u16string_view name, std::size_t maxBytes) {
  std::u16string fitted = CutComponent(name, maxBytes);
  if (IsDotComponent(fitted)) fitted.clear();
  return fitted;
}

// The budget is the smaller of the component limit and the path room left after the folder and one
// more byte, less `reserveBytes`; e.g. a folder of kMaxPathBytes - 101 bytes leaves 100, and
// reserveBytes 4 leaves 96. A budget of 0 makes any name empty.
std::u16string FitNameUnder(std::u16string_view folder, std::u16string_view name,
                            std::size_t reserveBytes) {
  const std::size_t folderBytes = Utf8Size(folder);
  const std::size_t pathRoom =
      folderBytes < kMaxPathBytes - 1 ? kMaxPathBytes - 1 - folderBytes : 0;
  std::size_t budget = std::min(kMaxComponentBytes, pathRoom);
  budget = budget > reserveBytes ? budget - reserveBytes : 0;
  return FitPathComponent(name, budget);
}

namespace {

// Fills the WriteResult part with the errno text and records the failing level in failedLevel.
FolderResult CannotCreate(std::u16string_view level, int error) {
  FolderResult result;
  static_cast<WriteResult&>(result) =
      WriteResult::Failure(error, "cannot create the folder " + ToUtf8(level) + ": " +
                                      std::generic_category().message(error));
  result.failedLevel = level;
  return result;
}

}  // namespace

// `path` is rewritten before anything is created, so the caller sees the normalised form even on
// failure; an empty or all-blank path becomes empty and succeeds with nothing made.
FolderResult EnsureDirectoryPath(std::u16string& path) {
  // Normalise: trimmed, every component fitted, ending with "/".
  std::size_t end = path.size();
  while (end > 0 && IsTrimmedSpace(path[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && IsTrimmedSpace(path[begin])) ++begin;
  const std::u16string_view trimmed = std::u16string_view(path).substr(begin, end - begin);
  std::u16string normal;
  std::size_t dotLevelEnd = std::u16string::npos;  // end of the first "." or ".." level
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    std::size_t slash = trimmed.find(u'/', pos);
    if (slash == std::u16string_view::npos) slash = trimmed.size();
    const std::u16string_view component = trimmed.substr(pos, slash - pos);
    // Dot levels are copied unfitted so the refusal below can name them; empty components from
    // "//" stay empty with their slashes.
    if (IsDotComponent(component)) {
      normal += component;
      if (dotLevelEnd == std::u16string::npos) dotLevelEnd = normal.size();
    } else {
      normal += FitPathComponent(component);
    }
    if (slash < trimmed.size()) normal += u'/';
    pos = slash + 1;
  }
  // Example: " /tmp/a " becomes "/tmp/a/"; a trailing "/" is not doubled.
  if (!normal.empty() && normal.back() != u'/') normal += u'/';
  path = normal;

  // A level that names a folder already on the way, or the one above it, is
  // refused before anything is created.
  if (dotLevelEnd != std::u16string::npos) {
    // Example: "/tmp/../x" becomes "/tmp/../x/" and is refused with level "/tmp/.." and EINVAL.
    return CannotCreate(std::u16string_view(path).substr(0, dotLevelEnd), EINVAL);
  }

  // Create each level; a leading "/" is the root, which exists.
  for (std::size_t slash = path.find(u'/', 1); slash != std::u16string::npos;
       slash = path.find(u'/', slash + 1)) {
    // Each prefix ends before a slash: "/a/b/" gives "/a" then "/a/b"; starting at 1 skips an
    // absolute path's root, and a relative first level is made in the current folder.
    const std::u16string prefix = path.substr(0, slash);
    if (prefix.back() == u'/') continue;  // "//" inside the path
    const auto native = NativePath(prefix);
    if (!native) return CannotCreate(prefix, EINVAL);
    if (IsFolder(*native)) continue;
    // Another thread may create the same level at the same moment.
    if (mkdir(native->c_str(), 0777) != 0 && errno != EEXIST) return CannotCreate(prefix, errno);
    // EEXIST also comes from a plain file holding the name; this test turns that into ENOTDIR.
    if (!IsFolder(*native)) return CannotCreate(prefix, ENOTDIR);
  }
  FolderResult made;
  made.ok = true;
  return made;
}

namespace {

// Compares text at a component boundary: root "/a/b" holds "/a/b" and "/a/b/c" but not "/a/bc";
// root "/" holds every absolute path. Callers pass normalised forms.
bool IsWithin(std::u16string_view root, std::u16string_view path) {
  if (path.size() < root.size() || path.substr(0, root.size()) != root) return false;
  return path.size() == root.size() || root == u"/" || path[root.size()] == u'/';
}

// `path` from the current folder when it is relative.
std::u16string Absolute(std::u16string_view path) {
  // A getcwd failure, such as a current folder longer than the buffer, falls back to "/".
  if (!path.empty() && path.front() == u'/') return std::u16string(path);
  char buffer[kMaxPathBytes];
  std::u16string absolute = getcwd(buffer, sizeof buffer) ? FromUtf8(buffer) : u"/";
  absolute += u'/';
  absolute += path;
  return absolute;
}

}  // namespace

// Resolves "." and ".." on the text alone, without following links; ".." at the top stays at "/"
// and empty components vanish. Example: "/a/./b/../c/" gives "/a/c", and "/.." gives "/".
std::u16string LexicalPath(std::u16string_view path) {
  const std::u16string absolute = Absolute(path);
  std::vector<std::u16string_view> kept;
  const std::u16string_view view(absolute);
  for (std::size_t pos = 0; pos <= view.size();) {
    std::size_t slash = view.find(u'/', pos);
    if (slash == std::u16string_view::npos) slash = view.size();
    const std::u16string_view component = view.substr(pos, slash - pos);
    if (component == u"..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!component.empty() && component != u".") {
      kept.push_back(component);
    }
    pos = slash + 1;
  }
  std::u16string normal;
  for (const std::u16string_view component : kept) {
    normal += u'/';
    normal += component;
  }
  return normal.empty() ? u"/" : normal;
}

// Resolves through the file system only the part that exists, then lays the rest on lexically, so
// a path not yet created still gets a real place: for "/home/u/link/new/x" with only
// "/home/u/link" existing, the link's target gets "/new/x" added.
std::optional<std::u16string> SystemPath(std::u16string_view path) {
  std::u16string absolute = Absolute(path);
  // "link/" would be followed by lstat: the link itself is looked at.
  while (absolute.size() > 1 && absolute.back() == u'/') absolute.pop_back();
  // The longest leading part that exists (a link counts, wherever it points).
  std::size_t end = absolute.size();
  while (true) {
    const auto native = NativePath(std::u16string_view(absolute).substr(0, end));
    if (!native) return std::nullopt;
    struct stat st;
    // An empty prefix means the walk reached the root, taken as existing.
    if (native->empty() || lstat(native->c_str(), &st) == 0) break;
    // Steps back one component to the slash before the part just tried.
    end = absolute.rfind(u'/', end - 1);
    if (end == std::u16string::npos) end = 0;
  }
  const std::string existing = end == 0 ? std::string("/") : ToUtf8(absolute.substr(0, end));
  char resolved[PATH_MAX];
  // A link that leads nowhere (or round in a circle) cannot be placed.
  if (realpath(existing.c_str(), resolved) == nullptr) return std::nullopt;
  // The remainder starts with "/" or is empty; LexicalPath removes the doubled slash and any ".."
  // in the uncreated part.
  return LexicalPath(FromUtf8(resolved) + u"/" + absolute.substr(end));
}

// Both tests must hold: the lexical one refuses ".." escapes in the text, the system one links
// that lead out; a path that cannot be placed gives false.
bool IsWithinFolder(std::u16string_view root, std::u16string_view path) {
  if (!IsWithin(LexicalPath(root), LexicalPath(path))) return false;
  const std::optional<std::u16string> systemRoot = SystemPath(root);
  const std::optional<std::u16string> systemPath = SystemPath(path);
  return systemRoot && systemPath && IsWithin(*systemRoot, *systemPath);
}

// Paths without a slash, ending in a slash, or ending in "." or ".." get the full check every
// time. A folder is cached in folder_ only after it passes.
bool FolderConfinement::Within(std::u16string_view path) {
  const std::size_t slash = path.rfind(u'/');
  const std::u16string_view name =
      slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  if (slash == std::u16string_view::npos || name.empty() || IsDotComponent(name)) {
    return IsWithinFolder(root_, path);
  }
  const std::u16string_view folder = path.substr(0, slash + 1);
  if (folder != folder_) {
    if (!IsWithinFolder(root_, folder)) return false;
    folder_ = folder;
  }
  // The file itself may be a link that leads out.
  const auto native = NativePath(path);
  struct stat st;
  if (!native) return false;
  // A file not there yet cannot lead anywhere once its folder has passed; any other lstat failure
  // falls back to the full check.
  if (lstat(native->c_str(), &st) != 0) return errno == ENOENT || IsWithinFolder(root_, path);
  // A plain file is accepted on its folder's check alone; a link gets the full check.
  return !S_ISLNK(st.st_mode) || IsWithinFolder(root_, path);
}

// Every slash-separated part counts, first and last included: "a/../b" and "./a" are true,
// "a..b/c" and "a//b" are false.
bool HasDotComponent(std::u16string_view path) {
  for (std::size_t pos = 0; pos <= path.size();) {
    std::size_t slash = path.find(u'/', pos);
    if (slash == std::u16string_view::npos) slash = path.size();
    if (IsDotComponent(path.substr(pos, slash - pos))) return true;
    pos = slash + 1;
  }
  return false;
}

bool detail::MoveByLink(const std::string& from, const std::string& to) {
  return MoveByLinking(from, to) == 0;
}

// A path holding NUL gives false before any move is tried.
bool MoveWithoutReplacing(const std::u16string& from, const std::u16string& to) {
  const auto nativeFrom = NativePath(from);
  const auto nativeTo = NativePath(to);
  if (!nativeFrom || !nativeTo) return false;
  return RenameWithoutReplacing(*nativeFrom, *nativeTo) == 0;
}

// Renames the file to the extension its leading bytes show, never replacing another file, and
// updates `path` on success. False when the file cannot be opened, is not regular, or cannot be
// moved; unread bytes of a short file stay zero. An unknown type keeps its extension and returns
// true with nothing moved.
bool SniffPictureType(std::u16string& path) {
  const auto native = NativePath(path);
  if (!native) return false;
  const int fd = open(native->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char b[7] = {};
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::size_t got = 0;
  while (regular && got < sizeof b) {
    const ssize_t r = read(fd, b + got, sizeof b - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  close(fd);
  if (!regular) return false;

  // The extension is searched in the final component only, never in a folder.
  const std::size_t slash = path.rfind(u'/');
  std::size_t dot = path.rfind(u'.');
  // Example: in "/a.b/pic" the last full stop is in a folder, so the extension is empty and a JPEG
  // becomes "/a.b/pic.jpg"; "pic3.png" holding a JPEG becomes "pic3.jpg".
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) {
    dot = path.size();
  }
  const std::u16string base = path.substr(0, dot);
  std::u16string_view extension = std::u16string_view(path).substr(dot);

  // The first match wins, in this order: JPEG, PNG, GIF, BMP, the two TGA forms, ICO, CUR, and
  // TIFF by "II" or "MM".
  if (b[0] == 0xFF && b[1] == 0xD8) {
    extension = u".jpg";
  } else if (b[0] == 0x89 && b[1] == 0x50) {
    extension = u".png";
  } else if (b[0] == 'G' && b[1] == 'I' && b[2] == 'F') {
    extension = u".gif";
  } else if (b[0] == 'B' && b[1] == 'M') {
    extension = u".bmp";
  } else if (b[0] == 0 && b[1] == 0 && b[3] == 0 && b[4] == 0 && (b[2] == 0x02 || b[2] == 0x10)) {
    extension = u".tga";
  } else if (b[0] == 0 && b[1] == 0 && b[2] == 0x01 && b[3] == 0 && b[4] == 0x01) {
    extension = u".ico";
  } else if (b[0] == 0 && b[1] == 0 && b[2] == 0x02 && b[3] == 0 && b[4] == 0x01) {
    extension = u".cur";
  } else if ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')) {
    extension = u".tiff";
  }

  std::u16string renamed = base + std::u16string(extension);
  if (renamed == path) return true;
  // `native` still names the old file here; `path` takes the new name only once the old copy is
  // unlinked.
  if (!MoveWithoutReplacing(path, renamed)) {
    // The same picture already carries the right name (a run before this
    // one fixed it): the copy just saved under the old name goes, so re-runs
    // do not pile up duplicates. A different picture there stays untouched.
    const auto target = NativePath(renamed);
    if (!target || !SameFileContents(*native, *target) || unlink(native->c_str()) != 0) {
      return false;
    }
  }
  path = std::move(renamed);
  return true;
}

// A name starting with "/" ignores `folder`; otherwise the two are joined as they are, so `folder`
// is expected to end with "/".
std::u16string PictureFilePath(std::u16string_view folder, std::u16string_view fileName) {
  if (!fileName.empty() && fileName.front() == u'/') return std::u16string(fileName);
  std::u16string path(folder);
  path += fileName;
  return path;
}

// Names whose sniff fails stay as they were; the rest take the new extension, relative names
// staying relative to `folder`.
void FixPictureExtensions(const std::u16string& folder, std::vector<std::u16string>& fileNames) {
  for (std::u16string& name : fileNames) {
    std::u16string path = PictureFilePath(folder, name);
    if (!SniffPictureType(path)) continue;
    const bool absolute = !name.empty() && name.front() == u'/';
    // Only the final component changed, so the folder prefix is intact.
    name = absolute ? path : path.substr(folder.size());
  }
}

// The first file gets the current time and each later one 60 seconds less, so newest first gives
// list order: three files get now, now - 60 and now - 120. Folders in the list keep their times.
void FixPictureOrder(const std::u16string& folder, const std::vector<std::u16string>& fileNames) {
  int64_t t = static_cast<int64_t>(std::time(nullptr));
  for (const std::u16string& name : fileNames) {
    SetFileTimes(PictureFilePath(folder, name), t);
    t -= 60;
  }
}

void SetFileTimes(const std::u16string& path, int64_t t) {
  SetTimes(path, t, false);
}

void SetFolderTimes(const std::u16string& path, int64_t t) {
  SetTimes(path, t, true);
}

// A null `bytes` writes the FF FE mark alone; an empty name writes "1.txt", relative to the
// current folder.
WriteResult WriteUnicodeTextFile(std::u16string_view name, const void* bytes, std::size_t count) {
  std::string content("\xFF\xFE", 2);
  if (bytes != nullptr) content.append(static_cast<const char*>(bytes), count);
  return ReplaceFileContents(name.empty() ? std::u16string_view(u"1.txt") : name, content);
}

}  // namespace bv
