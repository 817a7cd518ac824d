// SPDX-License-Identifier: MIT
// Sending a file or a firmware image: the announcement and the data frames
// byte by byte, the figures line, progress in both modes, the name field, the
// upgrade's status phase, refusals and failed writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "common/bytes.h"
#include "model/frames.h"
#include "protocol/format.h"
#include "request_bench.h"
#include "usb/session.h"

namespace qlhid::requests {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kModeUpgrade = 0;
constexpr uint32_t kModeFile = 1;

// Bytes that differ from frame to frame, so a misplaced piece shows.
Bytes pattern(size_t length) {
    Bytes data(length);
    for (size_t i = 0; i < length; ++i) {
        data[i] = static_cast<uint8_t>(i * 13 + i / 256 + 1);
    }
    return data;
}

// One written frame, read back field by field.
struct Frame {
    size_t transfer = 0;
    uint32_t header_len = 0, total_len = 0, payload_len = 0, frame_count = 0, frame_index = 0;
    uint8_t sub_protocol = 0;
    uint32_t reserved = 0;
    uint32_t checksum = 0;
    uint32_t sum = 0;  // of the bytes after the header
    Bytes payload;
};

Frame read_frame(const Bytes &transfer) {
    Frame frame;
    frame.transfer = transfer.size();
    if (transfer.size() < 36) {
        return frame;
    }
    frame.header_len = get_u32(&transfer[8]);
    frame.total_len = get_u32(&transfer[12]);
    frame.payload_len = get_u32(&transfer[16]);
    frame.frame_count = get_u32(&transfer[20]);
    frame.frame_index = get_u32(&transfer[24]);
    frame.sub_protocol = transfer[28];
    frame.reserved = transfer[29] | transfer[30] << 8 | transfer[31] << 16;
    frame.checksum = get_u32(&transfer[32]);
    frame.payload.assign(transfer.begin() + 36, transfer.end());
    for (uint8_t byte : frame.payload) {
        frame.sum += byte;
    }
    return frame;
}

Bytes message_header(uint16_t type, uint32_t data_len) {
    Bytes header = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), 12, 0};
    const Bytes len = le32(data_len);
    header.insert(header.end(), len.begin(), len.end());
    header.insert(header.end(), 4, 0);
    return header;
}

// Checks that `transfers` are the data frames of `file` in a message of
// `type`, cut at `capacity`.
void expect_data_frames(const std::vector<Bytes> &transfers, uint16_t type, const Bytes &file,
                        uint32_t capacity) {
    Bytes message = message_header(type, static_cast<uint32_t>(file.size()));
    message.insert(message.end(), file.begin(), file.end());
    const uint32_t count = static_cast<uint32_t>((message.size() + capacity - 1) / capacity);
    ASSERT_EQ(transfers.size(), count);
    Bytes joined;
    for (uint32_t k = 0; k < count; ++k) {
        SCOPED_TRACE("data frame " + std::to_string(k));
        const Frame frame = read_frame(transfers[k]);
        ASSERT_TRUE(frame_magic_matches(transfers[k].data()));
        EXPECT_EQ(frame.header_len, 36u);
        EXPECT_EQ(frame.total_len, message.size());
        EXPECT_EQ(frame.payload_len, frame.payload.size());
        EXPECT_EQ(frame.payload_len, k + 1 < count ? capacity : message.size() - k * capacity);
        EXPECT_EQ(frame.frame_count, count);
        EXPECT_EQ(frame.frame_index, k);
        EXPECT_EQ(frame.sub_protocol, 1);
        EXPECT_EQ(frame.reserved, 0u);
        EXPECT_EQ(frame.checksum, frame.sum);
        joined.insert(joined.end(), frame.payload.begin(), frame.payload.end());
    }
    EXPECT_EQ(joined, message);
}

// What the progress function saw.
struct Progress {
    std::vector<int32_t> percents;
    bool lock_held_each_time = true;
};

void record_progress(void *user, int32_t percent) {
    auto *progress = static_cast<Progress *>(user);
    progress->percents.push_back(percent);
    progress->lock_held_each_time &= bench::lock_counters().held == 1;
}

std::vector<int32_t> head(const std::vector<int32_t> &values, size_t count) {
    return std::vector<int32_t>(
        values.begin(), values.begin() + static_cast<ptrdiff_t>(std::min(count, values.size())));
}

// The announcement always travels in one frame, whatever the write size. The
// virtual module takes a frame only up to its own packet size, so below that
// the transfers are checked as written and not as the module saw them.
bool module_takes_announcement(uint16_t write_size, uint32_t mode) {
    return 36u + (mode == 0 ? 20u : 276u) <= write_size;
}

// The module's status run after an image: what the progress function makes of it.
const std::vector<int32_t> kStatusRunProgress = {33, 50, 66, 66, 83, 100};

