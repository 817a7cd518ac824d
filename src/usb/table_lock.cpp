// SPDX-License-Identifier: MIT
#include "usb/table_lock.h"

#include "platform/platform.h"

namespace qlhid {

TableRead::TableRead() {
    platform::table_lock_shared();
}
TableRead::~TableRead() {
    platform::table_unlock_shared();
}

TableWrite::TableWrite() {
    platform::table_lock();
}
TableWrite::~TableWrite() {
    platform::table_unlock();
}

}  // namespace qlhid
