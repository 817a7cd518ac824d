// SPDX-License-Identifier: MIT
// The virtual module model on its own, driven through its API: frames written
// the way the host writes them, packets read and checked the way the host
// reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "model/frames.h"
#include "model/module.h"
#include "protocol/format.h"
#include "qlhid.h"
#include "script/script.h"

namespace qlhid::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;

Bytes bytes_of(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

std::string text_of(const Bytes &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

ModuleDescription sized(uint16_t in_size, uint16_t out_size) {
    ModuleDescription description;
    description.in_max_packet_size = in_size;
    description.out_max_packet_size = out_size;
    return description;
}

// The frames of one message as the host writes them: cut at the write frame
// size minus the header, each transfer exactly header plus payload.
std::vector<Bytes> host_frames(uint16_t type, const Bytes &data, uint32_t write_frame_size) {
    Bytes message(kMessageHeaderSize + data.size());
    encode_message_header(message_header(type, static_cast<uint32_t>(data.size())), message.data());
    std::copy(data.begin(), data.end(), message.begin() + kMessageHeaderSize);
    const uint32_t capacity = write_frame_size - kFrameHeaderSize;
    const auto total = static_cast<uint32_t>(message.size());
    const uint32_t count = frames_for(total, capacity);
    std::vector<Bytes> frames;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t payload = i + 1 == count ? total - i * capacity : capacity;
        Bytes frame(kFrameHeaderSize + payload);
        std::memcpy(frame.data() + kFrameHeaderSize, message.data() + i * capacity, payload);
        FrameHeader header{kFrameHeaderSize,
                           total,
                           payload,
                           count,
                           i,
                           kSubProtocol,
                           payload_checksum(frame.data() + kFrameHeaderSize, payload)};
        encode_frame_header(header, frame.data());
        frames.push_back(frame);
    }
    return frames;
}

void write_all(Module &module, const std::vector<Bytes> &frames) {
    for (const Bytes &frame : frames) {
        ASSERT_EQ(module.host_write(frame.data(), frame.size()), static_cast<int>(frame.size()));
    }
}

void send(Module &module, uint16_t type, const Bytes &data) {
    write_all(module,
              host_frames(type, data, host_frame_size(module.description().out_max_packet_size)));
}

Bytes command_block(uint32_t command, uint32_t data_len) {
    Bytes block(kCommandBlockSize);
    encode_command_block(CommandBlock{command, data_len}, block.data());
    return block;
}

// A command as the host sends it: the block, then the text unless it is absent.
void send_command(Module &module, uint32_t command, const char *text = nullptr) {
    const std::string body = text != nullptr ? text : "";
    send(module, kTypeCommand, command_block(command, static_cast<uint32_t>(body.size())));
    if (text != nullptr) {
        send(module, kTypeCommand, bytes_of(body));
    }
}

struct Message {
    uint16_t type = 0;
    Bytes data;
};

// Reads every waiting packet and puts the messages together, checking each
// frame as strictly as the cutting rule allows: magic, sub-protocol, checksum,
// transfer length, every frame but the last full at the read capacity, indexes
// in order, the same totals throughout.
std::vector<Message> read_messages(Module &module) {
    const uint32_t capacity = read_capacity(module.description());
    std::vector<Message> messages;
    Bytes assembling;
    FrameHeader first{};
    InPacket packet;
    int error = 0;
    while (module.take_packet(&packet, &error)) {
        const Bytes &p = packet.bytes;
        EXPECT_GE(p.size(), kFrameHeaderSize);
        if (p.size() < kFrameHeaderSize) {
            break;
        }
        EXPECT_TRUE(frame_magic_matches(p.data()));
        const FrameHeader h = decode_frame_header(p.data());
        EXPECT_EQ(h.header_len, kFrameHeaderSize);
        EXPECT_EQ(h.sub_protocol, kSubProtocol);
        EXPECT_EQ(p.size(), kFrameHeaderSize + h.payload_len);
        EXPECT_EQ(h.checksum,
                  payload_checksum(p.data() + kFrameHeaderSize, p.size() - kFrameHeaderSize));
        EXPECT_EQ(h.frame_count, frames_for(h.total_len, capacity));
        const bool last = h.frame_index + 1 == h.frame_count;
        EXPECT_EQ(h.payload_len, last ? h.total_len - h.frame_index * capacity : capacity);
        if (h.frame_index == 0) {
            EXPECT_TRUE(assembling.empty()) << "a message started before the last one ended";
            first = h;
        } else {
            EXPECT_EQ(h.total_len, first.total_len);
            EXPECT_EQ(h.frame_count, first.frame_count);
            EXPECT_EQ(assembling.size(), static_cast<size_t>(h.frame_index) * capacity);
        }
        assembling.insert(assembling.end(), p.begin() + kFrameHeaderSize, p.end());
        if (last) {
            EXPECT_EQ(assembling.size(), h.total_len);
            const MessageHeader m = decode_message_header(assembling.data());
            EXPECT_EQ(m.data_len + kMessageHeaderSize, h.total_len);
            messages.push_back(
                Message{m.type, Bytes(assembling.begin() + kMessageHeaderSize, assembling.end())});
            assembling.clear();
        }
    }
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(assembling.empty()) << "packets ended inside a message";
    return messages;
}

// The module's one answer to the request just sent.
Message answer_of(Module &module) {
    std::vector<Message> messages = read_messages(module);
    EXPECT_EQ(messages.size(), 1u);
    return messages.empty() ? Message{} : messages.front();
}

Bytes test_pattern(size_t length) {
    Bytes data(length);
    for (size_t i = 0; i < length; ++i) {
        data[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
    }
    return data;
}

TEST(SimFrames, HostFrameSizesAndCapacities) {
    struct Case {
        uint16_t max_packet;
        uint32_t frame;
        uint32_t capacity;
    } cases[] = {{64, 64, 28},         {1024, 1024, 988}, {1025, 2048, 2012},
                 {0xFFFF, 2048, 2012}, {36, 36, 0},       {8, 8, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(host_frame_size(c.max_packet), c.frame) << c.max_packet;
        EXPECT_EQ(read_capacity(sized(c.max_packet, 64)), c.capacity) << c.max_packet;
        EXPECT_EQ(write_capacity(sized(64, c.max_packet)), c.capacity) << c.max_packet;
    }
}

TEST(SimFrames, AnswerFrameBytesAreExact) {
    // A type-10 answer "abc": one frame, total and payload 15, checksum 319.
    Module module(sized(64, 64));
    module.script_text(kTypeCommand, "abc");
    send_command(module, 22);
    InPacket packet;
    int error = 0;
    ASSERT_TRUE(module.take_packet(&packet, &error));
    const Bytes expected = {
        0xFF, 0x55, 0xFF, 0xAA, 0x41, 0x52, 0x54, 0x4F, 0x24, 0, 0, 0, 0x0F, 0, 0,   0,    0x0F,
        0,    0,    0,    1,    0,    0,    0,    0,    0,    0, 0, 1, 0,    0, 0,   0x3F, 1,
        0,    0,    0x0A, 0,    0x0C, 0,    3,    0,    0,    0, 0, 0, 0,    0, 'a', 'b',  'c'};
    EXPECT_EQ(packet.bytes, expected);
    EXPECT_FALSE(module.take_packet(&packet, &error));
}

TEST(SimFrames, AnswersAreCutAtTheHostReadCapacity) {
    struct Case {
        uint16_t in_size;
        size_t data_len;
        size_t frames;
    } cases[] = {
        {64, 0, 1},      {64, 16, 1},     {64, 17, 2},      {64, 100, 4},
        {1024, 976, 1},  {1024, 977, 2},  {1024, 1964, 2},  {1024, 5000, 6},
        {1025, 2000, 1}, {1025, 2001, 2}, {2048, 10000, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "in " << c.in_size << ", data " << c.data_len);
        Module module(sized(c.in_size, 64));
        const Bytes data = test_pattern(c.data_len);
        module.script_answer(kTypeText2, data, 40);
        send_command(module, 117);
        // The delay belongs to the first packet only.
        std::vector<InPacket> packets;
        InPacket packet;
        int error = 0;
        while (module.take_packet(&packet, &error)) {
            packets.push_back(packet);
        }
        ASSERT_EQ(packets.size(), c.frames);
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].delay_ms, i == 0 ? 40u : 0u);
            EXPECT_LE(packets[i].bytes.size(), host_frame_size(c.in_size));
            module.push_unasked({packets[i]});
        }
        const std::vector<Message> messages = read_messages(module);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].type, kTypeText2);
        EXPECT_EQ(messages[0].data, data);
    }
}

