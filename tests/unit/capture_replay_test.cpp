// SPDX-License-Identifier: MIT
// Captures and replay: usbmon pcap files written and read back, pcapng and
// USBPcap files read, damaged files refused; a captured exchange served again
// to the library on the bench's virtual clock, with its timing and its
// faults; and the exchange written as a script that answers the same.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "bench_test.h"
#include "capture/capture_reader.h"
#include "capture/exchange_script.h"
#include "model/frames.h"
#include "capture/pcap_writer.h"
#include "capture/replay.h"
#include "capture/replay_source.h"
#include "script/script.h"
#include "request_bench.h"
#include "standard_module.h"

namespace qlhid::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;

Bytes bytes_of(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

void put(Bytes &out, uint64_t value, int width, bool big = false) {
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (big ? width - 1 - i : i);
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

UrbEvent event(UrbEventKind kind, uint64_t id, uint8_t endpoint, int64_t time_us, int32_t status,
               uint32_t length, Bytes data = {}) {
    UrbEvent e;
    e.kind = kind;
    e.urb_id = id;
    e.endpoint = endpoint;
    e.bus = 3;
    e.device = 7;
    e.time_us = time_us;
    e.status = status;
    e.length = length;
    e.data = std::move(data);
    e.interval = 1;
    return e;
}

void expect_same(const UrbEvent &a, const UrbEvent &b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.urb_id, b.urb_id);
    EXPECT_EQ(a.transfer, b.transfer);
    EXPECT_EQ(a.endpoint, b.endpoint);
    EXPECT_EQ(a.bus, b.bus);
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.time_us, b.time_us);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.length, b.length);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.has_setup, b.has_setup);
    if (a.has_setup) {
        EXPECT_EQ(a.setup, b.setup);
    }
}

TEST(CaptureFiles, UsbmonRecordsReadBackAsWritten) {
    UrbEvent control = event(UrbEventKind::kSubmit, 9, 0x00, 1700000000000001, kUrbInProgress, 0);
    control.transfer = TransferType::kControl;
    control.has_setup = true;
    control.setup = {0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::vector<UrbEvent> events = {
        control,
        event(UrbEventKind::kSubmit, 0xFFFF888812345678, 0x01, 1766563200123456, kUrbInProgress, 5,
              bytes_of("hello")),
        event(UrbEventKind::kComplete, 0xFFFF888812345678, 0x01, 1766563200123460, 0, 5),
        event(UrbEventKind::kSubmit, 2, 0x81, 1766563200999999, kUrbInProgress, 1024),
        event(UrbEventKind::kComplete, 2, 0x81, 1766563201000000, 0, 3, Bytes{1, 2, 3}),
        event(UrbEventKind::kComplete, 4, 0x81, 1766563201000007, kUrbCancelled, 0),
        event(UrbEventKind::kSubmitError, 5, 0x01, 1766563201000100, -32, 0),
    };
    Bytes file = pcap_file_header();
    ASSERT_EQ(file.size(), 24u);
    EXPECT_EQ(file[20], 220);  // the link type
    for (const UrbEvent &e : events) {
        const Bytes record = pcap_usbmon_record(e);
        ASSERT_EQ(record.size(), 16 + kUsbmonHeaderSize + e.data.size());
        file.insert(file.end(), record.begin(), record.end());
    }
    // What usbmon says about the data in the 64-byte header: present (0), an
    // IN submission ('<'), an OUT completion ('>').
    const Bytes out_submit = pcap_usbmon_record(events[1]);
    EXPECT_EQ(out_submit[16 + 8], 'S');
    EXPECT_EQ(out_submit[16 + 15], 0);
    EXPECT_EQ(pcap_usbmon_record(events[3])[16 + 15], '<');
    EXPECT_EQ(pcap_usbmon_record(events[2])[16 + 15], '>');
    EXPECT_EQ(pcap_usbmon_record(events[0])[16 + 14], 0);    // setup present
    EXPECT_EQ(pcap_usbmon_record(events[1])[16 + 14], '-');  // none

    std::vector<UrbEvent> read;
    std::string error;
    ASSERT_TRUE(parse_capture(file, &read, &error)) << error;
    ASSERT_EQ(read.size(), events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same(read[i], events[i]);
    }
}

#ifndef _WIN32
// A sparse file of `size` zero bytes; 0 when made.
int truncate_to(const std::string &path, size_t size) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0) {
        return -1;
    }
    const int result = ftruncate(fd, static_cast<off_t>(size));
    close(fd);
    return result;
}
#endif

