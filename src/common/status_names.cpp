// SPDX-License-Identifier: MIT
// Names and one-line descriptions of the status codes.
#include <cstddef>

#include "qlhid.h"

namespace {

struct StatusEntry {
    int32_t status;
    const char *name;
    const char *text;
};

constexpr StatusEntry kStatuses[] = {
    {QLHID_SUCCESS, "QLHID_SUCCESS", "success"},
    {QLHID_ERROR_OPEN_FAILED, "QLHID_ERROR_OPEN_FAILED",
     "the module could not be opened, configured or claimed"},
    {QLHID_ERROR_INVALID_PARAM, "QLHID_ERROR_INVALID_PARAM",
     "a null pointer, an index or a selector out of range"},
    {QLHID_ERROR_NO_MEMORY, "QLHID_ERROR_NO_MEMORY",
     "a buffer for the request or its answer could not be obtained"},
    {QLHID_ERROR_BUFFER_TOO_SMALL, "QLHID_ERROR_BUFFER_TOO_SMALL",
     "the caller's buffer cannot hold the answer"},
    {QLHID_ERROR_SEND_FAILED, "QLHID_ERROR_SEND_FAILED",
     "a frame of the request was not written in full"},
    {QLHID_ERROR_TIMEOUT, "QLHID_ERROR_TIMEOUT", "no complete answer within the time limit"},
    {QLHID_ERROR_DEVICE_FAILED, "QLHID_ERROR_DEVICE_FAILED", "the module answered with failure"},
    {QLHID_ERROR_FILE_OPEN, "QLHID_ERROR_FILE_OPEN",
     "the file could not be opened or read in full"},
    {QLHID_ERROR_FILE_EMPTY, "QLHID_ERROR_FILE_EMPTY", "the file is empty"},
    {QLHID_ERROR_INVALID_HEADER, "QLHID_ERROR_INVALID_HEADER",
     "time ran out after a malformed frame (magic, sub-protocol, sizes)"},
    {QLHID_ERROR_CHECKSUM, "QLHID_ERROR_CHECKSUM",
     "time ran out after a frame with a wrong checksum"},
    {QLHID_ERROR_FRAME_ORDER, "QLHID_ERROR_FRAME_ORDER",
     "a continuation frame arrived before the first frame"},
    {QLHID_ERROR_CANCELLED, "QLHID_ERROR_CANCELLED", "the call was cancelled"},
};

constexpr const char *kUnknownName = "QLHID_UNKNOWN_STATUS";
constexpr const char *kUnknownText = "not a status code of this library";

const StatusEntry *find_status(int32_t status) {
    for (const StatusEntry &entry : kStatuses) {
        if (entry.status == status) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

QLHID_API const char *QLHID_StatusName(int32_t status) {
    const StatusEntry *entry = find_status(status);
    return entry != nullptr ? entry->name : kUnknownName;
}

QLHID_API const char *QLHID_StatusText(int32_t status) {
    const StatusEntry *entry = find_status(status);
    return entry != nullptr ? entry->text : kUnknownText;
}

}  // extern "C"
