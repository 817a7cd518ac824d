// SPDX-License-Identifier: MIT
// Reading and writing the module's configuration.

#include "commands/request.h"
#include "common/last_error.h"
#include "common/words.h"
#include "protocol/format.h"
#include "qlhid.h"

using namespace qlhid;

namespace {

constexpr uint32_t kConfigTimeoutMs = 1000;
constexpr uint32_t kSetConfigAnswerSize = 1024;
constexpr int32_t kInformationType = 5;

struct ConfigCodes {
    int32_t type;
    uint32_t read;
    uint32_t write;
};

constexpr ConfigCodes kConfigCodes[] = {
    {2, 117, 118},
    {3, 335, 336},
    {4, 337, 338},
    {6, 31, 30},
};
constexpr ConfigCodes kOtherTypes = {0, 142, 143};

const ConfigCodes &codes_for(int32_t type) {
    for (const ConfigCodes &codes : kConfigCodes) {
        if (codes.type == type) {
            return codes;
        }
    }
    return kOtherTypes;
}

int32_t query_information(QLHID_Session *session, uint8_t *response, uint32_t *length) {
    static const uint8_t kQuery[4] = {'g', 'i', 'f', 'o'};
    return run_request(session, message_request(kTypeInfo, kQuery, sizeof kQuery, kConfigTimeoutMs),
                       response, length);
}

int32_t get_config_call(QLHID_Session *handle, int32_t configType, uint8_t *response,
                        uint32_t *length) {
    if (handle == nullptr || response == nullptr || length == nullptr) {
        return QLHID_ERROR_INVALID_PARAM;
    }
    if (configType == kInformationType) {
        return query_information(handle, response, length);
    }
    return run_request(handle, bare_command(codes_for(configType).read, kConfigTimeoutMs), response,
                       length);
}

int32_t set_config_call(QLHID_Session *handle, int32_t configType, const char *request) {
    if (handle == nullptr || request == nullptr) {
        return QLHID_ERROR_INVALID_PARAM;
    }
    uint8_t answer[kSetConfigAnswerSize] = {0};
    uint32_t length = sizeof answer;
    const int32_t status = run_request(
        handle, command_with_text(codes_for(configType).write, request, kConfigTimeoutMs), answer,
        &length);
    if (status != QLHID_SUCCESS) {
        return status;
    }
    answer[sizeof answer - 1] = 0;
    const char *text = reinterpret_cast<const char *>(answer);
    if (contains_word(text, "success")) {
        return QLHID_SUCCESS;
    }
    set_detail("the module answered \"%.100s\" instead of success", text);
    return QLHID_ERROR_DEVICE_FAILED;
}

}  // namespace

extern "C" {

QLHID_API int32_t QLHID_GetConfig(QLHID_Session *handle, int32_t configType, uint8_t *response,
                                  uint32_t *length) {
    const DetailScope call;
    return call.finish(get_config_call(handle, configType, response, length));
}

QLHID_API int32_t QLHID_SetConfig(QLHID_Session *handle, int32_t configType, const char *request) {
    const DetailScope call;
    return call.finish(set_config_call(handle, configType, request));
}

}  // extern "C"
