// SPDX-License-Identifier: MIT
// Texts that come from a module (its strings, failure details that quote it,
// the library's lines), made safe to print: no byte of them can reach the
// terminal as a control character.
#ifndef QLHIDCTL_SAFE_TEXT_H
#define QLHIDCTL_SAFE_TEXT_H

#include <string>
#include <string_view>

namespace qlhidctl {

// The text with every control character escaped: tab, line feed and carriage
// return as \t \n \r, the other C0 controls and DEL as \xHH, the C1 controls
// (U+0080 to U+009F) and the bidirectional formatting characters (U+202A to
// U+202E, U+2066 to U+2069) as \uHHHH, and each byte that is not part of
// well-formed UTF-8 as \xHH. Everything else, a backslash included, stays.
std::string escape_controls(std::string_view text);

// A string of the USB library (ISO 8859-1: each byte is the character of that
// code) as UTF-8.
std::string latin1_to_utf8(std::string_view text);

// A module's string as the tool shows it: as UTF-8 and with its controls escaped.
std::string shown_module_string(std::string_view latin1);

}  // namespace qlhidctl

#endif