TEST(SimReassembly, HostMessagesAtEveryWriteSize) {
    struct Case {
        uint16_t out_size;
        size_t data_len;
    } cases[] = {{64, 0},     {64, 16},     {64, 17},     {64, 100},    {1024, 976},
                 {1024, 977}, {1024, 1964}, {1025, 2000}, {1025, 4025}, {2048, 6000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "out " << c.out_size << ", data " << c.data_len);
        Module module(sized(64, c.out_size));
        const Bytes data = test_pattern(c.data_len);
        const std::vector<Bytes> frames =
            host_frames(kTypeReboot, data, host_frame_size(c.out_size));
        write_all(module, frames);
        // A zero-length transfer (after a full 1024-byte packet) is recorded and ignored.
        EXPECT_EQ(module.host_write(nullptr, 0), 0);
        const std::vector<ReceivedMessage> messages = module.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].type, kTypeReboot);
        EXPECT_EQ(messages[0].data, data);
        EXPECT_EQ(messages[0].data_len, c.data_len);
        EXPECT_THAT(module.host_faults(), ::testing::IsEmpty());
        std::vector<Bytes> recorded = frames;
        recorded.push_back({});
        EXPECT_EQ(module.out_transfers(), recorded);
        EXPECT_EQ(module.out_transfer_count(), recorded.size());
    }
}

// A transfer's announcement travels as one frame whatever the write size, so a
// whole message in one frame may be longer than a packet; a frame of a message
// cut into several may not.
TEST(SimReassembly, OnlyAWholeMessageMayOutgrowAPacket) {
    const Bytes data = test_pattern(264);
    Module whole(sized(64, 64));
    write_all(whole, host_frames(kTypeReboot, data, 312));
    ASSERT_EQ(whole.messages().size(), 1u);
    EXPECT_EQ(whole.messages()[0].data, data);
    EXPECT_THAT(whole.host_faults(), ::testing::IsEmpty());

    Module split(sized(64, 64));
    write_all(split, host_frames(kTypeReboot, data, 200));
    EXPECT_THAT(split.messages(), ::testing::IsEmpty());
    ASSERT_FALSE(split.host_faults().empty());
    EXPECT_THAT(split.host_faults().front(), HasSubstr("capacity"));
}

