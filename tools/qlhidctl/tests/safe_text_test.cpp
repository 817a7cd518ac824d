// SPDX-License-Identifier: MIT
// Texts from a module made safe to print: every control character escaped,
// the rest of well-formed UTF-8 kept, the USB library's ISO 8859-1 as UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "safe_text.h"

namespace qlhidctl {
namespace {

TEST(SafeText, ControlCharactersAreEscapedAndTheRestKept) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"serial 0001", "serial 0001"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"a\tb\nc\r", "a\\tb\\nc\\r"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7f", "\\x7f"},
        {"\xc2\x9b"
         "31m",
         "\\u009b31m"},  // C1: CSI
        {"\xe2\x80\xae"
         "txt.exe",
         "\\u202etxt.exe"},                                // right-to-left override
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},  // isolates
        {"\x9b\xff\xc3", "\\x9b\\xff\\xc3"},               // not UTF-8
        {"\xc0\xaf", "\\xc0\\xaf"},                        // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},               // surrogate
        {"C:\\dir\\file", "C:\\dir\\file"},                // backslashes stay
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(escape_controls(c.text), c.shown);
    }
}

TEST(SafeText, ModuleStringsAreIso88591) {
    EXPECT_EQ(latin1_to_utf8("M\xfcller"), "M\xc3\xbcller");
    EXPECT_EQ(latin1_to_utf8("plain"), "plain");
    // Bytes 0x80 to 0x9F are C1 controls in ISO 8859-1 and are escaped as such.
    EXPECT_EQ(shown_module_string("Cam\x9b"
                                  "31m\x1b"),
              "Cam\\u009b31m\\x1b");
    EXPECT_EQ(shown_module_string("M\xfcller"), "M\xc3\xbcller");
}

}  // namespace
}  // namespace qlhidctl
