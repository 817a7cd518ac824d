// SPDX-License-Identifier: MIT
#include "protocol/receive.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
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

// The message being put together from its frames. Where its bytes go is
// settled by its first frame: with frames that hold a message header and the
// first data bytes, the header and those bytes are kept here and the data goes
// straight to the receiver's place (when it wants it, else nowhere); with
// smaller frames the whole message is put together in the session's buffer.
struct Assembly {
    uint8_t *placed = nullptr;  // one byte per frame index: 1 once placed
    uint32_t total_len = 0;
    uint32_t frame_count = 0;
    uint32_t frames_placed = 0;
    uint8_t *whole = nullptr;    // every byte, in the session's buffer (small frames)
    uint8_t *data_to = nullptr;  // the data, at the receiver's place
    uint32_t data_len = 0;
    uint8_t head[kMessageHeaderSize + kHeadDataSize] = {0};  // message bytes 0.. (large frames)

    bool begun() const { return placed != nullptr; }
    MessageSoFar so_far() const {
        MessageSoFar view;
        view.begun = begun();
        view.total_len = total_len;
        view.frame_count = frame_count;
        view.placed = placed;
        return view;
    }
};

// Whether a frame's payload of `capacity` bytes holds a message header and the
// first data bytes: then the first frame alone says where the data goes.
bool first_frame_holds_head(uint32_t capacity) {
    return capacity >= kMessageHeaderSize + kHeadDataSize;
}

// Where the bytes of a continuation frame whose shape is sound go, as it is summed.
PayloadCopy copy_of(const Assembly &assembly, const FrameHeader &header, uint32_t capacity) {
    PayloadCopy copy;
    const uint64_t offset = static_cast<uint64_t>(header.frame_index) * capacity;
    if (assembly.whole != nullptr) {
        copy.to = assembly.whole + offset;
        copy.count = header.payload_len;
    } else if (assembly.data_to != nullptr) {
        // A continuation lies past the message header; data ends at data_len.
        const uint64_t data_end = kMessageHeaderSize + static_cast<uint64_t>(assembly.data_len);
        if (offset < data_end) {
            copy.to = assembly.data_to + (offset - kMessageHeaderSize);
            copy.count =
                static_cast<uint32_t>(std::min<uint64_t>(header.payload_len, data_end - offset));
        }
    }
    return copy;
}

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

// Sets up `assembly` for the message whose first frame (sound, summed) is
// `frame`; false when memory runs out.
bool begin_message(Assembly &assembly, ReceiveBuffers &buffers, const FrameHeader &header,
                   const uint8_t *payload, uint32_t capacity, const AnswerPlace &place) {
    assembly = Assembly{};
    assembly.placed = grow(buffers.placed, header.frame_count);
    if (assembly.placed == nullptr) {
        return false;
    }
    std::memset(assembly.placed, 0, header.frame_count);
    assembly.total_len = header.total_len;
    assembly.frame_count = header.frame_count;
    if (!first_frame_holds_head(capacity)) {
        assembly.whole = grow(buffers.message, header.total_len);
        if (assembly.whole == nullptr) {
            assembly = Assembly{};
            return false;
        }
        std::memcpy(assembly.whole, payload, header.payload_len);
        return true;
    }
    const uint32_t head = std::min<uint32_t>(header.payload_len, sizeof assembly.head);
    std::memcpy(assembly.head, payload, head);
    const MessageHeader message = decode_message_header(assembly.head);
    // A message that cannot be delivered is taken to its end, nowhere.
    if (message_fault(message, header.total_len) == nullptr && place.wanted != nullptr &&
        place.wanted(message, place.capacity)) {
        assembly.data_to = place.bytes;
        assembly.data_len = message.data_len;
        const uint32_t in_first =
            std::min(header.payload_len - kMessageHeaderSize, message.data_len);
        std::memcpy(assembly.data_to, payload + kMessageHeaderSize, in_first);
    }
    return true;
}

// The whole message's header and first data bytes; its data, when wanted and
// put together in the session's buffer, moved to the receiver's place.
Message finish_message(const Assembly &assembly, const AnswerPlace &place) {
    Message message;
    const uint8_t *bytes = assembly.whole != nullptr ? assembly.whole : assembly.head;
    message.header = decode_message_header(bytes);
    const uint32_t head = std::min<uint32_t>(message.header.data_len, kHeadDataSize);
    std::memcpy(message.head, bytes + kMessageHeaderSize, head);
    if (assembly.whole != nullptr && place.wanted != nullptr &&
        place.wanted(message.header, place.capacity)) {
        std::memcpy(place.bytes, assembly.whole + kMessageHeaderSize, message.header.data_len);
    }
    return message;
}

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

