#include "module_access.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "exit_codes.h"
#include "report.h"

namespace qlhidctl {

namespace {

// Standard error goes to /dev/null for as long as it lives. Discovery sets the
// USB library's debug level, which announces itself there on every run.
class QuietStandardError {
public:
    QuietStandardError() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) {
            dup2(null, STDERR_FILENO);
        }
        if (null >= 0) {
            close(null);
        }
    }
    ~QuietStandardError() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    QuietStandardError(const QuietStandardError &) = delete;
    QuietStandardError &operator=(const QuietStandardError &) = delete;

private:
    int saved_ = -1;
};

}  // namespace

Discovery::Discovery() {
    {
        QuietStandardError quiet;
        QLHID_Init();
    }
    if (QLHID_GetCount(&count_) != QLHID_SUCCESS) {
        count_ = 0;
    }
}

Discovery::~Discovery() {
    QLHID_Terminate();
}

OpenSession::~OpenSession() {
    if (session_ != nullptr) {
        QLHID_Close(session_);
    }
}

std::string missing_module_message(int index, int32_t count) {
    if (count <= 0) {
        return "no module attached";
    }
    if (index >= 0 && index < count) {
        return std::string();
    }
    return "no module at index " + std::to_string(index) + " (" + std::to_string(count) +
           (count == 1 ? " module" : " modules") + " attached)";
}

int open_module(const Console &console, const std::string &command, int device,
                const Discovery &discovery, OpenSession &session) {
    const std::string missing = missing_module_message(device, discovery.count());
    if (!missing.empty()) {
        return report_error(console, command, missing, kExitUnavailable, device);
    }
    const int32_t status = QLHID_Open(device, session.out());
    if (status != QLHID_SUCCESS) {
        Result result;
        result.command = command;
        result.status = status;
        return report_result(console, result, device);
    }
    return kExitOk;
}

}  // namespace qlhidctl
