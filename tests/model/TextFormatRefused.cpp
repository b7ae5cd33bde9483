// Must not compile: FormatText refuses an argument that does not fit its
// conversion (compiled by the test FormatText.RefusesMismatchAtCompileTime).
#include "model/TextFormat.h"

std::u16string Refused(unsigned count) {
  return bv::FormatText(u"共%d个", count);
}
