// SPDX-License-Identifier: MIT
#include "protocol/receive.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/bytes.h"
#include "common/last_error.h"
#include "common/output.h"
#include "platform/platform.h"
#include "protocol/format.h"
#include "protocol/frame_check.h"
#include "protocol/frame_io.h"
#include "qlhid.h"
#include "usb/usb_backend.h"

namespace qlhid {

namespace {

constexpr uint32_t kEmptyReadPauseMs = 10;

// Leftovers are taken until a read of this many milliseconds brings nothing,
// at most this many frames and for at most this long. On libusb-1.0 the IN
// transfer pending since the last read has caught what came meanwhile; one
// submitted afresh, or again after a packet was discarded, is given as long.
constexpr uint32_t kDiscardReadMs = 20;
constexpr uint32_t kMostDiscardedFrames = 1024;
constexpr uint32_t kDiscardBoundMs = 2000;

// Lines on the debugger channel, each led by a local-time stamp.
void log_frame(const char *format, ...) __attribute__((format(printf, 1, 2)));

void log_frame(const char *format, ...) {
    const platform::LocalTime t = platform::local_time();
    char line[256];
    int used = std::snprintf(line, sizeof line, "%4d%02d%02d%02d%02d%02d%d", t.year, t.month, t.day,
                             t.hour, t.minute, t.second, t.millisecond);
    if (used < 0 || static_cast<size_t>(used) >= sizeof line) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + used, sizeof line - static_cast<size_t>(used), format, args);
    va_end(args);
    print_debugger(line);
}

// The message being put together from its frames, in the session's buffers.
struct Assembly {
    uint8_t *bytes = nullptr;
    uint8_t *placed = nullptr;  // one byte per frame index: 1 once placed
    uint32_t total_len = 0;
    uint32_t frame_count = 0;
    uint32_t frames_placed = 0;