TEST(SimReassembly, BrokenHostFramesAreRecordedAndDropped) {
    // A three-frame message at write size 64; each case spoils it one way.
    const Bytes data = test_pattern(60);
    const std::vector<Bytes> good = host_frames(kTypeReboot, data, 64);
    ASSERT_EQ(good.size(), 3u);
    auto respoil_checksum = [](Bytes &frame) {
        put_u32(frame.data() + 32,
                payload_checksum(frame.data() + kFrameHeaderSize, frame.size() - kFrameHeaderSize));
    };
    struct Case {
        const char *name;
        std::function<std::vector<Bytes>(std::vector<Bytes>)> spoil;
        const char *fault;
    } cases[] = {
        {"bad magic",
         [](std::vector<Bytes> f) {
             f[0][7] = 'X';
             return f;
         },
         "bad magic"},
        {"sub-protocol 0",
         [](std::vector<Bytes> f) {
             f[0][28] = 0;
             return f;
         },
         "sub_protocol"},
        {"checksum",
         [](std::vector<Bytes> f) {
             f[1][32] ^= 1;
             return f;
         },
         "checksum"},
        {"short frame",
         [](std::vector<Bytes> f) {
             f[0].resize(20);
             return f;
         },
         "short frame"},
        {"padded transfer",
         [](std::vector<Bytes> f) {
             f[2].resize(64);
             return f;
         },
         "payload_len"},
        {"continuation first", [](std::vector<Bytes> f) { return std::vector<Bytes>{f[1]}; },
         "without a first frame"},
        {"frame skipped",
         [](std::vector<Bytes> f) {
             return std::vector<Bytes>{f[0], f[2]};
         },
         "index expected"},
        {"total_len below 12",
         [](std::vector<Bytes> f) {
             put_u32(f[0].data() + 12, 8);
             return f;
         },
         "total_len"},
        {"frame_count wrong",
         [](std::vector<Bytes> f) {
             put_u32(f[0].data() + 20, 4);
             return f;
         },
         "frame_count"},
        {"data_len wrong",
         [&](std::vector<Bytes> f) {
             put_u32(f[0].data() + 36 + 4, 31);
             respoil_checksum(f[0]);
             return f;
         },
         "data_len"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Module module(sized(64, 64));
        const std::vector<Bytes> spoiled = c.spoil(good);
        for (const Bytes &frame : spoiled) {
            module.host_write(frame.data(), frame.size());
        }
        EXPECT_THAT(module.messages(), ::testing::IsEmpty());
        const std::vector<std::string> faults = module.host_faults();
        ASSERT_FALSE(faults.empty());
        EXPECT_THAT(faults.front(), HasSubstr("write "));
        EXPECT_THAT(faults.front(), HasSubstr(c.fault));
        // The module is not thrown off: the next good message is taken.
        write_all(module, good);
        ASSERT_EQ(module.messages().size(), 1u);
        EXPECT_EQ(module.messages()[0].data, data);
    }
}

TEST(SimReassembly, AFirstFrameStartsOverAndDropsTheIncompleteMessage) {
    Module module(sized(64, 64));
    const std::vector<Bytes> first = host_frames(kTypeReboot, test_pattern(50), 64);
    const std::vector<Bytes> second =
        host_frames(kTypeReboot, bytes_of(std::string("hert\x03\0\0\0", 8)), 64);
    write_all(module, {first[0]});
    write_all(module, second);
    ASSERT_EQ(module.messages().size(), 1u);
    EXPECT_EQ(text_of(module.messages()[0].data), std::string("hert\x03\0\0\0", 8));
    EXPECT_THAT(module.host_faults(), ::testing::ElementsAre(HasSubstr("left incomplete")));
}

TEST(SimModule, WriteFaultsAndDisappearance) {
    Module module(sized(64, 64));
    const std::vector<Bytes> frames = host_frames(kTypeReboot, test_pattern(60), 64);  // 3 frames
    ASSERT_EQ(frames.size(), 3u);
    module.fail_writes_from(1, 7);
    EXPECT_EQ(module.host_write(frames[0].data(), frames[0].size()),
              static_cast<int>(frames[0].size()));
    EXPECT_EQ(module.host_write(nullptr, 0), 0);  // zero-length writes are no frames
    EXPECT_EQ(module.host_write(frames[1].data(), frames[1].size()), 7);
    EXPECT_EQ(module.host_write(nullptr, 0), 7);
    EXPECT_EQ(module.host_write(frames[2].data(), frames[2].size()), 7);
    EXPECT_THAT(module.messages(), ::testing::IsEmpty());  // failed frames never arrived
    EXPECT_EQ(module.out_transfers().size(), 5u);

    module.stop_failing_writes();
    module.fail_writes_from(0, -EPIPE);
    EXPECT_EQ(module.host_write(frames[0].data(), frames[0].size()), -EPIPE);
    module.stop_failing_writes();
    send(module, kTypeReboot, bytes_of(std::string("hert\x04\0\0\0", 8)));
    EXPECT_EQ(answer_of(module).type, kTypeReboot);

    module.push_unasked(message_packets({text_message(kTypeCommand, "late")}, 28));
    EXPECT_FALSE(module.gone());
    module.disappear();
    EXPECT_TRUE(module.gone());
    InPacket packet;
    int error = 0;
    EXPECT_FALSE(module.take_packet(&packet, &error));
    EXPECT_EQ(error, -ENODEV);
    EXPECT_EQ(module.host_write(frames[0].data(), frames[0].size()), -ENODEV);
}

// A scripted signal goes to the sink as the module takes the frame or hands
// out the packet it names, once, and before that transfer is answered.
TEST(SimModule, ScriptedSignalsComeAtTheirTransfer) {
    std::vector<ModuleScript> scripts;
    std::string error;
    ASSERT_TRUE(parse_script("module in=64 out=64\nsignal INT write=2\nsignal TERM packet=1\n",
                             &scripts, &error))
        << error;
    Module module(scripts[0].description);
    apply_script(scripts[0], module);
    std::vector<std::string> seen;  // what the sink got, and when
    size_t writes = 0;
    size_t packets = 0;
    module.set_signal_sink([&](int signal_number) {
        seen.push_back(std::to_string(signal_number) + " at write " + std::to_string(writes) +
                       ", packet " + std::to_string(packets));
    });
    // Information requests of one frame each, with an empty write between
    // the first two: the third frame is write 3.
    const Bytes frame = host_frames(kTypeInfo, bytes_of("gifo"), 64).at(0);
    for (const Bytes &bytes : {frame, Bytes{}, frame, frame}) {
        module.host_write(bytes.data(), bytes.size());
        ++writes;
    }
    InPacket packet;
    int status = 0;
    while (module.take_packet(&packet, &status)) {
        ++packets;
    }
    ASSERT_GE(packets, 3u);
    module.host_write(frame.data(), frame.size());
    EXPECT_EQ(seen,
              (std::vector<std::string>{"2 at write 3, packet 0", "15 at write 4, packet 1"}));
}

// What each fault builder changes, compared with the correctly cut message.
TEST(SimFrames, EachFaultBuilderBreaksExactlyOneRule) {
    const uint32_t capacity = 28;
    std::set<FrameFault> covered;  // every fault of the table needs its case below
    const Bytes longer = test_pattern(60);
    const std::vector<Frame> good3 = cut_message(kTypeCommand, longer, capacity);
    ASSERT_EQ(good3.size(), 3u);

    auto packets = [](const std::vector<Frame> &frames) {
        std::vector<Bytes> out;
        for (const Frame &frame : frames) {
            out.push_back(encode_frame(frame));
        }
        return out;
    };
    // Byte offsets at which two packets of equal length differ.
    auto differing = [](const Bytes &a, const Bytes &b) {
        std::vector<size_t> at;
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (a[i] != b[i]) {
                at.push_back(i);
            }
        }
        return at;
    };
    auto within = [](const std::vector<size_t> &at, size_t from, size_t to) {
        return !at.empty() &&
               std::all_of(at.begin(), at.end(), [&](size_t i) { return i >= from && i < to; });
    };

    // Faults of one frame: every other frame is untouched, and the spoiled one
    // differs only in its field.
    struct OneFrame {
        FrameFault fault;
        uint32_t frame;
        size_t from, to;  // the bytes that may change
        uint32_t header_value;
        size_t header_offset;
    } one_frame[] = {
        {FrameFault::kBadMagic, 0, 7, 8, 0, 0},
        {FrameFault::kBadSubProtocol, 1, 28, 29, 0, 0},
        {FrameFault::kBadChecksum, 0, 32, 36, good3[0].header.checksum + 1, 32},
        {FrameFault::kPayloadBeyondCapacity, 2, 16, 20, capacity + 1, 16},
        {FrameFault::kIndexBeyondCount, 1, 24, 28, 3, 24},
        {FrameFault::kShortTotal, 0, 12, 16, 11, 12},
        {FrameFault::kHugeTotal, 2, 12, 16, 0xFFFFFFF0u, 12},
    };
    const std::vector<Bytes> good_packets = packets(good3);
    for (const OneFrame &c : one_frame) {
        SCOPED_TRACE(fault_name(c.fault));
        covered.insert(c.fault);
        FaultOptions options;
        options.frame = c.frame;
        const std::vector<Bytes> spoiled =
            packets(faulty_message(c.fault, kTypeCommand, longer, capacity, options));
        ASSERT_EQ(spoiled.size(), good_packets.size());
        for (size_t i = 0; i < spoiled.size(); ++i) {
            ASSERT_EQ(spoiled[i].size(), good_packets[i].size());
            const std::vector<size_t> at = differing(spoiled[i], good_packets[i]);
            if (i == c.frame) {
                EXPECT_TRUE(within(at, c.from, c.to));
                if (c.header_offset != 0) {
                    EXPECT_EQ(get_u32(spoiled[i].data() + c.header_offset), c.header_value);
                }
            } else {
                EXPECT_TRUE(at.empty()) << "frame " << i;
            }
        }
    }
    {
        const std::vector<Bytes> spoiled =
            packets(faulty_message(FrameFault::kBadMagic, kTypeCommand, longer, capacity));
        EXPECT_EQ(Bytes(spoiled[0].begin(), spoiled[0].begin() + 4),
                  Bytes({0xFF, 0x55, 0xFF, 0xAA}));
        EXPECT_FALSE(frame_magic_matches(spoiled[0].data()));
        FaultOptions zero;
        zero.sub_protocol = 0;
        EXPECT_EQ(packets(faulty_message(FrameFault::kBadSubProtocol, kTypeCommand, longer,
                                         capacity, zero))[0][28],
                  0);
    }
    {
        // The last frame's packet is one byte short of its payload_len; its
        // checksum covers the bytes it carries, so only the size is wrong.
        covered.insert(FrameFault::kPayloadBeyondSent);
        FaultOptions last;
        last.frame = 2;
        const std::vector<Frame> spoiled =
            faulty_message(FrameFault::kPayloadBeyondSent, kTypeCommand, longer, capacity, last);
        const Bytes packet = encode_frame(spoiled[2]);
        EXPECT_EQ(packet.size() + 1, good_packets[2].size());
        EXPECT_EQ(spoiled[2].header.payload_len, good3[2].header.payload_len);
        EXPECT_EQ(spoiled[2].header.checksum,
                  payload_checksum(packet.data() + 36, packet.size() - 36));
        EXPECT_TRUE(within(differing(packet, good_packets[2]), 32, 36));
    }
    {
        covered.insert(FrameFault::kContinuationFirst);
        const std::vector<Bytes> spoiled =
            packets(faulty_message(FrameFault::kContinuationFirst, kTypeCommand, longer, capacity));
        EXPECT_EQ(spoiled, std::vector<Bytes>(good_packets.begin() + 1, good_packets.end()));
    }
    {
        // A decoy first frame, then the whole message: the message completes
        // with the second first frame's data.
        covered.insert(FrameFault::kFirstFrameTwice);
        const std::vector<Frame> spoiled =
            faulty_message(FrameFault::kFirstFrameTwice, kTypeCommand, longer, capacity);
        const std::vector<Bytes> spoiled_packets = packets(spoiled);
        ASSERT_EQ(spoiled_packets.size(), 4u);
        EXPECT_EQ(std::vector<Bytes>(spoiled_packets.begin() + 1, spoiled_packets.end()),
                  good_packets);
        EXPECT_EQ(spoiled[0].header.frame_index, 0u);
        EXPECT_EQ(spoiled[0].header.total_len, good3[0].header.total_len);
        EXPECT_EQ(spoiled[0].header.checksum,
                  payload_checksum(spoiled[0].payload.data(), spoiled[0].payload.size()));
        EXPECT_TRUE(within(differing(spoiled_packets[0], good_packets[0]), 32, 36 + capacity));
        EXPECT_EQ(Bytes(spoiled_packets[0].begin() + 36, spoiled_packets[0].begin() + 48),
                  Bytes(good_packets[0].begin() + 36, good_packets[0].begin() + 48));
    }
    {
        covered.insert(FrameFault::kMismatchedContinuation);
        const std::vector<Bytes> spoiled = packets(
            faulty_message(FrameFault::kMismatchedContinuation, kTypeCommand, longer, capacity));
        EXPECT_EQ(spoiled[0], good_packets[0]);
        EXPECT_EQ(spoiled[2], good_packets[2]);
        EXPECT_EQ(get_u32(spoiled[1].data() + 12), good3[1].header.total_len + 1);
        EXPECT_TRUE(within(differing(spoiled[1], good_packets[1]), 12, 16));
    }
    {
        covered.insert(FrameFault::kDataBeyondTotal);
        const std::vector<Frame> spoiled =
            faulty_message(FrameFault::kDataBeyondTotal, kTypeCommand, longer, capacity);
        EXPECT_EQ(get_u32(spoiled[0].payload.data() + 4), longer.size() + 1);
        EXPECT_EQ(spoiled[0].header.total_len, longer.size() + 12);
        EXPECT_EQ(spoiled[0].header.checksum,
                  payload_checksum(spoiled[0].payload.data(), spoiled[0].payload.size()));
        EXPECT_EQ(packets({spoiled[1], spoiled[2]}),
                  std::vector<Bytes>(good_packets.begin() + 1, good_packets.end()));
    }
    {
        // Frame 1 without payload; frame 1 one byte short of full.
        covered.insert(FrameFault::kZeroPayload);
        covered.insert(FrameFault::kShortFrame);
        FaultOptions second;
        second.frame = 1;
        for (const FrameFault fault : {FrameFault::kZeroPayload, FrameFault::kShortFrame}) {
            SCOPED_TRACE(fault_name(fault));
            const std::vector<Frame> spoiled =
                faulty_message(fault, kTypeCommand, longer, capacity, second);
            ASSERT_EQ(spoiled.size(), 3u);
            EXPECT_EQ(packets({spoiled[0]})[0], good_packets[0]);
            EXPECT_EQ(packets({spoiled[2]})[0], good_packets[2]);
            const uint32_t carried = fault == FrameFault::kZeroPayload ? 0 : capacity - 1;
            EXPECT_EQ(spoiled[1].header.payload_len, carried);
            EXPECT_EQ(spoiled[1].payload,
                      Bytes(good3[1].payload.begin(), good3[1].payload.begin() + carried));
            EXPECT_EQ(spoiled[1].header.checksum,
                      payload_checksum(spoiled[1].payload.data(), spoiled[1].payload.size()));
            EXPECT_EQ(spoiled[1].header.total_len, good3[1].header.total_len);
        }
    }
    {
        // The first frame alone, claiming the largest message in one frame.
        covered.insert(FrameFault::kClaimsLargest);
        const std::vector<Frame> spoiled =
            faulty_message(FrameFault::kClaimsLargest, kTypeCommand, longer, capacity);
        ASSERT_EQ(spoiled.size(), 1u);
        EXPECT_EQ(spoiled[0].header.total_len, QLHID_MAX_ANSWER_SIZE);
        EXPECT_EQ(spoiled[0].header.frame_count, 1u);
        EXPECT_EQ(spoiled[0].payload, good3[0].payload);
    }
    {
        // A continuation twice; two continuations missing (four frames).
        covered.insert(FrameFault::kFrameTwice);
        covered.insert(FrameFault::kMissingFrames);
        EXPECT_EQ(packets(faulty_message(FrameFault::kFrameTwice, kTypeCommand, longer, capacity)),
                  (std::vector<Bytes>{good_packets[0], good_packets[1], good_packets[1],
                                      good_packets[2]}));
        const std::vector<Bytes> good4 =
            packets(cut_message(kTypeCommand, test_pattern(100), capacity));
        ASSERT_EQ(good4.size(), 4u);
        EXPECT_EQ(packets(faulty_message(FrameFault::kMissingFrames, kTypeCommand,
                                         test_pattern(100), capacity)),
                  (std::vector<Bytes>{good4[0], good4[3]}));
        EXPECT_TRUE(
            faulty_message(FrameFault::kMissingFrames, kTypeCommand, longer, capacity).empty());
    }
    // Faults a message cannot carry give nothing rather than a wrong fault.
    const Bytes one_frame_data = bytes_of("short");
    EXPECT_TRUE(
        faulty_message(FrameFault::kContinuationFirst, kTypeCommand, one_frame_data, capacity)
            .empty());
    EXPECT_TRUE(faulty_message(FrameFault::kFirstFrameTwice, kTypeCommand, one_frame_data, capacity)
                    .empty());
    EXPECT_TRUE(
        faulty_message(FrameFault::kMismatchedContinuation, kTypeCommand, one_frame_data, capacity)
            .empty());
    FaultOptions beyond;
    beyond.frame = 1;
    EXPECT_TRUE(
        faulty_message(FrameFault::kBadChecksum, kTypeCommand, one_frame_data, capacity, beyond)
            .empty());
    FaultOptions sub_one;
    sub_one.sub_protocol = kSubProtocol;
    EXPECT_TRUE(
        faulty_message(FrameFault::kBadSubProtocol, kTypeCommand, one_frame_data, capacity, sub_one)
            .empty());
    for (FrameFault fault : kAllFrameFaults) {
        FrameFault named{};
        ASSERT_TRUE(fault_by_name(fault_name(fault), &named)) << fault_name(fault);
        EXPECT_EQ(named, fault);
        EXPECT_EQ(covered.count(fault), 1u) << fault_name(fault) << " has no case here";
    }
}

