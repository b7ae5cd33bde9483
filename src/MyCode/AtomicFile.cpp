#include "MyCode/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "MyCode/StringCtrl.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace bv {

namespace {

// Links followed before giving up, as the kernel does for a path.
constexpr int kMaxLinkHops = 40;
// New-file names tried before giving up when every one is taken.
constexpr int kMaxNameTries = 100;
// "(n)" names a picture may take before saving it gives up.
constexpr unsigned kMaxNumberedNames = 9999;
// Longest file name, in bytes.
constexpr std::size_t kMaxNameBytes = 255;

std::string ErrorText(int error) {
  return std::generic_category().message(error);
}

// The folder part of `path` including its last "/"; empty for a bare name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a write to `path` really replaces: `path` itself, or the end of the
// chain of symbolic links starting there (which need not exist yet). `found`
// tells whether it exists, and `st` is then its status. Returns 0 or an errno.
int FollowLinks(const std::string& path, std::string& target, struct stat& st, bool& found) {
  target = path;
  found = false;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    if (lstat(target.c_str(), &st) != 0) return 0;
    if (!S_ISLNK(st.st_mode)) {
      found = true;
      return 0;
    }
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

std::atomic<NewFileObserver> gObserver{nullptr};

void Observe(const std::string& newFile) {
  if (const NewFileObserver observer = gObserver.load()) observer(newFile);
}

// The process's umask, read without setting it (umask() sets it, for a
// moment, for every thread).
mode_t ReadUmask() {
  mode_t mask = 022;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (std::strncmp(line, "Umask:", 6) == 0) {
        mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
        break;
      }
    }
    std::fclose(status);
  }
  return mask & 0777;
}

// The umask as the process started with it: nothing here changes it, and
// reading it at every file would cost four system calls a picture.
mode_t CurrentUmask() {
  static const mode_t mask = ReadUmask();
  return mask;
}

// Reads until `size` bytes or the end of the file; the count, or -1.
ssize_t ReadFull(int fd, char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// The process that made the new file `name` (".bv<pid>-<n>.new"), or 0 when
// the name is not one of ours.
pid_t NewFileOwner(std::string_view name) {
  constexpr std::string_view kHead = ".bv";
  constexpr std::string_view kTail = ".new";
  if (!name.starts_with(kHead) || !name.ends_with(kTail)) return 0;
  name = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == name.size()) return 0;
  const auto digits = [](std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1))) return 0;
  return static_cast<pid_t>(std::stol(std::string(name.substr(0, dash))));
}

}  // namespace

std::size_t RemoveLeftoverNewFiles(const std::string& folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
  if (!dir) return 0;
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  std::size_t removed = 0;
  while (const dirent* entry = readdir(dir.get())) {
    const pid_t owner = NewFileOwner(entry->d_name);
    // A run that is still alive may yet commit its file.
    if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    const std::string path = base + entry->d_name;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(path.c_str()) == 0) {
      ++removed;
    }
  }
  return removed;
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

void SetNewFileObserver(NewFileObserver observer) {
  gObserver.store(observer);
}

WriteResult WriteFileAtomically(const std::string& path, std::string_view bytes,
                                unsigned newFileMode, ModeRule rule) {
  NewFile file;
  if (WriteResult created = file.Create(path, newFileMode, rule); !created) return created;
  if (WriteResult written = file.Append(bytes); !written) return written;
  return file.Replace();
}

NewFile::~NewFile() {
  Discard();
}

void NewFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

WriteResult NewFile::Fail(const char* what, int error) {
  Discard();
  return WriteResult::Failure(error, std::string(what) + " " + target_ + ": " + ErrorText(error));
}

