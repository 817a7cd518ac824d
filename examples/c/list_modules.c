// SPDX-License-Identifier: MIT
/* Lists the attached recognition modules with what discovery saw of each, and
 * reads each one's information text. Exits 0 when every module answered. */
#include <qlhid.h>
#include <stdio.h>

/* The information text of module `index` into `text`; a status. */
static int32_t read_information(int32_t index, char *text, uint32_t capacity) {
    QLHID_Session *session = NULL;
    int32_t status = QLHID_Open(index, &session);
    if (status != QLHID_SUCCESS) {
        return status;
    }
    uint32_t length = capacity;
    status = QLHID_GetConfig(session, 5, (uint8_t *)text, &length);
    QLHID_Close(session);
    return status;
}

int main(void) {
    printf("QLHIDLib %s (built with the header of %s)\n", QLHID_GetVersion(), QLHID_VERSION_STRING);
    QLHID_Init();
    int32_t count = 0;
    QLHID_GetCount(&count);
    printf("%d module(s)\n", (int)count);

    int failures = 0;
    for (int32_t i = 0; i < count; ++i) {
        QLHID_DeviceInfo info;
        QLHID_DeviceStrings strings;
        strings.size = sizeof strings; /* the record this program was built with */
        if (QLHID_GetDeviceInfo(i, &info) == QLHID_SUCCESS &&
            QLHID_GetDeviceStrings(i, &strings) == QLHID_SUCCESS) {
            printf(
                "module %d: %04x:%04x, bus %s device %s, interface %u, "
                "endpoints 0x%02x/0x%02x, packets %u/%u bytes\n",
                (int)i, info.vendor_id, info.product_id, info.bus_name, info.device_name,
                info.interface_number, info.in_endpoint, info.out_endpoint, info.in_packet_size,
                info.out_packet_size);
            printf("  manufacturer \"%s\", product \"%s\", serial number \"%s\"\n",
                   strings.manufacturer, strings.product, strings.serial_number);
        }
        char text[1024];
        const int32_t status = read_information(i, text, sizeof text);
        if (status == QLHID_SUCCESS) {
            printf("  information: %s\n", text);
        } else {
            fprintf(stderr, "module %d: %s: %s\n", (int)i, QLHID_StatusName(status),
                    QLHID_StatusText(status));
            ++failures;
        }
    }
    QLHID_Terminate();
    return failures == 0 ? 0 : 1;
}
