// Shared pieces of the fuzz targets: invariant checks that abort with a
// readable line, a reader that cuts the fuzzer's bytes into fields, a window
// that answers every call with its default, a scratch folder per process and
// the checks every produced file name and path must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/DownProc.h"
#include "model/RunEvents.h"

// Stops the run with the failed condition named: libFuzzer keeps the input,
// the replay driver reports the file.
#define FUZZ_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::bv::fuzz::CheckFailed(#cond, __FILE__, __LINE__))

namespace bv::fuzz {

[[noreturn]] void CheckFailed(const char* what, const char* file, int line);

// The fuzzer's bytes read front to back; past the end every read gives zeros
// or empty texts, so any input is a valid one.
class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  uint8_t Byte();
  uint16_t Word();  // two bytes, little-endian
  // A field of up to `max` bytes: one length byte, then that many bytes.
  std::string Field(std::size_t max = 255);
  // Everything not read yet.
  std::string Rest();
  std::size_t Left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A text from bytes: UTF-8 (malformed bytes become U+FFFD), or with `raw`
// the bytes taken as UTF-16LE units, so unpaired surrogates and NULs occur.
std::u16string TextOf(std::string_view bytes, bool raw);

// Well-formed UTF-8: shortest forms, no surrogates, nothing past U+10FFFF.
bool IsWellFormedUtf8(std::string_view bytes);

// A file or folder name that may stand as one path component: not empty, not
// "." or "..", no "/" or NUL, at most 255 bytes of well-formed UTF-8.
bool IsSafeComponent(std::u16string_view name);

// A listing record's name: not empty, and a safe component once fitted to
// the length limit (record names are shown whole and fitted when they
// become a folder).
bool IsRecordName(std::u16string_view name);

// `path` lies below `folder` (which ends with "/"): it begins with it, and
// what follows is made of safe components only (a trailing "/" allowed).
bool LiesBelow(std::u16string_view path, std::u16string_view folder);

// A process-wide scratch folder in the temporary folder, removed at exit.
// Reset() empties it and makes the given sub-folders again.
class Scratch {
 public:
  static Scratch& Get();
  const std::filesystem::path& Root() const { return root_; }
  void Reset(const std::vector<std::string>& subFolders);
  // Every file and folder below the root, relative to it, as UTF-8 texts.
  std::vector<std::string> Entries() const;

 private:
  Scratch();
  ~Scratch();
  std::filesystem::path root_;
};

// The folders a run may write to: a save folder one level down in the
// scratch folder (so a path that climbs out of it lands where the check
// sees it) and a data folder, both as texts ending with "/".
struct RunFolders {
  std::u16string save;
  std::u16string data;
};

// Empties the scratch folder and makes the run's folders again.
RunFolders FreshRunFolders();

// Nothing was made in the scratch folder outside the run's folders.
void CheckRunConfined();

// Every picture of `batch` is saved below `saveFolder` under a safe,
// non-empty name, and no two pictures share a path.
void CheckBatchBelow(const DownloadBatch& batch, std::u16string_view saveFolder);

// Nothing was made in the scratch folder outside the given folders (paths
// relative to its root, such as "save/in").
void CheckScratchConfined(const std::vector<std::string>& allowed);

// Writes bytes to a file, replacing it.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

// Where a fuzzed run reports: every event is dropped.
using bv::NullEvents;

}  // namespace bv::fuzz
