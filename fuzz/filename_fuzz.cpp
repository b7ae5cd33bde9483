// File-name cleaning and path fitting: whatever a stranger's page calls an
// item, a shop or a picture, the cleaned and fitted name can stand as one path
// component, and cleaning or fitting it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "MyCode/FileName.h"
#include "MyCode/PictureStore.h"
#include "MyCode/StringCtrl.h"

namespace bv::fuzz {
namespace {

std::u16string Cleaned(std::u16string text, bool fallback) {
  MakeValidFileName(text, 7, fallback);
  return text;
}

// The cleaned name as it comes from the cleaner: safe, unless empty without
// the fallback, and the same when cleaned again.
void CheckCleaning(const std::u16string& name) {
  for (const bool fallback : {false, true}) {
    const std::u16string clean = Cleaned(name, fallback);
    if (fallback) FUZZ_CHECK(!clean.empty());
    if (!clean.empty()) {
      FUZZ_CHECK(clean != u"." && clean != u"..");
      FUZZ_CHECK(clean.find_first_not_of(u'.') != std::u16string::npos);
      FUZZ_CHECK(clean.find(u'/') == std::u16string::npos);
      FUZZ_CHECK(clean.find(u'\0') == std::u16string::npos);
      FUZZ_CHECK(IsWellFormedUtf8(ToUtf8(clean)));
    }
    FUZZ_CHECK(Cleaned(clean, fallback) == clean);
  }
}

// Fitting keeps a fitting name (but never lets "." or ".." through), cuts the
// others to the limit, and gives the same result when fitted again; a cleaned
// name stays a safe component.
void CheckFitting(const std::u16string& name, std::size_t maxBytes) {
  const std::u16string fitted = FitPathComponent(name, maxBytes);
  FUZZ_CHECK(Utf8Size(fitted) <= maxBytes);
  if (IsDotComponent(name)) {
    FUZZ_CHECK(fitted.empty());
  } else if (Utf8Size(name) <= maxBytes) {
    FUZZ_CHECK(fitted == name);
  }
  FUZZ_CHECK(FitPathComponent(fitted, maxBytes) == fitted);

  const std::u16string clean = Cleaned(name, true);
  const std::u16string component = FitPathComponent(clean);
  FUZZ_CHECK(IsSafeComponent(component));
  FUZZ_CHECK(FitPathComponent(component) == component);
}

void CheckFittingUnder(const std::u16string& folder, const std::u16string& name,
                       std::size_t reserve) {
  const std::u16string clean = Cleaned(name, true);
  const std::u16string fitted = FitNameUnder(folder, clean, reserve);
  if (fitted.empty()) return;  // the folder leaves no room
  FUZZ_CHECK(IsSafeComponent(fitted));
  FUZZ_CHECK(Utf8Size(folder) + Utf8Size(fitted) + reserve <= kMaxPathBytes - 1);
  FUZZ_CHECK(LiesBelow(folder + fitted, folder));
  FUZZ_CHECK(FitNameUnder(folder, fitted, reserve) == fitted);
}

}  // namespace
}  // namespace bv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace bv::fuzz;
  Input in(data, size);
  const uint8_t flags = in.Byte();
  const bool raw = (flags & 1) != 0;
  const std::size_t maxBytes = 1 + in.Byte();
  const std::size_t reserve = in.Word() % 512;
  // A save folder deep enough that the path limit, not the component limit, bites.
  const std::size_t depth = in.Byte() % 20;
  std::u16string folder = u"/save/";
  for (std::size_t i = 0; i < depth; ++i) folder += std::u16string(200, u'd') + u"/";
  const std::u16string name = TextOf(in.Rest(), raw);

  CheckCleaning(name);
  CheckFitting(name, maxBytes);
  CheckFittingUnder(folder, name, reserve);
  return 0;
}
