// SPDX-License-Identifier: MIT
package com.velmora.qlhidservice;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;

/**
 * A module that arrived or left, as {@link QLHIDManager#nextHotplugEvent(int, int[])}
 * gives it. Immutable. Since 0.3.0.
 */
public final class QLHIDHotplugEvent {
    // QLHID_HotplugEvent's layout: kind, index, vendor_id, product_id,
    // interface_number, 3 reserved bytes, bus_name[64], device_name[64],
    // serial_number[128].
    private static final int RECORD_SIZE = 272;

    private final boolean arrived;
    private final int index;
    private final int vendorId;
    private final int productId;
    private final String busName;
    private final String deviceName;
    private final String serialNumber;

    private QLHIDHotplugEvent(boolean arrived, int index, int vendorId, int productId,
            String busName, String deviceName, String serialNumber) {
        this.arrived = arrived;
        this.index = index;
        this.vendorId = vendorId;
        this.productId = productId;
        this.busName = busName;
        this.deviceName = deviceName;
        this.serialNumber = serialNumber;
    }

    static QLHIDHotplugEvent fromRecord(byte[] record) {
        if (record.length < RECORD_SIZE) {
            throw new IllegalArgumentException("a hot-plug record of " + record.length + " bytes");
        }
        ByteBuffer bytes = ByteBuffer.wrap(record).order(ByteOrder.nativeOrder());
        boolean arrived = bytes.getInt(0) == 1;
        return new QLHIDHotplugEvent(arrived, arrived ? bytes.getInt(4) : -1,
                bytes.getShort(8) & 0xFFFF, bytes.getShort(10) & 0xFFFF, text(record, 16, 64),
                text(record, 80, 64), text(record, 144, 128));
    }

    private static String text(byte[] record, int offset, int size) {
        int length = 0;
        while (length < size && record[offset + length] != 0) {
            ++length;
        }
        return new String(record, offset, length, StandardCharsets.ISO_8859_1);
    }

    /** @return true for an arrival, false for a departure */
    public boolean isArrival() {
        return arrived;
    }

    /** @return an arrival's index in the table of the walk that saw it; -1 for a departure */
    public int getIndex() {
        return index;
    }

    /** @return idVendor */
    public int getVendorId() {
        return vendorId;
    }

    /** @return idProduct */
    public int getProductId() {
        return productId;
    }

    /** @return the USB library's bus name */
    public String getBusName() {
        return busName;
    }

    /** @return the USB library's device name (a new one after each reboot on Linux) */
    public String getDeviceName() {
        return deviceName;
    }

    /** @return the serial number; empty when the module gives none */
    public String getSerialNumber() {
        return serialNumber;
    }

    @Override
    public String toString() {
        return (arrived ? "arrived " : "left ") + busName + "/" + deviceName + " serial "
                + serialNumber;
    }
}