WriteResult NewFile::Create(const std::string& path, unsigned newFileMode, ModeRule rule) {
  Discard();
  rule_ = rule;
  path_ = path;
  target_ = path;
  size_ = 0;
  flushed_ = false;
  if (path.empty() || path.back() == '/') {
    return WriteResult::Failure(EISDIR, "cannot write " + path + ": " + ErrorText(EISDIR));
  }
  struct stat old;
  if (const int error = FollowLinks(path, target_, old, oldExists_)) {
    return WriteResult::Failure(error, "cannot follow the link " + path + ": " + ErrorText(error));
  }
  if (oldExists_) {
    oldMode_ = old.st_mode & 07777;
    oldUid_ = old.st_uid;
    oldGid_ = old.st_gid;
  }
  // Private from its creation until it is complete; then it gets the old
  // file's mode, or the caller's less the umask.
  fd_ = CreateNewFile(FolderOf(target_), 0600, temp_);
  if (fd_ < 0) {
    const int error = errno;
    temp_.clear();
    return WriteResult::Failure(
        error, "cannot create a new file beside " + target_ + ": " + ErrorText(error));
  }
  Observe(temp_);
  newMode_ = static_cast<mode_t>(newFileMode & 07777) & ~CurrentUmask();
  return WriteResult::Success();
}

WriteResult NewFile::Append(std::string_view bytes) {
  if (fd_ < 0) return WriteResult::Failure(EBADF, "cannot write " + target_ + ": no new file");
  if (!WriteAll(fd_, bytes)) return Fail("cannot write", errno);
  size_ += bytes.size();
  return WriteResult::Success();
}

// Makes the new file complete: with its final owner and mode, closed, and
// with `sync` on disk.
WriteResult NewFile::Flush(bool keepOldAttributes, bool sync) {
  if (flushed_) return WriteResult::Success();
  if (fd_ < 0) return WriteResult::Failure(EBADF, "cannot write " + target_ + ": no new file");
  if (sync && fsync(fd_) != 0) return Fail("cannot write", errno);
  const bool keep = keepOldAttributes && oldExists_;
  if (keep) {
    struct stat created;
    if (fstat(fd_, &created) == 0 && (oldUid_ != created.st_uid || oldGid_ != created.st_gid)) {
      // Keeps the owner where allowed (a privileged process, or a group the
      // user belongs to); otherwise the new file is the writer's.
      if (fchown(fd_, oldUid_, oldGid_) != 0) {
        [[maybe_unused]] const int groupOnly = fchown(fd_, static_cast<uid_t>(-1), oldGid_);
      }
    }
  }
  const mode_t mode = keep && rule_ == ModeRule::kKeepOld ? oldMode_ : newMode_;
  if (mode != 0600 && fchmod(fd_, mode) != 0) return Fail("cannot set the mode of", errno);
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && errno != EINTR) return Fail("cannot write", errno);
  flushed_ = true;
  return WriteResult::Success();
}

WriteResult NewFile::Replace() {
  if (WriteResult flushed = Flush(true); !flushed) return flushed;
  Observe(temp_);
  if (rename(temp_.c_str(), target_.c_str()) != 0) return Fail("cannot replace", errno);
  temp_.clear();
  SyncFolder(FolderOf(target_));
  return WriteResult::Success();
}

// Moves the finished new file into `folder` (on another file system than
// where it was written) by copying it there.
WriteResult NewFile::MoveInto(const std::string& folder) {
  std::string moved;
  const int out = CreateNewFile(folder, 0600, moved);
  if (out < 0) return Fail("cannot create a new file beside", errno);
  const int in = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = in >= 0;
  char buffer[64 * 1024];
  while (ok) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = WriteAll(out, std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  ok = ok && fchmod(out, newMode_) == 0 && fsync(out) == 0;
  const int error = errno;
  if (in >= 0) close(in);
  ok = close(out) == 0 && ok;
  if (!ok) {
    unlink(moved.c_str());
    return Fail("cannot write", error != 0 ? error : EIO);
  }
  unlink(temp_.c_str());
  temp_ = moved;
  return WriteResult::Success();
}

WriteResult NewFile::SaveWithoutReplacing(std::string& savedAs) {
  if (WriteResult flushed = Flush(false, false); !flushed) return flushed;
  for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
    // The target itself first (a link keeps its link), then "(n)" names
    // beside the name the caller gave.
    const std::string candidate = n == 0 ? target_ : NumberedName(path_, n);
    int error = RenameWithoutReplacing(temp_, candidate);
    if (error == EXDEV) {
      if (WriteResult moved = MoveInto(FolderOf(candidate)); !moved) return moved;
      error = RenameWithoutReplacing(temp_, candidate);
    }
    if (error == 0) {
      temp_.clear();
      savedAs = n == 0 ? path_ : candidate;
      return WriteResult::Success();
    }
    if (error != EEXIST) return Fail("cannot save", error);
    if (SameFileContents(temp_, candidate)) {
      Discard();
      savedAs = n == 0 ? path_ : candidate;
      return WriteResult::Success();
    }
  }
  return Fail("cannot save", EEXIST);
}

