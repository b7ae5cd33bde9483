#include "delivery/SameBytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "MyCode/AtomicFile.h"
#include "MyCode/StringCtrl.h"
#include "MyCode/Trace.h"

namespace bv {

namespace {

// Names tried for the link beside the picture before giving up.
constexpr int kMaxLinkNameTries = 100;

SameBytesOutcome Kept(std::u16string earlier, int error, std::string reason) {
  SameBytesOutcome outcome;
  outcome.action = SameBytesAction::kKept;
  outcome.earlier = std::move(earlier);
  outcome.error = error;
  outcome.reason = std::move(reason);
  if (error != 0) outcome.reason += ": " + std::generic_category().message(error);
  return outcome;
}

// The UTF-8 path for the system calls; none when the text holds a NUL, which
// would name a shorter path.
std::optional<std::string> Native(std::u16string_view path) {
  if (path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  return ToUtf8(path);
}

// A hard link to `earlier` under a new name in `folder` (ending with "/"), in
// the form the atomic writer gives its new files (".bv<pid>-<n>.new"), so a
// link that a killed run left behind is removed as its new files are. 0 with
// `name` set, or the errno of the link.
int LinkBeside(const std::string& earlier, const std::string& folder, std::string& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < kMaxLinkNameTries; ++attempt) {
    // Counted down from the top, apart from the writer's own new files.
    name = folder + ".bv" + std::to_string(getpid()) + "-" +
           std::to_string(~counter.fetch_add(1) & 0x7FFFFFFFU) + ".new";
    if (link(earlier.c_str(), name.c_str()) == 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace

bool IsSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

SameBytesIndex::SameBytesIndex(std::u16string root)
    : root_(std::move(root)),
      lexicalRoot_(LexicalPath(root_)),
      pictures_(root_),
      earlierFiles_(root_) {
  if (lexicalRoot_.back() != u'/') lexicalRoot_ += u'/';
}

bool SameBytesIndex::Add(std::string_view sha256, std::u16string path) {
  if (!IsSha256Hex(sha256) || path.find(u'\0') != std::u16string::npos) return false;
  // By the text only: a seed may be large, and the links on the way are
  // looked at when the file is about to be linked to.
  if (!LexicalPath(path).starts_with(lexicalRoot_)) return false;
  paths_.insert_or_assign(std::string(sha256), std::move(path));
  return true;
}

SameBytesOutcome SameBytesIndex::Settle(std::string_view sha256, const std::u16string& path) {
  const auto known = IsSha256Hex(sha256) ? paths_.find(std::string(sha256)) : paths_.end();
  if (known == paths_.end()) return {};
  const std::u16string& earlier = known->second;
  if (earlier == path) return {SameBytesAction::kAlready, earlier, 0, {}};
  if (!pictures_.Within(path) || !earlierFiles_.Within(earlier)) {
    return Kept(earlier, 0, "not linked: outside the save folder");
  }
  const std::optional<std::string> from = Native(earlier);
  const std::optional<std::string> to = Native(path);
  if (!from || !to) return Kept(earlier, EINVAL, "not linked");
  // lstat: neither file may be a symbolic link, which a link would not follow
  // and a rename over would replace.
  struct stat picture {};
  struct stat found {};
  if (lstat(to->c_str(), &picture) != 0) return Kept(earlier, errno, "not linked: " + *to);
  if (!S_ISREG(picture.st_mode)) return Kept(earlier, 0, "not linked: not a file: " + *to);
  if (lstat(from->c_str(), &found) != 0) return Kept(earlier, errno, "not linked: " + *from);
  if (!S_ISREG(found.st_mode)) return Kept(earlier, 0, "not linked: not a file: " + *from);
  if (found.st_dev == picture.st_dev && found.st_ino == picture.st_ino) {
    return {SameBytesAction::kAlready, earlier, 0, {}};
  }
  if (found.st_size != picture.st_size) {
    return Kept(earlier, 0, "not linked: " + *from + " changed in size");
  }
  // The hash was taken when the earlier file was saved; it may have been
  // changed in place since. A link to other bytes would lose the picture.
  if (!SameFileContents(*from, *to)) {
    return Kept(earlier, 0, "not linked: " + *from + " changed");
  }
  const std::string folder = to->substr(0, to->rfind('/') + 1);
  std::string linkName;
  if (const int error = LinkBeside(*from, folder, linkName)) {
    return Kept(earlier, error, "cannot link " + *to + " to " + *from);
  }
  // The rename replaces the picture in one step: its name holds either the
  // copy or the link, never nothing.
  if (rename(linkName.c_str(), to->c_str()) != 0) {
    const int error = errno;
    unlink(linkName.c_str());
    return Kept(earlier, error, "cannot link " + *to + " to " + *from);
  }
  // A rename between two names of one file does nothing: should the picture
  // have become the earlier file meanwhile, the spare name goes.
  unlink(linkName.c_str());
  Trace("dedupe: %s linked to %s", to->c_str(), from->c_str());
  return {SameBytesAction::kLinked, earlier, 0, {}};
}

}  // namespace bv