// Overwrites four little-endian bytes at `offset`.
void put_at(Bytes &out, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A usbmon record (48-byte header, link type 189) in the given byte order.
Bytes usbmon48(bool big, char kind, uint8_t endpoint, Bytes data) {
    Bytes record;
    put(record, 77, 8, big);
    record.push_back(static_cast<uint8_t>(kind));
    record.push_back(1);  // interrupt
    record.push_back(endpoint);
    record.push_back(4);     // device
    put(record, 2, 2, big);  // bus
    record.push_back('-');
    record.push_back(0);
    put(record, 0, 8, big);  // seconds (the record's time stamp counts)
    put(record, 0, 4, big);
    put(record, 0, 4, big);  // status
    put(record, data.size(), 4, big);
    put(record, data.size(), 4, big);
    record.insert(record.end(), 8, 0);
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

// A pcapng file of one section: interface (link type, time resolution
// option) and one enhanced packet block.
Bytes pcapng(bool big, uint16_t link_type, uint8_t resolution, uint64_t units,
             const Bytes &packet) {
    Bytes file;
    auto block = [&](uint32_t type, const Bytes &body) {
        const auto length = static_cast<uint32_t>(12 + body.size());
        put(file, type, 4, big);
        put(file, length, 4, big);
        file.insert(file.end(), body.begin(), body.end());
        put(file, length, 4, big);
    };
    Bytes section;
    put(section, 0x1A2B3C4D, 4, big);
    put(section, 1, 2, big);
    put(section, 0, 2, big);
    put(section, UINT64_MAX, 8, big);
    block(0x0A0D0D0A, section);
    Bytes interface;
    put(interface, link_type, 2, big);
    put(interface, 0, 2, big);
    put(interface, 0, 4, big);
    put(interface, 9, 2, big);  // if_tsresol
    put(interface, 1, 2, big);
    interface.push_back(resolution);
    interface.insert(interface.end(), 3, 0);
    put(interface, 0, 4, big);  // end of options
    block(1, interface);
    Bytes enhanced;
    put(enhanced, 0, 4, big);
    put(enhanced, units >> 32, 4, big);
    put(enhanced, units & 0xFFFFFFFF, 4, big);
    put(enhanced, packet.size(), 4, big);
    put(enhanced, packet.size(), 4, big);
    enhanced.insert(enhanced.end(), packet.begin(), packet.end());
    enhanced.insert(enhanced.end(), (4 - packet.size() % 4) % 4, 0);
    block(6, enhanced);
    return file;
}

// A USBPcap record (27-byte header) of an interrupt transfer.
Bytes usbpcap(bool completion, uint8_t endpoint, uint32_t status, Bytes data) {
    Bytes record;
    put(record, 27, 2);
    put(record, 0x1234, 8);  // IRP id
    put(record, status, 4);
    put(record, 0x0009, 2);  // URB function: bulk or interrupt transfer
    record.push_back(completion ? 1 : 0);
    put(record, 1, 2);  // bus
    put(record, 5, 2);  // device
    record.push_back(endpoint);
    record.push_back(1);  // interrupt
    put(record, data.size(), 4);
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

Bytes pcap(uint32_t link_type, const std::vector<Bytes> &records) {
    Bytes file;
    put(file, 0xA1B2C3D4, 4);
    put(file, 2, 2);
    put(file, 4, 2);
    put(file, 0, 8);
    put(file, 65535, 4);
    put(file, link_type, 4);
    uint32_t second = 100;
    for (const Bytes &record : records) {
        put(file, second++, 4);
        put(file, 250000, 4);
        put(file, record.size(), 4);
        put(file, record.size(), 4);
        file.insert(file.end(), record.begin(), record.end());
    }
    return file;
}

TEST(CaptureFiles, ReadsPcapngUsbpcapAndEitherByteOrder) {
    struct Case {
        const char *name;
        Bytes file;
        UrbEventKind kind;
        uint8_t endpoint;
        uint16_t bus;
        uint8_t device;
        int64_t time_us;
        int32_t status;
        Bytes data;
    } cases[] = {
        {"pcapng, little-endian, nanoseconds",
         pcapng(false, 189, 9, 1766563200123456789ull, usbmon48(false, 'C', 0x81, {7, 8})),
         UrbEventKind::kComplete,
         0x81,
         2,
         4,
         1766563200123456,
         0,
         {7, 8}},
        {"pcapng, big-endian, microseconds",
         pcapng(true, 189, 6, 5000001ull, usbmon48(true, 'S', 0x01, {1, 2, 3})),
         UrbEventKind::kSubmit,
         0x01,
         2,
         4,
         5000001,
         0,
         {1, 2, 3}},
        {"pcapng, resolution 2^-10",
         pcapng(false, 189, 0x80 | 10, 3 * 1024 + 512, usbmon48(false, 'C', 0x81, {})),
         UrbEventKind::kComplete,
         0x81,
         2,
         4,
         3500000,
         0,
         {}},
        // Stamps at the edges of what the arithmetic holds: beyond the latest
        // microsecond a stamp saturates; whole seconds (if_tsresol 0) are taken
        // as the default, microseconds.
        {"pcapng, the largest stamp",
         pcapng(false, 189, 6, UINT64_MAX, usbmon48(false, 'C', 0x81, {})),
         UrbEventKind::kComplete,
         0x81,
         2,
         4,
         INT64_MAX,
         0,
         {}},
        {"pcapng, femtoseconds near the top",
         pcapng(false, 189, 15, UINT64_MAX - 1, usbmon48(false, 'C', 0x81, {})),
         UrbEventKind::kComplete,
         0x81,
         2,
         4,
         18446744073,
         0,
         {}},
        {"pcapng, if_tsresol 0",
         pcapng(false, 189, 0, 5000001ull, usbmon48(false, 'C', 0x81, {})),
         UrbEventKind::kComplete,
         0x81,
         2,
         4,
         5000001,
         0,
         {}},
        {"a usbmon record claiming more data than its URB moved",
         [] {
             Bytes record = usbmon48(false, 'S', 0x01, {1, 2, 3});
             put_at(record, 32, 2);  // the URB's length
             return pcap(189, {record});
         }(),
         UrbEventKind::kSubmit,
         0x01,
         2,
         4,
         100250000,
         0,
         {1, 2}},
        {"USBPcap submission with data",
         pcap(249, {usbpcap(false, 0x02, 0, {9, 9})}),
         UrbEventKind::kSubmit,
         0x02,
         1,
         5,
         100250000,
         0,
         {9, 9}},
        {"USBPcap completion of a write, its length not told",
         pcap(249, {usbpcap(true, 0x02, 0, {})}),
         UrbEventKind::kComplete,
         0x02,
         1,
         5,
         100250000,
         0,
         {}},
        {"USBPcap completion, device gone",
         pcap(249, {usbpcap(true, 0x82, 0xC0007000u, {})}),
         UrbEventKind::kComplete,
         0x82,
         1,
         5,
         100250000,
         kUrbNoDevice,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UrbEvent> events;
        std::string error;
        ASSERT_TRUE(parse_capture(c.file, &events, &error)) << error;
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, c.kind);
        EXPECT_EQ(events[0].endpoint, c.endpoint);
        EXPECT_EQ(events[0].bus, c.bus);
        EXPECT_EQ(events[0].device, c.device);
        EXPECT_EQ(events[0].time_us, c.time_us);
        EXPECT_EQ(events[0].status, c.status);
        EXPECT_EQ(events[0].data, c.data);
    }
}

TEST(CaptureFiles, DamagedFilesAreRefusedWithoutReadingPastThem) {
    const Bytes record =
        pcap_usbmon_record(event(UrbEventKind::kSubmit, 1, 0x01, 0, kUrbInProgress, 2, {1, 2}));
    const Bytes good = pcap(220, {Bytes(record.begin() + 16, record.end())});
    Bytes record_cut = good;
    record_cut.resize(good.size() - 1);
    Bytes header_cut(good.begin(), good.begin() + 30);
    Bytes block_too_long = pcapng(false, 189, 6, 0, usbmon48(false, 'S', 0x01, {1}));
    block_too_long[4 + 28] = 0xF0;  // the interface block's length
    const Bytes usbmon_cut = pcap(189, {Bytes(20, 0)});
    const Bytes ethernet = pcap(1, {Bytes(60, 0)});
    struct Case {
        const char *name;
        Bytes file;
        const char *error;
    } cases[] = {
        {"empty", {}, "not a pcap or pcapng file"},
        {"not a capture", bytes_of("GIF89a......................"), "not a pcap or pcapng file"},
        {"a record cut short", record_cut, "damaged capture"},
        {"a record header cut short", header_cut, "damaged capture"},
        {"a block longer than the file", block_too_long, "damaged capture"},
        {"a usbmon record shorter than its header", usbmon_cut, "damaged capture"},
        {"no USB link type", ethernet, "no USB transfers"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UrbEvent> events;
        std::string error;
        EXPECT_FALSE(parse_capture(c.file, &events, &error));
        EXPECT_THAT(error, HasSubstr(c.error));
    }
}

// The frames of a host message at `frame_size`, as the library writes them.
std::vector<Bytes> host_frames(uint16_t type, const Bytes &data, uint32_t frame_size) {
    std::vector<Bytes> out;
    for (const Frame &frame : cut_message(type, data, frame_size - kFrameHeaderSize)) {
        out.push_back(encode_frame(frame));
    }
    return out;
}

TEST(ReplayExchange, StepsFromTheModulesTransfers) {
    // A command text of 40 bytes in two 64-byte frames, then the answer in
    // two packets and a read the host gave up on; another device meanwhile;
    // then a failed write and the module gone.
    const std::vector<Bytes> request = host_frames(kTypeCommand, Bytes(40, 'x'), 64);
    const std::vector<Bytes> answer = [] {
        std::vector<Bytes> packets;
        for (const InPacket &p : message_packets({text_message(10, "a text of two frames")}, 28)) {
            packets.push_back(p.bytes);
        }
        return packets;
    }();
    ASSERT_EQ(request.size(), 2u);
    ASSERT_EQ(answer.size(), 2u);
    std::vector<UrbEvent> events = {
        event(UrbEventKind::kSubmit, 1, 0x02, 1000000, kUrbInProgress, 64, request[0]),
        event(UrbEventKind::kComplete, 1, 0x02, 1000100, 0, 64),
        event(UrbEventKind::kSubmit, 2, 0x02, 1000200, kUrbInProgress,
              static_cast<uint32_t>(request[1].size()), request[1]),
        event(UrbEventKind::kComplete, 2, 0x02, 1000300, 0, 20),  // reported short
        event(UrbEventKind::kSubmit, 3, 0x83, 1000400, kUrbInProgress, 64),
        event(UrbEventKind::kComplete, 3, 0x83, 1005200, 0, 64, answer[0]),
        event(UrbEventKind::kComplete, 4, 0x83, 1007300, 0, 64, answer[1]),
        event(UrbEventKind::kComplete, 5, 0x83, 1009000, kUrbCancelled, 0),
        event(UrbEventKind::kSubmit, 6, 0x02, 1010000, kUrbInProgress, 64, request[0]),
        event(UrbEventKind::kSubmitError, 6, 0x02, 1010001, -32, 0),
        event(UrbEventKind::kComplete, 7, 0x83, 1020000, kUrbNoDevice, 0),
    };
    UrbEvent elsewhere = events[0];
    elsewhere.device = 9;
    events.insert(events.begin() + 1, elsewhere);

    CapturedExchange exchange;
    std::string error;
    ASSERT_TRUE(exchange_from_events(events, &exchange, &error)) << error;
    EXPECT_EQ(exchange.device, 7);
    EXPECT_EQ(exchange.description.out_endpoint, 0x02);
    EXPECT_EQ(exchange.description.in_endpoint, 0x83);
    EXPECT_EQ(exchange.description.in_max_packet_size, 64);   // what the host read
    EXPECT_EQ(exchange.description.out_max_packet_size, 64);  // a non-last frame's length
    ASSERT_EQ(exchange.steps.size(), 3u);
    EXPECT_EQ(exchange.steps[0].result, 64);
    EXPECT_TRUE(exchange.steps[0].answer.empty());
    EXPECT_EQ(exchange.steps[1].write, request[1]);
    EXPECT_EQ(exchange.steps[1].result, 20);
    ASSERT_EQ(exchange.steps[1].answer.size(), 2u);
    EXPECT_EQ(exchange.steps[1].answer[0].bytes, answer[0]);
    EXPECT_EQ(exchange.steps[1].answer[0].delay_ms, 5u);  // after the write
    EXPECT_EQ(exchange.steps[1].answer[1].delay_ms, 2u);  // after the packet before
    EXPECT_EQ(exchange.steps[2].result, -32);
    EXPECT_TRUE(exchange.steps[2].vanish);
    EXPECT_THAT(exchange.notes, ::testing::Contains(HasSubstr("2 devices")));

    drop_timing(&exchange);
    EXPECT_EQ(exchange.steps[1].answer[0].delay_ms, 0u);

    // Delays between stamps as far apart as stamps go saturate.
    std::vector<UrbEvent> far = {
        event(UrbEventKind::kSubmit, 1, 0x02, 0, kUrbInProgress, 64, request[0]),
        event(UrbEventKind::kComplete, 3, 0x83, INT64_MAX, 0, 64, answer[0]),
    };
    ASSERT_TRUE(exchange_from_events(far, &exchange, &error)) << error;
    ASSERT_EQ(exchange.steps.size(), 1u);
    ASSERT_EQ(exchange.steps[0].answer.size(), 1u);
    EXPECT_EQ(exchange.steps[0].answer[0].delay_ms, UINT32_MAX);

    // A packet the host read before its first write (what waited before the
    // session) is unasked, timed from the device's first transfer.
    std::vector<UrbEvent> waiting = {
        event(UrbEventKind::kSubmit, 1, 0x83, 5000000, kUrbInProgress, 64),
        event(UrbEventKind::kComplete, 1, 0x83, 5001000, 0, 64, answer[0]),
        event(UrbEventKind::kSubmit, 2, 0x02, 5030000, kUrbInProgress, 64, request[0]),
    };
    ASSERT_TRUE(exchange_from_events(waiting, &exchange, &error)) << error;
    ASSERT_EQ(exchange.unasked.size(), 1u);
    EXPECT_EQ(exchange.unasked[0].bytes, answer[0]);
    EXPECT_EQ(exchange.unasked[0].delay_ms, 1u);

    std::vector<UrbEvent> none = {events[4]};
    EXPECT_FALSE(exchange_from_events(none, &exchange, &error));
    EXPECT_THAT(error, HasSubstr("no frame written"));
}

TEST(ReplayExchange, PacketSizesFromWhatTheCaptureShows) {
    // The host's reads give the IN size; without them (USBPcap shows no read
    // length) a full frame of the module does; a full frame of the host gives
    // the OUT size.
    const std::vector<Bytes> request = host_frames(kTypeCommand, Bytes(40, 'x'), 64);
    const Bytes single = host_frames(kTypeInfo, bytes_of("gifo"), 1024)[0];
    std::vector<Bytes> answer;
    for (const InPacket &p : message_packets({text_message(10, "a text of two frames")}, 28)) {
        answer.push_back(p.bytes);
    }
    const UrbEvent read = event(UrbEventKind::kSubmit, 3, 0x81, 2, kUrbInProgress, 512);
    const UrbEvent first = event(UrbEventKind::kComplete, 4, 0x81, 3, 0, 64, answer[0]);
    const UrbEvent last = event(UrbEventKind::kComplete, 5, 0x81, 4, 0, 32, answer[1]);
    const auto write = [](const Bytes &frame) {
        return event(UrbEventKind::kSubmit, 1, 0x01, 1, kUrbInProgress,
                     static_cast<uint32_t>(frame.size()), frame);
    };
    struct Case {
        const char *name;
        std::vector<UrbEvent> events;
        uint16_t in_size;
        uint16_t out_size;
        bool noted;
    } cases[] = {
        {"reads and a host message of two frames",
         {write(request[0]), read, first, last},
         512,
         64,
         false},
        {"no reads: a full frame of the module", {write(request[0]), first, last}, 64, 64, false},
        {"neither", {write(single), last}, 1024, 1024, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CapturedExchange exchange;
        std::string error;
        ASSERT_TRUE(exchange_from_events(c.events, &exchange, &error)) << error;
        EXPECT_EQ(exchange.description.in_max_packet_size, c.in_size);
        EXPECT_EQ(exchange.description.out_max_packet_size, c.out_size);
        EXPECT_EQ(
            std::any_of(exchange.notes.begin(), exchange.notes.end(),
                        [](const std::string &n) { return n.find("IN packet size") != n.npos; }),
            c.noted);
    }
}

TEST(ReplayExchange, AUsbpcapCaptureGivesWholeWritesAndTheAnswers) {
    // USBPcap: the write's data at its submission, a completion that does not
    // say how much moved, the answer at the IN completion.
    const Bytes frame = host_frames(kTypeInfo, bytes_of("gifo"), 1024)[0];
    const Bytes answer = message_packets({text_message(8, "firmware:1")}, 988)[0].bytes;
    const Bytes file = pcap(249, {usbpcap(false, 0x01, 0, frame), usbpcap(true, 0x01, 0, {}),
                                  usbpcap(true, 0x81, 0, answer)});
    std::vector<UrbEvent> events;
    std::string error;
    ASSERT_TRUE(parse_capture(file, &events, &error)) << error;
    CapturedExchange exchange;
    ASSERT_TRUE(exchange_from_events(events, &exchange, &error)) << error;
    ASSERT_EQ(exchange.steps.size(), 1u);
    EXPECT_EQ(exchange.steps[0].write, frame);
    EXPECT_EQ(exchange.steps[0].result, static_cast<int>(frame.size()));
    ASSERT_EQ(exchange.steps[0].answer.size(), 1u);
    EXPECT_EQ(exchange.steps[0].answer[0].bytes, answer);
    // From the write: the records are a second apart.
    EXPECT_EQ(exchange.steps[0].answer[0].delay_ms, 2000u);
}

class ReplayOnBench : public bench::BenchTest {
  protected:
    // The writes of one poll, as the library makes them (from a run against a
    // plain module).
    std::vector<Bytes> poll_writes() {
        bench::OpenedModule plain = bench::open_standard_module();
        uint8_t answer[64];
        uint32_t length = sizeof answer;
        EXPECT_EQ(QLHID_PollMatchResult(plain.session.get(), answer, &length), QLHID_SUCCESS);
        std::vector<Bytes> writes = plain.module->out_transfers();
        plain.session.close();
        bench::reset();
        return writes;
    }

    // An exchange whose one step is `write`, answered by `packets`.
    static CapturedExchange exchange_of(const Bytes &write, std::vector<InPacket> packets) {
        CapturedExchange exchange;
        exchange.description = bench::standard_description();
        ReplayStep step;
        step.write = write;
        step.write_length = static_cast<uint32_t>(write.size());
        step.result = static_cast<int>(write.size());
        step.answer = std::move(packets);
        exchange.steps.push_back(step);
        return exchange;
    }
};

TEST_F(ReplayOnBench, CapturedAnswersComeWithTheirTimingAndFaults) {
    QLHID_BENCH_LIBUSB01_ONLY();
    const std::vector<Bytes> writes = poll_writes();
    ASSERT_EQ(writes.size(), 1u);
    const uint32_t capacity = 28;
    const auto text = [&](const std::string &t, uint32_t delay) {
        return message_packets({text_message(10, t, delay)}, capacity);
    };
    std::vector<InPacket> spoilt =
        to_packets(faulty_message(FrameFault::kBadChecksum, 10, bytes_of("spoilt"), capacity), 40);
    struct Case {
        const char *name;
        std::vector<InPacket> packets;
        bool fast;
        int32_t status;
        std::string answer;
        uint32_t least_ms;  // on the virtual clock
        uint32_t most_ms;
    } cases[] = {
        {"a text after 300 ms, in two frames", text("user:7,score:93,late", 300), false,
         QLHID_SUCCESS, "user:7,score:93,late", 300, 300},
        {"the same, fast", text("user:7,score:93,late", 300), true, QLHID_SUCCESS,
         "user:7,score:93,late", 0, 0},
        // The poll's limit (1000 ms) counts from the spoilt frame; the wait
        // ends after the read that passes it (up to its own 3000 ms).
        {"a spoilt frame, then nothing", spoilt, false, QLHID_ERROR_CHECKSUM, "", 1040, 4050},
        {"a status reporting failure", message_packets({{kTypeStatus, {1}, 0}}, capacity), false,
         QLHID_ERROR_DEVICE_FAILED, "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bench::reset();
        const auto module = std::make_shared<Module>(bench::standard_description());
        ReplayOptions options;
        options.fast = c.fast;
        const auto replayed = replay(*module, exchange_of(writes[0], c.packets), options);
        bench::set_busses({bench::Bus{{bench::module_device(module)}}});
        ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
        QLHID_Session *raw = nullptr;
        ASSERT_EQ(QLHID_Open(0, &raw), QLHID_SUCCESS);
        bench::ScopedSession session(raw);
        requests::settle(raw);  // the timing measured is the poll's alone
        uint8_t answer[64] = {};
        uint32_t length = sizeof answer;
        const uint32_t start = bench::clock_ms();
        EXPECT_EQ(QLHID_PollMatchResult(session.get(), answer, &length), c.status);
        const uint32_t elapsed = bench::clock_ms() - start;
        if (c.status == QLHID_SUCCESS) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(answer)), c.answer);
        }
        EXPECT_GE(elapsed, c.least_ms);
        EXPECT_LE(elapsed, c.most_ms);
        EXPECT_TRUE(replayed->reports().empty());
        EXPECT_EQ(replayed->matched(), 1u);
    }
}

TEST_F(ReplayOnBench, ADifferingRequestIsReportedThenAnsweredOnOrNot) {
    const std::vector<Bytes> writes = poll_writes();
    ASSERT_EQ(writes.size(), 1u);
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "not strict");
        bench::reset();
        const auto module = std::make_shared<Module>(bench::standard_description());
        ReplayOptions options;
        options.strict = strict;
        std::vector<std::string> told;
        options.report = [&told](const std::string &line) { told.push_back(line); };
        const auto replayed = replay(
            *module, exchange_of(writes[0], message_packets({text_message(10, "captured")}, 28)),
            options);
        bench::set_busses({bench::Bus{{bench::module_device(module)}}});
        ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
        QLHID_Session *raw = nullptr;
        ASSERT_EQ(QLHID_Open(0, &raw), QLHID_SUCCESS);
        bench::ScopedSession session(raw);
        uint8_t answer[64] = {};
        uint32_t length = sizeof answer;
        // A configuration read instead of the captured poll.
        const int32_t status = QLHID_GetConfig(session.get(), 3, answer, &length);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(replayed->reports(), told);
        const std::string sent = hex_bytes(module->out_transfers()[0].data(), 60);
        EXPECT_THAT(told[0], HasSubstr("write 0 differs from the capture: sent 60 bytes " + sent));
        EXPECT_THAT(told[0], HasSubstr("captured 60 bytes " +
                                       hex_bytes(writes[0].data(), writes[0].size())));
        if (strict) {
            EXPECT_EQ(status, QLHID_ERROR_TIMEOUT);
        } else {
            EXPECT_EQ(status, QLHID_SUCCESS);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(answer)), module->config_text(3));
        }
    }
}

