// SPDX-License-Identifier: MIT
#include "usb/rescan.h"

#include <cstring>

#include "common/last_error.h"
#include "platform/platform.h"
#include "qlhid.h"
#include "usb/discovery.h"
#include "usb/table_lock.h"

namespace qlhid {

int rescan_published(bool read_serials) {
    const TableWrite table;
    reported_count = discover_devices(Binding::kOnce, read_serials);
    return reported_count;
}

RescanClock::RescanClock(uint32_t timeout_ms) {
    const uint32_t now = platform::tick_ms();
    deadline_ = within(call_deadline(now, kNoEnd, 0, nullptr), now, timeout_ms);
}

bool RescanClock::pause() const {
    const uint32_t now = platform::tick_ms();
    if (expired(deadline_, now)) {
        return false;
    }
    const uint32_t left = ms_left(deadline_, now);
    platform::sleep_ms(left < QLHID_RESCAN_INTERVAL_MS ? left : QLHID_RESCAN_INTERVAL_MS);
    return true;
}

uint32_t RescanClock::left_ms() const {
    const uint32_t now = platform::tick_ms();
    return expired(deadline_, now) ? 0 : ms_left(deadline_, now);
}

}  // namespace qlhid

using namespace qlhid;

namespace {

// The index of the first entry with this serial number in the new table, or -1.
int32_t find_serial(const char *serial) {
    const TableWrite table;
    reported_count = discover_devices(Binding::kOnce, true);
    for (int i = 0; i < reported_count; ++i) {
        if (std::strcmp(slot_identity[i].serial_number, serial) == 0) {
            return i;
        }
    }
    return -1;
}

int32_t wait_for_module(const char *serial, int32_t attached, uint32_t timeout_ms, int32_t *index) {
    if (serial == nullptr || serial[0] == '\0') {
        set_detail("the serial number is null or empty");
        return QLHID_ERROR_INVALID_PARAM;
    }
    if (attached != 0 && attached != 1) {
        set_detail("attached is %d, not 0 or 1", static_cast<int>(attached));
        return QLHID_ERROR_INVALID_PARAM;
    }
    if (attached == 1 && index == nullptr) {
        set_detail("the index out-pointer is null");
        return QLHID_ERROR_INVALID_PARAM;
    }
    const RescanClock clock(timeout_ms);
    for (;;) {
        const int32_t found = find_serial(serial);
        if ((found >= 0) == (attached == 1)) {
            if (index != nullptr) {
                *index = found;
            }
            return QLHID_SUCCESS;
        }
        if (!clock.pause()) {
            set_detail("no module with serial number \"%.64s\" %s within %u ms", serial,
                       attached == 1 ? "was attached" : "left", static_cast<unsigned>(timeout_ms));
            return QLHID_ERROR_TIMEOUT;
        }
    }
}

}  // namespace

extern "C" {

QLHID_API int32_t QLHID_Rescan(int32_t *count) {
    const DetailScope call;
    const int found = rescan_published(true);
    if (count != nullptr) {
        *count = found;
    }
    return QLHID_SUCCESS;
}

QLHID_API int32_t QLHID_WaitForModule(const char *serial, int32_t attached, uint32_t timeout_ms,
                                      int32_t *index) {
    const DetailScope call;
    return call.finish(wait_for_module(serial, attached, timeout_ms, index));
}

}  // extern "C"