    MessageSoFar so_far() const {
        MessageSoFar view;
        view.begun = bytes != nullptr;
        view.total_len = total_len;
        view.frame_count = frame_count;
        view.placed = placed;
        return view;
    }
};

// Reads one frame into `frame`; what a short read leaves of the frame header
// reads as zero, as for an empty buffer.
int read_into(const DeviceSession &session, uint8_t *frame, uint32_t size, const Deadline &deadline,
              uint32_t now) {
    const int bytes_read = read_frame(session, frame, size, deadline, now);
    if (bytes_read > 0 && bytes_read < static_cast<int>(kFrameHeaderSize)) {
        std::memset(frame + bytes_read, 0, kFrameHeaderSize - static_cast<uint32_t>(bytes_read));
    }
    return bytes_read;
}

// QLHID_WAIT_BOUND_FACTOR times an idle limit, in the ms a Deadline counts.
uint32_t wait_bound(uint32_t idle_ms) {
    const uint64_t bound = static_cast<uint64_t>(idle_ms) * QLHID_WAIT_BOUND_FACTOR;
    return bound < kNoEnd ? static_cast<uint32_t>(bound) : kNoEnd;
}

// Why the last frame that failed a check failed, in the words of its
// debugger line, for the call's detail.
struct Fault {
    char text[128] = {0};
    void note(const char *format, ...) __attribute__((format(printf, 2, 3)));
};

void Fault::note(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
}

// A frame fault in words, described in this one place: the line it leaves on
// the debugger channel (the local-time stamp goes first), and the reason the
// call's detail gives. `reason` is what is wrong with a frame's or a message's
// shape (kBadShape); `sum` and `checksum` are a kBadChecksum frame's.
struct FaultWords {
    char line[192];
    char reason[128];
};

FaultWords describe_frame_fault(FrameCheck::Fault kind, const char *shape, uint32_t sum,
                                uint32_t checksum) {
    FaultWords words{};
    switch (kind) {
        case FrameCheck::kNone:
            break;
        case FrameCheck::kBadMagic:
            std::snprintf(words.reason, sizeof words.reason, "wrong magic");
            std::snprintf(words.line, sizeof words.line, " QLHID_ERROR_INVALID_HEADER\n");
            break;
        case FrameCheck::kBadSubProtocol:
            std::snprintf(words.reason, sizeof words.reason, "sub_protocol");
            std::snprintf(words.line, sizeof words.line, " QLHID_ERROR_INVALID_HEADER %s\n",
                          words.reason);
            break;
        case FrameCheck::kBadChecksum:
            std::snprintf(words.reason, sizeof words.reason, "checksum error: %d %d",
                          static_cast<int>(sum), static_cast<int>(checksum));
            std::snprintf(words.line, sizeof words.line, " checksum error:%d %d\n",
                          static_cast<int>(sum), static_cast<int>(checksum));
            break;
        case FrameCheck::kBadShape:
            std::snprintf(words.reason, sizeof words.reason, "malformed frame: %s", shape);
            std::snprintf(words.line, sizeof words.line, " QLHID_ERROR_INVALID_HEADER %s\n",
                          words.reason);
            break;
    }
    return words;
}

// Logs the fault's line and keeps its reason in `fault`.
void report_fault(const FaultWords &words, Fault &fault) {
    log_frame("%s", words.line);
    fault.note("%s", words.reason);
}

// The detail of a wait that ended without an answer: what the status does not
// say (how long, which limit ended it, the last bad frame), never its text.
void explain_wait(int32_t status, const Deadline &wait, bool bound, const Fault &fault) {
    char how[96];
    if (bound) {
        std::snprintf(how, sizeof how,
                      "packets but no whole answer for %u ms, the bound of the wait", wait.end_ms);
    } else {
        std::snprintf(how, sizeof how, "no packet for %u ms", wait.idle_ms);
    }
    if (status == QLHID_ERROR_TIMEOUT) {
        set_detail("%s", how);
    } else {
        set_detail("%s; the last frame that failed a check: %s", how, fault.text);
    }
}

bool is_text_type(uint16_t type) {
    return type == kTypeUpgrade || type == kTypeText2 || type == kTypeText3 || type == kTypeInfo ||
           type == kTypeCommand;
}

void put_word(uint8_t *buffer, const char *word, uint32_t *length) {
    const size_t n = std::strlen(word);
    std::memcpy(buffer, word, n + 1);
    *length = static_cast<uint32_t>(n + 1);
}

// Hands a complete message to the caller's buffer by its type.
int32_t dispatch(const uint8_t *message, uint8_t *buffer, uint32_t *length) {
    const MessageHeader header = decode_message_header(message);
    const uint16_t type = header.type;
    const uint32_t data_len = header.data_len;
    const uint8_t *data = message + kMessageHeaderSize;
    if (is_text_type(type)) {
        if (*length <= data_len) {
            set_detail("the answer needs %u bytes; the buffer holds %u", data_len + 1, *length);
            *length = data_len + 1;
            return QLHID_ERROR_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, data, data_len);
        buffer[data_len] = 0;
        *length = data_len + 1;
        return QLHID_SUCCESS;
    }
    if (type == kTypeStatus) {
        // A status answer without its status byte reports nothing good.
        if (data_len >= 1 && data[0] == 0) {
            return QLHID_SUCCESS;
        }
        if (data_len == 0) {
            set_detail("the module's status answer carries no status byte");
        } else {
            set_detail("the module answered with status %u", static_cast<unsigned>(data[0]));
        }
        return QLHID_ERROR_DEVICE_FAILED;
    }
    if (type == kTypeReboot) {
        const int32_t capacity = static_cast<int32_t>(*length);
        if (capacity < 4) {
            set_detail("the reboot answer needs a buffer of 4 bytes; it holds %u", *length);
            *length = 0;
            return QLHID_ERROR_BUFFER_TOO_SMALL;
        }
        if (data_len == 4) {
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
    return QLHID_SUCCESS;
}

}  // namespace

int32_t ReceiveResponse(DeviceSession *session, uint8_t *buffer, uint32_t *length,
                        uint32_t timeout_ms) {
    if (session == nullptr) {
        return QLHID_ERROR_INVALID_PARAM;
    }
    return ReceiveResponse(session, buffer, length, session_deadline(*session, timeout_ms));
}

namespace {

// Gives back the session's large receive buffers however the receive ends.
class LargeBuffersGiveBack {
  public:
    explicit LargeBuffersGiveBack(ReceiveBuffers &buffers) : buffers_(buffers) {}
    ~LargeBuffersGiveBack() { give_back_large(buffers_); }
    LargeBuffersGiveBack(const LargeBuffersGiveBack &) = delete;
    LargeBuffersGiveBack &operator=(const LargeBuffersGiveBack &) = delete;

  private:
    ReceiveBuffers &buffers_;
};

}  // namespace

int32_t ReceiveResponse(DeviceSession *session, uint8_t *buffer, uint32_t *length,
                        const Deadline &deadline) {
    if (session == nullptr) {
        return QLHID_ERROR_INVALID_PARAM;
    }
    const LargeBuffersGiveBack give_back(session->buffers);
    // Until a whole message is taken, frames of this exchange may be left.
    session->resync = true;
    const uint32_t read_size = static_cast<uint32_t>(session->read_frame_size);
    if (read_size <= kFrameHeaderSize) {
        *length = 0;
        return QLHID_ERROR_INVALID_PARAM;
    }
    ReceiveBuffers &buffers = session->buffers;
    uint8_t *frame = grow(buffers.frame, read_size);
    if (frame == nullptr) {
        *length = 0;
        return QLHID_ERROR_NO_MEMORY;
    }
    const uint32_t capacity = read_size - kFrameHeaderSize;
    // The clock is read once a frame: after a read that brought one, the time
    // it came stands for the time of the next turn.
    uint32_t now = platform::tick_ms();
    Deadline wait = within(deadline, now, wait_bound(deadline.idle_ms));
    int32_t status = QLHID_ERROR_TIMEOUT;
    Fault fault;
    Assembly assembly;

    for (;;) {
        if (cancelled(wait)) {
            set_detail("the wait for the answer stopped after %u ms",
                       static_cast<unsigned>(now - wait.begun));
            *length = 0;
            return QLHID_ERROR_CANCELLED;
        }
        const bool limit_reached = idle_expired(wait, now);
        if (limit_reached || expired(wait, now)) {
            explain_wait(status, wait, !limit_reached, fault);
            *length = 0;
            return status;
        }
        // No read outlasts the wait's bound.
        const int bytes_read = read_into(*session, frame, read_size, wait, now);
        if (bytes_read < 0 && platform::usb_result_means_gone(bytes_read)) {
            // Nothing more can come: the wait ends now, with the status it has.
            set_detail("the module is gone: usb_interrupt_read gave %d %s", bytes_read,
                       usb_result_text(bytes_read));
            *length = 0;
            return status;
        }
        if (bytes_read <= 0) {
            platform::sleep_ms(kEmptyReadPauseMs);
            now = platform::tick_ms();
            continue;
        }
        now = platform::tick_ms();
        wait.idle_since = now;

        const FrameCheck check = check_frame(frame, bytes_read, capacity, assembly.so_far());
        if (check.fault != FrameCheck::kNone) {
            report_fault(
                describe_frame_fault(check.fault, check.reason, check.sum, check.header.checksum),
                fault);
            status = check.status;
            continue;
        }
        const FrameHeader &header = check.header;
        const uint8_t *payload = frame + kFrameHeaderSize;

        if (header.frame_index == 0) {
            assembly = Assembly{};
            assembly.bytes = grow(buffers.message, header.total_len);
            assembly.placed = grow(buffers.placed, header.frame_count);
            if (assembly.bytes == nullptr || assembly.placed == nullptr) {
                *length = 0;
                return QLHID_ERROR_NO_MEMORY;
            }
            std::memset(assembly.placed, 0, header.frame_count);
            assembly.total_len = header.total_len;
            assembly.frame_count = header.frame_count;
        } else if (!assembly.bytes) {
            set_detail("frame %u of %u arrived before the first frame of its message",
                       header.frame_index + 1, header.frame_count);
            *length = 0;
            return QLHID_ERROR_FRAME_ORDER;
        }
        std::memcpy(assembly.bytes + static_cast<size_t>(header.frame_index) * capacity, payload,
                    header.payload_len);
        assembly.placed[header.frame_index] = 1;
        if (++assembly.frames_placed != assembly.frame_count) {
            continue;
        }

        const MessageHeader message = decode_message_header(assembly.bytes);
        if (const char *what = message_fault(message, assembly.total_len)) {
            report_fault(describe_frame_fault(FrameCheck::kBadShape, what, 0, 0), fault);
            status = QLHID_ERROR_INVALID_HEADER;
            assembly = Assembly{};
            continue;
        }
        session->resync = false;
        return dispatch(assembly.bytes, buffer, length);
    }
}

namespace {

void log_discarded(const uint8_t *frame, int bytes_read) {
    if (bytes_read >= static_cast<int>(kFrameHeaderSize) && frame_magic_matches(frame)) {
        const FrameHeader header = decode_frame_header(frame);
        log_frame(
            " discarded a frame left from an earlier exchange: frame_index %u of %u, "
            "%d bytes\n",
            header.frame_index, header.frame_count, bytes_read);
    } else {
        log_frame(" discarded a packet left from an earlier exchange: %d bytes\n", bytes_read);
    }
}

int32_t keeps_sending(uint32_t discarded) {
    set_detail(
        "the module keeps sending: %u packets left from earlier exchanges were discarded and more "
        "are coming; nothing was sent",
        discarded);
    return QLHID_ERROR_TIMEOUT;
}

}  // namespace

int32_t DiscardLeftovers(DeviceSession *session, const Deadline &deadline) {
    const auto take_waiting = usb_extras().take_waiting;
    if (!session->resync && take_waiting == nullptr) {
        return QLHID_SUCCESS;
    }
    const uint32_t read_size = static_cast<uint32_t>(session->read_frame_size);
    uint8_t *frame = grow(session->buffers.frame, read_size);
    if (frame == nullptr) {
        // Not discarding would let a leftover pass for this request's answer.
        set_detail("no memory to discard what an earlier exchange left; nothing was sent");
        return QLHID_ERROR_NO_MEMORY;
    }
    const Deadline discard =
        with_transfers(within(deadline, platform::tick_ms(), kDiscardBoundMs), kDiscardReadMs);
    uint32_t discarded = 0;
    for (; discarded < kMostDiscardedFrames; ++discarded) {
        const uint32_t now = platform::tick_ms();
        if (expired(discard, now)) {
            return keeps_sending(discarded);
        }
        if (cancelled(discard)) {
            set_detail("stopped while discarding what an earlier call left");
            return QLHID_ERROR_CANCELLED;
        }
        int bytes_read;
        if (take_waiting != nullptr) {
            bytes_read = take_waiting(session->slot->handle, session->slot->in_endpoint,
                                      reinterpret_cast<char *>(frame), static_cast<int>(read_size),
                                      kDiscardReadMs, discarded > 0);
            if (bytes_read == 0) {
                bytes_read = -1;  // nothing waiting (a zero-length packet is not told apart here)
            }
        } else {
            bytes_read = read_frame(*session, frame, read_size, discard, now);
        }
        if (bytes_read < 0) {
            // No packet came (the read timed out), or none can: nothing is left.
            session->resync = false;
            return QLHID_SUCCESS;
        }
        log_discarded(frame, bytes_read);
    }
    return keeps_sending(discarded);
}

}  // namespace qlhid
