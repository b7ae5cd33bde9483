#include "FuzzSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "MyCode/PictureStore.h"
#include "MyCode/StringCtrl.h"

namespace bv::fuzz {

namespace fs = std::filesystem;

void CheckFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
  std::fflush(stderr);
  std::abort();
}

uint8_t Input::Byte() {
  return pos_ < size_ ? data_[pos_++] : 0;
}

uint16_t Input::Word() {
  const uint16_t low = Byte();
  return static_cast<uint16_t>(low | (Byte() << 8));
}

std::string Input::Field(std::size_t max) {
  const std::size_t length = std::min<std::size_t>({Byte(), max, Left()});
  std::string field(reinterpret_cast<const char*>(data_ + pos_), length);
  pos_ += length;
  return field;
}

std::string Input::Rest() {
  std::string rest(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
  pos_ = size_;
  return rest;
}

std::u16string TextOf(std::string_view bytes, bool raw) {
  if (!raw) return FromUtf8(bytes);
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  return text;
}

bool IsWellFormedUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 < 0x80) {
      need = 0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + need >= bytes.size() && need > 0) return false;
    for (std::size_t k = 1; k <= need; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
    }
    i += need + 1;
  }
  return true;
}

bool IsSafeComponent(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  if (name.find_first_of(std::u16string_view(u"/\0", 2)) != std::u16string_view::npos) {
    return false;
  }
  const std::string bytes = ToUtf8(name);
  return bytes.size() <= 255 && IsWellFormedUtf8(bytes);
}

bool IsRecordName(std::u16string_view name) {
  return !name.empty() && IsSafeComponent(FitPathComponent(name));
}

bool LiesBelow(std::u16string_view path, std::u16string_view folder) {
  if (!path.starts_with(folder)) return false;
  std::u16string_view rest = path.substr(folder.size());
  while (!rest.empty()) {
    const std::size_t slash = rest.find(u'/');
    if (!IsSafeComponent(rest.substr(0, slash))) return false;
    if (slash == std::u16string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

Scratch& Scratch::Get() {
  static Scratch scratch;
  return scratch;
}

Scratch::Scratch()
    : root_(fs::temp_directory_path() / ("brisvane-fuzz-" + std::to_string(getpid()))) {
  fs::remove_all(root_);
  fs::create_directories(root_);
}

Scratch::~Scratch() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void Scratch::Reset(const std::vector<std::string>& subFolders) {
  // Folders made without write or search permission must not stop the removal.
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(root_, ignored)) {
    fs::remove_all(entry.path(), ignored);
  }
  for (const std::string& sub : subFolders) fs::create_directories(root_ / sub);
}

std::vector<std::string> Scratch::Entries() const {
  std::vector<std::string> entries;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    entries.push_back(fs::relative(it->path(), root_, ignored).string());
  }
  return entries;
}

void CheckBatchBelow(const DownloadBatch& batch, std::u16string_view saveFolder) {
  FUZZ_CHECK(LiesBelow(batch.folder, saveFolder));
  FUZZ_CHECK(batch.fileNames.size() == batch.urls.size());
  std::set<std::u16string> paths;
  for (std::size_t i = 0; i < batch.Size(); ++i) {
    FUZZ_CHECK(IsSafeComponent(batch.fileNames[i]));
    const std::u16string path = batch.PicturePath(i);
    FUZZ_CHECK(LiesBelow(path, saveFolder));
    FUZZ_CHECK(paths.insert(path).second);
  }
}

void CheckScratchConfined(const std::vector<std::string>& allowed) {
  for (const std::string& entry : Scratch::Get().Entries()) {
    bool inside = false;
    for (const std::string& folder : allowed) {
      // The folder itself, something in it, or one of the levels above it.
      inside = inside || entry == folder || entry.starts_with(folder + "/") ||
               folder.starts_with(entry + "/");
    }
    if (!inside) std::fprintf(stderr, "made outside the save folder: %s\n", entry.c_str());
    FUZZ_CHECK(inside);
  }
}

namespace {
const std::vector<std::string> kRunFolders = {"save/in", "data"};
}  // namespace

RunFolders FreshRunFolders() {
  Scratch& scratch = Scratch::Get();
  scratch.Reset(kRunFolders);
  return {FromUtf8((scratch.Root() / "save" / "in").string() + "/"),
          FromUtf8((scratch.Root() / "data").string() + "/")};
}

void CheckRunConfined() {
  CheckScratchConfined(kRunFolders);
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace bv::fuzz
