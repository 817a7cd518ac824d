// SPDX-License-Identifier: MIT
// What the host writes, seen from the module: each OUT transfer is checked as
// one frame and its payload passed on, in order, as the message it belongs to.
// Messages are streamed, never held here, so a long file costs no memory.
#ifndef QLHID_SIM_REASSEMBLY_H
#define QLHID_SIM_REASSEMBLY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/wire.h"

namespace qlhid::sim {

// Receives the messages the reassembly puts together.
class MessageSink {
  public:
    // A message starts: its header has arrived and agrees with its frames.
    virtual void message_begins(uint16_t type, uint32_t data_len) = 0;
    // The next data bytes of the message begun, in order.
    virtual void message_data(const uint8_t *bytes, size_t length) = 0;
    // The message begun is complete.
    virtual void message_ends() = 0;
    // The message begun will not be completed (a frame broke it, or a new one started).
    virtual void message_abandoned() = 0;

  protected:
    ~MessageSink() = default;
};

// The message being received.
struct Reassembly {
    uint32_t capacity = 0;  // payload bytes of every frame but a message's last
    bool assembling = false;
    bool begun = false;  // the sink has been told of this message
    uint32_t total_len = 0;
    uint32_t frame_count = 0;
    uint32_t next_index = 0;
    uint32_t received = 0;  // message bytes so far
    uint8_t header[kMessageHeaderSize] = {};
};

// Takes one OUT transfer of one byte or more. A frame that breaks a rule of
// the protocol (magic, sub-protocol, checksum, its lengths and indexes, the
// order of frames, the cutting at `capacity`) is dropped; every such finding
// is appended to `faults` as a line of text.
void accept_host_frame(Reassembly &reassembly, const uint8_t *bytes, size_t length,
                       MessageSink &sink, std::vector<std::string> &faults);

}  // namespace qlhid::sim

#endif