TEST(SimModule, ReactionsReplaceTheOwnAnswerOfOneRequestEach) {
    Module module(sized(64, 64));
    const uint32_t capacity = read_capacity(module.description());
    module.script_text(kTypeText3, "scripted");
    module.script_silence();
    const SplitMessage split = split_message(kTypeCommand, test_pattern(40), capacity);
    module.script_leftover(split.now, split.later);

    send_command(module, 22);
    Message first = answer_of(module);
    EXPECT_EQ(first.type, kTypeText3);
    EXPECT_EQ(text_of(first.data), "scripted");

    send_command(module, 22);
    InPacket packet;
    int error = 0;
    EXPECT_FALSE(module.take_packet(&packet, &error));

    // The first frame now; the continuation is left over for the next request.
    send_command(module, 22);
    ASSERT_TRUE(module.take_packet(&packet, &error));
    EXPECT_EQ(packet.bytes, split.now[0].bytes);
    EXPECT_FALSE(module.take_packet(&packet, &error));
    send(module, kTypeInfo, bytes_of("gifo"));
    ASSERT_TRUE(module.take_packet(&packet, &error));
    EXPECT_EQ(packet.bytes, split.later[0].bytes);
    EXPECT_EQ(answer_of(module).type, kTypeInfo);  // then the module's own answer

    // The effect of a request stays when its answer is replaced.
    module.script_vanish();
    send_command(module, 118, "face_threshold:90");
    EXPECT_TRUE(module.gone());
    EXPECT_EQ(module.config_text(2), "face_threshold:90");
}

