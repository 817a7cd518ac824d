// SPDX-License-Identifier: MIT
// The C example's listing in C++: the library's discovery and each session are
// objects that give their resources back when they go out of scope, and a
// failed status is an exception.
#include <qlhid.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

class Error : public std::runtime_error {
  public:
    explicit Error(int32_t status)
        : std::runtime_error(std::string(QLHID_StatusName(status)) + ": " +
                             QLHID_StatusText(status)) {}
};

void check(int32_t status) {
    if (status != QLHID_SUCCESS) {
        throw Error(status);
    }
}

// Discovery, from QLHID_Init to QLHID_Terminate.
class Modules {
  public:
    Modules() { QLHID_Init(); }
    ~Modules() { QLHID_Terminate(); }
    Modules(const Modules &) = delete;
    Modules &operator=(const Modules &) = delete;

    int32_t count() const {
        int32_t count = 0;
        check(QLHID_GetCount(&count));
        return count;
    }
    QLHID_DeviceInfo info(int32_t index) const {
        QLHID_DeviceInfo info{};
        check(QLHID_GetDeviceInfo(index, &info));
        return info;
    }
    QLHID_DeviceStrings strings(int32_t index) const {
        QLHID_DeviceStrings strings{};
        strings.size = sizeof strings;  // the record this program was built with
        check(QLHID_GetDeviceStrings(index, &strings));
        return strings;
    }
};

// An open session, closed when the object goes.
class Session {
  public:
    explicit Session(int32_t index) { check(QLHID_Open(index, &handle_)); }
    ~Session() {
        if (handle_ != nullptr) {
            QLHID_Close(handle_);
        }
    }
    Session(Session &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Session &operator=(Session &&) = delete;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    std::string config(int32_t type) const {
        std::vector<uint8_t> answer(1024);
        uint32_t length = static_cast<uint32_t>(answer.size());
        int32_t status = QLHID_GetConfig(handle_, type, answer.data(), &length);
        if (status == QLHID_ERROR_BUFFER_TOO_SMALL) {  // length is the size needed
            answer.resize(length);
            status = QLHID_GetConfig(handle_, type, answer.data(), &length);
        }
        check(status);
        // The text up to its zero (an answer without text leaves the buffer as it was).
        const auto end = std::find(answer.begin(), answer.end(), uint8_t{0});
        return std::string(answer.begin(), end);
    }

  private:
    QLHID_Session *handle_ = nullptr;
};

}  // namespace

int main() {
    std::printf("QLHIDLib %s (built with the header of %s)\n", QLHID_GetVersion(),
                QLHID_VERSION_STRING);
    Modules modules;
    const int32_t count = modules.count();
    std::printf("%d module(s)\n", static_cast<int>(count));
    int failures = 0;
    for (int32_t i = 0; i < count; ++i) {
        try {
            const QLHID_DeviceInfo info = modules.info(i);
            std::printf(
                "module %d: %04x:%04x, bus %s device %s, interface %u, "
                "endpoints 0x%02x/0x%02x, packets %u/%u bytes\n",
                static_cast<int>(i), info.vendor_id, info.product_id, info.bus_name,
                info.device_name, info.interface_number, info.in_endpoint, info.out_endpoint,
                info.in_packet_size, info.out_packet_size);
            const QLHID_DeviceStrings strings = modules.strings(i);
            std::printf("  manufacturer \"%s\", product \"%s\", serial number \"%s\"\n",
                        strings.manufacturer, strings.product, strings.serial_number);
            const Session session(i);
            std::printf("  information: %s\n", session.config(5).c_str());
        } catch (const Error &error) {
            std::fprintf(stderr, "module %d: %s\n", static_cast<int>(i), error.what());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
