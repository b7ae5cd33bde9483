// Same picture, one copy (dedupe=link): a picture whose bytes are already
// saved elsewhere in the same save folder tree is replaced by a hard link to
// that file, so the bytes are on disk once; where a link cannot be made (the
// other file on another file system, a folder that refuses it, too many links)
// the picture stays the copy it is. Either way it counts as saved.
//
// The index knows, for one save folder, the SHA-256 of files saved there and
// the path of one file holding those bytes. The request engine hashes every
// picture as it streams to disk (FetchResult::sha256), so nothing is read
// back to hash it. A run seeds the index with what it knows was saved before
// and adds each picture after settling it. Not thread-safe: a run settles its
// pictures on its own thread, after an item's fixes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "MyCode/PictureStore.h"

namespace bv {

// What settling a newly saved picture did.
enum class SameBytesAction : uint8_t {
  kNoMatch,  // no other file of the save folder is known with these bytes
  kLinked,   // the picture is now a hard link to the earlier file
  kAlready,  // it already is the earlier file (the same path or inode)
  kKept,     // a file with these bytes is known, but the picture stays a copy
};

struct SameBytesOutcome {
  SameBytesAction action = SameBytesAction::kNoMatch;
  // The file known with the same bytes (all but kNoMatch).
  std::u16string earlier;
  // kKept: the errno of the call that failed (EXDEV, EPERM, EMLINK …), or 0
  // when a check kept the picture, with one line saying why.
  int error = 0;
  std::string reason;
};

class SameBytesIndex {
 public:
  // `root` is the save folder: only files below it are known and linked.
  explicit SameBytesIndex(std::u16string root);

  // Seeds the index (and records each picture after it is settled): the file
  // at `path` holds bytes whose SHA-256 is `sha256` (64 lower-case hex
  // digits). A later path for the same bytes takes the earlier one's place.
  // A malformed hash, or a path that by its text lies outside the save
  // folder, is not taken; returns whether it was.
  bool Add(std::string_view sha256, std::u16string path);

  // Settles the picture just saved at `path` whose bytes hash to `sha256`.
  // When another file of the save folder is known with that hash, still is a
  // regular file of the same size and the same bytes, and is not the same
  // file already, the picture is replaced by a hard link to it: a link under
  // a new name in the picture's folder, renamed over the picture, so the
  // picture's name never goes missing. Neither file may lie outside the save
  // folder, nor be reached through a symbolic link that leads out of it.
  // On any failure the picture stays as it is.
  SameBytesOutcome Settle(std::string_view sha256, const std::u16string& path);

  std::size_t Size() const { return paths_.size(); }
  const std::u16string& Root() const { return root_; }

 private:
  std::u16string root_;
  std::u16string lexicalRoot_;      // LexicalPath of root_, ending with "/"
  FolderConfinement pictures_;      // the new pictures' folders, one item at a time
  FolderConfinement earlierFiles_;  // the earlier files' folders
  std::unordered_map<std::string, std::u16string> paths_;
};

// True for 64 lower-case hex digits, the form FetchResult::sha256 has.
bool IsSha256Hex(std::string_view text);

}  // namespace bv
