// SPDX-License-Identifier: MIT
#include "usb/usb_log_level.h"

#include <atomic>

#include "common/last_error.h"
#include "qlhid.h"
#include "usb/usb_api.h"

namespace qlhid {

namespace {
std::atomic<int32_t> level{kDefaultUsbLogLevel};
}  // namespace

int32_t usb_log_level() {
    return level.load(std::memory_order_relaxed);
}

}  // namespace qlhid

using namespace qlhid;

namespace {

int32_t set_usb_log_level(int32_t wanted) {
    if (wanted < 0 || wanted > kHighestUsbLogLevel) {
        set_detail("the level %d is not between 0 and %d", static_cast<int>(wanted),
                   static_cast<int>(kHighestUsbLogLevel));
        return QLHID_ERROR_INVALID_PARAM;
    }
    level.store(wanted, std::memory_order_relaxed);
    // A USB library already loaded takes it at once (its next walk takes it again).
    if (auto set_debug = usb_entry<kUsbSetDebug>()) {
        set_debug(static_cast<int>(wanted));
    }
    return QLHID_SUCCESS;
}

}  // namespace

extern "C" {

QLHID_API int32_t QLHID_SetUsbLogLevel(int32_t wanted) {
    const DetailScope call;
    return call.finish(set_usb_log_level(wanted));
}

}  // extern "C"
