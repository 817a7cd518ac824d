// SPDX-License-Identifier: MIT
// The module's messages as the host reads them: cut into frames at the host's
// read payload capacity, and builders of frames that break one rule each, for
// fault scenarios.
#ifndef QLHID_SIM_FRAMES_H
#define QLHID_SIM_FRAMES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/module.h"
#include "model/wire.h"

namespace qlhid::sim {

// The frame size the host uses for an endpoint: its wMaxPacketSize when that
// is 1024 or less, else 2048.
uint32_t host_frame_size(uint16_t max_packet_size);
// Payload bytes a frame carries in each direction (the host's frame size minus
// the frame header); 0 when the endpoint is too small to carry any.
uint32_t read_capacity(const ModuleDescription &description);
uint32_t write_capacity(const ModuleDescription &description);

// One message the module sends.
struct OutMessage {
    uint16_t type = 0;
    std::vector<uint8_t> data;
    uint32_t delay_ms = 0;  // before its first packet
};

OutMessage text_message(uint16_t type, const std::string &text, uint32_t delay_ms = 0);

// One frame: the header fields as they are to travel, and the payload bytes
// that follow the header in the packet (which may differ from what
// `header.payload_len` announces, for faults).
struct Frame {
    std::array<uint8_t, 8> magic{0xFF, 0x55, 0xFF, 0xAA, 0x41, 0x52, 0x54, 0x4F};
    FrameHeader header{};
    std::vector<uint8_t> payload;
};

// The packet of a frame: magic, header fields as given (checksum included), payload.
std::vector<uint8_t> encode_frame(const Frame &frame);

// A message cut at `capacity` payload bytes a frame (capacity > 0): every frame
// but the last full, checksums correct, in index order.
std::vector<Frame> cut_message(uint16_t type, const std::vector<uint8_t> &data, uint32_t capacity);

// Frames as packets; the first waits `delay_ms`, the others follow at once.
std::vector<InPacket> to_packets(const std::vector<Frame> &frames, uint32_t delay_ms = 0);
// Messages one after another, each cut at `capacity`.
std::vector<InPacket> message_packets(const std::vector<OutMessage> &messages, uint32_t capacity);

// Frames that break one rule of the protocol. Each builder changes exactly one
// thing in the correctly cut message; the checksum stays right unless it is
// the fault, so the fault is the only thing the host can find wrong.
//
// X(fault, name used by scripts), the one list of them: the enum, the names
// and kAllFrameFaults (which tests go through) follow from it.
#define QLHID_SIM_FRAME_FAULTS(X)                                                               \
    /* byte 7 of the magic is not 'O' (the first four bytes stay FF 55 FF AA) */                \
    X(kBadMagic, "bad-magic")                                                                   \
    /* sub_protocol is FaultOptions::sub_protocol */                                            \
    X(kBadSubProtocol, "bad-sub-protocol")                                                      \
    /* checksum one above the sum */                                                            \
    X(kBadChecksum, "bad-checksum")                                                             \
    /* the message without its first frame (needs two frames or more) */                        \
    X(kContinuationFirst, "continuation-first")                                                 \
    /* a decoy first frame (every data byte inverted), then the whole message (two frames or    \
       more) */                                                                                 \
    X(kFirstFrameTwice, "first-frame-twice")                                                    \
    /* payload_len one above the read capacity */                                               \
    X(kPayloadBeyondCapacity, "payload-beyond-capacity")                                        \
    /* the packet ends one byte before the payload_len announced */                             \
    X(kPayloadBeyondSent, "payload-beyond-sent")                                                \
    /* frame_index equal to frame_count */                                                      \
    X(kIndexBeyondCount, "index-beyond-count")                                                  \
    /* total_len 11 */                                                                          \
    X(kShortTotal, "short-total")                                                               \
    /* total_len 0xFFFFFFF0 */                                                                  \
    X(kHugeTotal, "huge-total")                                                                 \
    /* a continuation frame's total_len one above the first frame's (two frames or more) */     \
    X(kMismatchedContinuation, "mismatched-continuation")                                       \
    /* the message header's data_len one above what total_len leaves */                         \
    X(kDataBeyondTotal, "data-beyond-total")                                                    \
    /* frame `frame` carries no payload: payload_len 0 (checksum 0) */                          \
    X(kZeroPayload, "zero-payload")                                                             \
    /* one frame alone claims the largest message: total_len QLHID_MAX_ANSWER_SIZE, frame_count \
       1, its payload as it was */                                                              \
    X(kClaimsLargest, "claims-largest")                                                         \
    /* frame `frame` (not the last) one byte short of full (two frames or more) */              \
    X(kShortFrame, "short-frame")                                                               \
    /* continuation frame `frame` (0 means 1) sent twice (two frames or more) */                \
    X(kFrameTwice, "frame-twice")                                                               \
    /* continuation frames `frame` and the next (0 means 1 and 2) never sent; the last frame    \
       still comes (four frames or more) */                                                     \
    X(kMissingFrames, "missing-frames")

enum class FrameFault {
#define QLHID_SIM_FAULT_ENUM(fault, name) fault,
    QLHID_SIM_FRAME_FAULTS(QLHID_SIM_FAULT_ENUM)
#undef QLHID_SIM_FAULT_ENUM
};

constexpr FrameFault kAllFrameFaults[] = {
#define QLHID_SIM_FAULT_ITEM(fault, name) FrameFault::fault,
    QLHID_SIM_FRAME_FAULTS(QLHID_SIM_FAULT_ITEM)
#undef QLHID_SIM_FAULT_ITEM
};
constexpr size_t kFrameFaultCount = sizeof kAllFrameFaults / sizeof kAllFrameFaults[0];

struct FaultOptions {
    uint32_t frame = 0;        // the frame spoiled by a fault of one frame (a continuation
                               // frame for kMismatchedContinuation: 0 means frame 1)
    uint8_t sub_protocol = 2;  // for kBadSubProtocol
};

// The message's frames with the fault; empty when the message cannot carry it
// (too few frames, or `options.frame` beyond the last frame).
std::vector<Frame> faulty_message(FrameFault fault, uint16_t type, const std::vector<uint8_t> &data,
                                  uint32_t capacity, const FaultOptions &options = {});

// Names used by scripts ("bad-magic", "bad-sub-protocol", ...).
const char *fault_name(FrameFault fault);
bool fault_by_name(const std::string &name, FrameFault *fault);

// A message cut in two for a frame left over: the first `frames_now` frames,
// and the rest, which a later exchange receives first.
struct SplitMessage {
    std::vector<InPacket> now;
    std::vector<InPacket> later;
};
SplitMessage split_message(uint16_t type, const std::vector<uint8_t> &data, uint32_t capacity,
                           uint32_t frames_now = 1);

}  // namespace qlhid::sim

#endif
