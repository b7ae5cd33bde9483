// The cookie file as anything may have left it: loaded into the store, saved
// back, and the saved file is a well-formed Netscape cookie file without
// expired cookies, which saves to the same text when loaded again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "MyCode/CookieStore.h"
#include "MyCode/URLSource2.h"

namespace bv::fuzz {
namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool IsFlag(std::string_view field) {
  return field == "TRUE" || field == "FALSE";
}

// The saved file's lines: the header, comments, blank lines and cookies of
// seven tab-separated fields with a numeric expiry in the future (or 0).
void CheckSavedFile(const std::string& text) {
  FUZZ_CHECK(text.starts_with("# Netscape HTTP Cookie File\n"));
  FUZZ_CHECK(text.empty() || text.back() == '\n');
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  const long long now = static_cast<long long>(std::time(nullptr));
  std::vector<std::string_view> lines = Split(text, '\n');
  lines.pop_back();  // after the last line feed
  for (const std::string_view line : lines) {
    FUZZ_CHECK(line.find('\r') == std::string_view::npos);
    if (line.empty() || (line[0] == '#' && !line.starts_with("#HttpOnly_"))) continue;
    const std::vector<std::string_view> fields = Split(line, '\t');
    FUZZ_CHECK(fields.size() == 7);
    FUZZ_CHECK(IsFlag(fields[1]) && IsFlag(fields[3]));
    FUZZ_CHECK(!fields[4].empty() &&
               fields[4].find_first_not_of("0123456789") == std::string::npos);
    const long long expires = std::stoll(std::string(fields[4].substr(0, 18)));
    FUZZ_CHECK(expires == 0 || expires >= now || fields[4].size() > 18);
  }
}

// Replaces every cookie of the saved text by one that expired long ago, so
// the store forgets them before the next input.
std::string Expired(const std::string& saved) {
  std::string out = "# Netscape HTTP Cookie File\n";
  for (const std::string_view line : Split(saved, '\n')) {
    std::vector<std::string_view> fields = Split(line, '\t');
    if (fields.size() != 7) continue;
    fields[4] = "1";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      out += fields[i];
      out += i + 1 < fields.size() ? '\t' : '\n';
    }
  }
  return out;
}

// A cookie line in a saved file.
bool HasCookies(const std::string& text) {
  for (const std::string_view line : Split(text, '\n')) {
    if (!line.empty() && (line[0] != '#' || line.starts_with("#HttpOnly_"))) return true;
  }
  return false;
}

}  // namespace
}  // namespace bv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace bv;
  using namespace bv::fuzz;
  Scratch& scratch = Scratch::Get();
  scratch.Reset({"data"});
  const std::string path = (scratch.Root() / "data" / "cookies.txt").string();
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));

  SetCookieFile(path);
  FUZZ_CHECK(SaveCookies().ok);
  const std::string saved = ReadFile(path);
  CheckSavedFile(saved);

  // The store is the process's: the program loads the file once at start.
  // Forget what this input brought, then load the saved file as the next
  // start would: it saves to the same text. (A cookie that cannot be
  // forgotten this way leaves the store not empty, and the comparison out.)
  WriteFile(path, Expired(saved));
  SetCookieFile(path);
  FUZZ_CHECK(SaveCookies().ok);
  if (!HasCookies(ReadFile(path))) {
    WriteFile(path, saved);
    SetCookieFile(path);
    FUZZ_CHECK(SaveCookies().ok);
    const std::string again = ReadFile(path);
    if (again != saved) {
      std::fprintf(stderr, "saved:\n%s\nsaved again:\n%s\n", saved.c_str(), again.c_str());
    }
    FUZZ_CHECK(again == saved);
    WriteFile(path, Expired(saved));
    SetCookieFile(path);
    SaveCookies();
  }
  return 0;
}
