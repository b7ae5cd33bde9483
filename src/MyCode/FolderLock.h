// Runs of the program that share a folder (two downloads at once, or the
// window and a command) take turns on the files in it that they all rewrite:
// the shop's manifest, the report of failed pictures. Each holds an advisory
// lock (flock) on the folder itself while it reads, merges and replaces such
// a file, so no run writes over rows another run has just added.
#pragma once

#include <string>

namespace bv {

class FolderLock {
 public:
  // Waits for the lock on `folder`. A folder that cannot be opened gives no
  // lock (Held() is false); the caller then goes on alone, as before.
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace bv
