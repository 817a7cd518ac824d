// SPDX-License-Identifier: MIT
#include "commands/answer.h"

#include <cstring>

#include "common/last_error.h"
#include "protocol/format.h"
#include "protocol/receive.h"
#include "qlhid.h"

namespace qlhid {

namespace {

bool is_text_type(uint16_t type) {
    return type == kTypeUpgrade || type == kTypeText2 || type == kTypeText3 || type == kTypeInfo ||
           type == kTypeCommand;
}

// A text answer is put together in the caller's buffer when it fits there
// with its terminating zero.
bool text_fits(const MessageHeader &header, uint32_t capacity) {
    return is_text_type(header.type) && header.data_len < capacity;
}

void put_word(uint8_t *buffer, const char *word, uint32_t *length) {
    const size_t n = std::strlen(word);
    std::memcpy(buffer, word, n + 1);
    *length = static_cast<uint32_t>(n + 1);
}

int32_t deliver_text(const MessageHeader &header, uint8_t *buffer, uint32_t *length) {
    const uint32_t data_len = header.data_len;
    if (!text_fits(header, *length)) {
        set_detail("the answer needs %u bytes; the buffer holds %u", data_len + 1, *length);
        *length = data_len + 1;
        return QLHID_ERROR_BUFFER_TOO_SMALL;
    }
    buffer[data_len] = 0;  // the text itself is in place already
    *length = data_len + 1;
    return QLHID_SUCCESS;
}

int32_t deliver_status(const Message &message) {
    // A status answer without its status byte reports nothing good.
    if (message.header.data_len >= 1 && message.head[0] == 0) {
        return QLHID_SUCCESS;
    }
    if (message.header.data_len == 0) {
        set_detail("the module's status answer carries no status byte");
    } else {
        set_detail("the module answered with status %u", static_cast<unsigned>(message.head[0]));
    }
    return QLHID_ERROR_DEVICE_FAILED;
}

int32_t deliver_reboot(const MessageHeader &header, uint8_t *buffer, uint32_t *length) {
    const int32_t capacity = static_cast<int32_t>(*length);
    if (capacity < 4) {
        set_detail("the reboot answer needs a buffer of 4 bytes; it holds %u", *length);
        *length = 0;
        return QLHID_ERROR_BUFFER_TOO_SMALL;
    }
    if (header.data_len == 4) {
        put_word(buffer, "ok", length);
        return QLHID_SUCCESS;
    }
    if (capacity >= 5) {
        put_word(buffer, "fail", length);
        return QLHID_SUCCESS;
    }
    set_detail("the reboot answer \"fail\" needs a buffer of 5 bytes; it holds 4");
    *length = 0;
    return QLHID_ERROR_BUFFER_TOO_SMALL;
}

// Hands a whole message to the caller's buffer by its type.
int32_t deliver(const Message &message, uint8_t *buffer, uint32_t *length) {
    const uint16_t type = message.header.type;
    if (is_text_type(type)) {
        return deliver_text(message.header, buffer, length);
    }
    if (type == kTypeStatus) {
        return deliver_status(message);
    }
    if (type == kTypeReboot) {
        return deliver_reboot(message.header, buffer, length);
    }
    return QLHID_SUCCESS;  // an answer of a kind the library does not know
}

}  // namespace

int32_t ReceiveResponse(DeviceSession *session, uint8_t *buffer, uint32_t *length,
                        const Deadline &deadline) {
    if (session == nullptr) {
        return QLHID_ERROR_INVALID_PARAM;
    }
    Message message;
    const AnswerPlace place{buffer, *length, text_fits};
    const int32_t status = ReceiveMessage(session, deadline, place, &message);
    if (status != QLHID_SUCCESS) {
        *length = 0;
        return status;
    }
    return deliver(message, buffer, length);
}

int32_t ReceiveResponse(DeviceSession *session, uint8_t *buffer, uint32_t *length,
                        uint32_t timeout_ms) {
    if (session == nullptr) {
        return QLHID_ERROR_INVALID_PARAM;
    }
    return ReceiveResponse(session, buffer, length, session_deadline(*session, timeout_ms));
}

}  // namespace qlhid
