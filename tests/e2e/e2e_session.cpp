// SPDX-License-Identifier: MIT
// One full session of every request function through the real libusb-0.1.
//
//   e2e_session run MATCH
//       inside qlhid-sim, with a module whose script queues the match result
//       MATCH: every request function is called once or more (table below) and
//       each answer is checked.
//   e2e_session check STATE_DIR
//       afterwards: the module received exactly the requests of the table, in
//       order, with their command codes and text lengths, and nothing it
//       could not read.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "qlhid.h"

namespace {

// What a request looks like on the wire, as the module's message log shows it.
struct Wire {
    uint16_t type;
    std::string data;  // all of it (short in every request here)
};

Wire block(uint32_t command, uint32_t text_length) {
    std::string data = "conf";
    for (uint32_t value : {command, text_length}) {
        for (int i = 0; i < 4; ++i) {
            data.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    }
    return {10, data};
}

// A command with its text: the block, then the text as a second message.
std::vector<Wire> with_text(uint32_t command, const std::string &text) {
    return {block(command, static_cast<uint32_t>(text.size())), {10, text}};
}

struct Step {
    std::string name;
    std::function<void(QLHID_Session *)> call;  // makes the request and checks the answer
    std::vector<Wire> wire;                     // what the module must receive for it
};

// An answer text from `response` and `length` after a successful call.
std::string answer(const uint8_t *response, uint32_t length) {
    if (length == 0) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char *>(response), length - 1);
}

// Calls `request` with a 256-byte buffer; expects success and a text whose
// terminating zero lies where the length says.
std::string text_answer(const std::function<int32_t(uint8_t *, uint32_t *)> &request) {
    uint8_t response[256];
    std::memset(response, 0xEE, sizeof response);
    uint32_t length = sizeof response;
    E2E_EQ(request(response, &length), QLHID_SUCCESS);
    E2E_CHECK(length >= 1 && length <= sizeof response);
    if (length < 1 || length > sizeof response) {
        return std::string();
    }
    E2E_EQ(int(response[length - 1]), 0);
    return answer(response, length);
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

const uint32_t kModuleDataCodes[20] = {104, 106, 103, 107, 122, 133, 128, 522, 520, 500,
                                       501, 550, 202, 553, 552, 521, 551, 156, 157, 158};

std::vector<Step> steps(const std::string &match) {
    std::vector<Step> list;
    // Configuration: each writable type is written and read back; type 5 reads
    // the information text and writes the shared slot, which 0 and 7 read.
    const struct {
        int32_t type;
        uint32_t read;
        uint32_t write;
    } configs[] = {{2, 117, 118}, {3, 335, 336}, {4, 337, 338}, {6, 31, 30}, {0, 142, 143}};
    for (const auto &config : configs) {
        const std::string text = "e2e-config-" + std::to_string(config.type);
        const int32_t type = config.type;
        list.push_back({"SetConfig " + std::to_string(type),
                        [type, text](QLHID_Session *s) {
                            E2E_EQ(QLHID_SetConfig(s, type, text.c_str()), QLHID_SUCCESS);
                        },
                        with_text(config.write, text)});
        list.push_back({"GetConfig " + std::to_string(type),
                        [type, text](QLHID_Session *s) {
                            E2E_EQ(text_answer([&](uint8_t *r, uint32_t *l) {
                                       return QLHID_GetConfig(s, type, r, l);
                                   }),
                                   text);
                        },
                        {block(config.read, 0)}});
    }
    list.push_back({"GetConfig 5",
                    [](QLHID_Session *s) {
                        const std::string info = text_answer(
                            [&](uint8_t *r, uint32_t *l) { return QLHID_GetConfig(s, 5, r, l); });
                        E2E_CHECK(contains(info, "firmware:"));
                    },
                    {{8, "gifo"}}});
    list.push_back(
        {"SetConfig 5",
         [](QLHID_Session *s) { E2E_EQ(QLHID_SetConfig(s, 5, "shared"), QLHID_SUCCESS); },
         with_text(143, "shared")});
    list.push_back({"GetConfig 7",
                    [](QLHID_Session *s) {
                        E2E_EQ(text_answer([&](uint8_t *r, uint32_t *l) {
                                   return QLHID_GetConfig(s, 7, r, l);
                               }),
                               std::string("shared"));
                    },
                    {block(142, 0)}});

    // Recognition.
    list.push_back({"RegisterFace",
                    [](QLHID_Session *s) {
                        const std::string first = text_answer([&](uint8_t *r, uint32_t *l) {
                            return QLHID_RegisterFace(s, "name:ada", r, l);
                        });
                        const std::string second = text_answer([&](uint8_t *r, uint32_t *l) {
                            return QLHID_RegisterFace(s, "name:bob", r, l);
                        });
                        E2E_CHECK(contains(first, "success"));
                        E2E_CHECK(first != second);  // each registration makes a new record
                    },
                    {with_text(109, "name:ada")[0], with_text(109, "name:ada")[1],
                     with_text(109, "name:bob")[0], with_text(109, "name:bob")[1]}});
    list.push_back({"RegisterPalm",
                    [](QLHID_Session *s) {
                        E2E_CHECK(contains(text_answer([&](uint8_t *r, uint32_t *l) {
                                               return QLHID_RegisterPalm(s, "hand:left", r, l);
                                           }),
                                           "success"));
                    },
                    with_text(200, "hand:left")});
    list.push_back({"MergePalm",
                    [](QLHID_Session *s) {
                        E2E_CHECK(contains(text_answer([&](uint8_t *r, uint32_t *l) {
                                               return QLHID_MergePalm(s, r, l);
                                           }),
                                           "success"));
                    },
                    {block(201, 0)}});
    list.push_back({"SnapShot",
                    [](QLHID_Session *s) {
                        uint8_t image[256];
                        uint32_t length = sizeof image;
                        E2E_EQ(QLHID_SnapShot(s, 0, image, &length), QLHID_SUCCESS);
                        E2E_CHECK(length > 1);
                        E2E_CHECK(!text_answer([&](uint8_t *r, uint32_t *l) {
                                       return QLHID_SnapShot(s, 1, r, l);
                                   }).empty());
                        length = sizeof image;
                        E2E_EQ(QLHID_SnapShot(s, 2, image, &length), QLHID_ERROR_INVALID_PARAM);
                    },
                    {block(53, 0), block(51, 0)}});
    list.push_back({"PollMatchResult",
                    [match](QLHID_Session *s) {
                        auto poll = [&](uint8_t *r, uint32_t *l) {
                            return QLHID_PollMatchResult(s, r, l);
                        };
                        E2E_EQ(text_answer(poll), match);
                        E2E_CHECK(text_answer(poll) != match);  // the queued result went once
                    },
                    {block(22, 0), block(22, 0)}});

    // Module data: every operation with a text, one without, two refused.
    std::vector<Wire> data_wire;
    for (int op = 1; op <= 20; ++op) {
        const std::vector<Wire> one =
            with_text(kModuleDataCodes[op - 1], "op" + std::to_string(op));
        data_wire.insert(data_wire.end(), one.begin(), one.end());
    }
    data_wire.push_back(block(202, 0));
    list.push_back({"ManageModuleData",
                    [](QLHID_Session *s) {
                        for (int32_t op = 1; op <= 20; ++op) {
                            const std::string text = "op" + std::to_string(op);
                            E2E_CHECK(!text_answer([&](uint8_t *r, uint32_t *l) {
                                           return QLHID_ManageModuleData(s, op, text.c_str(), r, l);
                                       }).empty());
                        }
                        E2E_CHECK(!text_answer([&](uint8_t *r, uint32_t *l) {
                                       return QLHID_ManageModuleData(s, 13, nullptr, r, l);
                                   }).empty());
                        uint8_t response[16];
                        uint32_t length = sizeof response;
                        E2E_EQ(QLHID_ManageModuleData(s, 0, "x", response, &length),
                               QLHID_ERROR_INVALID_PARAM);
                        E2E_EQ(QLHID_ManageModuleData(s, 21, "x", response, &length),
                               QLHID_ERROR_INVALID_PARAM);
                    },
                    data_wire});

    // Reboot, both modes; the answer is the module's acknowledgement.
    list.push_back(
        {"Reboot",
         [](QLHID_Session *s) {
             E2E_EQ(QLHID_Reboot(s, 0), QLHID_SUCCESS);
             E2E_EQ(QLHID_Reboot(s, 1), QLHID_SUCCESS);
             E2E_EQ(QLHID_Reboot(s, 2), QLHID_ERROR_INVALID_PARAM);
         },
         {{9, std::string("hert\x03\0\0\0", 8)}, {9, std::string("hert\x04\0\0\0", 8)}}});
    return list;
}

void run(const std::string &match) {
    QLHID_Session *session = e2e::open_one_module();
    if (session == nullptr) {
        return;
    }
    for (const Step &step : steps(match)) {
        const int before = e2e::failures();
        step.call(session);
        if (e2e::failures() != before) {
            std::fprintf(stderr, "  (in step %s)\n", step.name.c_str());
        }
    }
    E2E_EQ(QLHID_Close(session), QLHID_SUCCESS);
}

void check(const std::string &state_dir) {
    const std::string dir = e2e::module_dir(state_dir, 0);
    std::vector<std::string> expected;
    for (const Step &step : steps(std::string())) {
        for (const Wire &wire : step.wire) {
            expected.push_back(std::to_string(wire.type) + "\t" + std::to_string(wire.data.size()) +
                               "\t" + e2e::hex(wire.data));
        }
    }
    const std::vector<std::string> got = e2e::read_lines(dir + "/messages.tsv");
    E2E_LIST_EQ(got, expected);
    E2E_CHECK(e2e::read_lines(dir + "/faults.log").empty());
}

}  // namespace

int main(int argc, char **argv) {
    return e2e::main_of(argc, argv, {"MATCH", [](char **a) { run(a[0]); }},
                        {"STATE_DIR", [](char **a) { check(a[0]); }});
}