class SendFileTest : public RequestTest {
  protected:
    void SetUp() override {
        RequestTest::SetUp();
        open(64, 1024);
        // Relative paths keep the names in the announcement the same on every
        // host; each test works in a folder of its own.
        std::mt19937_64 random(
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        for (;;) {
            dir_ = fs::temp_directory_path() / ("qlhid-send-file-" + std::to_string(random()));
            std::error_code error;
            if (fs::create_directory(dir_, error)) {
                break;
            }
            ASSERT_FALSE(error) << error.message();
        }
        previous_dir_ = fs::current_path();
        fs::current_path(dir_);
    }

    void TearDown() override {
        fs::current_path(previous_dir_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        RequestTest::TearDown();
    }

    // Writes `bytes` to the relative `path`, making its folders.
    static void write_file(const std::string &path, const Bytes &bytes) {
        const fs::path file(path);
        if (file.has_parent_path()) {
            fs::create_directories(file.parent_path());
        }
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << path;
    }

    // Sends the file and tells how the call went.
    CallTrace send(uint32_t mode, const char *path, Progress *progress = nullptr) {
        return trace([&](QLHID_Session *s) {
            return QLHID_SendFile(s, mode, path, progress != nullptr ? record_progress : nullptr,
                                  progress);
        });
    }

    // The module's answer to the image: these messages instead of its own.
    void script_status_run(const std::vector<sim::OutMessage> &messages) {
        module().script_packets(
            sim::message_packets(messages, sim::read_capacity(module().description())));
    }

  private:
    fs::path dir_;
    fs::path previous_dir_;
};

// The upgrade announcement of a 2000-byte image, as the module must see it.
const Bytes kUpgradeAnnouncement = {
    0xFF, 0x55, 0xFF, 0xAA, 0x41, 0x52, 0x54, 0x4F, 0x24, 0x00, 0x00, 0x00, 0x14, 0x00,
    0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x9B, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x08, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x75, 0x70, 0x67, 0x64, 0xD0, 0x07, 0x00, 0x00};

// What each mode's send of a 2000-byte file shows alike: success, its line,
// and four transfers (the announcement, then the file in three data frames).
// Gives the transfers.
#define SEND_2000_BYTES(mode, content, progress, trace, transfers)         \
    write_file("image.bin", content);                                      \
    const CallTrace trace = send(mode, "image.bin", &progress);            \
    EXPECT_EQ(trace.status, QLHID_SUCCESS);                                \
    EXPECT_EQ(bench::standard_output_text(),                               \
              "File size:2000 Payload len:988 Frame num:3 Last len:36\n"); \
    const std::vector<Bytes> transfers = module().out_transfers();         \
    ASSERT_EQ(transfers.size(), 4u);                                       \
    expect_data_frames({transfers.begin() + 1, transfers.end()}, mode, content, 988)

TEST_F(SendFileTest, AnUpgradeOfA2000ByteImageGoesOutByteForByte) {
    QLHID_BENCH_LIBUSB01_ONLY();
    const Bytes image = pattern(2000);
    Progress progress;
    SEND_2000_BYTES(kModeUpgrade, image, progress, t, transfers);
    EXPECT_EQ(transfers[0], kUpgradeAnnouncement);
    EXPECT_EQ(transfers[1].size(), 1024u);
    EXPECT_EQ(transfers[2].size(), 1024u);
    EXPECT_EQ(transfers[3].size(), 72u);

    // 11, 22 and 33 from the frames, then the module's status texts.
    std::vector<int32_t> expected = {11, 22, 33};
    expected.insert(expected.end(), kStatusRunProgress.begin(), kStatusRunProgress.end());
    EXPECT_EQ(progress.percents, expected);
    EXPECT_TRUE(progress.lock_held_each_time);

    // The status phase reads only after the last frame is out.
    const std::vector<bench::UsbCall> calls = bench::calls();
    size_t last_write = 0, first_read = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (bench::is_write(calls[i])) {
            last_write = i;
        } else if (bench::is_read(calls[i]) && first_read == calls.size()) {
            first_read = i;
        }
    }
    EXPECT_LT(last_write, first_read);
    EXPECT_GT(t.reads, 0u);
    expect_lock_use(t, LockUse::kOneTurnForEveryTransfer);

    const std::vector<sim::ReceivedFile> files = module().files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].upgrade);
    EXPECT_EQ(files[0].announced_size, 2000u);
    EXPECT_EQ(files[0].bytes, image);
    EXPECT_EQ(module().host_faults(), std::vector<std::string>{});
}

