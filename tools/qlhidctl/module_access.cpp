// SPDX-License-Identifier: MIT
#include "module_access.h"

#include "exit_codes.h"
#include "module_list.h"
#include "report.h"

namespace qlhidctl {

Discovery::Discovery() {
    QLHID_Init();
    if (QLHID_GetCount(&count_) != QLHID_SUCCESS) {
        count_ = 0;
    }
    // This thread's first calls: whatever the line says comes from them.
    if (count_ == 0) {
        detail_ = QLHID_LastError();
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

uint32_t session_timeout_ms = 0;

std::vector<ModuleIdentity> Discovery::modules() const {
    std::vector<ModuleIdentity> found;
    for (int32_t index = 0; index < count_; ++index) {
        ModuleRecord record;
        if (read_module(index, &record) == QLHID_SUCCESS) {
            found.push_back(identity_of(index, record));
        }
    }
    return found;
}

int open_module(const Console &console, const std::string &command, const DeviceChoice &choice,
                const Discovery &discovery, OpenSession &session, int *index) {
    std::string error;
    *index = select_module(choice, discovery.modules(), &error);
    if (*index < 0) {
        nlohmann::json fields = nlohmann::json::object();
        if (discovery.count() == 0 && !discovery.detail().empty()) {
            error += ": " + discovery.detail();
            fields["detail"] = discovery.detail();
        }
        return report_error(console, command, error, kExitUnavailable, kNoDevice, fields);
    }
    int32_t status = QLHID_Open(*index, session.out());
    if (status == QLHID_SUCCESS) {
        status = QLHID_SetTimeout(session.get(), session_timeout_ms);
    }
    if (status != QLHID_SUCCESS) {
        Result result;
        result.command = command;
        result.status = status;
        result.detail = QLHID_LastError();
        return report_result(console, result, *index);
    }
    return kExitOk;
}

}  // namespace qlhidctl