TEST(SimCommands, EveryRequestIsAnsweredPlausibly) {
    Module module(sized(1024, 64));

    // Configuration: every read has a text; a write answers "success" and is
    // what the next read of that type gives.
    struct Config {
        int32_t type;
        uint32_t read, write;
    } configs[] = {{2, 117, 118}, {3, 335, 336}, {4, 337, 338}, {6, 31, 30}, {0, 142, 143}};
    for (const Config &c : configs) {
        SCOPED_TRACE(c.read);
        send_command(module, c.read);
        const Message before = answer_of(module);
        EXPECT_EQ(before.type, kTypeText2);
        EXPECT_FALSE(before.data.empty());
        EXPECT_EQ(text_of(before.data), module.config_text(c.type));
        const std::string text = "setting:" + std::to_string(c.write);
        send_command(module, c.write, text.c_str());
        EXPECT_THAT(text_of(answer_of(module).data), HasSubstr("success"));
        send_command(module, c.read);
        EXPECT_EQ(text_of(answer_of(module).data), text);
    }
    EXPECT_EQ(module.config_text(7), "setting:143");
    EXPECT_EQ(module.config_text(-1), "setting:143");
    EXPECT_EQ(module.config_text(5), "setting:143");

    send(module, kTypeInfo, bytes_of("gifo"));
    const Message info = answer_of(module);
    EXPECT_EQ(info.type, kTypeInfo);
    EXPECT_THAT(text_of(info.data), HasSubstr("firmware"));

    // Registrations give new record numbers.
    send_command(module, 109, "face");
    const std::string face1 = text_of(answer_of(module).data);
    send_command(module, 109, "face");
    const std::string face2 = text_of(answer_of(module).data);
    EXPECT_THAT(face1, HasSubstr("id:1"));
    EXPECT_THAT(face2, HasSubstr("id:2"));
    send_command(module, 200, "palm");
    EXPECT_THAT(text_of(answer_of(module).data), HasSubstr("id:1"));
    send_command(module, 201);
    EXPECT_EQ(answer_of(module).type, kTypeCommand);

    // Snapshot 0 is bytes a text display cannot show; snapshot 1 is a text.
    send_command(module, 53);
    const Bytes image = answer_of(module).data;
    EXPECT_TRUE(
        std::any_of(image.begin(), image.end(), [](uint8_t b) { return !std::isprint(b); }));
    send_command(module, 51);
    const Bytes text = answer_of(module).data;
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](uint8_t b) { return std::isprint(b); }));

    module.queue_match("match:id 7");
    for (const char *expected : {"match:id 7", "no match"}) {
        send_command(module, 22);
        EXPECT_EQ(text_of(answer_of(module).data), expected);
    }

    for (uint32_t code : {104, 106, 103, 107, 122, 133, 128, 522, 520, 500,
                          501, 550, 202, 553, 552, 521, 551, 156, 157, 158}) {
        send_command(module, code, "x");
        const Message answer = answer_of(module);
        EXPECT_EQ(answer.type, kTypeCommand) << code;
        EXPECT_THAT(text_of(answer.data), HasSubstr(std::to_string(code)));
    }

    // Reboot: a type-9 acknowledgement of exactly 4 bytes.
    send(module, kTypeReboot, bytes_of(std::string("hert\x03\0\0\0", 8)));
    const Message ack = answer_of(module);
    EXPECT_EQ(ack.type, kTypeReboot);
    EXPECT_EQ(ack.data.size(), 4u);

    // An unknown command fails with a type-7 status.
    send_command(module, 9999);
    const Message failure = answer_of(module);
    EXPECT_EQ(failure.type, kTypeStatus);
    ASSERT_FALSE(failure.data.empty());
    EXPECT_NE(failure.data[0], 0);
    EXPECT_THAT(module.host_faults(), ::testing::IsEmpty());
}

