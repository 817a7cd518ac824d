// SPDX-License-Identifier: MIT
// Every limit on the size of a frame, in one place: the largest frame a
// session uses, the smallest that can carry anything each way, and the frame
// size a session takes for an endpoint.
#ifndef QLHID_USB_FRAME_SIZES_H
#define QLHID_USB_FRAME_SIZES_H

#include <cstdint>

namespace qlhid {

// The largest frame a session uses, for any endpoint larger than 1024 bytes.
constexpr uint16_t kLargestFrameSize = 2048;

// Smallest frame sizes that can carry anything: a read frame needs payload room,
// a written frame must hold a frame header and a message header.
constexpr uint16_t kMinReadFrameSize = 37;
constexpr uint16_t kMinWriteFrameSize = 48;

// The packet size a session uses for an endpoint's wMaxPacketSize.
inline uint16_t session_packet_size(uint16_t max_packet_size) {
    return max_packet_size <= 1024 ? max_packet_size : kLargestFrameSize;
}

}  // namespace qlhid

#endif