TEST_F(SendFileTest, AFileTransferAnnouncesTheNameAndAwaitsNothing) {
    QLHID_BENCH_LIBUSB01_ONLY();
    const Bytes file = pattern(2000);
    Progress progress;
    SEND_2000_BYTES(kModeFile, file, progress, t, transfers);

    Bytes announcement = message_header(1, 264);
    for (const Bytes &part : {bytes_of("file"), le32(2000), bytes_of("image.bin")}) {
        announcement.insert(announcement.end(), part.begin(), part.end());
    }
    announcement.resize(276, 0);
    ASSERT_EQ(transfers[0].size(), 312u);
    const Frame frame = read_frame(transfers[0]);
    EXPECT_TRUE(frame_magic_matches(transfers[0].data()));
    EXPECT_EQ(frame.header_len, 36u);
    EXPECT_EQ(frame.total_len, 276u);
    EXPECT_EQ(frame.payload_len, 276u);
    EXPECT_EQ(frame.frame_count, 1u);
    EXPECT_EQ(frame.frame_index, 0u);
    EXPECT_EQ(frame.sub_protocol, 1);
    EXPECT_EQ(frame.checksum, frame.sum);
    EXPECT_EQ(frame.payload, announcement);

    EXPECT_EQ(progress.percents, (std::vector<int32_t>{33, 66, 100}));
    EXPECT_TRUE(progress.lock_held_each_time);
    EXPECT_EQ(t.reads, 0u);
    expect_lock_use(t, LockUse::kOneTurn);

    const std::vector<sim::ReceivedFile> files = module().files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_FALSE(files[0].upgrade);
    EXPECT_EQ(files[0].name, "image.bin");
    EXPECT_EQ(files[0].bytes, file);
}

TEST_F(SendFileTest, FramesAreCutAtTheWriteSizeWithoutZeroLengthTransfers) {
    const struct {
        uint16_t write_size;
        uint32_t mode;
        size_t file_size;
        std::vector<size_t> transfers;  // data frames only
        const char *line;
        std::vector<int32_t> progress;  // of the frames
    } cases[] = {
        {1024,
         kModeFile,
         976,
         {1024},
         "File size:976 Payload len:988 Frame num:1 Last len:0\n",
         {100}},
        {1024,
         kModeUpgrade,
         976,
         {1024},
         "File size:976 Payload len:988 Frame num:1 Last len:0\n",
         {33}},
        {1024, kModeFile, 1, {49}, "File size:1 Payload len:988 Frame num:1 Last len:13\n", {100}},
        {1024,
         kModeFile,
         977,
         {1024, 37},
         "File size:977 Payload len:988 Frame num:2 Last len:1\n",
         {50, 100}},
        {1024,
         kModeFile,
         1964,
         {1024, 1024},
         "File size:1964 Payload len:988 Frame num:2 Last len:0\n",
         {50, 100}},
        {64,
         kModeFile,
         100,
         {64, 64, 64, 64},
         "File size:100 Payload len:28 Frame num:4 Last len:0\n",
         {25, 50, 75, 100}},
        {64,
         kModeUpgrade,
         100,
         {64, 64, 64, 64},
         "File size:100 Payload len:28 Frame num:4 Last len:0\n",
         {8, 16, 25, 33}},
        {64,
         kModeFile,
         17,
         {64, 37},
         "File size:17 Payload len:28 Frame num:2 Last len:1\n",
         {50, 100}},
        {48,
         kModeFile,
         1,
         {48, 37},
         "File size:1 Payload len:12 Frame num:2 Last len:1\n",
         {50, 100}},
        {48,
         kModeFile,
         24,
         {48, 48, 48},
         "File size:24 Payload len:12 Frame num:3 Last len:0\n",
         {33, 66, 100}},
        {2048,
         kModeFile,
         976,
         {1024},
         "File size:976 Payload len:2012 Frame num:1 Last len:988\n",
         {100}},
        {2048,
         kModeFile,
         2000,
         {2048},
         "File size:2000 Payload len:2012 Frame num:1 Last len:0\n",
         {100}},
        {2048,
         kModeFile,
         4013,
         {2048, 2048, 37},
         "File size:4013 Payload len:2012 Frame num:3 Last len:1\n",
         {33, 66, 100}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        open(64, c.write_size);
        const Bytes file = pattern(c.file_size);
        write_file("data.bin", file);
        Progress progress;
        const CallTrace t = send(c.mode, "data.bin", &progress);
        EXPECT_EQ(t.status, QLHID_SUCCESS);
        EXPECT_EQ(bench::standard_output_text(), c.line);

        const std::vector<Bytes> transfers = module().out_transfers();
        ASSERT_EQ(transfers.size(), c.transfers.size() + 1);
        std::vector<size_t> lengths;
        for (size_t i = 1; i < transfers.size(); ++i) {
            lengths.push_back(transfers[i].size());
        }
        EXPECT_EQ(lengths, c.transfers);
        expect_data_frames({transfers.begin() + 1, transfers.end()}, static_cast<uint16_t>(c.mode),
                           file, c.write_size - 36u);
        EXPECT_EQ(head(progress.percents, c.progress.size()), c.progress);
        if (module_takes_announcement(c.write_size, c.mode)) {
            const std::vector<sim::ReceivedFile> files = module().files();
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0].bytes, file);
        }
    }
}

