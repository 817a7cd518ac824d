// SPDX-License-Identifier: MIT
// The README's first program: the first module's information text.
#include <stdio.h>
#include <qlhid.h>

int main(void) {
    QLHID_Session *session = NULL;
    uint8_t answer[1024];
    uint32_t length = sizeof answer;
    QLHID_Init();
    int32_t status = QLHID_Open(0, &session);
    if (status == QLHID_SUCCESS) {
        status = QLHID_GetConfig(session, QLHID_CONFIG_INFORMATION, answer, &length);
        QLHID_Close(session);
    }
    printf("%s\n", status == QLHID_SUCCESS ? (const char *)answer : QLHID_StatusName(status));
    QLHID_Terminate();
    return status == QLHID_SUCCESS ? 0 : 1;
}
