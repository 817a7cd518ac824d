// SPDX-License-Identifier: MIT
// The caller's hold on a session's time: its wait limit and the cancellation
// of its running call (usb/deadline.h carries both into every read and write).
#include "common/last_error.h"
#include "qlhid.h"
#include "usb/registry.h"

using namespace qlhid;

extern "C" {

QLHID_API int32_t QLHID_SetTimeout(QLHID_Session *session, uint32_t timeout_ms) {
    const DetailScope call;
    return call.finish(session_set_limit(session, timeout_ms) ? QLHID_SUCCESS
                                                              : QLHID_ERROR_INVALID_PARAM);
}

QLHID_API int32_t QLHID_Cancel(QLHID_Session *session) {
    const DetailScope call;
    return call.finish(session_cancel(session) ? QLHID_SUCCESS : QLHID_ERROR_INVALID_PARAM);
}

}  // extern "C"
