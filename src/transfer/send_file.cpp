// SPDX-License-Identifier: MIT
// Streaming a file or a firmware image to the module.
#include <cstring>

#include "common/bytes.h"
#include "common/last_error.h"
#include "common/output.h"
#include "platform/host_file.h"
#include "platform/platform.h"
#include "protocol/format.h"
#include "protocol/frame_writer.h"
#include "commands/answer.h"
#include "protocol/receive.h"
#include "qlhid.h"
#include "transfer/upgrade_status.h"
#include "usb/session.h"

using namespace qlhid;

namespace {

constexpr uint32_t kModeUpgrade = 0;
constexpr uint32_t kModeFile = 1;
constexpr uint32_t kStatusBufferSize = 1024;
constexpr uint32_t kStatusTimeoutMs = 1000;
constexpr uint32_t kNameFieldSize = 256;
constexpr uint32_t kUpgradeAnnouncementSize = 8;
constexpr uint32_t kFileAnnouncementSize = 8 + kNameFieldSize;
constexpr int64_t kLargestFile = INT32_MAX;

// The transfer reports up to a third in an upgrade, the whole in a file transfer.
constexpr double kUpgradeTransferShare = 33.333333333333336;
constexpr double kFileTransferShare = 100.0;

// The file's name: what follows the path's last backslash character. The path
// is read character by character in the host's code page, so the second byte
// of a two-byte character is never taken for a backslash.
const char *file_name_of(const char *path) {
    const char *name = path;
    for (const char *at = path; *at != '\0'; ++at) {
        if (*at == '\\') {
            name = at + 1;
        } else if (platform::is_lead_byte(static_cast<uint8_t>(*at)) && at[1] != '\0') {
            ++at;
        }
    }
    return name;
}

// Hands the progress function its percentages kept within 0..100 and never
// going back.
class Progress {
  public:
    Progress(QLHID_ProgressFn function, void *user) : function_(function), user_(user) {}
    void report(int64_t percent) {
        if (function_ == nullptr) {
            return;
        }
        const int32_t kept = static_cast<int32_t>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
        if (kept > last_) {
            last_ = kept;
        }
        function_(user_, last_);
    }

