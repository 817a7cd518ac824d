// SPDX-License-Identifier: MIT
// QLHID_StatusName and QLHID_StatusText: a name and a description for every
// status code, and fixed texts for anything else.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "qlhid.h"

namespace {

struct NamedStatus {
    int32_t status;
    const char *name;
};

// The constant's own spelling, so a misnamed entry cannot hide.
#define NAMED(constant)     \
    NamedStatus {           \
        constant, #constant \
    }

const NamedStatus kAllStatuses[] = {
    NAMED(QLHID_SUCCESS),
    NAMED(QLHID_ERROR_OPEN_FAILED),
    NAMED(QLHID_ERROR_INVALID_PARAM),
    NAMED(QLHID_ERROR_NO_MEMORY),
    NAMED(QLHID_ERROR_BUFFER_TOO_SMALL),
    NAMED(QLHID_ERROR_SEND_FAILED),
    NAMED(QLHID_ERROR_TIMEOUT),
    NAMED(QLHID_ERROR_DEVICE_FAILED),
    NAMED(QLHID_ERROR_FILE_OPEN),
    NAMED(QLHID_ERROR_FILE_EMPTY),
    NAMED(QLHID_ERROR_INVALID_HEADER),
    NAMED(QLHID_ERROR_CHECKSUM),
    NAMED(QLHID_ERROR_FRAME_ORDER),
    NAMED(QLHID_ERROR_CANCELLED),
};

bool one_line(const char *text) {
    return text != nullptr && *text != '\0' && std::strchr(text, '\n') == nullptr &&
           std::strchr(text, '\r') == nullptr;
}

TEST(StatusNames, EveryStatusHasItsConstantsNameAndItsOwnText) {
    std::set<std::string> texts;
    for (const NamedStatus &entry : kAllStatuses) {
        SCOPED_TRACE(entry.name);
        EXPECT_STREQ(QLHID_StatusName(entry.status), entry.name);
        const char *text = QLHID_StatusText(entry.status);
        EXPECT_TRUE(one_line(text));
        EXPECT_TRUE(texts.insert(text).second) << "shared text: " << text;
    }
}

TEST(StatusNames, UnknownCodesGetOneFixedNameAndText) {
    const char *name = QLHID_StatusName(-2);
    const char *text = QLHID_StatusText(-2);
    ASSERT_TRUE(one_line(name));
    ASSERT_TRUE(one_line(text));
    std::set<std::string> known_names;
    std::set<std::string> known_texts;
    for (const NamedStatus &entry : kAllStatuses) {
        known_names.insert(QLHID_StatusName(entry.status));
        known_texts.insert(QLHID_StatusText(entry.status));
    }
    EXPECT_EQ(known_names.count(name), 0u);
    EXPECT_EQ(known_texts.count(text), 0u);
    for (int32_t status : {1, -2, -15, 100, -100, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(status);
        EXPECT_STREQ(QLHID_StatusName(status), name);
        EXPECT_STREQ(QLHID_StatusText(status), text);
    }
}

// The Java binding's status constants are the library's statuses, both ways:
// each constant NAME = V is the status the library names QLHID_NAME, and every
// status the library names has its constant.
TEST(StatusNames, TheJavaConstantsAreTheLibrarysStatuses) {
    std::ifstream file(QLHID_JAVA_STATUS_CLASS);
    ASSERT_TRUE(file) << QLHID_JAVA_STATUS_CLASS;
    std::ostringstream text;
    text << file.rdbuf();
    const std::string java = text.str();
    const std::regex constant(R"(public static final int ([A-Z_]+) = (-?[0-9]+);)");
    std::map<int32_t, std::string> java_names;
    for (auto it = std::sregex_iterator(java.begin(), java.end(), constant);
         it != std::sregex_iterator(); ++it) {
        const int32_t value = std::stoi((*it)[2].str());
        EXPECT_TRUE(java_names.emplace(value, "QLHID_" + (*it)[1].str()).second)
            << "two constants of value " << value;
    }
    ASSERT_FALSE(java_names.empty());
    const std::string unknown = QLHID_StatusName(INT32_MIN);
    for (const auto &[value, name] : java_names) {
        EXPECT_EQ(QLHID_StatusName(value), name) << value;
    }
    for (int32_t value = -1000; value <= 1000; ++value) {
        if (QLHID_StatusName(value) != unknown) {
            EXPECT_EQ(java_names.count(value), 1u) << QLHID_StatusName(value) << " has no constant";
        }
    }
}

}  // namespace
