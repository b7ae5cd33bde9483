#include "MyCode/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "MyCode/StringCtrl.h"

namespace bv {

namespace {

// Links followed before giving up, as the kernel does for a path.
constexpr int kMaxLinkHops = 40;
// New-file names tried before giving up when every one is taken.
constexpr int kMaxNameTries = 100;

std::string ErrorText(int error) {
  return std::generic_category().message(error);
}

// The folder part of `path` including its last "/"; empty for a bare name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a write to `path` really replaces: `path` itself, or the end of the
// chain of symbolic links starting there (which need not exist yet). Returns
// 0 or an errno.
int FollowLinks(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    std::string link(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
    for (;;) {
      const ssize_t n = readlink(target.c_str(), link.data(), link.size());
      if (n < 0) return errno;
      if (static_cast<std::size_t>(n) < link.size()) {
        link.resize(static_cast<std::size_t>(n));
        break;
      }
      link.resize(link.size() * 2);  // the link changed since lstat
    }
    if (link.empty()) return ENOENT;
    // A relative link is relative to the folder holding the link.
    if (link.front() == '/') {
      target = link;
    } else {
      target = FolderOf(target);
      target += link;
    }
  }
  return ELOOP;
}

// Makes the rename in `folder` last across a crash. Some file systems cannot
// flush a folder; the file is already replaced then, so this is best effort.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Opens a new file with a name of its own in `folder`: short, so that it fits
// beside a target whose name already has the longest length allowed.
int CreateNewFile(const std::string& folder, unsigned mode, std::string& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    name = folder + ".bv" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) +
           ".new";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

WriteResult WriteResult::Failure(int error, std::string reason) {
  return {false, error, std::move(reason)};
}

bool WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    if (w == 0) {
      errno = EIO;  // a regular file never takes nothing without an error
      return false;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  return true;
}

WriteResult WriteFileAtomically(const std::string& path, std::string_view bytes,
                                unsigned newFileMode) {
  if (path.empty() || path.back() == '/') {
    return WriteResult::Failure(EISDIR, "cannot write " + path + ": " + ErrorText(EISDIR));
  }
  std::string target;
  if (const int error = FollowLinks(path, target)) {
    return WriteResult::Failure(error, "cannot follow the link " + path + ": " + ErrorText(error));
  }
  struct stat old;
  const bool exists = stat(target.c_str(), &old) == 0;

  const std::string folder = FolderOf(target);
  std::string temp;
  const int fd = CreateNewFile(folder, newFileMode, temp);
  if (fd < 0) {
    const int error = errno;
    return WriteResult::Failure(
        error, "cannot create a new file beside " + target + ": " + ErrorText(error));
  }

  // Undoes the new file and reports the call that failed.
  auto fail = [&](const char* what, int error, bool open) {
    if (open) close(fd);
    unlink(temp.c_str());
    return WriteResult::Failure(error, std::string(what) + " " + target + ": " + ErrorText(error));
  };

  // The mode a new file gets (the caller's less the umask) is what it has
  // now; until it is complete it stays private.
  struct stat created;
  if (fstat(fd, &created) != 0) return fail("cannot write", errno, true);
  if ((created.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
    return fail("cannot write", errno, true);
  }
  if (!WriteAll(fd, bytes)) return fail("cannot write", errno, true);
  if (fsync(fd) != 0) return fail("cannot write", errno, true);
  if (exists && (old.st_uid != created.st_uid || old.st_gid != created.st_gid)) {
    // Keeps the owner where allowed (a privileged process, or a group the
    // user belongs to); otherwise the new file is the writer's.
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      [[maybe_unused]] const int groupOnly = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
  }
  const mode_t mode = exists ? (old.st_mode & 07777) : (created.st_mode & 07777);
  if (mode != 0600 && fchmod(fd, mode) != 0) return fail("cannot set the mode of", errno, true);
  if (close(fd) != 0 && errno != EINTR) return fail("cannot write", errno, false);
  if (rename(temp.c_str(), target.c_str()) != 0) return fail("cannot replace", errno, false);
  SyncFolder(folder);
  return WriteResult::Success();
}

WriteResult ReplaceFileContents(std::u16string_view path, std::string_view bytes,
                                unsigned newFileMode) {
  if (path.find(u'\0') != std::u16string_view::npos) {
    return WriteResult::Failure(EINVAL, "cannot write " + ToUtf8(path.substr(0, path.find(u'\0'))) +
                                            ": " + ErrorText(EINVAL));
  }
  return WriteFileAtomically(ToUtf8(path), bytes, newFileMode);
}

}  // namespace bv
