// SPDX-License-Identifier: MIT
#include "commands/request.h"

#include "commands/answer.h"
#include "protocol/receive.h"
#include "protocol/transmit.h"
#include "qlhid.h"

namespace qlhid {

namespace {

bool send(DeviceSession *session, const Deadline &deadline, const Request &request) {
    switch (request.form) {
        case Request::kCommand:
            return SendCommand(session, deadline, request.command, request.text);
        case Request::kMessage:
            return SendMessage(session, deadline, request.type, request.data, request.data_len);
    }
    return false;
}

}  // namespace

int32_t run_request(QLHID_Session *handle, const Request &request, uint8_t *response,
                    uint32_t *length) {
    SessionTurn turn(handle);
    DeviceSession *session = turn.session();
    if (session == nullptr) {
        return QLHID_ERROR_INVALID_PARAM;
    }
    // The call's one deadline, handed to every write and read it makes.
    const Deadline deadline = start_call(*session, request.timeout_ms);
    if (const int32_t refused = DiscardLeftovers(session, deadline)) {
        return refused;
    }
    if (!send(session, deadline, request)) {
        session->resync = true;  // the module may answer what part of it came
        return cancelled(deadline) ? QLHID_ERROR_CANCELLED : QLHID_ERROR_SEND_FAILED;
    }
    return ReceiveResponse(session, response, length, deadline);
}

}  // namespace qlhid
