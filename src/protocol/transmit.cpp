// SPDX-License-Identifier: MIT
#include "protocol/transmit.h"

#include <cstring>

#include "common/output.h"
#include "protocol/format.h"
#include "protocol/frame_writer.h"

namespace qlhid {

bool SendMessage(DeviceSession *session, const Deadline &deadline, uint16_t type,
                 const uint8_t *data, uint32_t length) {
    FrameWriter writer(*session, message_cut(*session), deadline);
    return writer.begin(type, length) && writer.put(data, length);
}

bool SendCommand(DeviceSession *session, const Deadline &deadline, uint32_t command,
                 const char *text) {
    const size_t text_len = text != nullptr ? std::strlen(text) : 0;
    if (text_len > UINT32_MAX - kMessageHeaderSize) {
        return false;
    }
    uint8_t block[kCommandBlockSize];
    encode_command_block(CommandBlock{command, static_cast<uint32_t>(text_len)}, block);
    if (!SendMessage(session, deadline, kTypeCommand, block, sizeof block)) {
        print_stdout("send command data fail");
        return false;
    }
    if (text == nullptr) {
        return true;
    }
    return SendMessage(session, deadline, kTypeCommand, reinterpret_cast<const uint8_t *>(text),
                       static_cast<uint32_t>(text_len));
}

}  // namespace qlhid