TEST_F(ReplayOnBench, ACaptureOfTheBenchReplaysWithItsTiming) {
    QLHID_BENCH_LIBUSB01_ONLY();
    // A session on the bench under capture: the module answers the poll after
    // 300 ms of virtual time, the configuration read at once.
    const std::string path = ::testing::TempDir() + "qlhid-bench-capture-" +
                             std::to_string(std::random_device{}()) + ".pcap";
    PcapWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, &error)) << error;
    bench::capture_transfers(&writer);
    bench::OpenedModule captured = bench::open_standard_module();
    captured.module->script_text(10, "user:7,score:93", 300);
    uint8_t answer[64] = {};
    uint32_t length = sizeof answer;
    ASSERT_EQ(QLHID_PollMatchResult(captured.session.get(), answer, &length), QLHID_SUCCESS);
    length = sizeof answer;
    ASSERT_EQ(QLHID_GetConfig(captured.session.get(), 2, answer, &length), QLHID_SUCCESS);
    const std::string config(reinterpret_cast<char *>(answer));
    captured.session.close();
    ASSERT_TRUE(writer.close(&error)) << error;

    std::vector<UrbEvent> events;
    ASSERT_TRUE(read_capture(path, &events, &error)) << error;
    std::remove(path.c_str());
    CapturedExchange exchange;
    ASSERT_TRUE(exchange_from_events(events, &exchange, &error)) << error;
    ASSERT_EQ(exchange.steps.size(), 2u);
    EXPECT_EQ(exchange.description.in_max_packet_size, 64);
    ASSERT_FALSE(exchange.steps[0].answer.empty());
    EXPECT_EQ(exchange.steps[0].answer[0].delay_ms, 300u);  // the virtual clock's
    EXPECT_EQ(exchange.steps[1].answer[0].delay_ms, 0u);

    bench::reset();
    const auto module = std::make_shared<Module>(exchange.description);
    const auto replayed = replay(*module, exchange, {});
    bench::set_busses({bench::Bus{{bench::module_device(module)}}});
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    QLHID_Session *raw = nullptr;
    ASSERT_EQ(QLHID_Open(0, &raw), QLHID_SUCCESS);
    bench::ScopedSession session(raw);
    requests::settle(raw);  // the timing measured is the poll's alone
    length = sizeof answer;
    const uint32_t start = bench::clock_ms();
    ASSERT_EQ(QLHID_PollMatchResult(session.get(), answer, &length), QLHID_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(answer)), "user:7,score:93");
    EXPECT_EQ(bench::clock_ms() - start, 300u);
    length = sizeof answer;
    ASSERT_EQ(QLHID_GetConfig(session.get(), 2, answer, &length), QLHID_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(answer)), config);
    EXPECT_EQ(replayed->matched(), 2u);
    EXPECT_TRUE(replayed->reports().empty());
}

