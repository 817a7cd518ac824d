// SPDX-License-Identifier: MIT
// Feeds whatever a module might send to the receive path: the input is cut into
// IN packets, which a virtual module offers one after another; the library must
// deliver at most what fits the caller's buffer and never touch memory outside
// its buffers, whatever the packets say.
//
// Input layout: byte 0 picks the IN packet size, bytes 1-2 the caller's buffer
// capacity, byte 3 the time limit; then packets, each a 16-bit little-endian
// length, a delay byte (in 10 ms steps) and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench.h"
#include "commands/answer.h"
#include "protocol/receive.h"
#include "sim/model/module.h"
#include "standard_module.h"
#include "usb/session.h"

namespace {

constexpr uint16_t kPacketSizes[] = {37, 64, 1024, 2048};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) {
        return 0;
    }
    using namespace qlhid;
    bench::reset();
    const uint16_t in_size = kPacketSizes[data[0] % 4];
    const uint32_t capacity = static_cast<uint32_t>(data[1] | (data[2] << 8));
    const uint32_t timeout_ms = 100u * (1u + data[3] % 30u);

    std::vector<sim::InPacket> packets;
    size_t at = 4;
    while (at + 3 <= size) {
        const size_t length = static_cast<size_t>(data[at] | (data[at + 1] << 8));
        const uint32_t delay_ms = 10u * data[at + 2];
        at += 3;
        const size_t take = length < size - at ? length : size - at;
        packets.push_back(
            sim::InPacket{std::vector<uint8_t>(data + at, data + at + take), delay_ms});
        at += take;
    }

    bench::OpenedModule opened = bench::open_module(bench::standard_description(in_size, 64));
    if (opened.open_status != QLHID_SUCCESS) {
        std::abort();
    }
    opened.module->push_unasked(packets);

    // Exactly the capacity, so a write one byte past it is caught.
    std::unique_ptr<uint8_t[]> answer(new uint8_t[capacity == 0 ? 1 : capacity]);
    uint32_t length = capacity;
    const int32_t status =
        ReceiveResponse(session_of(opened.session.get()), answer.get(), &length, timeout_ms);
    if (status == QLHID_SUCCESS && length > capacity && capacity != 0) {
        // A delivered text never claims more than the buffer holds.
        std::abort();
    }
    return 0;
}
