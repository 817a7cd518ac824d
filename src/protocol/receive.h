// SPDX-License-Identifier: MIT
// Waiting for the module's next message and putting it together. Callers
// hold the lock.
#ifndef QLHID_PROTOCOL_RECEIVE_H
#define QLHID_PROTOCOL_RECEIVE_H

#include <cstdint>

#include "protocol/format.h"
#include "usb/deadline.h"
#include "usb/session.h"

namespace qlhid {

// The first data bytes of a message that are kept with its header whatever
// becomes of the rest (a status answer's status byte).
constexpr uint32_t kHeadDataSize = 4;

// A whole message as received: its header and its first data bytes (the
// first min(data_len, kHeadDataSize) of `head` hold them).
struct Message {
    MessageHeader header{};
    uint8_t head[kHeadDataSize] = {0};
};

// Where the receiver wants a message's data: at `bytes`, room for `capacity`
// bytes, when `wanted(header, capacity)` says so (which guarantees the
// header's data_len bytes fit). The receiver decides by the message's header,
// as soon as it is known; frames are put together there, so the place may hold
// parts of a message that never came whole.
struct AnswerPlace {
    uint8_t *bytes = nullptr;
    uint32_t capacity = 0;
    bool (*wanted)(const MessageHeader &header, uint32_t capacity) = nullptr;
};

// Reads, checks and reassembles frames until one message is complete; its
// data is then at `place` when wanted there, and `*message` says what came.
// The wait ends when `deadline.idle_ms` pass without a frame, or
// QLHID_WAIT_BOUND_FACTOR times that after it began, or when `deadline` ends,
// whichever comes first; the status then says why and the detail how.
// Sets session->resync unless it takes a whole message.
int32_t ReceiveMessage(DeviceSession *session, const Deadline &deadline, const AnswerPlace &place,
                       Message *message);

// Takes and logs what the module sent before this request, so that only the
// answer to the request is taken as its answer. On libusb-1.0 before every
// request: the IN transfer pending since the last read shows at no wait what
// came meanwhile (one submitted afresh, or again after a discarded packet,
// waits as long as a discard read of libusb-0.1 for a packet). On libusb-0.1
// before a session's first request and when the session's last call left
// frames behind (session->resync), by short reads until one brings no packet
// at all (then resync is cleared). Either way at most a bound in frames and time (never
// past `deadline`): a module still sending then fails the request
// (QLHID_ERROR_TIMEOUT, the detail says the module keeps sending) before
// anything is written. A zero-length packet is a leftover like any other. The
// caller holds the session's turn.
int32_t DiscardLeftovers(DeviceSession *session, const Deadline &deadline);

}  // namespace qlhid

#endif
