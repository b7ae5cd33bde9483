// Texts between the core (UTF-16 std::u16string) and Qt (QString): the same
// UTF-16 code units, copied.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace bv {

inline QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::u16string FromQString(const QString& text) {
  return text.toStdU16String();
}

}  // namespace bv
