// SPDX-License-Identifier: MIT
#include "transfer.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>

#include "exit_codes.h"
#include "host.h"
#include "report.h"
#include "transfer_progress.h"

namespace qlhidctl {

namespace {

constexpr uint32_t kFrameHeaderSize = 36;

double seconds_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Data bytes per frame of the session opened from `device`, or 0 when unknown.
uint32_t frame_payload(int device) {
    QLHID_DeviceInfo info{};
    if (QLHID_GetDeviceInfo(device, &info) != QLHID_SUCCESS ||
        info.out_packet_size <= kFrameHeaderSize) {
        return 0;
    }
    return info.out_packet_size - kFrameHeaderSize;
}

// The progress display, shared by the library's progress calls and an
// interrupt's thread.
struct SharedProgress {
    TransferProgress &progress;
    std::mutex &lock;
    const InterruptWatch *watch = nullptr;
    std::function<void()> on_interrupt;
};

void report_shared(void *user, int32_t percent) {
    auto *shared = static_cast<SharedProgress *>(user);
    // An interrupt stops the transfer at the next report at the latest, as
    // it was before this report.
    if (shared->watch->interrupted()) {
        shared->on_interrupt();
    }
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->progress.report(percent);
}

struct QuietProgress {
    bool upgrade;
    const std::function<void(int32_t, const char *)> *progress;
};

void report_quietly(void *user, int32_t percent) {
    const auto *quiet = static_cast<QuietProgress *>(user);
    const char *phase = !quiet->upgrade || percent < 33 ? "sending"
                        : percent < 66                  ? "installing 1/2"
                        : percent < 100                 ? "installing 2/2"
                                                        : "installed";
    (*quiet->progress)(percent, phase);
}

}  // namespace

Result request_transfer_quietly(QLHID_Session *session, bool upgrade, const std::string &path,
                                const std::function<void(int32_t, const char *)> &progress) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    QuietProgress quiet{upgrade, &progress};
    const double started = seconds_now();
    Result result;
    result.command = upgrade ? "upgrade" : "send";
    result.status = QLHID_SendFile(session, upgrade ? 0 : 1, path.c_str(), &report_quietly, &quiet);
    if (result.status != QLHID_SUCCESS) {
        result.detail = QLHID_LastError();
    }
    result.fields["file"] = path;
    result.fields["bytes"] = error ? 0 : size;
    result.fields["transfer_seconds"] = seconds_now() - started;
    return result;
}

Result request_transfer(const Console &console, QLHID_Session *session, int device, bool upgrade,
                        const std::string &path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);

    TransferSetup setup;
    setup.label = upgrade ? "upgrade" : "send";
    setup.upgrade = upgrade;
    setup.file_size = error ? 0 : size;
    setup.frame_payload = frame_payload(device);
    setup.terminal = console.progress_terminal;
    setup.sequences = console.progress_sequences;
    setup.columns = console.progress_columns;
    FILE *progress_out = console.progress;
    TransferProgress progress(
        setup,
        [progress_out](const std::string &text) {
            std::fflush(stdout);
            std::fputs(text.c_str(), progress_out);
            std::fflush(progress_out);
        },
        seconds_now);

    std::mutex drawing;
    std::optional<int32_t> ended;  // the call's status once it has returned (under `drawing`)
    // Ctrl-C ends the tool at once, also while the library waits, saying
    // how far the transfer got and what that leaves on the module.
    const std::function<void()> on_interrupt = [&] {
        drawing.lock();  // never released: nothing is drawn after this
        const std::string end = progress.end_of_line();
        std::fputs(end.c_str(), progress_out);
        std::fflush(progress_out);
        const std::string note =
            ended ? std::string("interrupted after the transfer had ended with ") +
                        QLHID_StatusName(*ended)
                  : progress.interruption_note();
        report_error(console, setup.label, note, kExitInterrupted, device,
                     {{"file", path},
                      {"bytes", setup.file_size},
                      {"bytes_sent", progress.bytes_done()},
                      {"phase", progress.phase()},
                      {"interrupted", true}});
        exit_now(kExitInterrupted);
    };
    InterruptWatch watch(on_interrupt);
    SharedProgress shared{progress, drawing, &watch, on_interrupt};

    const double started = seconds_now();
    Result result;
    result.command = setup.label;
    result.status = QLHID_SendFile(session, upgrade ? 0 : 1, path.c_str(), &report_shared, &shared);
    if (result.status != QLHID_SUCCESS) {
        result.detail = QLHID_LastError();
    }
    const double elapsed = seconds_now() - started;
    std::lock_guard<std::mutex> guard(drawing);
    ended = result.status;
    if (result.status == QLHID_SUCCESS || progress.reported()) {
        progress.finish(result.status == QLHID_SUCCESS);
    }
    result.summary = std::string();  // the progress display has said it all
    result.fields["file"] = path;
    result.fields["bytes"] = setup.file_size;
    result.fields["seconds"] = elapsed;
    return result;
}

}  // namespace qlhidctl
