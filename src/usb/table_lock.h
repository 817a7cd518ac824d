// SPDX-License-Identifier: MIT
// The lock around the process-wide device table: a walk of the bus rebuilds
// the table (and lets the USB library free the records of modules that left)
// under the write side; opening a module, reading its information and the
// count take the read side, so they run beside each other but never beside a
// walk. Sessions never take it: a request only uses its own session's handle.
#ifndef QLHID_USB_TABLE_LOCK_H
#define QLHID_USB_TABLE_LOCK_H

namespace qlhid {

// Holds the table for reading for one block.
class TableRead {
  public:
    TableRead();
    ~TableRead();
    TableRead(const TableRead &) = delete;
    TableRead &operator=(const TableRead &) = delete;
};

// Holds the table for rebuilding for one block.
class TableWrite {
  public:
    TableWrite();
    ~TableWrite();
    TableWrite(const TableWrite &) = delete;
    TableWrite &operator=(const TableWrite &) = delete;
};

}  // namespace qlhid

#endif
