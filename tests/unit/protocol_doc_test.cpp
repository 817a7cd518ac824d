// SPDX-License-Identifier: MIT
// The byte examples of docs/protocol.md against the library: every example of
// what the host sends is what the library writes for that request, and every
// answer example is taken as the text says.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_test.h"
#include "model/module.h"
#include "qlhid.h"
#include "standard_module.h"

#if defined(QLHID_PROTOCOL_DOC)

namespace qlhid {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// "<!-- bytes: NAME -->", then a fenced block of hex bytes, one frame: "#"
// starts a comment, "XX*N" is N bytes XX.
std::map<std::string, Bytes> doc_examples() {
    std::ifstream in(QLHID_PROTOCOL_DOC);
    EXPECT_TRUE(in) << "cannot read " << QLHID_PROTOCOL_DOC;
    std::map<std::string, Bytes> examples;
    const std::string marker = "<!-- bytes: ";
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(marker, 0) != 0) {
            continue;
        }
        const std::string name = line.substr(marker.size(), line.find(" -->") - marker.size());
        EXPECT_TRUE(std::getline(in, line) && line == "```") << name << ": no block follows";
        Bytes bytes;
        while (std::getline(in, line) && line != "```") {
            std::istringstream tokens(line.substr(0, line.find('#')));
            std::string token;
            while (tokens >> token) {
                const size_t star = token.find('*');
                const std::string hex = token.substr(0, star);
                const size_t count =
                    star == std::string::npos ? 1 : std::stoul(token.substr(star + 1));
                EXPECT_TRUE(hex.size() == 2 && std::isxdigit(static_cast<unsigned char>(hex[0])) &&
                            std::isxdigit(static_cast<unsigned char>(hex[1])))
                    << name << ": '" << token << "' is no byte";
                bytes.insert(bytes.end(), count,
                             static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
            }
        }
        EXPECT_TRUE(examples.emplace(name, bytes).second) << name << " twice";
    }
    return examples;
}

// Bytes as the examples write them, so that a difference reads like the text.
std::string hex(const Bytes &bytes) {
    std::string text;
    char byte[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(byte, sizeof byte, i % 16 == 15 ? "%02x\n" : "%02x ", bytes[i]);
        text += byte;
    }
    return text;
}

class ProtocolDocTest : public bench::BenchTest {
  protected:
    void SetUp() override {
        BenchTest::SetUp();
        examples_ = doc_examples();
    }
    void TearDown() override {
        opened_.session.close();
        BenchTest::TearDown();
    }
    // A module with an IN endpoint of 64 bytes (28 payload bytes a frame) and
    // an OUT endpoint of 1024, as the examples have them.
    QLHID_Session *open() {
        opened_ = bench::open_standard_module(64, 1024);
        EXPECT_EQ(opened_.open_status, QLHID_SUCCESS);
        return opened_.session.get();
    }
    sim::Module &module() { return *opened_.module; }
    const Bytes &example(const std::string &name) {
        const auto found = examples_.find(name);
        EXPECT_NE(found, examples_.end()) << "docs/protocol.md has no example " << name;
        static const Bytes kNone;
        return found != examples_.end() ? found->second : kNone;
    }

  private:
    std::map<std::string, Bytes> examples_;
    bench::OpenedModule opened_;
};

// A file of `content` named `name` in a fresh folder, sent by that bare name.
class FileInFolder {
  public:
    FileInFolder(const std::string &name, const std::string &content)
        : dir_(fs::temp_directory_path() /
               ("qlhid-protocol-doc-" + std::to_string(std::random_device{}()))),
          previous_(fs::current_path()) {
        fs::create_directories(dir_);
        std::ofstream(dir_ / name, std::ios::binary) << content;
        fs::current_path(dir_);
    }
    ~FileInFolder() {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    FileInFolder(const FileInFolder &) = delete;
    FileInFolder &operator=(const FileInFolder &) = delete;

  private:
    fs::path dir_;
    fs::path previous_;
};

TEST_F(ProtocolDocTest, WhatTheHostSendsIsWhatTheLibraryWrites) {
    struct Case {
        const char *what;
        std::function<void(QLHID_Session *)> request;
        std::vector<std::string> frames;  // the first OUT transfers, in order
    };
    uint8_t answer[256];
    uint32_t length = sizeof answer;
    const Case cases[] = {
        {"poll",
         [&](QLHID_Session *s) { QLHID_PollMatchResult(s, answer, &length); },
         {"poll-request"}},
        {"register palm",
         [&](QLHID_Session *s) { QLHID_RegisterPalm(s, "abc", answer, &length); },
         {"register-palm-block", "register-palm-text"}},
        {"information",
         [&](QLHID_Session *s) { QLHID_GetConfig(s, 5, answer, &length); },
         {"information-request"}},
        {"reboot", [](QLHID_Session *s) { QLHID_Reboot(s, 0); }, {"reboot-request"}},
        {"file transfer",
         [](QLHID_Session *s) {
             FileInFolder file("a.txt", "hello");
             EXPECT_EQ(QLHID_SendFile(s, 1, "a.txt", nullptr, nullptr), QLHID_SUCCESS);
         },
         {"file-announcement", "file-data"}},
        {"upgrade",
         [](QLHID_Session *s) {
             FileInFolder file("image.bin", "hello");
             QLHID_SendFile(s, 0, "image.bin", nullptr, nullptr);
         },
         {"upgrade-announcement"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bench::reset();
        QLHID_Session *session = open();
        length = sizeof answer;
        c.request(session);
        const std::vector<Bytes> written = module().out_transfers();
        ASSERT_GE(written.size(), c.frames.size());
        for (size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(hex(written[i]), hex(example(c.frames[i]))) << c.frames[i];
        }
    }
}

TEST_F(ProtocolDocTest, TheAnswersAreTakenAsDescribed) {
    struct Case {
        std::vector<std::string> frames;  // the module's answer, frame by frame
        int32_t config_type;              // the request: a configuration read
        int32_t status;
        std::string text;  // what reaches the buffer, when anything does
    };
    const Case cases[] = {
        {{"text-answer"}, 2, QLHID_SUCCESS, "no match"},
        {{"long-answer-0", "long-answer-1"}, 2, QLHID_SUCCESS, "face_threshold:80,liveness:1"},
        {{"status-answer"}, 2, QLHID_ERROR_DEVICE_FAILED, ""},
        {{"reboot-answer"}, 2, QLHID_SUCCESS, "ok"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frames.front());
        bench::reset();
        QLHID_Session *session = open();
        std::vector<sim::InPacket> packets;
        for (const std::string &frame : c.frames) {
            packets.push_back(sim::InPacket{example(frame), 0});
        }
        module().script_packets(packets);
        uint8_t answer[256] = {0};
        uint32_t length = sizeof answer;
        EXPECT_EQ(QLHID_GetConfig(session, c.config_type, answer, &length), c.status);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(answer)), c.text);
        EXPECT_TRUE(bench::debug_lines().empty()) << "a frame failed a check";
    }
}

}  // namespace
}  // namespace qlhid

#endif  // QLHID_PROTOCOL_DOC