int32_t ReceiveMessage(DeviceSession *session, const Deadline &deadline, const AnswerPlace &place,
                       Message *message) {
    if (session == nullptr) {
        return QLHID_ERROR_INVALID_PARAM;
    }
    const LargeBuffersGiveBack give_back(session->buffers);
    // Until a whole message is taken, frames of this exchange may be left.
    session->resync = true;
    const uint32_t read_size = static_cast<uint32_t>(session->read_frame_size);
    if (read_size <= kFrameHeaderSize) {
        return QLHID_ERROR_INVALID_PARAM;
    }
    ReceiveBuffers &buffers = session->buffers;
    uint8_t *frame = grow(buffers.frame, read_size);
    if (frame == nullptr) {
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
            return QLHID_ERROR_CANCELLED;
        }
        const bool limit_reached = idle_expired(wait, now);
        if (limit_reached || expired(wait, now)) {
            explain_wait(status, wait, !limit_reached, fault);
            return status;
        }
        // No read outlasts the wait's bound.
        const int bytes_read = read_into(*session, frame, read_size, wait, now);
        if (bytes_read < 0 && platform::usb_result_means_gone(bytes_read)) {
            // Nothing more can come: the wait ends now, with the status it has.
            set_detail("the module is gone: usb_interrupt_read gave %d %s", bytes_read,
                       usb_result_text(bytes_read));
            return status;
        }
        if (bytes_read <= 0) {
            platform::sleep_ms(kEmptyReadPauseMs);
            now = platform::tick_ms();
            continue;
        }
        now = platform::tick_ms();
        wait.idle_since = now;

        FrameCheck check = inspect_frame(frame, bytes_read, capacity, assembly.so_far());
        const FrameHeader &header = check.header;
        // A continuation of a sound shape goes where it belongs as it is summed;
        // a first frame is summed before it may replace the message so far.
        const bool continues = check.fault == FrameCheck::kNone && check.reason == nullptr &&
                               header.frame_index != 0 && assembly.begun();
        settle_frame(check, frame, bytes_read,
                     continues ? copy_of(assembly, header, capacity) : PayloadCopy{});
        if (check.fault != FrameCheck::kNone) {
            report_fault(
                describe_frame_fault(check.fault, check.reason, check.sum, header.checksum), fault);
            status = check.status;
            continue;
        }
        if (header.frame_index == 0) {
            if (!begin_message(assembly, buffers, header, frame + kFrameHeaderSize, capacity,
                               place)) {
                return QLHID_ERROR_NO_MEMORY;
            }
        } else if (!assembly.begun()) {
            set_detail("frame %u of %u arrived before the first frame of its message",
                       header.frame_index + 1, header.frame_count);
            return QLHID_ERROR_FRAME_ORDER;
        }
        assembly.placed[header.frame_index] = 1;
        if (++assembly.frames_placed != assembly.frame_count) {
            continue;
        }

        const uint8_t *bytes = assembly.whole != nullptr ? assembly.whole : assembly.head;
        if (const char *what = message_fault(decode_message_header(bytes), assembly.total_len)) {
            report_fault(describe_frame_fault(FrameCheck::kBadShape, what, 0, 0), fault);
            status = QLHID_ERROR_INVALID_HEADER;
            assembly = Assembly{};
            continue;
        }
        session->resync = false;
        *message = finish_message(assembly, place);
        return QLHID_SUCCESS;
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
    const uint32_t started = platform::tick_ms();
    const Deadline discard =
        with_transfers(within(deadline, started, kDiscardBoundMs), kDiscardReadMs);
    uint32_t discarded = 0;
    for (; discarded < kMostDiscardedFrames; ++discarded) {
        // The bound is checked only once a packet has come: a thread held up
        // before its first look (another's reads moved the clock on) must still
        // look, and a module that sent nothing does not "keep sending". A read
        // with no time left waits 1 ms.
        const uint32_t now = discarded == 0 ? started : platform::tick_ms();
        if (discarded > 0 && expired(discard, now)) {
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