  private:
    QLHID_ProgressFn function_;
    void *user_;
    int32_t last_ = 0;
};

// The detail and status of an upgrade cut off by one of its limits at `now`
// (the whole phase's, then the stall's), or QLHID_SUCCESS while neither is reached.
int32_t upgrade_limit(const Deadline &phase, const Deadline &stall, uint32_t now) {
    if (expired(phase, now)) {
        set_detail("the upgrade did not complete within %u ms", QLHID_UPGRADE_LIMIT_MS);
        return QLHID_ERROR_TIMEOUT;
    }
    if (expired(stall, now)) {
        set_detail("the upgrade's progress has not risen for %u ms", QLHID_UPGRADE_STALL_MS);
        return QLHID_ERROR_TIMEOUT;
    }
    return QLHID_SUCCESS;
}

// Follows the module's status texts until it reports the upgrade complete, for
// at most QLHID_UPGRADE_LIMIT_MS, and no longer than QLHID_UPGRADE_STALL_MS
// after its progress last rose; each text is awaited within the call's idle
// limit. A wait cut short by either limit ends with QLHID_ERROR_TIMEOUT,
// whatever frames came during it.
int32_t await_upgrade(DeviceSession *session, const Deadline &call, Progress &progress) {
    uint8_t status_text[kStatusBufferSize] = {0};
    const Deadline phase = within(call, platform::tick_ms(), QLHID_UPGRADE_LIMIT_MS);
    Deadline stall = within(phase, phase.begun, QLHID_UPGRADE_STALL_MS);
    int32_t best = -1;  // the furthest position reported, 0..300
    for (;;) {
        if (const int32_t ended = upgrade_limit(phase, stall, platform::tick_ms())) {
            return ended;
        }
        uint32_t length = sizeof status_text;
        const int32_t status = ReceiveResponse(session, status_text, &length, stall);
        if (status != QLHID_SUCCESS) {
            const int32_t ended = upgrade_limit(phase, stall, platform::tick_ms());
            return ended != QLHID_SUCCESS ? ended : status;
        }
        status_text[sizeof status_text - 1] = 0;
        const char *text = reinterpret_cast<const char *>(status_text);
        if (upgrade_complete(text)) {
            return QLHID_SUCCESS;
        }
        UpgradeReport report;
        if (upgrade_report(text, &report)) {
            const int32_t position = upgrade_position(report);
            if (position > best) {
                best = position;
                stall = within(phase, platform::tick_ms(), QLHID_UPGRADE_STALL_MS);
            }
            progress.report(position / 3);
        }
    }
}

// Fills `into` with exactly `count` bytes of the file; false when it ends sooner.
bool read_exactly(platform::HostFile &file, uint8_t *into, uint32_t count) {
    return file.read(into, count) == count;
}

// What the checks found: the file measured and how it is cut into frames.
struct Plan {
    uint32_t mode = 0;
    const char *path = nullptr;
    const char *name = nullptr;  // what follows the last separator
    size_t name_len = 0;
    uint32_t size = 0;      // bytes in the file
    uint32_t capacity = 0;  // payload bytes a data frame carries
    uint32_t frame_count = 0;
    uint16_t type() const { return mode == kModeUpgrade ? kTypeUpgrade : kTypeFile; }
};

// The arguments and the session's write size, before the file is opened.
int32_t check_arguments(QLHID_Session *handle, uint32_t mode, const char *path, Plan *plan) {
    if (handle == nullptr || path == nullptr || mode > kModeFile) {
        return QLHID_ERROR_INVALID_PARAM;
    }
    int32_t read_frame_size = 0;
    int32_t write_frame_size = 0;
    if (!session_frame_sizes(handle, &read_frame_size, &write_frame_size)) {
        return QLHID_ERROR_INVALID_PARAM;
    }
    plan->mode = mode;
    plan->path = path;
    plan->name = file_name_of(path);
    plan->name_len = std::strlen(plan->name);
    if (write_frame_size < static_cast<int32_t>(kMinWriteFrameSize) ||
        write_frame_size > static_cast<int32_t>(kLargestFrameSize)) {
        return QLHID_ERROR_INVALID_PARAM;
    }
    if (mode == kModeFile && plan->name_len >= kNameFieldSize) {
        set_detail("the file name has %u bytes; the module takes at most %u",
                   static_cast<unsigned>(plan->name_len), kNameFieldSize - 1);
        return QLHID_ERROR_INVALID_PARAM;
    }
    plan->capacity = static_cast<uint32_t>(write_frame_size) - kFrameHeaderSize;
    return QLHID_SUCCESS;
}

// The file opened: its size, and the frames it takes (the line that says so).
int32_t check_file(platform::HostFile &file, Plan *plan) {
    const char *path = plan->path;
    if (!file.is_open()) {
        const int cause = file.open_error();
        set_detail("cannot open %s: %s", path,
                   cause != 0 ? std::strerror(cause) : "not a regular file");
        return QLHID_ERROR_FILE_OPEN;
    }
    const int64_t measured = file.size();
    if (measured < 0) {
        set_detail("cannot find the size of %s", path);
        return QLHID_ERROR_FILE_EMPTY;
    }
    if (measured == 0) {
        set_detail("%s is empty", path);
        return QLHID_ERROR_FILE_EMPTY;
    }
    if (measured > kLargestFile) {
        set_detail("%s has %lld bytes, more than the %lld a transfer can announce", path,
                   static_cast<long long>(measured), static_cast<long long>(kLargestFile));
        return QLHID_ERROR_INVALID_PARAM;
    }
    plan->size = static_cast<uint32_t>(measured);
    const uint32_t total_len = plan->size + kMessageHeaderSize;
    plan->frame_count = frames_for(total_len, plan->capacity);
    print_stdout("File size:%d Payload len:%d Frame num:%d Last len:%d\n",
                 static_cast<int>(plan->size), static_cast<int>(plan->capacity),
                 static_cast<int>(plan->frame_count), static_cast<int>(total_len % plan->capacity));
    return QLHID_SUCCESS;
}

// The announcement, in one frame whatever the write size; no zero-length
// transfer follows a frame of the transfer.
int32_t announce(DeviceSession &session, const Deadline &deadline, const Plan &plan) {
    uint8_t announcement[kFileAnnouncementSize] = {};
    std::memcpy(announcement, plan.mode == kModeUpgrade ? "upgd" : "file", 4);
    put_u32(announcement + 4, plan.size);
    if (plan.mode == kModeFile) {
        std::memcpy(announcement + 8, plan.name, plan.name_len);
    }
    const uint32_t length =
        plan.mode == kModeUpgrade ? kUpgradeAnnouncementSize : kFileAnnouncementSize;
    FrameWriter announcer(session, FrameCut{kLargestFrameSize - kFrameHeaderSize, false}, deadline);
    if (!announcer.begin(plan.type(), length) || !announcer.put(announcement, length)) {
        return cancelled(deadline) ? QLHID_ERROR_CANCELLED : QLHID_ERROR_SEND_FAILED;
    }
    return QLHID_SUCCESS;
}

// The data message: each piece of the file read straight into the frame that
// carries it, never more than was measured; progress after each frame.
int32_t stream(DeviceSession &session, const Deadline &deadline, const Plan &plan,
               platform::HostFile &file, Progress &reporter) {
    const double share = plan.mode == kModeUpgrade ? kUpgradeTransferShare : kFileTransferShare;
    FrameWriter writer(session, FrameCut{plan.capacity, false}, deadline);
    uint32_t reported = 0;
    auto report_written = [&] {
        while (reported < writer.frames_written()) {
            ++reported;
            reporter.report(
                static_cast<int32_t>((static_cast<double>(reported) * share) / plan.frame_count));
        }
    };
    // The data message's header alone may fill a frame of the smallest size.
    if (!writer.begin(plan.type(), plan.size)) {
        return cancelled(deadline) ? QLHID_ERROR_CANCELLED : QLHID_ERROR_SEND_FAILED;
    }
    report_written();
    while (writer.frames_written() < plan.frame_count) {
        uint32_t piece = 0;
        uint8_t *into = writer.space(&piece);
        if (!read_exactly(file, into, piece)) {
            // The file ended before its measured size, or a read failed.
            const int cause = file.read_error();
            if (cause != 0) {
                set_detail("reading %s failed: %s", plan.path, std::strerror(cause));
            } else {
                set_detail("%s ended before its %u bytes were sent", plan.path, plan.size);
            }
            return QLHID_ERROR_FILE_OPEN;
        }
        if (!writer.commit(piece)) {
            return cancelled(deadline) ? QLHID_ERROR_CANCELLED : QLHID_ERROR_SEND_FAILED;
        }
        report_written();
    }
    return QLHID_SUCCESS;
}

// Check, announce, stream, await (an upgrade's status texts).
int32_t send_file(QLHID_Session *handle, uint32_t mode, const char *path, QLHID_ProgressFn progress,
                  void *user) {
    Plan plan;
    int32_t status = check_arguments(handle, mode, path, &plan);
    if (status != QLHID_SUCCESS) {
        return status;
    }
    platform::HostFile file(path);
    status = check_file(file, &plan);
    if (status != QLHID_SUCCESS) {
        return status;
    }

    SessionTurn turn(handle);
    DeviceSession *session = turn.session();
    if (session == nullptr) {
        return QLHID_ERROR_INVALID_PARAM;
    }
    // The call's one deadline: every frame written within it, and each status
    // text of an upgrade awaited within its idle limit.
    const Deadline deadline = start_call(*session, kStatusTimeoutMs);
    if (const int32_t refused = DiscardLeftovers(session, deadline)) {
        return refused;  // nothing announced: no stale status text is read as this transfer's
    }
    // From the first frame on, a call that stops early leaves the module
    // with part of a transfer: it may answer that.
    session->resync = true;
    Progress reporter(progress, user);
    status = announce(*session, deadline, plan);
    if (status == QLHID_SUCCESS) {
        status = stream(*session, deadline, plan, file, reporter);
    }
    if (status != QLHID_SUCCESS) {
        return status;
    }
    file.close();
    if (mode == kModeFile) {
        session->resync = false;
        return QLHID_SUCCESS;
    }
    return await_upgrade(session, deadline, reporter);
}

}  // namespace

extern "C" {

QLHID_API int32_t QLHID_SendFile(QLHID_Session *handle, uint32_t mode, const char *path,
                                 QLHID_ProgressFn progress, void *user) {
    const DetailScope call;
    return call.finish(send_file(handle, mode, path, progress, user));
}

}  // extern "C"
