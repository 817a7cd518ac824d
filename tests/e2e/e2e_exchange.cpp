// SPDX-License-Identifier: MIT
// Whole requests and answers through the real libusb-0.1, with messages of
// many frames both ways: a configuration text is written and read back.
//
//   e2e_exchange run LONG SHORT
//       inside qlhid-sim: writes a LONG-byte text as configuration type 2 and a
//       SHORT-byte one as type 3, reads both back, and reads type 2 once more
//       into a buffer one byte too small.
//   e2e_exchange check STATE_DIR OUT_SIZE LONG SHORT
//       afterwards: the module received exactly those requests, and every OUT
//       transfer had the length the framing rule gives for OUT_SIZE, with a
//       zero-length transfer after each last frame of exactly 1024 bytes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "qlhid.h"

namespace {

// A text whose every byte depends on its position, so a misplaced frame shows.
std::string pattern_text(size_t length, char first) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text.push_back(static_cast<char>(first + static_cast<char>(i % 26)));
        if (i % 100 == 99) {
            text.back() = '|';
        }
    }
    return text;
}

struct Request {
    uint32_t command;
    std::string text;  // sent after the block when `with_text`
    bool with_text;
};

std::vector<Request> requests(size_t long_length, size_t short_length) {
    const std::string long_text = pattern_text(long_length, 'a');
    const std::string short_text = pattern_text(short_length, 'A');
    return {
        {118, long_text, true},   // SetConfig(2)
        {336, short_text, true},  // SetConfig(3)
        {117, "", false},         // GetConfig(2)
        {335, "", false},         // GetConfig(3)
        {117, "", false},         // GetConfig(2), buffer too small
    };
}

void read_back(QLHID_Session *session, int32_t type, const std::string &expected) {
    std::vector<uint8_t> buffer(expected.size() + 16, 0xEE);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    E2E_EQ(QLHID_GetConfig(session, type, buffer.data(), &length), QLHID_SUCCESS);
    E2E_EQ(length, static_cast<uint32_t>(expected.size() + 1));
    E2E_CHECK(std::memcmp(buffer.data(), expected.data(), expected.size()) == 0);
    E2E_EQ(int(buffer[expected.size()]), 0);
    E2E_EQ(int(buffer[expected.size() + 1]), 0xEE);
}

void run(size_t long_length, size_t short_length) {
    const std::vector<Request> sent = requests(long_length, short_length);
    QLHID_Session *session = e2e::open_one_module();
    if (session == nullptr) {
        return;
    }
    E2E_EQ(QLHID_SetConfig(session, 2, sent[0].text.c_str()), QLHID_SUCCESS);
    E2E_EQ(QLHID_SetConfig(session, 3, sent[1].text.c_str()), QLHID_SUCCESS);
    read_back(session, 2, sent[0].text);
    read_back(session, 3, sent[1].text);

    // Too small by one: nothing written, the capacity needed reported.
    std::vector<uint8_t> small(long_length, 0xEE);
    uint32_t length = static_cast<uint32_t>(small.size());
    E2E_EQ(QLHID_GetConfig(session, 2, small.data(), &length), QLHID_ERROR_BUFFER_TOO_SMALL);
    E2E_EQ(length, static_cast<uint32_t>(long_length + 1));
    E2E_EQ(int(small[0]), 0xEE);
    E2E_EQ(QLHID_Close(session), QLHID_SUCCESS);
}

void check(const std::string &state_dir, uint32_t out_size, size_t long_length,
           size_t short_length) {
    const std::string dir = e2e::module_dir(state_dir, 0);
    const auto messages = e2e::read_table(dir + "/messages.tsv");
    std::vector<std::string> expected_messages;
    std::vector<uint32_t> expected_lengths;
    const uint32_t frame = e2e::frame_size(out_size);
    auto expect_message = [&](const std::string &data) {
        expected_messages.push_back("10\t" + std::to_string(data.size()) + "\t" +
                                    e2e::hex(data.substr(0, 64)));
        const std::vector<uint32_t> lengths =
            e2e::frame_lengths(static_cast<uint32_t>(data.size()), frame);
        expected_lengths.insert(expected_lengths.end(), lengths.begin(), lengths.end());
        if (lengths.back() == 1024) {
            expected_lengths.push_back(0);
        }
    };
    for (const Request &request : requests(long_length, short_length)) {
        std::string block = "conf";
        for (uint32_t value : {request.command, static_cast<uint32_t>(request.text.size())}) {
            for (int i = 0; i < 4; ++i) {
                block.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
            }
        }
        expect_message(block);
        if (request.with_text) {
            expect_message(request.text);
        }
    }
    std::vector<std::string> got_messages;
    for (const auto &row : messages) {
        std::string line = row[0];
        for (size_t i = 1; i < row.size(); ++i) {
            line += "\t" + row[i];
        }
        got_messages.push_back(line);
    }
    E2E_LIST_EQ(got_messages, expected_messages);
    std::vector<uint32_t> got_lengths;
    for (const auto &row : e2e::read_table(dir + "/transfers.tsv")) {
        got_lengths.push_back(static_cast<uint32_t>(std::stoul(row[0])));
    }
    E2E_LIST_EQ(got_lengths, expected_lengths);
    E2E_CHECK(e2e::read_lines(dir + "/faults.log").empty());
}

}  // namespace

int main(int argc, char **argv) {
    return e2e::main_of(
        argc, argv,
        {"LONG SHORT",
         [](char **a) {
             run(static_cast<size_t>(e2e::number(a[0])), static_cast<size_t>(e2e::number(a[1])));
         }},
        {"STATE_DIR OUT_SIZE LONG SHORT", [](char **a) {
             check(a[0], static_cast<uint32_t>(e2e::number(a[1])),
                   static_cast<size_t>(e2e::number(a[2])), static_cast<size_t>(e2e::number(a[3])));
         }});
}