TEST_F(SendFileTest, TheNameIsWhatFollowsTheLastBackslash) {
    // In code page 932 "\x95\x5C" is one character whose second byte is the
    // backslash's; the path is read character by character.
    const std::vector<std::pair<uint8_t, uint8_t>> cp932 = {{0x81, 0x9F}, {0xE0, 0xFC}};
    const struct {
        const char *path;
        const char *name;
        bool two_byte_code_page;
    } cases[] = {
        {"image.bin", "image.bin", false},
        {"sub\\image.bin", "image.bin", false},
        {"a\\b\\c.bin", "c.bin", false},
        {"fwd/b.bin", "fwd/b.bin", false},
        {"fwd/x\\y.bin", "y.bin", false},
        {"x\\name with spaces;,.bin", "name with spaces;,.bin", false},
#if !defined(_WIN32)
        // A file name may end in a backslash here; Windows reads that as a folder.
        {"trail\\", "", false},
        // Windows reads the paths below in its own code page, not the bench's
        // (the Windows tests send such names under code page 932). Byte
        // strings: every 0x5C byte is a backslash.
        {"d\\\x95\x5C.bin", ".bin", false},
        {"d\\\x95\x5C.bin", "\x95\x5C.bin", true},
        {"\x83\x5C\x95\x5C", "\x83\x5C\x95\x5C", true},
        {"\x95\x5C\\x.bin", "x.bin", true},
        {"\x95\x5C\x5C\x83\x5C.bin", "\x83\x5C.bin", true},
        {"a\\b\\\x5C\x95", "\x95", true},  // a lead byte last is a character of its own
        {"\xE0\x41\\\xFC\x5C\x5C.bin", ".bin", true},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        open(64, 1024);
        bench::set_lead_bytes(c.two_byte_code_page ? cp932
                                                   : std::vector<std::pair<uint8_t, uint8_t>>{});
        write_file(c.path, pattern(10));
        ASSERT_EQ(send(kModeFile, c.path).status, QLHID_SUCCESS);
        const std::vector<Bytes> transfers = module().out_transfers();
        ASSERT_FALSE(transfers.empty());
        ASSERT_EQ(transfers[0].size(), 312u);
        // The 256-byte field: the name, then zero bytes to its end.
        Bytes field = bytes_of(c.name);
        field.resize(256, 0);
        EXPECT_EQ(Bytes(transfers[0].begin() + 56, transfers[0].end()), field);
        const std::vector<sim::ReceivedFile> files = module().files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].name, c.name);
    }
}

TEST_F(SendFileTest, RefusedBeforeAnythingIsSent) {
    write_file("empty.bin", {});
    write_file("d/" + std::string(253, 'n'), pattern(5));  // a name of 255 bytes
    write_file("d/" + std::string(254, 'n'), pattern(5));  // a name of 256 bytes
    const std::string name255 = "d/" + std::string(253, 'n');
    const std::string name256 = "d/" + std::string(254, 'n');
    const std::string name256_after_backslash = "d\\" + std::string(256, 'n');
    Progress unused;
    // Each case: with a session or none, the mode, the path, with the progress
    // callback or without, and the status it gives.
    const struct {
        const char *label;
        bool no_session;
        uint32_t mode;
        const char *path;
        bool progress;
        int32_t status;
    } cases[] = {
        {"no session", true, 1, "empty.bin", false, QLHID_ERROR_INVALID_PARAM},
        {"no path", false, 1, nullptr, false, QLHID_ERROR_INVALID_PARAM},
        {"mode 2", false, 2, "empty.bin", false, QLHID_ERROR_INVALID_PARAM},
        {"mode -1", false, UINT32_MAX, "empty.bin", false, QLHID_ERROR_INVALID_PARAM},
        {"a name of 256 bytes", false, 1, name256.c_str(), false, QLHID_ERROR_INVALID_PARAM},
        {"256 bytes after the backslash", false, 1, name256_after_backslash.c_str(), false,
         QLHID_ERROR_INVALID_PARAM},
        {"empty file, upgrade", false, 0, "empty.bin", true, QLHID_ERROR_FILE_EMPTY},
        {"empty file, transfer", false, 1, "empty.bin", true, QLHID_ERROR_FILE_EMPTY},
        {"missing file", false, 1, "missing.bin", true, QLHID_ERROR_FILE_OPEN},
        {"missing folder", false, 0, "none/x.bin", true, QLHID_ERROR_FILE_OPEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const CallTrace t = trace([&](QLHID_Session *s) {
            return QLHID_SendFile(c.no_session ? nullptr : s, c.mode, c.path,
                                  c.progress ? record_progress : nullptr,
                                  c.progress ? &unused : nullptr);
        });
        EXPECT_EQ(t.status, c.status);
        EXPECT_EQ(t.writes + t.reads, 0u);
        EXPECT_EQ(t.lock_takes, 0u);
        EXPECT_EQ(bench::standard_output_text(), "");
        EXPECT_TRUE(unused.percents.empty());
    }

    // The neighbours of the name limit go through: 255 bytes in a transfer,
    // any length in an upgrade, which sends no name.
    EXPECT_EQ(QLHID_SendFile(session(), 1, name255.c_str(), nullptr, nullptr), QLHID_SUCCESS);
    EXPECT_EQ(QLHID_SendFile(session(), 0, name256.c_str(), nullptr, nullptr), QLHID_SUCCESS);
    const std::vector<sim::ReceivedFile> files = module().files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, name255);
    EXPECT_TRUE(files[1].upgrade);
}

