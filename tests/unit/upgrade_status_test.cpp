// SPDX-License-Identifier: MIT
// Reading the module's status texts during a firmware upgrade: two
// comma-separated "name:number" fields, the first number telling the stage and
// the second that stage's percentage.
#include <gtest/gtest.h>

#include <cstdint>

#include "transfer/upgrade_status.h"

namespace qlhid {
namespace {

struct StatusCase {
    const char *text;
    bool read;        // gives a progress value at all
    int32_t percent;  // the overall percentage when it does
};

TEST(UpgradeStatus, TwoFieldTextsGiveTheOverallPercentage) {
    const StatusCase cases[] = {
        // Stage 0 covers 33 to 66, any other stage number 66 to 100.
        {"stage:0,percent:50", true, 50},
        {"stage:1,percent:50", true, 83},
        {"stage:0,percent:0", true, 33},
        {"stage:2,percent:100", true, 100},
        {"stage:0,percent:100", true, 66},
        {"stage:-1,percent:0", true, 66},
        // Names are not looked at, and may be empty.
        {":0,:50", true, 50},
        {"x y z:1,??:0", true, 66},
        // Nothing is trimmed: a space before a name belongs to the name.
        {"stage:0, percent:50", true, 50},
        // A delimiter at the very end adds no empty piece.
        {"stage:0,percent:50,", true, 50},
        {"stage:0,percent:50:", true, 50},
        // Number reading: leading white space and one sign, digits up to the
        // first other character, no digits at all is 0.
        {"stage: 1,percent:\t 40", true, 80},
        {"stage:+0,percent:+20", true, 40},
        {"stage:0,percent:20%", true, 40},
        {"stage:0,percent:2 5", true, 34},
        {"stage:0x1,percent:50", true, 50},
        {"stage:none,percent:50", true, 50},
        {"stage:1,percent:-", true, 66},
        {"stage:1,percent:+-50", true, 66},
        {"stage:1,percent:- 50", true, 66},
        {"stage:0,percent:\n7", true, 35},
        // Negative percentages: the division truncates toward zero.
        {"stage:0,percent:-30", true, 23},
        {"stage:0,percent:-101", true, 0},
        {"stage:0,percent:-104", true, -1},
        // An overlong number saturates instead of wrapping.
        {"stage:0,percent:99999999999999999999", true, 715827915},
        {"stage:99999999999999999999,percent:0", true, 66},
        {"stage:-99999999999999999999,percent:0", true, 66},

        // Any other shape is passed over.
        {"", false, 0},
        {",", false, 0},
        {"stage:0", false, 0},
        {"stage:0,percent:50,extra:1", false, 0},
        {"stage:0,,percent:50", false, 0},
        {",stage:0,percent:50", false, 0},
        {"stage:0,percent:50,,", false, 0},
        {"stage 0,percent:50", false, 0},
        {"stage:0,percent 50", false, 0},
        {"stage:0:1,percent:50", false, 0},
        {"stage:0,percent::50", false, 0},
        {"stage:0,percent:", false, 0},
        {"stage:,percent:50", false, 0},
        {":,:", false, 0},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.text);
        const int32_t untouched = -12345;
        int32_t percent = untouched;
        EXPECT_EQ(upgrade_progress(c.text, &percent), c.read);
        EXPECT_EQ(percent, c.read ? c.percent : untouched);
    }
}

TEST(UpgradeStatus, CompletionIsACaseSensitiveSubstring) {
    const struct {
        const char *text;
        bool complete;
    } cases[] = {
        {"upgrade complete", true},
        {"stage:1,percent:100 upgrade complete", true},
        {"firmware upgrade completed, rebooting", true},
        {"upgrade complete:0,percent:10", true},
        {"Upgrade complete", false},
        {"UPGRADE COMPLETE", false},
        {"upgrade  complete", false},
        {"upgrade_complete", false},
        {"upgrade complet", false},
        // The phrase starts with its own word, so no negation can sit inside it
        // the way "unsuccessful" holds "success"; its inflections keep its sense.
        {"upgrade incomplete", false},
        {"upgrade not complete", false},
        {"downgrade complete", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(upgrade_complete(c.text), c.complete);
    }
}

}  // namespace
}  // namespace qlhid
