// SPDX-License-Identifier: MIT
#include "protocol/frame_io.h"

#include "common/last_error.h"
#include "platform/platform.h"
#include "protocol/format.h"

namespace qlhid {

bool frame_not_written(const uint8_t *frame, uint32_t length, int written) {
    // Every frame starts with its header, which says where in its message it is.
    const FrameHeader header = decode_frame_header(frame);
    if (usb_entry<kUsbInterruptWrite>() == nullptr) {
        set_detail("the USB library lacks usb_interrupt_write");
    } else if (written < 0) {
        set_detail("usb_interrupt_write of frame %u of %u (%u bytes) failed: %d %s%s",
                   header.frame_index + 1, header.frame_count, length, written,
                   usb_result_text(written),
                   platform::usb_result_means_gone(written) ? "; the module is gone" : "");
    } else {
        set_detail("usb_interrupt_write wrote %d of the %u bytes of frame %u of %u", written,
                   length, header.frame_index + 1, header.frame_count);
    }
    return false;
}

}  // namespace qlhid