TEST_F(SendFileTest, RefusesAFileOf2GiBAndAFrameTooSmallForTheHeader) {
    write_file("small.bin", pattern(5));
    { std::ofstream create("huge.bin", std::ios::binary); }
    fs::resize_file("huge.bin", uint64_t{1} << 31);  // sparse: takes no room
    const CallTrace huge = send(kModeFile, "huge.bin");
    EXPECT_EQ(huge.status, QLHID_ERROR_INVALID_PARAM);
    EXPECT_EQ(huge.writes, 0u);
    EXPECT_EQ(huge.lock_takes, 0u);
    EXPECT_EQ(bench::standard_output_text(), "");

    // Sessions open only with a write size of 48 or more; one below that
    // cannot carry the message header in the first frame.
    DeviceSession *raw = session_of(session());
    const int32_t write_size = raw->write_frame_size;
    raw->write_frame_size = 47;
    const CallTrace tiny = send(kModeFile, "small.bin");
    raw->write_frame_size = write_size;
    EXPECT_EQ(tiny.status, QLHID_ERROR_INVALID_PARAM);
    EXPECT_EQ(tiny.writes, 0u);
    EXPECT_EQ(tiny.lock_takes, 0u);
}

TEST_F(SendFileTest, TheStatusPhaseReadsTextsUntilTheUpgradeIsComplete) {
    using sim::text_message;
    const std::string long_complete = "upgrade complete" + std::string(1007, '.');  // 1023 bytes
    const struct {
        const char *label;
        std::vector<sim::OutMessage> statuses;
        bool with_progress;
        int32_t status;
        std::vector<int32_t> progress;  // after the frames' 33
    } cases[] = {
        {"two-field texts",
         {text_message(0, "stage:0,progress:50"), text_message(2, "stage:1,progress:50"),
          text_message(3, "stage:0,progress:0"), text_message(8, "stage:2,progress:100"),
          text_message(10, "x:0,y:-3"), text_message(0, "upgrade complete")},
         true,
         QLHID_SUCCESS,
         {50, 83, 83, 100, 100}},  // kept within 0..100, never going back
        {"numbers far out of range",
         {text_message(0, "stage:0,progress:-999999"),
          text_message(0, "stage:1,progress:2147483647"), text_message(0, "upgrade complete")},
         true,
         QLHID_SUCCESS,
         {33, 100}},
        {"other shapes are passed over",
         {text_message(0, "stage:0,progress:40,extra:1"), text_message(0, "stage0,progress:40"),
          text_message(0, "stage:0:1,progress:40"), text_message(0, ""),
          text_message(0, "stage:1,progress:40"), text_message(0, "upgrade complete")},
         true,
         QLHID_SUCCESS,
         {80}},
        {"an answer without text repeats the last text; an acknowledgement reads as ok",
         {text_message(0, "stage:0,progress:20"), sim::OutMessage{7, {0}, 0},
          sim::OutMessage{5, {1, 2}, 0}, sim::OutMessage{9, {1, 2, 3, 4}, 0},
          text_message(0, "upgrade complete")},
         true,
         QLHID_SUCCESS,
         {40, 40, 40}},
        {"completion ends the call, whatever the text holds",
         {text_message(0, "stage:0,progress:10"),
          text_message(0, "stage:1,progress:90 upgrade complete"),
          text_message(0, "stage:1,progress:95")},
         true,
         QLHID_SUCCESS,
         {36}},
        {"a completion of 1023 bytes", {text_message(0, long_complete)}, true, QLHID_SUCCESS, {}},
        {"a text of 1024 bytes",
         {text_message(0, long_complete + ".")},
         true,
         QLHID_ERROR_BUFFER_TOO_SMALL,
         {}},
        {"the module reports failure",
         {text_message(0, "stage:0,progress:10"), sim::OutMessage{7, {1}, 0}},
         true,
         QLHID_ERROR_DEVICE_FAILED,
         {36}},
        {"the module falls silent",
         {text_message(0, "stage:1,progress:10")},
         true,
         QLHID_ERROR_TIMEOUT,
         {70}},
        {"no progress function, completed",
         {text_message(0, "stage:0,progress:10"), text_message(0, "upgrade complete")},
         false,
         QLHID_SUCCESS,
         {}},
        {"no progress function, silent",
         {text_message(0, "stage:0,progress:10")},
         false,
         QLHID_ERROR_TIMEOUT,
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        open(64, 1024);
        write_file("image.bin", pattern(1500));
        script_status_run(c.statuses);
        Progress progress;
        const CallTrace t = send(kModeUpgrade, "image.bin", c.with_progress ? &progress : nullptr);
        EXPECT_EQ(t.status, c.status);
        std::vector<int32_t> expected;
        if (c.with_progress) {
            expected = {16, 33};
            expected.insert(expected.end(), c.progress.begin(), c.progress.end());
        }
        EXPECT_EQ(progress.percents, expected);
        expect_lock_use(t, LockUse::kLeftFree);
        EXPECT_EQ(module().files().size(), 1u);
    }
}

TEST_F(SendFileTest, EachStatusIsAwaitedFor1000Ms) {
    write_file("image.bin", pattern(100));
    // The IN endpoint halts: every read fails at once.
    bench::fail_reads_from(0, bench::kErrPipe);
    const CallTrace t = send(kModeUpgrade, "image.bin");
    EXPECT_EQ(t.status, QLHID_ERROR_TIMEOUT);
    EXPECT_EQ(t.elapsed_ms, 1000u);
    expect_lock_use(t, LockUse::kLeftFree);
}

TEST_F(SendFileTest, AFrameNotWrittenEndsTheCall) {
    QLHID_BENCH_LIBUSB01_ONLY();
    const struct {
        const char *label;
        uint32_t mode;
        uint32_t failing_write;  // 0 is the announcement
        int result;
        std::vector<int32_t> progress;
    } cases[] = {
        {"upgrade: second data frame cut short", kModeUpgrade, 2, 1000, {11}},
        {"upgrade: second data frame fails", kModeUpgrade, 2, -110, {11}},
        {"upgrade: announcement", kModeUpgrade, 0, -19, {}},
        {"upgrade: first data frame", kModeUpgrade, 1, 0, {}},
        {"transfer: announcement cut short", kModeFile, 0, 311, {}},
        {"transfer: last data frame", kModeFile, 3, -32, {33, 66}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        open(64, 1024);
        write_file("image.bin", pattern(2000));
        module().fail_writes_from(c.failing_write, c.result);
        Progress progress;
        const CallTrace t = send(c.mode, "image.bin", &progress);
        EXPECT_EQ(t.status, QLHID_ERROR_SEND_FAILED);
        EXPECT_EQ(t.writes, c.failing_write + 1u);
        EXPECT_EQ(t.reads, 0u);
        EXPECT_EQ(progress.percents, c.progress);
        EXPECT_EQ(bench::standard_output_text(),
                  "File size:2000 Payload len:988 Frame num:3 Last len:36\n");
        expect_lock_use(t, LockUse::kOneTurn);
        EXPECT_TRUE(module().files().empty());
    }
}

TEST_F(SendFileTest, TheModuleReceivesExactlyTheFileSent) {
    std::mt19937 random(20240102);
    Bytes file(100000);
    for (uint8_t &byte : file) {
        byte = static_cast<uint8_t>(random());
    }
    write_file("random.bin", file);
    const struct {
        uint32_t mode;
        uint16_t write_size;
    } cases[] = {{kModeUpgrade, 64}, {kModeFile, 1024}, {kModeUpgrade, 1024}, {kModeFile, 2048}};
    for (const auto &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", write size " +
                     std::to_string(c.write_size));
        ASSERT_TRUE(module_takes_announcement(c.write_size, c.mode));
        open(64, c.write_size);
        Progress progress;
        ASSERT_EQ(send(c.mode, "random.bin", &progress).status, QLHID_SUCCESS);
        const std::vector<sim::ReceivedFile> files = module().files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].announced_size, file.size());
        EXPECT_EQ(files[0].received_size, file.size());
        EXPECT_EQ(files[0].bytes, file);
        EXPECT_EQ(files[0].digest, sim::file_digest(sim::kDigestStart, file.data(), file.size()));
        // One progress call a frame, rising to the mode's share.
        const uint32_t capacity = c.write_size - 36u;
        const uint32_t frames = (100000 + 12 + capacity - 1) / capacity;
        const std::vector<int32_t> transfer = head(progress.percents, frames);
        ASSERT_EQ(transfer.size(), frames);
        EXPECT_TRUE(std::is_sorted(transfer.begin(), transfer.end()));
        EXPECT_EQ(transfer.back(), c.mode == kModeFile ? 100 : 33);
        EXPECT_EQ(module().host_faults(), std::vector<std::string>{});
    }
}