std::string NumberedName(const std::string& path, unsigned n) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= nameStart) dot = path.size();
  const std::string counter = "(" + std::to_string(n) + ")";
  const std::string_view extension = std::string_view(path).substr(dot);
  std::string_view stem = std::string_view(path).substr(nameStart, dot - nameStart);
  const std::size_t room = kMaxNameBytes > counter.size() + extension.size()
                               ? kMaxNameBytes - counter.size() - extension.size()
                               : 0;
  if (stem.size() > room) {
    std::size_t cut = room;
    // Back to the start of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem = stem.substr(0, cut);
  }
  std::string numbered = path.substr(0, nameStart);
  numbered += stem;
  numbered += counter;
  numbered += extension;
  return numbered;
}

int MoveByLinking(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  if (unlink(from.c_str()) == 0) return 0;
  const int error = errno;
  // Keep one name only: the old one, which the caller still holds.
  unlink(to.c_str());
  return error;
}

int RenameWithoutReplacing(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  const int error = errno;
#else
  const int error = ENOSYS;
#endif
  // EINVAL/ENOSYS: the kernel or file system cannot rename without replacing.
  if (error != EINVAL && error != ENOSYS) return error;
  return MoveByLinking(from, to);
}

bool SameFileContents(const std::string& a, const std::string& b) {
  // O_NONBLOCK: a FIFO in the way must not hang the caller.
  const int fa = open(a.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int fb = fa < 0 ? -1 : open(b.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat sa;
  struct stat sb;
  bool same = fa >= 0 && fb >= 0 && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 &&
              S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_size == sb.st_size;
  std::string bufferA(64 * 1024, '\0');
  std::string bufferB(64 * 1024, '\0');
  while (same) {
    const ssize_t n = ReadFull(fa, bufferA.data(), bufferA.size());
    const ssize_t m = ReadFull(fb, bufferB.data(), bufferB.size());
    if (n < 0 || n != m) {
      same = false;
    } else if (n == 0) {
      break;
    } else {
      same = std::memcmp(bufferA.data(), bufferB.data(), static_cast<std::size_t>(n)) == 0;
    }
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

WriteResult ReplaceFileContents(std::u16string_view path, std::string_view bytes,
                                unsigned newFileMode, ModeRule rule) {
  if (path.find(u'\0') != std::u16string_view::npos) {
    return WriteResult::Failure(EINVAL, "cannot write " + ToUtf8(path.substr(0, path.find(u'\0'))) +
                                            ": " + ErrorText(EINVAL));
  }
  return WriteFileAtomically(ToUtf8(path), bytes, newFileMode, rule);
}

void FlushFileSystem(const std::string& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
}

void FlushFileSystems(const std::vector<std::string>& folders) {
  std::vector<dev_t> flushed;
  for (const std::string& folder : folders) {
    struct stat st;
    if (stat(folder.empty() ? "." : folder.c_str(), &st) != 0) continue;
    if (std::find(flushed.begin(), flushed.end(), st.st_dev) != flushed.end()) continue;
    flushed.push_back(st.st_dev);
    FlushFileSystem(folder);
  }
}

}  // namespace bv