// Feeds the exchange's writes to `module` and gives every packet it offers.
std::vector<Bytes> served(Module &module, const CapturedExchange &exchange) {
    std::vector<Bytes> packets;
    for (const ReplayStep &step : exchange.steps) {
        module.host_write(step.write.data(), step.write.size());
        InPacket packet;
        while (module.take_packet(&packet, nullptr)) {
            packets.push_back(packet.bytes);
        }
    }
    return packets;
}

TEST(ExchangeScript, TheWrittenScriptAnswersAsCaptured) {
    // A session of three requests: the information query, a command block
    // with its text, a reboot; the module's answers as each case has them.
    const ModuleDescription description = bench::standard_description();
    const uint32_t capacity = read_capacity(description);
    std::vector<Bytes> writes = host_frames(kTypeInfo, bytes_of("gifo"), 64);
    Bytes block(kCommandBlockSize);
    encode_command_block({109, 9}, block.data());
    for (const Bytes &frame : host_frames(kTypeCommand, block, 64)) {
        writes.push_back(frame);
    }
    for (const Bytes &frame : host_frames(kTypeCommand, bytes_of("name=face"), 64)) {
        writes.push_back(frame);
    }
    for (const Bytes &frame : host_frames(kTypeReboot, bytes_of("hert\3\0\0\0"), 64)) {
        writes.push_back(frame);
    }
    ASSERT_EQ(writes.size(), 4u);
    using Answers = std::vector<std::vector<InPacket>>;  // for writes 0, 2 and 3
    const Answers plain = {
        message_packets({text_message(8, "firmware:1 \"quoted\"\n", 20)}, capacity),
        message_packets({text_message(10, "register face success")}, capacity),
        message_packets({{kTypeReboot, {3, 0, 0, 0}, 5}}, capacity)};
    const Answers faulty = {
        to_packets(faulty_message(FrameFault::kBadMagic, 8, bytes_of("x"), capacity), 3),
        message_packets({{kTypeStatus, {1}, 0}, text_message(10, "and a text")}, capacity),
        {}};
    for (const Answers *answers : {&plain, &faulty}) {
        SCOPED_TRACE(answers == &plain ? "well-formed answers" : "faults and silence");
        CapturedExchange exchange;
        exchange.description = description;
        for (size_t i = 0; i < writes.size(); ++i) {
            ReplayStep step;
            step.write = writes[i];
            step.write_length = static_cast<uint32_t>(writes[i].size());
            step.result = static_cast<int>(writes[i].size());
            if (i != 1) {
                step.answer = (*answers)[i == 0 ? 0 : i - 1];
            }
            exchange.steps.push_back(step);
        }
        std::string text;
        std::string error;
        ASSERT_TRUE(exchange_script(exchange, "session.pcap", &text, &error)) << error;
        std::vector<ModuleScript> scripts;
        ASSERT_TRUE(parse_script(text, &scripts, &error)) << error << "\n" << text;
        ASSERT_EQ(scripts.size(), 1u);
        Module scripted(scripts[0].description);
        apply_script(scripts[0], scripted);
        Module replayed(description);
        replay(replayed, exchange, {});
        EXPECT_EQ(served(scripted, exchange), served(replayed, exchange)) << text;
        EXPECT_THAT(text, HasSubstr("# request 2 (write 2): command text \"name=face\""));
    }
}

