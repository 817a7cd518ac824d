// SPDX-License-Identifier: MIT
// Reading -d and --serial, and picking one module from what discovery found.
#include "device_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qlhidctl::DeviceChoice;
using qlhidctl::ModuleIdentity;

// Two modules of one kind and one of another; the third has no serial.
const std::vector<ModuleIdentity> kModules = {
    {0, 0x2C7A, 0x0504, "001", "002", "Maker", "Face module", "SN-A"},
    {1, 0x2C7A, 0x0504, "001", "003", "Maker", "Face module", "SN-B"},
    {2, 0x2C7A, 0x0505, "002", "010", "Maker", "Palm module", ""},
};

struct Pick {
    const char *device;  // null: no -d
    const char *serial;  // null: no --serial
    int index;           // -1: none picked
    const char *error;   // what the error says (a part of it), when none is picked
};

TEST(DeviceChoice, PicksTheModuleEachFormNames) {
    const Pick cases[] = {
        {nullptr, nullptr, 0, nullptr},
        {"2", nullptr, 2, nullptr},
        {"0002", nullptr, 2, nullptr},
        {"001/003", nullptr, 1, nullptr},
        {"1/3", nullptr, 1, nullptr},  // numeric names compare by value
        {"2/10", nullptr, 2, nullptr},
        {"2c7a:0505", nullptr, 2, nullptr},
        {"0x2C7A:0x505", nullptr, 2, nullptr},
        {nullptr, "SN-B", 1, nullptr},
        {"2c7a:0504", "SN-A", 0, nullptr},
        {"1", "SN-B", 1, nullptr},
        // Unknown: what was found is listed.
        {"3", nullptr, -1,
         "no module at index 3; found 3 modules: 0: 2c7a:0504 at 001/002, serial SN-A; 1: "
         "2c7a:0504 at 001/003, serial SN-B; 2: 2c7a:0505 at 002/010, no serial"},
        {"001/004", nullptr, -1,
         "no module matches -d 001/004; found 3 modules: 0: 2c7a:0504 at 001/002, serial SN-A; "
         "1: 2c7a:0504 at 001/003, serial SN-B; 2: 2c7a:0505 at 002/010, no serial"},
        {"2c7a:0103", nullptr, -1, "no module matches -d 2c7a:0103; found 3 modules: "},
        {nullptr, "SN-C", -1, "no module matches --serial SN-C; found 3 modules: "},
        {nullptr, "", 2, nullptr},  // "" picks the module without a serial
        {"1", "SN-A", -1, "no module matches -d 1 --serial SN-A; found 3 modules: "},
        // Ambiguous: the candidates are listed.
        {"2c7a:0504", nullptr, -1,
         "-d 2c7a:0504 matches 2 modules: 0: 2c7a:0504 at 001/002, serial SN-A; 1: 2c7a:0504 at "
         "001/003, serial SN-B; choose one with -d BUS/DEV or --serial"},
    };
    for (const Pick &c : cases) {
        SCOPED_TRACE(std::string(c.device ? c.device : "-") + " " + (c.serial ? c.serial : "-"));
        DeviceChoice choice;
        if (c.serial != nullptr) {
            choice.serial = c.serial;
        }
        std::string error;
        if (c.device != nullptr) {
            ASSERT_TRUE(qlhidctl::parse_device_choice(c.device, &choice, &error)) << error;
        }
        error.clear();
        const int index = qlhidctl::select_module(choice, kModules, &error);
        EXPECT_EQ(index, c.index) << error;
        if (c.error != nullptr) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
    }
}

TEST(DeviceChoice, NoModuleAttachedIsSaidForEveryForm) {
    for (const char *text : {"0", "001/002", "2c7a:0504"}) {
        DeviceChoice choice;
        std::string error;
        ASSERT_TRUE(qlhidctl::parse_device_choice(text, &choice, &error));
        EXPECT_EQ(qlhidctl::select_module(choice, {}, &error), -1);
        EXPECT_EQ(error, "no module attached");
    }
}

TEST(DeviceChoice, RefusesWhatIsNoneOfTheForms) {
    for (const char *text :
         {"", "-1", "x", "1.5", "2147483648", "99999999999999999999999999", "001/", "/002", "1/2/3",
          "2c7a:", ":0504", "2c7a:05040", "2c7g:0504", "2c7a-0504"}) {
        SCOPED_TRACE(text);
        DeviceChoice choice;
        std::string error;
        EXPECT_FALSE(qlhidctl::parse_device_choice(text, &choice, &error));
        EXPECT_EQ(error, std::string("-d ") + text + ": takes " + qlhidctl::kDeviceForms);
        EXPECT_LT(error.size(), 200u);
    }
}

}  // namespace