TEST(SimCommands, TheAnswerWaitsForAnAnnouncedTextOnly) {
    Module module(sized(64, 64));
    InPacket packet;
    int error = 0;
    // A block announcing 5 bytes: nothing until the text has come.
    send(module, kTypeCommand, command_block(118, 5));
    EXPECT_FALSE(module.take_packet(&packet, &error));
    send(module, kTypeCommand, bytes_of("abcde"));
    EXPECT_THAT(text_of(answer_of(module).data), HasSubstr("success"));
    EXPECT_EQ(module.config_text(2), "abcde");
    // A block without text is answered at once; an empty text after it is absorbed.
    send_command(module, 118, "");
    EXPECT_THAT(text_of(answer_of(module).data), HasSubstr("success"));
    EXPECT_FALSE(module.take_packet(&packet, &error));
    EXPECT_EQ(module.config_text(2), "");
    EXPECT_EQ(module.messages().size(), 4u);
    EXPECT_THAT(module.host_faults(), ::testing::IsEmpty());
}

Bytes announcement(const char *tag, uint32_t size, const std::string *name) {
    Bytes data(name != nullptr ? 264 : 8, 0);
    std::memcpy(data.data(), tag, 4);
    put_u32(data.data() + 4, size);
    if (name != nullptr) {
        std::memcpy(data.data() + 8, name->data(), name->size());
    }
    return data;
}

