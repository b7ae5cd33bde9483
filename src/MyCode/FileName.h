// Cleaning of every text that becomes a folder or file name.
#pragma once

#include <string>
#include <string_view>

namespace bv {

// With the fallback flag, this number asks for a local time stamp instead of
// "pic<number>".
inline constexpr unsigned kFileNameTimeStamp = 0xFFFF;

// Makes `text` usable as one file-name component: decodes HTML entities,
// collapses runs of spaces, drops the characters file systems refuse
// (\ / : * ? " < > |) and the control characters (C0 but the tab, DEL, C1
// U+0080-U+009F), turns tabs into "_", and never
// leaves white space or full stops at either end (a name of full stops only
// becomes ideographic full stops). The result is never ".", ".." or a name of
// full stops and blanks only, and cleaning it again changes nothing. With
// `fallback`, a result that is empty or 1,000 characters or longer is
// replaced: by the local time "%Y%m%d%H%M%S" when `number` is
// kFileNameTimeStamp, otherwise by "pic<number>". Without it the result may
// be empty.
void MakeValidFileName(std::u16string& text, unsigned number, bool fallback);

// The same cleaning, with `fallbackName` (cleaned in turn) replacing a result
// that is empty or too long, and the local time stamp when that is unusable
// too.
void MakeValidFileName(std::u16string& text, std::u16string_view fallbackName);

}  // namespace bv