// A module that keeps talking without finishing the upgrade is cut off: when
// its progress has not risen for QLHID_UPGRADE_STALL_MS, and at the latest
// QLHID_UPGRADE_LIMIT_MS after the status phase began. A module whose progress
// rises once a minute is never cut off by the first.
TEST_F(SendFileTest, TheStatusPhaseIsBounded) {
    using sim::text_message;
    constexpr uint32_t kEvery = 900;
    // A status text every 900 ms whose percentage rises by one a minute.
    auto rising = [](uint32_t minutes) {
        std::vector<sim::OutMessage> run;
        for (uint32_t at = kEvery; at <= minutes * 60000u; at += kEvery) {
            run.push_back(
                text_message(0, "stage:0,progress:" + std::to_string(at / 60000), kEvery));
        }
        return run;
    };
    auto repeated = [](const sim::OutMessage &message, uint32_t until_ms) {
        return std::vector<sim::OutMessage>(until_ms / kEvery + 50, message);
    };
    std::vector<sim::OutMessage> finishing = rising(50);
    finishing.push_back(text_message(0, "upgrade complete", kEvery));
    const struct {
        const char *label;
        std::vector<sim::OutMessage> statuses;
        int32_t status;
        uint32_t at_least_ms;
        uint32_t at_most_ms;
        const char *detail;  // QLHID_LastError() after a time-out
    } cases[] = {
        {"the same text over and over",
         repeated(text_message(0, "stage:0,progress:10", kEvery), QLHID_UPGRADE_STALL_MS),
         QLHID_ERROR_TIMEOUT, QLHID_UPGRADE_STALL_MS + kEvery, QLHID_UPGRADE_STALL_MS + kEvery + 10,
         "the upgrade's progress has not risen for 180000 ms"},
        {"other messages over and over",
         repeated(sim::OutMessage{5, {1}, kEvery}, QLHID_UPGRADE_STALL_MS), QLHID_ERROR_TIMEOUT,
         QLHID_UPGRADE_STALL_MS, QLHID_UPGRADE_STALL_MS + 10,
         "the upgrade's progress has not risen for 180000 ms"},
        {"rising once a minute, then complete", finishing, QLHID_SUCCESS, 50 * 60000,
         50 * 60000 + kEvery, nullptr},
        {"rising once a minute for ever", rising(QLHID_UPGRADE_LIMIT_MS / 60000 + 1),
         QLHID_ERROR_TIMEOUT, QLHID_UPGRADE_LIMIT_MS, QLHID_UPGRADE_LIMIT_MS + 10,
         "the upgrade did not complete within 3600000 ms"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        open(64, 1024);
        write_file("image.bin", pattern(100));
        script_status_run(c.statuses);
        Progress progress;
        const CallTrace t = send(kModeUpgrade, "image.bin", &progress);
        EXPECT_EQ(t.status, c.status);
        if (c.detail != nullptr) {
            EXPECT_STREQ(QLHID_LastError(), c.detail);
        }
        EXPECT_GE(t.elapsed_ms, c.at_least_ms);
        EXPECT_LE(t.elapsed_ms, c.at_most_ms);
        EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));
        expect_lock_use(t, LockUse::kLeftFree);
    }
}