TEST(SimTransfers, AFileIsStoredAndAnImageIsFollowedByItsStatusTexts) {
    Module module(sized(64, 1024));
    const Bytes file = test_pattern(3000);
    const std::string name = "face.db";
    send(module, kTypeFile, announcement("file", 3000, &name));
    send(module, kTypeFile, file);
    InPacket packet;
    int error = 0;
    EXPECT_FALSE(module.take_packet(&packet, &error));  // a file transfer is not answered

    const size_t recorded = module.out_transfers().size();
    EXPECT_EQ(module.out_transfer_count(), recorded);
    module.keep_bytes(100);
    send(module, kTypeUpgrade, announcement("upgd", 3000, nullptr));
    send(module, kTypeUpgrade, file);
    // Past the limit, writes are counted, no longer recorded.
    EXPECT_EQ(module.out_transfers().size(), recorded);
    EXPECT_EQ(module.out_transfer_count(), 2 * recorded);
    const std::vector<ReceivedFile> files = module.files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_FALSE(files[0].upgrade);
    EXPECT_EQ(files[0].name, name);
    EXPECT_EQ(files[0].announced_size, 3000u);
    EXPECT_EQ(files[0].bytes, file);
    const uint64_t digest = file_digest(kDigestStart, file.data(), file.size());
    EXPECT_EQ(files[0].digest, digest);
    // Kept only in part, counted and digested in full.
    EXPECT_TRUE(files[1].upgrade);
    EXPECT_EQ(files[1].name, "");
    EXPECT_EQ(files[1].bytes, Bytes(file.begin(), file.begin() + 100));
    EXPECT_EQ(files[1].received_size, 3000u);
    EXPECT_EQ(files[1].digest, digest);
    EXPECT_EQ(file_digest(file_digest(kDigestStart, file.data(), 1000), file.data() + 1000, 2000),
              digest);
    // The transfer's data is in files(), not in messages().
    const std::vector<ReceivedMessage> messages = module.messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_TRUE(messages[1].data.empty());
    EXPECT_EQ(messages[1].data_len, 3000u);

    // Status texts "name:a,name:b" through stage a = 0, then a != 0, each from
    // 0 to 100, then one containing "upgrade complete".
    const std::vector<Message> status = read_messages(module);
    ASSERT_GE(status.size(), 3u);
    int stage = 0;
    int last_percent = -1;
    bool second_stage = false;
    for (size_t i = 0; i + 1 < status.size(); ++i) {
        const std::string text = text_of(status[i].data);
        int a = -1;
        int b = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "%*[^:]:%d,%*[^:]:%d", &a, &b), 2) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), ','), 1);
        if (a != 0 && stage == 0) {
            EXPECT_EQ(last_percent, 100);
            stage = a;
            second_stage = true;
            last_percent = -1;
        }
        EXPECT_EQ(a, stage);
        EXPECT_GT(b, last_percent);
        last_percent = b;
    }
    EXPECT_TRUE(second_stage);
    EXPECT_EQ(last_percent, 100);
    EXPECT_THAT(text_of(status.back().data), HasSubstr("upgrade complete"));
    EXPECT_THAT(module.host_faults(), ::testing::IsEmpty());
}

