/*
 * Writes and reads the side files of an item folder through the UTF-16LE and GBK encoders and the
 * atomic file writer. Paths join folder, name and extension, with the name cut by FitNameUnder so
 * the result stays within path limits. Whole files go through ReplaceFileContents, and only a
 * later source name is appended in place with plain write calls. The marker reader decodes
 * little-endian code units by hand and stops at a line feed.
 */
#include "MyCode/ListFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "MyCode/AtomicFile.h"
#include "MyCode/PictureStore.h"
#include "MyCode/StringCtrl.h"

namespace bv {

namespace {

// Writes each code unit low byte first, e.g. "A" (0x0041) becomes 41 00; a surrogate pair is
// written as its two units in order.
void AppendUtf16Le(std::string& out, std::u16string_view text) {
  for (const char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
}

// Name and extension are fitted as one component, so a short extension survives the cut; `folder`
// is joined as given and is expected to end with "/".
std::u16string ItemFilePath(std::u16string_view folder, std::u16string_view name,
                            std::u16string_view extension) {
  std::u16string path(folder);
  path += FitNameUnder(folder, std::u16string(name) + std::u16string(extension));
  return path;
}

// A NUL would shorten the path handed to open, so such a path gives no native form.
std::optional<std::string> NativePath(std::u16string_view path) {
  if (path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  return ToUtf8(path);
}

}  // namespace

std::u16string ThunderListPath(std::u16string_view folder, std::u16string_view name) {
  return ItemFilePath(folder, name, u".lst");
}

std::u16string Aria2ListPath(std::u16string_view folder, std::u16string_view name) {
  return ItemFilePath(folder, name, u".aria2");
}

std::u16string SourceNamePath(std::u16string_view folder, std::u16string_view name) {
  return ItemFilePath(folder, name, u".txt");
}

std::u16string MarkerPath(std::u16string_view folder) {
  return std::u16string(folder) + std::u16string(kMarkerFileName);
}

WriteResult WriteThunderList(const std::u16string& path, const std::vector<std::u16string>& urls) {
  std::string bytes;
  for (const std::u16string& url : urls) {
    // Each address is converted by WideToGbk on its own and followed by CR LF; an empty list
    // writes an empty file.
    bytes += WideToGbk(url);
    bytes += "\r\n";
  }
  return ReplaceFileContents(path, bytes);
}

WriteResult AppendSourceName(const std::u16string& path, std::u16string_view sourceName,
                             bool firstPicture) {
  std::string bytes;
  // Only the rewritten file begins with the byte-order mark; appended names carry none.
  if (firstPicture) bytes = "\xFF\xFE";
  AppendUtf16Le(bytes, sourceName);
  AppendUtf16Le(bytes, u"\r\n");
  if (firstPicture) return ReplaceFileContents(path, bytes);
  const auto native = NativePath(path);
  if (!native) return WriteResult::Failure(EINVAL, "cannot append to " + ToUtf8(path));
  // No O_CREAT: a missing file makes open fail, and that failure is returned with the system's
  // reason.
  const int fd = open(native->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  bool ok = fd >= 0 && WriteAll(fd, bytes);
  int error = ok ? 0 : errno;
  // A failing close turns success into failure, except EINTR, which is taken as closed.
  if (fd >= 0 && close(fd) != 0 && ok && errno != EINTR) {
    ok = false;
    error = errno;
  }
  if (ok) return WriteResult::Success();
  return WriteResult::Failure(
      error, "cannot append to " + *native + ": " + std::generic_category().message(error));
}

WriteResult WriteFirstUrlMarker(std::u16string_view address, const std::u16string& folder) {
  std::string bytes;
  AppendUtf16Le(bytes, address);
  return ReplaceFileContents(MarkerPath(folder), bytes);
}

void ReadFirstUrlMarker(std::u16string& text, const std::u16string& folder) {
  text.clear();
  const auto native = NativePath(MarkerPath(folder));
  if (!native) return;
  // O_NONBLOCK keeps a FIFO in the marker's place from blocking the reader.
  const int fd = open(native->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  // Read in pieces and stop at the first line feed; an odd last byte is no
  // whole code unit and is dropped.
  unsigned char buffer[4096];
  std::size_t carried = 0;
  for (;;) {
    // Each read lands after any byte carried from the last piece. Example: 5 bytes give two code
    // units, byte 4 moves to buffer[0] with carried 1, and the next read fills from buffer[1].
    const ssize_t r = read(fd, buffer + carried, sizeof buffer - carried);
    if (r < 0 && errno == EINTR) continue;
    // An error or end of file stops the loop, and the text read so far is kept.
    if (r <= 0) break;
    const std::size_t have = carried + static_cast<std::size_t>(r);
    std::size_t i = 0;
    for (; i + 1 < have; i += 2) {
      const char16_t c = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
      if (c == u'\n') {
        close(fd);
        return;
      }
      text.push_back(c);
    }
    carried = have - i;
    if (carried > 0) buffer[0] = buffer[i];
  }
  close(fd);
}

}  // namespace bv