// An exchange whose IN packets cannot carry a frame gives no script (every
// reaction line would be refused), and the reason; one packet size more does.
TEST(ExchangeScript, NoScriptForPacketsThatCannotCarryAFrame) {
    for (const uint16_t in_size :
         {uint16_t{32}, uint16_t{kFrameHeaderSize}, static_cast<uint16_t>(kFrameHeaderSize + 1)}) {
        SCOPED_TRACE("IN packets of " + std::to_string(in_size) + " bytes");
        CapturedExchange exchange;
        exchange.description = bench::standard_description(in_size, 64);
        exchange.unasked.push_back(InPacket{Bytes(in_size, 0xAB), 0});
        std::string text;
        std::string error;
        const bool written = exchange_script(exchange, "short.pcap", &text, &error);
        EXPECT_EQ(written, in_size > kFrameHeaderSize) << error;
        std::vector<ModuleScript> scripts;
        std::string refused;
        if (written) {
            EXPECT_TRUE(parse_script(text, &scripts, &refused)) << refused << "\n" << text;
        } else {
            EXPECT_THAT(error, HasSubstr("cannot carry a frame"));
            EXPECT_TRUE(text.empty());
        }
    }
}

#ifndef _WIN32
// A capture is read from a regular file of at most kMostCaptureBytes: devices,
// FIFOs and folders are refused without being read, a larger file before it is.
TEST(CaptureFiles, OnlyARegularFileOfBoundedSizeIsRead) {
    char folder[] = "/tmp/qlhid-capture-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string fifo = dir + "/capture.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir + "/huge.pcap";
    ASSERT_EQ(truncate_to(huge, kMostCaptureBytes + 1), 0);
    const std::string fits = dir + "/fits.pcap";
    const Bytes record =
        pcap_usbmon_record(event(UrbEventKind::kSubmit, 1, 0x01, 0, kUrbInProgress, 2, {1, 2}));
    const Bytes good = pcap(220, {Bytes(record.begin() + 16, record.end())});
    {
        std::ofstream out(fits, std::ios::binary);
        out.write(reinterpret_cast<const char *>(good.data()),
                  static_cast<std::streamsize>(good.size()));
    }
    const struct {
        std::string path;
        const char *error;  // null: read
    } cases[] = {
        {"/dev/zero", "not a regular file"},
        {fifo, "not a regular file"},
        {dir, "not a regular file"},
        {huge, "larger than 64 MiB"},
        {dir + "/missing.pcap", "cannot be read"},
        {fits, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<UrbEvent> events;
        std::string error;
        EXPECT_EQ(read_capture(c.path, &events, &error), c.error == nullptr) << error;
        if (c.error != nullptr) {
            EXPECT_THAT(error, HasSubstr(c.error));
            EXPECT_THAT(error, HasSubstr(c.path));
        } else {
            EXPECT_EQ(events.size(), 1u);
        }
    }
    for (const std::string &path : {fifo, huge, fits}) {
        unlink(path.c_str());
    }
    rmdir(dir.c_str());
}
#endif

}  // namespace
}  // namespace qlhid::sim