TEST(SimTransfers, AnAbandonedTransferStoresNothing) {
    Module module(sized(64, 64));
    const Bytes file = test_pattern(200);
    const std::string name = "x";
    send(module, kTypeFile, announcement("file", 200, &name));
    std::vector<Bytes> frames = host_frames(kTypeFile, file, 64);
    frames.resize(3);  // the host's write failed after three frames
    write_all(module, frames);
    send_command(module, 22);  // the next request
    EXPECT_THAT(module.files(), ::testing::IsEmpty());
    EXPECT_EQ(text_of(answer_of(module).data), "no match");
    EXPECT_THAT(module.host_faults(),
                ::testing::ElementsAre(HasSubstr("left incomplete"), HasSubstr("abandoned")));
}

TEST(SimScript, AScriptDrivesTheModules) {
    const std::string text =
        "# two modules\n"
        "module in=64 out=1024 product=0x0505\n"
        "answer 10 \"first\\x21\" delay=250\n"
        "begin\n"
        "  answer 0 \"stage:0,progress:50\"\n"
        "  status 0\n"
        "end\n"
        "fault bad-checksum 10 hex:0102\n"
        "silence\n"
        "vanish\n"
        "config 3 \"palm:1\"\n"
        "match \"id:4\"\n"
        "unasked answer 2 \"hello\"\n"
        "module in=1025\n"
        "fail-writes 1 -5\n";
    std::vector<ModuleScript> scripts;
    std::string error;
    ASSERT_TRUE(parse_script(text, &scripts, &error)) << error;
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].description.in_max_packet_size, 64);
    EXPECT_EQ(scripts[0].description.out_max_packet_size, 1024);
    EXPECT_EQ(scripts[0].description.product_id, 0x0505);
    EXPECT_EQ(scripts[1].description.in_max_packet_size, 1025);

    Module module(scripts[0].description);
    apply_script(scripts[0], module);
    EXPECT_EQ(module.config_text(3), "palm:1");
    std::vector<Message> unasked = read_messages(module);
    ASSERT_EQ(unasked.size(), 1u);
    EXPECT_EQ(text_of(unasked[0].data), "hello");

    send_command(module, 22);
    InPacket packet;
    int error_code = 0;
    ASSERT_TRUE(module.take_packet(&packet, &error_code));
    EXPECT_EQ(packet.delay_ms, 250u);
    module.push_unasked({packet});
    EXPECT_EQ(text_of(answer_of(module).data), "first!");

    send_command(module, 22);
    std::vector<Message> two = read_messages(module);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].type, kTypeUpgrade);
    EXPECT_EQ(two[1].type, kTypeStatus);

    send_command(module, 22);
    ASSERT_TRUE(module.take_packet(&packet, &error_code));
    EXPECT_NE(get_u32(packet.bytes.data() + 32),
              payload_checksum(packet.bytes.data() + 36, packet.bytes.size() - 36));

    send_command(module, 22);
    EXPECT_FALSE(module.take_packet(&packet, &error_code));
    send_command(module, 22);
    EXPECT_TRUE(module.gone());

    Module second(scripts[1].description);
    apply_script(scripts[1], second);
    const std::vector<Bytes> frames = host_frames(kTypeCommand, command_block(22, 0), 1024);
    EXPECT_EQ(second.host_write(frames[0].data(), frames[0].size()),
              static_cast<int>(frames[0].size()));
    EXPECT_EQ(second.host_write(frames[0].data(), frames[0].size()), -5);

    // Without a module line, one standard module.
    ASSERT_TRUE(parse_script("silence\n", &scripts, &error)) << error;
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].description.in_max_packet_size, ModuleDescription{}.in_max_packet_size);
}

TEST(SimScript, MistakesAreReportedWithTheirLine) {
    struct Case {
        const char *text;
        const char *error;
    } cases[] = {
        {"answer 10\n", "line 1: expected: answer TYPE DATA"},
        {"\nanswer 10 plain\n", "line 2: data \"plain\""},
        {"answer 10 \"open\n", "line 1: text without its closing quote"},
        {"answer 10 hex:123\n", "line 1: hex data with an odd number"},
        {"answer 70000 \"x\"\n", "line 1: message type"},
        {"answer 10 \"x\" late=1\n", "line 1: unknown option late"},
        {"fault bad-everything 10 \"x\"\n", "line 1: unknown fault bad-everything"},
        {"fault continuation-first 10 \"x\"\n",
         "line 1: the message cannot carry the fault continuation-first"},
        {"leftover 10 \"x\"\n", "line 1: nothing is left over"},
        {"silence\nmodule in=64\n", "line 2: a script with module lines must begin with one"},
        {"begin\nsilence\nend\n", "line 2: expected: answer, status, fault or packet"},
        {"begin\npacket hex:00\nvanish\nstatus 0\nend\n", "line 4: vanish ends a begin ... end"},
        {"packet\n", "line 1: expected: packet DATA"},
        {"begin\nstatus 0\n", "line 2: begin without end"},
        {"end\n", "line 1: end without begin"},
        {"module in=32\nanswer 10 \"x\"\n", "line 2: the module's IN endpoint is too small"},
        {"dance\n", "line 1: unknown directive dance"},
        {"fail-writes 1\n", "line 1: expected: fail-writes FROM RESULT"},
        {"signal KILL write=1\n", "line 1: signal takes INT, TERM or HUP, not KILL"},
        {"signal INT\n", "line 1: signal takes one of write=N and packet=N"},
        {"signal INT write=1 packet=2\n", "line 1: signal takes one of write=N and packet=N"},
    };
    for (const Case &c : cases) {
        std::vector<ModuleScript> scripts;
        std::string error;
        EXPECT_FALSE(parse_script(c.text, &scripts, &error)) << c.text;
        EXPECT_THAT(error, HasSubstr(c.error)) << c.text;
    }
}

}  // namespace
}  // namespace qlhid::sim
