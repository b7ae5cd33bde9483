/*
 * Holds an exclusive flock on a folder from construction to destruction; the wait is retried after
 * signals, and any failure to open or lock leaves no descriptor.
 */
#include "MyCode/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace bv {

FolderLock::FolderLock(const std::string& folder) {
  fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  int result = 0;
  do {
    result = flock(fd_, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    close(fd_);
    fd_ = -1;
  }
}

FolderLock::~FolderLock() {
  // Closing the folder gives the lock back.
  if (fd_ >= 0) close(fd_);
}

}  // namespace bv
