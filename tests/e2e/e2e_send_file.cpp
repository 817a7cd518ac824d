// SPDX-License-Identifier: MIT
// File transfer and firmware upgrade through the real libusb-0.1.
//
//   e2e_send_file run MODE SIZE PATH
//       inside qlhid-sim: writes a SIZE-byte file at PATH and sends it with
//       QLHID_SendFile in MODE (0 upgrade, 1 file transfer); checks the result
//       and every progress report. A missing and an empty file are refused
//       first, sending nothing.
//   e2e_send_file check STATE_DIR MODE SIZE PATH OUT_SIZE
//       afterwards: the module received one transfer whose bytes, size, digest
//       and name equal the file's, in frames of the lengths the framing rule
//       gives for OUT_SIZE, with no zero-length transfer.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "qlhid.h"

namespace {

// The file's content: a fixed pseudo-random sequence, so that a misplaced or
// repeated frame changes the bytes received.
std::vector<uint8_t> file_bytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 0x2545F491u ^ static_cast<uint32_t>(size);
    for (uint8_t &b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

void record_progress(void *user, int32_t percent) {
    static_cast<std::vector<int32_t> *>(user)->push_back(percent);
}

// Frames of the data message for this file and frame size.
uint32_t frame_count(size_t size, uint32_t frame) {
    return static_cast<uint32_t>(e2e::frame_lengths(static_cast<uint32_t>(size), frame).size());
}

void run(uint32_t mode, size_t size, const std::string &path) {
    int32_t count = 0;
    E2E_EQ(QLHID_Init(), QLHID_SUCCESS);
    E2E_EQ(QLHID_GetCount(&count), QLHID_SUCCESS);
    E2E_EQ(count, 1);
    QLHID_DeviceInfo info;
    E2E_EQ(QLHID_GetDeviceInfo(0, &info), QLHID_SUCCESS);
    QLHID_Session *session = nullptr;
    E2E_EQ(QLHID_Open(0, &session), QLHID_SUCCESS);
    if (session == nullptr) {
        return;
    }

    std::vector<int32_t> progress;
    const std::string missing = path + ".missing";
    std::remove(missing.c_str());
    E2E_EQ(QLHID_SendFile(session, mode, missing.c_str(), record_progress, &progress),
           QLHID_ERROR_FILE_OPEN);
    const std::string empty = path + ".empty";
    E2E_CHECK(e2e::write_bytes(empty, {}));
    E2E_EQ(QLHID_SendFile(session, mode, empty.c_str(), record_progress, &progress),
           QLHID_ERROR_FILE_EMPTY);
    E2E_CHECK(progress.empty());

    E2E_CHECK(e2e::write_bytes(path, file_bytes(size)));
    E2E_EQ(QLHID_SendFile(session, mode, path.c_str(), record_progress, &progress), QLHID_SUCCESS);

    // One report per frame: (k + 1) * F / N, F being 100 for a file and a
    // third of that for an image, whose install reports the rest.
    const uint32_t frames = frame_count(size, info.out_packet_size);
    E2E_CHECK(progress.size() >= frames);
    for (uint32_t k = 0; k < frames && k < progress.size(); ++k) {
        const double share = mode == 1 ? 100.0 : 100.0 / 3.0;
        E2E_EQ(progress[k], static_cast<int32_t>((k + 1) * share / frames));
    }
    if (mode == 1) {
        E2E_EQ(progress.size(), static_cast<size_t>(frames));
    } else {
        // The install's status texts: 33 up to 100, never going back.
        E2E_CHECK(progress.size() > frames);
        for (size_t i = frames; i < progress.size(); ++i) {
            E2E_CHECK(progress[i] >= 33 && progress[i] <= 100);
            E2E_CHECK(progress[i] >= progress[i - 1]);
        }
    }
    E2E_EQ(QLHID_Close(session), QLHID_SUCCESS);
}

void check(const std::string &state_dir, uint32_t mode, size_t size, const std::string &path,
           uint32_t out_size) {
    const std::string dir = e2e::module_dir(state_dir, 0);
    const std::vector<uint8_t> sent = file_bytes(size);
    const auto files = e2e::read_table(dir + "/files.tsv");
    E2E_EQ(files.size(), static_cast<size_t>(1));
    if (files.size() == 1) {
        const std::vector<std::string> expected = {"0",
                                                   mode == 0 ? "upgrade" : "file",
                                                   mode == 0 ? "" : path,
                                                   std::to_string(size),
                                                   std::to_string(size),
                                                   e2e::digest_hex(e2e::fnv1a(sent))};
        E2E_CHECK(files[0] == expected);
    }
    E2E_CHECK(e2e::read_bytes(dir + "/file0.bin") == sent);

    // The announcement in one frame, then the data frames; never a zero-length
    // transfer, also after a frame of exactly 1024 bytes.
    std::vector<uint32_t> expected_lengths = {mode == 0 ? 56u : 312u};
    const std::vector<uint32_t> data =
        e2e::frame_lengths(static_cast<uint32_t>(size), e2e::frame_size(out_size));
    expected_lengths.insert(expected_lengths.end(), data.begin(), data.end());
    std::vector<uint32_t> got_lengths;
    for (const auto &row : e2e::read_table(dir + "/transfers.tsv")) {
        got_lengths.push_back(static_cast<uint32_t>(std::stoul(row[0])));
    }
    E2E_CHECK(got_lengths == expected_lengths);
    E2E_CHECK(e2e::read_lines(dir + "/faults.log").empty());
}

}  // namespace

int main(int argc, char **argv) {
    return e2e::main_of(argc, argv,
                        {"MODE SIZE PATH",
                         [](char **a) {
                             run(static_cast<uint32_t>(e2e::number(a[0])),
                                 static_cast<size_t>(e2e::number(a[1])), a[2]);
                         }},
                        {"STATE_DIR MODE SIZE PATH OUT_SIZE", [](char **a) {
                             check(a[0], static_cast<uint32_t>(e2e::number(a[1])),
                                   static_cast<size_t>(e2e::number(a[2])), a[3],
                                   static_cast<uint32_t>(e2e::number(a[4])));
                         }});
}