// Spoilt frames near a limit of the status phase keep the wait for a text
// going (frames come, none whole), so only the limit can end it, and it ends
// it when it is reached: no wait for a text is given longer than the nearer
// of the two limits leaves.
TEST_F(SendFileTest, TheStatusPhaseEndsAtItsLimitsThroughATrickleOfSpoiltFrames) {
    constexpr uint32_t kEvery = 900;
    const uint32_t capacity = sim::read_capacity(module().description());
    // A one-frame message whose checksum is wrong.
    const std::vector<sim::InPacket> spoilt = sim::to_packets(
        sim::faulty_message(sim::FrameFault::kBadChecksum, 0, bytes_of("x"), capacity), kEvery);
    ASSERT_EQ(spoilt.size(), 1u);
    // A message every 900 ms: of another type (or, `rising`, a status text
    // whose percentage rises once a minute) until 20 s before `limit_ms`,
    // then spoilt frames until 40 s after it.
    auto trickle = [&](uint32_t limit_ms, bool rising) {
        std::vector<sim::OutMessage> whole;
        std::vector<sim::InPacket> packets;
        for (uint32_t at = kEvery; at <= limit_ms + 40000; at += kEvery) {
            std::vector<sim::InPacket> more = spoilt;
            if (at < limit_ms - 20000) {
                const sim::OutMessage message =
                    rising && at % 60000 < kEvery
                        ? sim::text_message(0, "stage:0,progress:" + std::to_string(at / 60000),
                                            kEvery)
                        : sim::OutMessage{5, {1}, kEvery};
                more = sim::message_packets({message}, capacity);
            }
            packets.insert(packets.end(), more.begin(), more.end());
        }
        return packets;
    };
    const struct {
        const char *label;
        std::vector<sim::InPacket> packets;
        uint32_t limit_ms;
        const char *detail;
    } cases[] = {
        {"other messages, then spoilt frames: the stall limit",
         trickle(QLHID_UPGRADE_STALL_MS, false), QLHID_UPGRADE_STALL_MS,
         "the upgrade's progress has not risen for 180000 ms"},
        {"rising once a minute, then spoilt frames: the overall limit",
         trickle(QLHID_UPGRADE_LIMIT_MS, true), QLHID_UPGRADE_LIMIT_MS,
         "the upgrade did not complete within 3600000 ms"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        open(64, 1024);
        write_file("image.bin", pattern(100));
        module().script_packets(c.packets);
        const CallTrace t = send(kModeUpgrade, "image.bin");
        EXPECT_EQ(t.status, QLHID_ERROR_TIMEOUT);
        EXPECT_STREQ(QLHID_LastError(), c.detail);
        EXPECT_GE(t.elapsed_ms, c.limit_ms);
        EXPECT_LE(t.elapsed_ms, c.limit_ms + 10);
        EXPECT_EQ(t.locks_held_after, 0u);
    }
}

// The size measured at the start is the size sent: a file that grows is sent
// as measured; one that shrinks stops the transfer with QLHID_ERROR_FILE_OPEN.
// Either way no frame carries more than announced, or nothing.
TEST_F(SendFileTest, AFileThatChangesWhileSentIsSentAsMeasuredOrFails) {
    struct Change {
        fs::path path;
        bool grow;
        bool done = false;
    };
    auto change_once = [](void *user, int32_t) {
        auto *change = static_cast<Change *>(user);
        if (change->done) {
            return;
        }
        change->done = true;
        if (change->grow) {
            std::ofstream(change->path, std::ios::binary | std::ios::app) << std::string(5000, 'x');
        } else {
            fs::resize_file(change->path, 1000);
        }
    };
    const Bytes original = pattern(300000);  // larger than the blocks the file is read in
    for (const bool grow : {true, false}) {
        SCOPED_TRACE(grow ? "grows" : "shrinks");
        open(64, 64);
        write_file("changing.bin", original);
        Change change{fs::absolute("changing.bin"), grow};
        const int32_t status =
            QLHID_SendFile(session(), kModeFile, "changing.bin", change_once, &change);
        EXPECT_EQ(status, grow ? QLHID_SUCCESS : QLHID_ERROR_FILE_OPEN);
        if (!grow) {
            EXPECT_STREQ(QLHID_LastError(), "changing.bin ended before its 300000 bytes were sent");
        }
        const std::vector<std::vector<uint8_t>> written = module().out_transfers();
        ASSERT_FALSE(written.empty());
        for (size_t i = 1; i < written.size(); ++i) {
            ASSERT_GE(written[i].size(), kFrameHeaderSize + 1) << "write " << i;
            const FrameHeader header = decode_frame_header(written[i].data());
            EXPECT_GE(header.payload_len, 1u) << "write " << i;
            EXPECT_EQ(header.total_len, original.size() + kMessageHeaderSize);
        }
        EXPECT_EQ(module().host_faults(), std::vector<std::string>{});
        const std::vector<sim::ReceivedFile> files = module().files();
        if (grow) {
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0].bytes, original);
        } else {
            EXPECT_TRUE(files.empty());
        }
    }
}

// A FIFO would hold a blocking open for ever, a directory is no file: both are
// refused with QLHID_ERROR_FILE_OPEN before the session's turn is taken.
TEST_F(SendFileTest, WhatIsNotARegularFileIsRefusedBeforeTheLock) {
    fs::create_directory("folder");
    std::vector<const char *> paths = {"folder"};
#if !defined(_WIN32)
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    paths.push_back("pipe");
#endif
    for (const char *path : paths) {
        SCOPED_TRACE(path);
        for (const uint32_t mode : {kModeUpgrade, kModeFile}) {
            const CallTrace t = send(mode, path);
            EXPECT_EQ(t.status, QLHID_ERROR_FILE_OPEN);
            EXPECT_EQ(t.lock_takes, 0u);
            EXPECT_EQ(t.writes + t.reads, 0u);
            EXPECT_EQ(bench::standard_output_text(), "");
        }
    }
}

}  // namespace
}  // namespace qlhid::requests
